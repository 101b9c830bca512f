// The shutdown command tool: its arguments as a table, then the real OrviProDownU and OrviProDownA
// against a stand-in control pipe in a temporary root.
#include "tools/orviprodown.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/named_pipe.h"
#include "platform/test_root.h"
#include "platform/text.h"
#include "platform/users.h"
#include "support/orvictl.h"

extern char** environ;

namespace {

int parse(std::vector<std::string> args, DownRequest* out) {
  std::vector<char*> argv{const_cast<char*>("OrviProDown")};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return down_parse_args(int(argv.size() - 1), argv.data(), out);
}

TEST(DownParse, RequestsFromArguments) {
  struct Row {
    std::vector<std::string> args;
    uint32_t p1, p2, p3;
  } rows[] = {
      {{"/m0"}, 20000 + 65536, 0, 0},
      {{"/m"}, 20000 + 65536, 0, 0},  // the bare letter is mode 0
      {{"/m2"}, 0 + 65536, 0, 0},
      {{"/m3", "/d9999", "/w999"}, 10000 + 9999 + 65536, 999, 0},
      {{"/m1", "/u30", "/d20"}, 30000 + 20 + 65536 * 30, 0, 0},
      {{"/u999", "/m1"}, 30000 + 65536 * 999, 0, 0},  // any order
      {{"/m1", "/u"}, 30000 + 65536, 0, 0},           // /u alone is 1
      {{"/m0", "/w"}, 20000 + 65536, 0, 0},           // /w alone is 0
      {{"/m0", "/s2", "/k1"}, 20000 + 65536, 0, 65536 + 2},
      {{"/m0", "/s", "/k"}, 20000 + 65536, 0, 0},
      // Skipping a wait sends neither wait nor delay; n4 keeps its value.
      {{"/m5", "/w100"}, 50000 + 65536, 0, 0},
      {{"/m6", "/w100", "/d30", "/u5", "/s1"}, 60000 + 65536 * 5, 0, 1},
      // A later option overrides an earlier one, the bare letter included.
      {{"/m3", "/w10", "/m1", "/w20", "/w"}, 30000 + 65536, 0, 0},
      // The value is the leading digits; leading zeros are digits like any other.
      {{"/m1", "/u12min", "/d0000000000000000000020"}, 30000 + 20 + 65536 * 12, 0, 0},
  };
  for (Row& r : rows) {
    std::string name;
    for (const std::string& a : r.args) name += a + " ";
    DownRequest req;
    ASSERT_EQ(parse(r.args, &req), kDownSend) << name;
    EXPECT_EQ(req.p1, r.p1) << name;
    EXPECT_EQ(req.p2, r.p2) << name;
    EXPECT_EQ(req.p3, r.p3) << name;
  }
}

TEST(DownParse, RefusedArguments) {
  const std::vector<std::vector<std::string>> rows = {
      {"/m4"}, {"/m7"}, {"/m-1"}, {"/w1000", "/m0"}, {"/m0", "/d10000"},
      {"/m1", "/u0"}, {"/m1", "/u1000"}, {"/m0", "/s3"}, {"/m0", "/k3"},
      {"/m0", "/wx"}, {"/m0", "/w+5"}, {"/m0", "/w 5"},
      {"m0"}, {"/m0", "w5"}, {"/m0", ""}, {"/"}, {"/x"}, {"/M0"}, {"/m0", "/W5"},
      // Digit strings far beyond any range are refused, not wrapped round.
      {"/m0", "/w4294967296"}, {"/m0", "/d99999999999999999999999999"}, {"/m4294967297"},
      // The first fault ends the parse: a later /? or /m no longer counts.
      {"/x", "/?"}, {"/w1000"},
  };
  for (const auto& args : rows) {
    std::string name;
    for (const std::string& a : args) name += a + " ";
    DownRequest req;
    EXPECT_EQ(parse(args, &req), kDownBadParameter) << name;
  }
}

TEST(DownParse, UsageWithoutModeOrOnRequest) {
  const std::vector<std::vector<std::string>> rows = {
      {}, {"/w5", "/d30"}, {"/?"}, {"/m0", "/?"}, {"/?", "/m4"},
  };
  for (const auto& args : rows) {
    DownRequest req;
    EXPECT_EQ(parse(args, &req), kDownUsage) << (args.empty() ? "(none)" : args[0]);
  }
}

// What a run of the program printed on standard output, and its exit code (-1: it hung).
struct ToolRun {
  int code = -1;
  std::string out;
};

// Runs `program` with `args`, its locale from `locale` (every LC_* and LANG of ours dropped), and
// as user `as` when that is given (the tests run as root then).
ToolRun run(const char* program, const std::vector<std::string>& args,
        const std::vector<std::string>& locale = {"LANG=C"}, const passwd* as = nullptr) {
  // Everything the child needs is built before fork.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = locale;
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "LC_", 3) != 0 && strncmp(*e, "LANG=", 5) != 0) env_text.push_back(*e);
  }
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<gid_t> groups(64);
  if (as != nullptr) {
    int n = int(groups.size());
    if (getgrouplist(as->pw_name, as->pw_gid, groups.data(), &n) < 0) return {};
    groups.resize(size_t(n));
  }

  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (as != nullptr && (setgroups(groups.size(), groups.data()) != 0 ||
                          setgid(as->pw_gid) != 0 || setuid(as->pw_uid) != 0)) {
      _exit(126);
    }
    execve(program, argv.data(), env.data());
    _exit(127);
  }
  close(fds[1]);
  ToolRun r;
  char buf[4096];
  for (int waited = 0; waited < 20000;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) == 0) {
      waited += 100;
      continue;
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 20) {
    if (waited > 20000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return r;
    }
    clock_sleep_ms(20);
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A stand-in for the service's control pipe: takes one frame and answers with `reply` bytes.
class FakeControlPipe {
 public:
  explicit FakeControlPipe(std::string reply) {
    if (pipe_server_open(kControlPipeName, 0660, nullptr, &listen_fd_) != 0) return;
    thread_ = std::thread([this, reply] {
      int fd = -1;
      if (pipe_server_accept(listen_fd_, 20000, &fd, nullptr) != 0) return;
      size_t got = 0;
      if (pipe_read_message(fd, &request_, sizeof request_ + 1, &got, 5000) == 0) got_ = got;
      pipe_write_message(fd, reply.data(), reply.size());
      pipe_close(fd);
    });
  }
  ~FakeControlPipe() {
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) pipe_server_close(kControlPipeName, listen_fd_);
  }
  bool open() const { return listen_fd_ >= 0; }
  // The frame the client sent, once it has been answered; false when it sent no whole frame.
  bool request(ControlFrame* out) {
    if (thread_.joinable()) thread_.join();
    *out = request_;
    return got_ == sizeof request_;
  }

 private:
  int listen_fd_ = -1;
  std::thread thread_;
  ControlFrame request_{};
  size_t got_ = 0;
};

