// orvi-lk as a program under a test root: the frames it carries out and those it refuses, its
// system log lines and pop-ups, a crowd of silent clients, SIGTERM, and its life under the local
// supervisor (install, start, stop, uninstall).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lk/lk_receiver.h"
#include "lk/lk_settings.h"
#include "platform/service_host.h"
#include "platform/tcp_client.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

constexpr uint32_t kPass = 0xca6598d0;  // LK_crc32 of "abc"
const std::string kProgram = std::string(ORVI_BIN_DIR) + "/orvi-lk";

struct Sent {
  int32_t flag = -32;  // -32: no usable reply
  uint32_t time_id = 0;
};

// One frame as the service builds it.
std::string build_frame(uint8_t cmd0, uint8_t cmd1, uint32_t passwd, uint32_t time_id,
                        const std::string& data = std::string(4, '\0'), uint8_t number = 0,
                        const char* magic = "QZMK") {
  uint8_t buf[kLkRequestSize];
  LkFrameFields f;
  f.host = "upshost";
  f.seed = (cmd1 == kLkCmdMessage ? 0x80000123 : 0x123) + time_id;
  f.time_id = time_id;
  f.passwd = passwd;
  f.cmd0 = cmd0;
  f.cmd1 = cmd1;
  f.number = number;
  f.data = reinterpret_cast<const uint8_t*>(data.data());
  f.data_len = data.size();
  size_t len = lk_build_frame(f, buf);
  memcpy(buf, magic, 4);
  return std::string(reinterpret_cast<const char*>(buf), len);
}

// One exchange as the service makes it, from the loopback address `from`: connect, one frame, one
// reply of at most 100 bytes.
Sent exchange(int port, const std::string& frame, const char* from = "127.0.0.1") {
  Sent out;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return out;
  }
  tcp_set_timeouts(fd, 5000);
  tcp_send_all(fd, frame.data(), frame.size());
  uint8_t reply[kLkReplyMax];
  size_t have = 0, got = 0;
  while (have < kLkReplyCopy && tcp_recv_some(fd, reply + have, sizeof reply - have, &got) == 0) {
    have += got;
  }
  tcp_close(fd);
  LkFrameView v;
  if (lk_reply_flag(reply, have, &v) == 0) {
    out.flag = v.flag;
    out.time_id = v.time_id;
  }
  return out;
}

Sent send_frame(int port, uint8_t cmd0, uint8_t cmd1, uint32_t passwd, uint32_t time_id,
                const std::string& data = std::string(4, '\0'), uint8_t number = 0,
                const char* magic = "QZMK", const char* from = "127.0.0.1") {
  return exchange(port, build_frame(cmd0, cmd1, passwd, time_id, data, number, magic), from);
}

// The shutdown notice after a challenge, as a peer with the challenge-response switch gets it.
int32_t challenged_shutdown(int port, uint32_t passwd, uint32_t time_id) {
  Sent c = send_frame(port, kLkCmdChallenge, 0, 0, time_id);
  if (c.flag < 0) return c.flag;
  return send_frame(port, kLkCmdChallenge, kLkCmdShutdown, lk_response_code(c.time_id, passwd),
                    time_id)
      .flag;
}

class OrviLk : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = reserved_port();
    write_utmp(root_ / "run/utmp", {term_.line});
  }
  // A supervised orvi-lk must not outlive a failed test.
  void TearDown() override {
    if (supervised_) run("--stop");
  }
  void settings(const std::string& extra) {
    write_file(lk_settings_path(), "[OrviSafeLK]\nADDRESS=127.0.0.1\nPORTNUM=" +
                                       std::to_string(port_) + "\n" + extra);
  }
  bool listening() {
    return wait_until([&] { return syslog_.any_contains("orvi-lk[") &&
                                   syslog_.any_contains("Listening on 127.0.0.1:"); }, 10000);
  }
  std::string power_log() { return read_file(root_ / "run/orvipro/power.log"); }
  int run(const std::string& option) {
    return wait_exit(spawn(kProgram, {option}, {}, root_ / "orvi-lk.out"), 60000);
  }

  TestRoot root_;
  DatagramSink syslog_{root_ / "dev/log"};
  Terminal term_;
  int port_ = 0;
  bool supervised_ = false;
};

