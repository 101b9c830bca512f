/*
 * Checks orvicmn's operating-system helpers against real processes and files: skipping blanks,
 * finding the program part of a command line, running a program for its exit code, ending a
 * process by its program's name, and granting access rights. Each test works inside its own
 * TestRoot folder, so the files it writes and the program copy it starts stay there. The access
 * test reads the lists back through libacl and skips itself when the folder's file system keeps
 * none.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/acl.h>
#include <acl/libacl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/test_root.h"
#include "support/orvicmn.h"

namespace {

// Only spaces and tabs are skipped, so a leading newline stays put and an all-blank text ends on
// its terminator.
TEST(ProcessHelpers, SkipSP) {
  struct {
    const char* text;
    size_t skipped;
  } rows[] = {{"", 0}, {"abc", 0}, {"  abc", 2}, {"\t \tx y", 3}, {"   ", 3}, {"\n x", 0}};
  for (const auto& r : rows) EXPECT_EQ(SkipSP(r.text), r.text + r.skipped) << "[" << r.text << "]";
}

// An unquoted line is tried at each space in turn: for root/"my prog arg" the prefix root/"my"
// does not exist but root/"my prog" is a file, so that is kept; with no such prefix the whole line
// is the result.
TEST(ProcessHelpers, GetProgramName) {
  TestRoot root;
  write_file(root / "my prog", "x");
  write_file(root / "tool", "x");
  std::filesystem::create_directories(root / "dir x");
  struct {
    std::string line, want;
  } rows[] = {
      {root / "tool -a -b", root / "tool"},
      {root / "my prog arg", root / "my prog"},
      {"\"" + (root / "a b") + "\" -x", root / "a b"},           // quoted: no existence test
      {"\"" + (root / "unterminated arg"), root / "unterminated arg"},
      {root / "dir x/y z", root / "dir x/y z"},                // a folder prefix does not count
      {"/nonexistent/prog arg", "/nonexistent/prog arg"},
      {"", ""},
      {"\"\"", ""},
  };
  for (const auto& r : rows) {
    char out[kProgramNameLineMax + 1];
    GetProgramName(r.line.c_str(), out);
    EXPECT_EQ(std::string(out), r.want) << r.line;
  }
  // The line is cut at kProgramNameLineMax characters before it is parsed, so `out` needs that
  // many plus its terminator.
  std::string longline(600, 'a');
  char out[kProgramNameLineMax + 1];
  GetProgramName(longline.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(kProgramNameLineMax, 'a'));
}

// A program that cannot start returns an error number with an empty result text, while a program
// ended by a signal is expected as 128 plus the signal (143 for SIGTERM).
TEST(ProcessHelpers, ExecProcResults) {
  TestRoot root;
  struct {
    std::string command;
    int code;
    const char* text;
  } rows[] = {
      {"/bin/true", 0, "Good\n"},
      {"/bin/sh -c 'exit 7'", 7, "Good\n"},
      {"/bin/sh -c 'kill -TERM $$'", 128 + SIGTERM, "Good\n"},
      {"/nonexistent/program", ENOENT, ""},
      {"'unterminated", EINVAL, ""},
      {"", EINVAL, ""},
  };
  for (const auto& r : rows) {
    char text[200] = "junk";
    EXPECT_EQ(ExecProc(r.command.c_str(), text), r.code) << r.command;
    EXPECT_STREQ(text, r.text) << r.command;
    // A null result buffer must not change the returned code.
    EXPECT_EQ(ExecProc(r.command.c_str(), nullptr), r.code) << r.command;
  }
  // No shell: a redirection is an argument, not a file.
  EXPECT_EQ(ExecProc(("/bin/echo hi > " + (root / "out")).c_str(), nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(root / "out"));
}

TEST(ProcessHelpers, KillProcessMatchesTheExactProgramName) {
  TestRoot root;
  std::filesystem::copy_file("/bin/sleep", root / "OrviTestSleeper");
  chmod((root / "OrviTestSleeper").c_str(), 0755);
  // The copy runs under a name of its own, so no other process on the machine can match it.
  pid_t pid = fork();
  if (pid == 0) {
    execl((root / "OrviTestSleeper").c_str(), "OrviTestSleeper", "30", nullptr);
    _exit(127);
  }
  // Gives the child time to exec; before that its program is still the test binary.
  usleep(200000);
  // Matching is exact on the part after the last '/', so case changes, near names, a leading slash
  // and an empty name all find nothing.
  for (const char* other : {"orvitestsleeper", "OrviTestSleepe", "OrviTestSleeper2", "", "/OrviTestSleeper"})
    EXPECT_EQ(KillProcess(other), 0) << other;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  EXPECT_EQ(KillProcess("OrviTestSleeper"), 1);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Once the child is reaped no process bears the name, so nothing is ended.
  EXPECT_EQ(KillProcess("OrviTestSleeper"), 0);
}

// The list as comma-joined text, or "?" when it cannot be read.
std::string acl_text(const std::string& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "?";
  char* t = acl_to_any_text(acl, nullptr, ',', 0);
  std::string s = t != nullptr ? t : "?";
  acl_free(t);
  acl_free(acl);
  return s;
}

TEST(ProcessHelpers, AppendAccessRightAddsInheritedEntries) {
  TestRoot root;
  const std::string dir = root / "data", file = root / "data/f";
  std::filesystem::create_directories(dir);
  write_file(file, "x");
  chmod(dir.c_str(), 0750);
  chmod(file.c_str(), 0640);
  int rc = appendAccessRight(dir.c_str(), "nobody", kAccessGenericRead | kAccessExecute);
  // A first call returning -1 is taken to mean the file system keeps no ACLs.
  if (rc == -1) GTEST_SKIP() << "the temporary folder's file system has no ACLs";
  ASSERT_EQ(rc, 0);
  EXPECT_NE(acl_text(dir, ACL_TYPE_ACCESS).find("user:nobody:r-x"), std::string::npos) << acl_text(dir, ACL_TYPE_ACCESS);
  EXPECT_NE(acl_text(dir, ACL_TYPE_DEFAULT).find("user:nobody:r-x"), std::string::npos) << acl_text(dir, ACL_TYPE_DEFAULT);
  // A second grant adds to the entry instead of replacing it; a file gets no default list.
  EXPECT_EQ(appendAccessRight(dir.c_str(), "DOMAIN\\nobody", kAccessWriteData), 0);
  // Read and execute from the first grant plus write from this one give rwx for the same account.
  EXPECT_NE(acl_text(dir, ACL_TYPE_ACCESS).find("user:nobody:rwx"), std::string::npos);
  EXPECT_EQ(appendAccessRight(file.c_str(), "root", kAccessGenericAll), 0);
  EXPECT_NE(acl_text(file, ACL_TYPE_ACCESS).find("user:root:rwx"), std::string::npos);
  // Files made in the folder later inherit the entry.
  write_file(dir + "/new", "y");
  EXPECT_NE(acl_text(dir + "/new", ACL_TYPE_ACCESS).find("user:nobody:"), std::string::npos);

  std::filesystem::create_symlink(file, root / "link");
  struct {
    std::string path, account;
    uint32_t mask;
    int want;
  } fails[] = {
      {root / "missing", "nobody", kAccessGenericRead, -1},
      {root / "link", "nobody", kAccessGenericRead, -1},  // never through a link
      {file, "no-such-account-xyz", kAccessGenericRead, -2},
      {file, "nobody", 0x00100000, -2},                   // no right we can grant
  };
  // Unreadable paths give -1; an unknown account or a mask with no read, write or execute bit
  // gives -2.
  for (const auto& f : fails)
    EXPECT_EQ(appendAccessRight(f.path.c_str(), f.account.c_str(), f.mask), f.want) << f.path << " " << f.account;
}

}  // namespace