std::string reply_frame(uint32_t result) {
  ControlFrame f = control_frame(CONTROL_EXIT, result);
  return std::string(reinterpret_cast<const char*>(&f), sizeof f);
}

// The program's exit code and message for each answer of the service, and the frame it sent.
TEST(DownProgram, ReplyDecidesExitCode) {
  TestRoot root;
  struct Row {
    const char* name;
    std::string reply;
    int code;
    std::string out;
  } rows[] = {
      {"done", reply_frame(0), 0, ""},
      {"other result", reply_frame(1), 0, ""},
      {"UPS already off", reply_frame(2), 4, "UPS has already stopped.\n"},
      {"result -1", reply_frame(0xFFFFFFFF), 3, "Communication fault.\n"},
      {"cut reply", "abc", 3, "Communication fault.\n"},
  };
  for (Row& r : rows) {
    FakeControlPipe service(r.reply);
    ASSERT_TRUE(service.open());
    ToolRun got = run(ORVI_DOWN_U_PATH, {"/s2", "/m1", "/u30", "/d20", "/w15", "/k1"});
    EXPECT_EQ(got.code, r.code) << r.name;
    EXPECT_EQ(got.out, r.out) << r.name;
    ControlFrame f;
    ASSERT_TRUE(service.request(&f)) << r.name;
    EXPECT_EQ(f.code, CONTROL_EXIT);
    EXPECT_EQ(f.zero, 0);
    EXPECT_EQ(f.result, kSenderDownTool);
    EXPECT_EQ(f.p1, 30000u + 20 + 65536 * 30);
    EXPECT_EQ(f.p2, 15u);
    EXPECT_EQ(f.p3, 65536u * 1 + 2);
    EXPECT_EQ(f.p4, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data), sizeof f.data),
              std::string(sizeof f.data, '\0'));
  }
}

