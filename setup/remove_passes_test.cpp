// The uninstaller's delete passes: hidden entries and the uninstaller stay, links are removed
// without following them, and what cannot be deleted is reported as pending.
#include "setup/remove_passes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/test_root.h"

namespace {

namespace fs = std::filesystem;

TEST(RemovePasses, KeepsHiddenEntriesAndTheUninstaller) {
  TestRoot root;
  const std::string dir = root / "opt/orvipro";
  write_file(dir + "/OrviProSv", "x");
  write_file(dir + "/remove", "x");
  write_file(dir + "/.keep", "x");
  write_file(dir + "/.hidden/inside", "x");
  write_file(dir + "/http/jp/a.html", "x");
  write_file(dir + "/logs/.state", "x");
  write_file(root / "outside/target", "keep");
  fs::create_symlink(root / "outside/target", dir + "/link");
  fs::create_directory_symlink(root / "outside", dir + "/dirlink");

  // The eight are OrviProSv, remove, http, http/jp, http/jp/a.html, logs, link and dirlink;
  // dirlink is looked at without following it, so it counts as one entry and its target is never
  // walked.
  EXPECT_EQ(rm_count_entries(dir), 8);  // hidden entries are not counted
  RemovePassOptions o;
  o.pause_ms = 1;
  RemovePassResult r;
  ASSERT_EQ(rm_delete_contents(dir, o, &r), 0);
  EXPECT_TRUE(r.pending.empty());
  // One pass is enough: it leaves nothing pending, and an empty pending list ends the loop before
  // any pause.
  EXPECT_EQ(r.passes, 1);
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir)) left.push_back(fs::relative(e.path(), dir).string());
  std::sort(left.begin(), left.end());
  // logs stays only because the hidden logs/.state keeps it from being empty, and a folder that
  // fails to go for that reason is not reported.
  EXPECT_EQ(left, (std::vector<std::string>{".hidden", ".hidden/inside", ".keep", "logs", "logs/.state", "remove"}));
  EXPECT_EQ(read_file(root / "outside/target"), "keep");
}

TEST(RemovePasses, WhatCannotBeDeletedIsPending) {
  TestRoot root;
  const std::string dir = root / "var/lib/orvipro";
  write_file(dir + "/stuck/file", "x");
  write_file(dir + "/free", "x");
  // An immutable file cannot be deleted, not even by root.
  int fd = open((dir + "/stuck/file").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The comma expression sets the flag in the value just read and writes it back, and only does so
  // when reading the flags worked.
  bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  close(fd);
  if (!immutable) GTEST_SKIP() << "no immutable files here (needs root and a file system that has them)";
  RemovePassOptions o;
  o.pause_ms = 1;
  o.max_passes = 20;
  RemovePassResult r;
  ASSERT_EQ(rm_delete_contents(dir, o, &r), 0);
  // Pass one deletes free but not stuck/file, so it made progress and left something; pass two
  // deletes nothing, and the loop stops. stuck itself fails with ENOTEMPTY and stays out of
  // pending.
  EXPECT_EQ(r.passes, 2);  // the second pass deleted nothing more
  EXPECT_EQ(r.pending, std::vector<std::string>{dir + "/stuck/file"});
  EXPECT_FALSE(fs::exists(dir + "/free"));
  fd = open((dir + "/stuck/file").c_str(), O_RDONLY);
  // Clears the flag again so the file can be deleted afterwards.
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
}

TEST(RemovePasses, AFolderBehindALinkIsRefused) {
  TestRoot root;
  write_file(root / "real/file", "x");
  fs::create_directory_symlink(root / "real", root / "opt");
  RemovePassResult r;
  // The trailing slash gives an empty part, which is skipped; opt is then opened with O_NOFOLLOW
  // and refused as a link.
  EXPECT_EQ(rm_delete_contents(root / "opt/", {}, &r), ELOOP);
  EXPECT_TRUE(fs::exists(root / "real/file"));
}

}  // namespace