TEST_F(OrviLk, CarriesOutTheRightFramesOnlyAndStopsOnSigterm) {
  settings("PASSWORD=abc\n");
  pid_t pid = spawn(kProgram, {}, {"LANG=C"}, root_ / "orvi-lk.out");
  ASSERT_TRUE(listening()) << read_file(root_ / "orvi-lk.out");

  // More silent clients than it serves at once: they hold nothing.
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    int fd = -1;
    if (tcp_connect_address("127.0.0.1", port_, 1000, &fd) == kTcpOk) silent.push_back(fd);
  }

  struct Row {
    const char* name;
    uint8_t cmd0, cmd1;
    uint32_t passwd;
    const char* magic;
    int32_t flag;
  } const refused[] = {
      {"wrong password", 0x00, kLkCmdShutdown, kPass ^ 0x10, "QZMK", kLkFlagBadPassword},
      {"no password", 0x00, kLkCmdShutdown, 0, "QZMK", kLkFlagBadPassword},
      {"wrong magic", 0x00, kLkCmdShutdown, kPass, "XZMK", kLkFlagBadMagic},
      {"response to no challenge", kLkCmdChallenge, kLkCmdShutdown, kPass, "QZMK",
       kLkFlagBadResponse},
      {"unknown command", 0x00, 0x07, kPass, "QZMK", kLkFlagBadCommand},
  };
  // Each from an address of its own: a few refused frames from one address start a refusal of it.
  int n = 10;
  for (const Row& r : refused) {
    const std::string from = "127.0.0." + std::to_string(n++);
    EXPECT_EQ(send_frame(port_, r.cmd0, r.cmd1, r.passwd, 5, std::string(4, '\0'), 0, r.magic,
                         from.c_str()).flag,
              r.flag)
        << r.name;
  }
  EXPECT_TRUE(wait_until([&] { return syslog_.any_contains("bad-password, Flag -102"); }, 3000));
  EXPECT_TRUE(syslog_.any_contains("Refused a frame from 127.0.0.12 (upshost): bad-magic"));
  EXPECT_EQ(power_log(), "") << "a refused frame changes nothing";

  // A message: the system log and the terminals of the logged-in users.
  EXPECT_EQ(send_frame(port_, 0x00, kLkCmdMessage, kPass, 6, std::string("12:00\nPower failure\0", 21),
                       14).flag,
            0);
  EXPECT_TRUE(wait_until([&] {
    return syslog_.any_contains("Message 14 from upshost (127.0.0.1): 12:00 Power failure");
  }, 3000));
  std::string screen;
  EXPECT_TRUE(wait_until([&] {
    screen += term_.read_all();
    return screen.find("Power failure") != std::string::npos;
  }, 3000)) << screen;
  EXPECT_EQ(power_log(), "");

  // The shutdown notice: logged, shown, and carried out through the power back end (a dry run).
  EXPECT_EQ(send_frame(port_, 0x00, kLkCmdShutdown, kPass, 7).flag, 0);
  EXPECT_TRUE(wait_until([&] { return power_log() == "shutdown 0\n"; }, 5000)) << power_log();
  EXPECT_TRUE(syslog_.any_contains("Shutdown notice from upshost (127.0.0.1)"));
  EXPECT_TRUE(wait_until([&] {
    screen += term_.read_all();
    return screen.find("shutting down") != std::string::npos;
  }, 3000)) << screen;
  for (int fd : silent) tcp_close(fd);

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
  EXPECT_TRUE(wait_until([&] { return syslog_.any_contains("Stopped"); }, 2000));
}