TEST(DownProgram, ServiceNotRunning) {
  TestRoot root;
  ToolRun got = run(ORVI_DOWN_U_PATH, {"/m0"});
  EXPECT_EQ(got.code, 2);
  EXPECT_EQ(got.out, "Service program has stopped.\n");
}

// Nothing is sent for a refused argument or the usage text. The usage text comes in the user's
// language and the terminal's character set.
TEST(DownProgram, ArgumentsAndUsage) {
  TestRoot root;
  int listen_fd = -1;
  ASSERT_EQ(pipe_server_open(kControlPipeName, 0660, nullptr, &listen_fd), 0);
  ToolRun bad = run(ORVI_DOWN_U_PATH, {"/m4"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "Illigal Parameter.\n");

  const std::string japanese = "【コマンド形式】\n";
  std::string euc;
  ASSERT_TRUE(text_convert(japanese, "UTF-8", "EUC-JP", &euc));
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> locale;
    std::string heading;
  } rows[] = {
      {{}, {"LANG=C"}, "[Command form]\n"},
      {{"/?"}, {"LANG=ja_JP.UTF-8"}, japanese},
      {{"/w5"}, {"LC_ALL=ja_JP.eucJP"}, euc},
      // Japanese is asked for, but the terminal cannot show it.
      {{}, {"LC_CTYPE=C", "LC_MESSAGES=ja_JP.UTF-8"}, "[Command form]\n"},
  };
  const std::string form =
      "  OrviProDown /m[<n1>]  [/w[<n2>]]  [/d[<n3>]]  [/u[<n4>]]  [/s<n5>]  [/k<n6>]\n";
  for (Row& r : rows) {
    ToolRun got = run(ORVI_DOWN_U_PATH, r.args, r.locale);
    EXPECT_EQ(got.code, 0) << r.locale[0];
    EXPECT_NE(got.out.find(r.heading + form), std::string::npos)
        << r.locale[0] << "\n" << got.out;
  }
  int client = -1;
  EXPECT_EQ(pipe_server_accept(listen_fd, 0, &client, nullptr), ETIMEDOUT);
  pipe_server_close(kControlPipeName, listen_fd);
}

// OrviProDownA refuses a user who is not an administrator before it reads the arguments; an
// administrator gets as far as the arguments. Without root the refused user is the caller itself.
TEST(DownProgram, AdministratorCheckComesFirst) {
  TestRoot root;
  const passwd* as = nullptr;
  if (user_caller_is_admin()) {
    ToolRun admitted = run(ORVI_DOWN_A_PATH, {"/m4"});
    EXPECT_EQ(admitted.code, 1);
    EXPECT_EQ(admitted.out, "Illigal Parameter.\n");
    as = getuid() == 0 ? getpwnam("nobody") : nullptr;
    if (as == nullptr || user_is_admin(as->pw_uid, user_admin_groups())) {
      GTEST_SKIP() << "no user at hand who is not an administrator";
    }
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"/m4", "bad"}, {"/?"}, {}, {"/m0"}}) {
    ToolRun got = run(ORVI_DOWN_A_PATH, args, {"LANG=C"}, as);
    EXPECT_EQ(got.code, 1) << args.size();
    EXPECT_EQ(got.out, "Access denied.\n") << args.size();
  }
}

}  // namespace
