// The folders the installer makes its own and the uninstaller empties: what a folder is to them
// (missing, empty, ours by its marker, someone else's), the marker that goes only with the last
// entry, and the programs of an installation that the uninstaller ends (and no others).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/test_root.h"
#include "setup/install_common.h"
#include "setup/safe_path.h"

namespace {

namespace fs = std::filesystem;

void make_dir(const std::string& path, fs::perms mode = fs::perms(0755)) {
  fs::create_directories(path);
  fs::permissions(path, mode);
}

TEST(InstallFolders, WhatAFolderIsToTheInstaller) {
  TestRoot root;
  make_dir(root / "empty");
  make_dir(root / "tools");
  write_file(root / "tools/backup-tool", "#!/bin/sh\n");
  make_dir(root / "ours");
  ASSERT_EQ(sp_mark_folder(root / "ours"), 0);
  write_file(root / "ours/OrviProSv", "x");
  make_dir(root / "fake");
  write_file(root / "fake/backup-tool", "x");
  write_file(root / "elsewhere/marker", "x");
  fs::create_symlink(root / "elsewhere/marker", root / "fake/.orvipro-folder");  // not a plain file
  make_dir(root / "shared", fs::perms(0757));
  make_dir(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  struct Row {
    const char* path;
    FolderKind kind;
  } const rows[] = {
      {"missing", kFolderMissing},   {"missing/below", kFolderMissing}, {"empty", kFolderEmpty},
      {"tools", kFolderForeign},     {"ours", kFolderOurs},             {"fake", kFolderForeign},
      {"shared", kFolderUnsafe},     {"link", kFolderBad},              {"link/sub", kFolderBad},
      {"tools/backup-tool", kFolderBad},
  };
  for (const Row& r : rows) EXPECT_EQ(sp_folder_kind(root / r.path), r.kind) << r.path;
}

TEST(InstallFolders, TheMarkerGoesOnlyWithTheLastEntry) {
  TestRoot root;
  const std::string dir = root / "opt/orvipro";
  make_dir(dir);
  ASSERT_EQ(sp_mark_folder(dir), 0);
  write_file(dir + "/remove", "x");
  write_file(dir + "/.admin-notes", "mine");
  EXPECT_FALSE(sp_unmark_if_only_marker(dir, "remove"));
  EXPECT_EQ(sp_folder_kind(dir), kFolderOurs);
  fs::remove(dir + "/.admin-notes");
  EXPECT_FALSE(sp_unmark_if_only_marker(dir));  // the uninstaller is still there
  EXPECT_TRUE(sp_unmark_if_only_marker(dir, "remove"));
  EXPECT_TRUE(fs::exists(dir + "/remove"));
  EXPECT_FALSE(fs::exists(dir + "/.orvipro-folder"));
}

// A copy of sleep called `path`, running.
pid_t run_copy(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file("/bin/sleep", path);
  chmod(path.c_str(), 0755);
  pid_t pid = fork();
  if (pid == 0) {
    execl(path.c_str(), "sleeper", "60", nullptr);
    _exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    std::string exe;
    if (proc_exe_path(pid, &exe) == 0 && exe == path) break;
    clock_sleep_ms(10);
  }
  return pid;
}

bool ended_by_signal(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
}

TEST(InstallFolders, OnlyTheInstallationsOwnProgramsAreEnded) {
  TestRoot root;
  const std::string install = root / "opt/orvipro";
  pid_t ours = run_copy(install + "/OrviTestWeb");
  pid_t ours_other_case = run_copy(install + "/orvitestweb");
  pid_t other_installation = run_copy(root / "srv/other/OrviTestWeb");
  pid_t other_name = run_copy(install + "/OrviTestWeb2");
  EXPECT_EQ(ic_end_programs(root / "opt", "OrviTestWeb"), 0);  // not the folder the program is in
  EXPECT_EQ(ic_end_programs(install, "ORVITESTWEB"), 2);
  EXPECT_TRUE(ended_by_signal(ours));
  EXPECT_TRUE(ended_by_signal(ours_other_case));
  EXPECT_EQ(waitpid(other_installation, nullptr, WNOHANG), 0);
  EXPECT_EQ(waitpid(other_name, nullptr, WNOHANG), 0);
  for (pid_t pid : {other_installation, other_name}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace
