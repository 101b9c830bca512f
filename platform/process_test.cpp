#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/power.h"
#include "platform/test_root.h"

namespace {

namespace fs = std::filesystem;

// The file's text once it holds `lines` lines: the started program runs on its own, so the test
// looks until it has finished writing (or gives up after a generous while).
std::string read_lines(const std::string& path, int lines) {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    text = ss.str();
    if (std::count(text.begin(), text.end(), '\n') >= lines) break;
    usleep(10000);
  }
  return text;
}

// The test process has no child left, running or ended.
bool no_children() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ProcSplit, WordsLikeAShellWithoutOne) {
  struct Row {
    const char* name;
    const char* line;
    std::vector<std::string> words;
  } rows[] = {
      {"blanks", "  a  b\tc \n", {"a", "b", "c"}},
      {"single quotes", "'a b' c", {"a b", "c"}},
      {"single quotes keep backslashes", "'a\\b\"'", {"a\\b\""}},
      {"double quotes", "\"a 'b'\" c", {"a 'b'", "c"}},
      {"escapes in double quotes", "\"q\\\"x\\\\y\\$ \\n\"", {"q\"x\\y$ \\n"}},
      {"escapes outside quotes", "a\\ b \\'c", {"a b", "'c"}},
      {"adjacent parts join", "x'y'\"z\"w", {"xyzw"}},
      {"empty quotes are a word", "a '' \"\" b", {"a", "", "", "b"}},
      {"no variables, no second command", "echo $HOME; rm x", {"echo", "$HOME;", "rm", "x"}},
      {"no redirection or pipes", "a>b | c 2>&1", {"a>b", "|", "c", "2>&1"}},
      {"trailing backslash stands", "a b\\", {"a", "b\\"}},
      {"continued line", "a\\\nb", {"ab"}},
      // 表 is 0x95 0x5C in CP932: its second byte is not a backslash.
      {"double-byte character", "/opt/\x95\x5C \"\x95\x5C\"", {"/opt/\x95\x5C", "\x95\x5C"}},
      // A lead byte pairs only with a byte that can follow it: never a blank or a quote.
      {"lead byte before a blank", "a\x95 b", {"a\x95", "b"}},
      {"lead byte before a quote", "\x95\"b c\" d", {"\x95" "b c", "d"}},
      {"lead byte before a single quote", "\x95'x y'", {"\x95x y"}},
      {"lead byte in quotes before the closing quote", "\"\x95\" z", {"\x95", "z"}},
      {"lead byte at the end", "a \x95", {"a", "\x95"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> words;
    EXPECT_EQ(proc_split_command_line(r.line, &words), 0) << r.name;
    EXPECT_EQ(words, r.words) << r.name;
  }
  for (const char* bad : {"", "   \t", "'open", "a \"open", "\"a\\\"", "ok 'x"}) {
    std::vector<std::string> words{"stale"};
    EXPECT_EQ(proc_split_command_line(bad, &words), EINVAL) << bad;
    EXPECT_TRUE(words.empty()) << bad;
  }
}

TEST(ProcSpawn, RunsInItsFolderDetachedWithNothingInherited) {
  TestRoot root;
  fs::create_directories(root / "work");
  // A descriptor the caller forgot to mark close-on-exec must not reach the program.
  int leaked = open((root / "work").c_str(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  ProcessSpec req;
  req.argv = {"/bin/sh", "-c", "pwd; readlink /proc/$$/fd/0; ls /proc/$$/fd | tr '\\n' ' '; echo"};
  req.cwd = root / "work";
  req.stdout_path = root / "out";
  pid_t pid = -1;
  ASSERT_EQ(proc_spawn(req, &pid), 0);
  close(leaked);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(read_lines(root / "out", 3), root / "work\n/dev/null\n0 1 2 \n");
  EXPECT_TRUE(no_children());  // nothing to reap, now or later: the program is not our child
}

// A program started as the service gets a clean, small environment: language, time zone, home,
// user, path and the system's own variables, never the rest of the service's environment.
TEST(ProcSpawn, ProgramsGetACleanEnvironment) {
  TestRoot root;
  setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
  setenv("SECRET_TOKEN", "x", 1);
  setenv("LC_TIME", "C", 1);
  ProcessSpec req;
  req.argv = {"/bin/sh", "-c", "env | cut -d= -f1 | sort | tr '\\n' ' '; echo"};
  req.stdout_path = root / "out";
  pid_t pid = -1;
  ASSERT_EQ(proc_spawn(req, &pid), 0);
  std::string names = read_lines(root / "out", 1);
  unsetenv("NOTIFY_SOCKET");
  unsetenv("SECRET_TOKEN");
  unsetenv("LC_TIME");
  for (const char* gone : {"NOTIFY_SOCKET ", "SECRET_TOKEN "}) {
    EXPECT_EQ(names.find(gone), std::string::npos) << names;
  }
  for (const char* kept : {"HOME ", "PATH ", "LC_TIME ", "ORVIPRO_ROOT "}) {
    EXPECT_NE(names.find(kept), std::string::npos) << names;
  }
  // The shell adds PWD, SHLVL and _ itself; nothing else beyond the kept names is there.
  std::istringstream words(names);
  std::string name;
  while (words >> name) {
    bool allowed = name == "HOME" || name == "PATH" || name == "USER" || name == "LOGNAME" ||
                   name == "LANG" || name == "LANGUAGE" || name == "TZ" || name == "PWD" ||
                   name == "SHLVL" || name == "_" || name.rfind("LC_", 0) == 0 ||
                   name.rfind("ORVIPRO_", 0) == 0;
    EXPECT_TRUE(allowed) << name;
  }
}

TEST(ProcSpawn, WordsReachTheProgramLiterally) {
  TestRoot root;
  std::ofstream(root / "x") << "keep";
  std::vector<std::string> argv;
  ASSERT_EQ(proc_split_command_line("echo $HOME; rm x", &argv), 0);
  ProcessSpec req;
  req.argv = argv;  // "echo" is found in PATH
  req.cwd = root.path();
  req.stdout_path = root / "out";
  pid_t pid = -1;
  ASSERT_EQ(proc_spawn(req, &pid), 0);
  EXPECT_EQ(read_lines(root / "out", 1), "$HOME; rm x\n");
  EXPECT_TRUE(fs::exists(root / "x"));
}

TEST(ProcSpawn, FailuresComeBackAsResults) {
  TestRoot root;
  std::ofstream(root / "plain") << "not a program";
  chmod((root / "plain").c_str(), 0644);
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    std::string cwd;
    int error;
  } rows[] = {
      {"missing path", {root / "nope"}, "", ENOENT},
      {"missing name in PATH", {"orvipro-no-such-program"}, "", ENOENT},
      {"not executable", {root / "plain"}, "", EACCES},
      {"missing folder", {"/bin/true"}, root / "gone", ENOENT},
      {"no program", {}, "", EINVAL},
  };
  for (const Row& r : rows) {
    ProcessSpec req;
    req.argv = r.argv;
    req.cwd = r.cwd;
    pid_t pid = 123;
    EXPECT_EQ(proc_spawn(req, &pid), r.error) << r.name;
    EXPECT_EQ(pid, -1) << r.name;
  }
  EXPECT_TRUE(no_children());
}

TEST(ProcSpawn, RunsAsAnotherUserOnlyForRoot) {
  TestRoot root;
  passwd* pw = getpwnam("nobody");
  if (pw == nullptr) GTEST_SKIP() << "no user 'nobody' here";
  SessionUser user{pw->pw_name, pw->pw_uid, pw->pw_gid, pw->pw_dir, pw->pw_shell};
  ProcessSpec req;
  req.argv = {"/bin/sh", "-c", "id -u; id -g; echo \"$HOME $USER $LOGNAME\"; echo $PATH"};
  req.as_user = &user;
  pid_t pid = -1;
  if (geteuid() != 0) {
    EXPECT_EQ(proc_spawn(req, &pid), EPERM);
    return;
  }
  // The program opens its output as that user: a folder everyone may write to.
  chmod(root.path().c_str(), 0755);
  fs::create_directories(root / "shared");
  chmod((root / "shared").c_str(), 0777);
  req.stdout_path = root / "shared/out";
  ASSERT_EQ(proc_spawn(req, &pid), 0);
  std::string want = std::to_string(user.uid) + "\n" + std::to_string(user.gid) + "\n" + user.home +
                     " nobody nobody\n/usr/local/bin:/usr/bin:/bin\n";
  EXPECT_EQ(read_lines(root / "shared/out", 4), want);
  struct stat st{};
  ASSERT_EQ(stat((root / "shared/out").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid);
}

TEST(ProcChild, ReadsItsInputAndReturnsItsExitCode) {
  TestRoot root;
  write_file(root / "in", "line one\nline two\n");
  ProcessSpec req;
  req.argv = {"/bin/sh", "-c", "cat; exit 3"};
  req.stdout_path = root / "out";
  ChildProcess child;
  ASSERT_EQ(proc_start_child(req, root / "in", &child), 0);
  int code = -1;
  ASSERT_EQ(proc_wait_child(&child, 10000, &code), 0);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(read_file(root / "out"), "line one\nline two\n");
  EXPECT_EQ(child.pid, -1);
  EXPECT_TRUE(no_children());

  // A program ended by a signal reports 128 + the signal.
  req.argv = {"/bin/sh", "-c", "kill -9 $$"};
  ASSERT_EQ(proc_start_child(req, "", &child), 0);
  ASSERT_EQ(proc_wait_child(&child, 10000, &code), 0);
  EXPECT_EQ(code, 128 + SIGKILL);

  // A missing program is an error of the start, and leaves no child behind.
  req.argv = {root / "no-such-program"};
  EXPECT_EQ(proc_start_child(req, "", &child), ENOENT);
  EXPECT_EQ(child.pid, -1);
  EXPECT_TRUE(no_children());
}

TEST(ProcChild, AHungChildTimesOutAndIsEndedWithWhatItStarted) {
  TestRoot root;
  ProcessSpec req;
  // The shell starts a second sleeper in the background and records its number.
  req.argv = {"/bin/sh", "-c", "sleep 60 & echo $! > " + (root / "bg") + "; sleep 60"};
  ChildProcess child;
  ASSERT_EQ(proc_start_child(req, "", &child), 0);
  int code = -1;
  EXPECT_EQ(proc_wait_child(&child, 200, &code), ETIMEDOUT);
  EXPECT_EQ(code, -1);
  std::string bg = read_lines(root / "bg", 1);
  ASSERT_FALSE(bg.empty());
  pid_t sleeper = pid_t(std::stol(bg));
  EXPECT_EQ(proc_kill_child(&child), 0);
  EXPECT_EQ(child.pid, -1);
  EXPECT_TRUE(no_children());
  // The background sleeper was in the child's session and ended with it (it may linger as a
  // zombie until whoever adopted it reaps it).
  auto ended = [&] {
    if (kill(sleeper, 0) != 0 && errno == ESRCH) return true;
    std::string stat = read_file("/proc/" + std::to_string(sleeper) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0;
  };
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ended();
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
}

}  // namespace

// The power request counts as done only when the program that takes it accepted it. Tried with the
// command back end only (a stand-in program under the test root), never the real one.
TEST(Power, ARefusedOrMissingRequestIsNotReportedAsDone) {
  TestRoot root;
  if (geteuid() != 0) GTEST_SKIP() << "the command back end needs the shutdown privilege";
  std::string accept = root / "accept", refuse = root / "refuse";
  write_file(accept, "#!/bin/sh\necho \"$1\" >> " + (root / "asked") + "\nexit 0\n");
  write_file(refuse, "#!/bin/sh\necho 'Operation inhibited' >&2\nexit 1\n");
  chmod(accept.c_str(), 0755);
  chmod(refuse.c_str(), 0755);
  struct Row {
    std::string program;
    int want;
  } rows[] = {{accept, 0}, {refuse, ECANCELED}, {root / "missing", ENOENT}};
  for (const Row& r : rows) {
    setenv("ORVIPRO_POWER", ("command:" + r.program).c_str(), 1);
    EXPECT_EQ(power_do(kPowerShutdown), r.want) << r.program;
  }
  unsetenv("ORVIPRO_POWER");
  EXPECT_EQ(read_file(root / "asked"), "shutdown\n");
}
