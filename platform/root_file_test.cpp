/*
 * Checks rf_open against a table of paths planted in a 0755 folder, a 0777 folder and a sticky
 * 01777 folder: symbolic links, a FIFO, a hard link and a file given to another user. The "victim"
 * file outside these folders must be unchanged after every row. A last step checks that O_TRUNC
 * still empties a file that passes the checks.
 */
#include "platform/root_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/test_root.h"

namespace {

// A folder of the given mode under the root, with "victim" beside it: a file a link could point at.
struct Folder {
  // chmod after creation sets the exact mode, which create_directories would leave to the umask.
  Folder(const TestRoot& root, const char* name, mode_t mode) : dir(root / name) {
    std::filesystem::create_directories(dir);
    chmod(dir.c_str(), mode);
  }
  std::string operator/(const std::string& rel) const { return dir + "/" + rel; }
  std::string dir;
};

}  // namespace

TEST(RootFile, LinksFifosAndOthersFoldersAreRefused) {
  TestRoot root;
  write_file(root / "victim", "keep");
  Folder safe(root, "safe", 0755), open_dir(root, "open", 0777), sticky(root, "sticky", 01777);
  ASSERT_EQ(symlink((root / "victim").c_str(), (safe / "link").c_str()), 0);
  ASSERT_EQ(symlink((root / "victim").c_str(), (sticky / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((safe / "fifo").c_str(), 0600), 0);
  // The hard link gives victim a link count of 2, which the sticky-folder rule refuses.
  ASSERT_EQ(link((root / "victim").c_str(), (sticky / "hard").c_str()), 0);
  write_file(sticky / "theirs", "x");
  // The test asserts that this chown to uid and gid 65534 succeeds, so it must run with the right
  // to give files away.
  ASSERT_EQ(chown((sticky / "theirs").c_str(), 65534, 65534), 0);
  struct Row {
    std::string path;
    int flags;
    int want;  // 0: opened
  } rows[] = {
      {safe / "new.log", O_WRONLY | O_CREAT | O_APPEND, 0},
      {safe / "link", O_WRONLY | O_CREAT | O_TRUNC, -ELOOP},
      {safe / "fifo", O_WRONLY | O_CREAT | O_APPEND, -ENXIO},  // no reader: never blocks
      {open_dir / "any.log", O_WRONLY | O_CREAT | O_APPEND, -EACCES},
      {sticky / "new.log", O_WRONLY | O_CREAT | O_EXCL, 0},
      {sticky / "link", O_WRONLY | O_CREAT | O_TRUNC, -ELOOP},
      {sticky / "hard", O_WRONLY | O_TRUNC, -EACCES},
      {sticky / "theirs", O_WRONLY | O_TRUNC, -EACCES},
  };
  for (const Row& r : rows) {
    int fd = rf_open(r.path, r.flags, 0644);
    if (r.want == 0) {
      EXPECT_GE(fd, 0) << r.path;
    } else {
      EXPECT_EQ(fd, r.want) << r.path;
    }
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(read_file(root / "victim"), "keep");
  EXPECT_EQ(read_file(sticky / "theirs"), "x");
  // Truncation happens only after the checks, to files that pass them.
  write_file(safe / "old.log", "old");
  int fd = rf_open(safe / "old.log", O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(read_file(safe / "old.log"), "");
}