TEST_F(OrviLk, RunsUnderTheLocalSupervisorWithChallengeRequired) {
  ASSERT_EQ(run("--install"), 0) << read_file(root_ / "orvi-lk.out");
  std::string entry = read_file(root_ / "etc/orvipro/services/orvi-lk.service");
  EXPECT_NE(entry.find("ExecStart=" + kProgram + "\n"), std::string::npos) << entry;
  struct stat st{};
  ASSERT_EQ(stat(lk_settings_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(run("--check"), 2) << "no password yet";

  settings("PASSWORD=abc\nCRAUTH=1\n");
  ASSERT_EQ(run("--check"), 0);
  supervised_ = true;
  ASSERT_EQ(run("--start"), 0) << read_file(root_ / "orvi-lk.out");
  ASSERT_TRUE(listening()) << read_file(root_ / "run/orvipro/orvi-lk.supervisor.log");
  EXPECT_TRUE(syslog_.any_contains("(challenge and response required)"));

  EXPECT_EQ(send_frame(port_, 0x00, kLkCmdShutdown, kPass, 8).flag, kLkFlagNeedsChallenge);
  EXPECT_EQ(challenged_shutdown(port_, kPass ^ 1, 9), kLkFlagBadResponse);
  EXPECT_EQ(power_log(), "");
  EXPECT_EQ(challenged_shutdown(port_, kPass, 10), 0);
  EXPECT_TRUE(wait_until([&] { return power_log() == "shutdown 0\n"; }, 5000)) << power_log();

  EXPECT_EQ(run("--stop"), 0);
  ServiceStatusReport status{};
  int pid = 0;
  ASSERT_EQ(svc_read_status("orvi-lk", &status, &pid), 0);
  EXPECT_EQ(status.currentState, uint32_t(kSvcStopped));
  EXPECT_EQ(run("--uninstall"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "etc/orvipro/services/orvi-lk.service"));
  EXPECT_TRUE(std::filesystem::exists(lk_settings_path())) << "the settings stay";
}

// A captured notice sent again (from another address too) is refused; a guessing address is
// refused for a while after a few tries, logged once; a sender outside ALLOW is not looked at.
TEST_F(OrviLk, RefusesReplaysGuessesAndStrangers) {
  settings("PASSWORD=abc\nALLOW=127.0.0.1, 127.0.0.8/29\n");
  pid_t pid = spawn(kProgram, {}, {"LANG=C"}, root_ / "orvi-lk.out");
  ASSERT_TRUE(listening()) << read_file(root_ / "orvi-lk.out");
  EXPECT_TRUE(syslog_.any_contains("frames only from 127.0.0.1, 127.0.0.8/29"));

  const std::string notice = build_frame(0x00, kLkCmdShutdown, kPass, 41);
  EXPECT_EQ(exchange(port_, notice).flag, 0);
  EXPECT_TRUE(wait_until([&] { return power_log() == "shutdown 0\n"; }, 5000)) << power_log();
  for (const char* from : {"127.0.0.1", "127.0.0.9", "127.0.0.10"}) {
    EXPECT_EQ(exchange(port_, notice, from).flag, kLkFlagReplayed) << from;
  }

  // Guesses from 127.0.0.11: refused for a while after the limit, even with the right password.
  for (int i = 0; i < LkFailures::kLimit; ++i) {
    EXPECT_EQ(send_frame(port_, 0x00, kLkCmdShutdown, kPass + 1 + uint32_t(i), uint32_t(50 + i),
                         std::string(4, '\0'), 0, "QZMK", "127.0.0.11").flag,
              kLkFlagBadPassword);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(send_frame(port_, 0x00, kLkCmdShutdown, kPass, uint32_t(60 + i), std::string(4, '\0'),
                         0, "QZMK", "127.0.0.11").flag,
              kLkFlagTryLater);
  }
  // Not allowed: refused unread.
  EXPECT_EQ(send_frame(port_, 0x00, kLkCmdShutdown, kPass, 70, std::string(4, '\0'), 0, "QZMK",
                       "127.0.0.2").flag,
            kLkFlagNotAllowed);
  // Another allowed address is served meanwhile.
  EXPECT_EQ(send_frame(port_, 0x00, kLkCmdShutdown, kPass, 71, std::string(4, '\0'), 0, "QZMK",
                       "127.0.0.12").flag,
            0);
  EXPECT_TRUE(wait_until([&] { return power_log() == "shutdown 0\nshutdown 0\n"; }, 5000))
      << power_log();
  EXPECT_TRUE(wait_until([&] {
    return syslog_.any_contains("Too many refused frames from 127.0.0.11: all its frames are refused for 30 s");
  }, 3000));
  int lines = 0;
  for (const std::string& m : syslog_.messages()) lines += m.find("127.0.0.11") != std::string::npos;
  EXPECT_EQ(lines, LkFailures::kLimit) << "the refused tries before it, then one line for the burst";

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

}  // namespace
