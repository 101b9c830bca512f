// The network interlock end to end: OrviProSv polls the UPS simulator and talks to peer computers
// played by lkpeer on loopback addresses (127.0.0.x, one port for all as the settings have it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "service/interlock_frame.h"
#include "service/ups_records.h"
#include "support/orvictl.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

constexpr uint32_t kPass = 0xca6598d0;   // LK_crc32 of "abc"
constexpr uint32_t kPass2 = 0x80000001;  // top bit set: stored as a negative number

// One lkpeer; ended with the object.
class Peer {
 public:
  // Starts lkpeer on 127.0.0.n and reads the port it reports through the port file; the first peer
  // of a test is handed reserved_port() and the others reuse its port, since the settings hold one
  // port for all peers. If the file stays empty for 5 s, atoi of an empty string leaves port_ at
  // 0, which the tests catch with ASSERT_GT.
  Peer(const Installed& inst, int n, int port, const std::vector<std::string>& extra) {
    address_ = "127.0.0." + std::to_string(n);
    record_ = inst.path("peer" + std::to_string(n) + ".rec");
    std::string port_file = inst.path("peer" + std::to_string(n) + ".port");
    std::vector<std::string> args = {"--address", address_, "--port", std::to_string(port),
                                     "--port-file", port_file, "--record", record_};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = spawn(std::string(ORVI_BIN_DIR) + "/lkpeer", args, {},
                 inst.path("peer" + std::to_string(n) + ".out"));
    wait_until([&] { return !slurp(port_file).empty(); }, 5000);
    port_ = atoi(slurp(port_file).c_str());
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_, 5000);
    }
  }
  int port() const { return port_; }
  const std::string& address() const { return address_; }

  struct Frame {
    std::string verdict;
    std::vector<uint8_t> bytes;  // as received
    LkFrameView view;            // unscrambled
    std::vector<uint8_t> clear;  // unscrambled bytes
  };
  // Parses the record file as repeated triples of verdict, length and hex; the length is read but
  // not used, and a trailing odd hex digit is dropped. An empty record yields no frames.
  std::vector<Frame> frames() const {
    std::vector<Frame> out;
    std::istringstream in(slurp(record_));
    std::string verdict, hex;
    size_t len;
    while (in >> verdict >> len >> hex) {
      Frame f;
      f.verdict = verdict;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        f.bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
      }
      // lk_open_frame works on the copy in clear, so bytes stays as received; the tests check raw
      // bytes such as the prefix and bit 0x80 of byte 68.
      f.clear = f.bytes;
      lk_open_frame(f.clear.data(), f.clear.size(), &f.view);
      out.push_back(f);
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string address_, record_;
};

class InterlockE2E : public ::testing::Test {
 protected:
  // short_delays("3") makes the shutdown start 3 s after the mains failure, so a power test ends
  // within its 60 s wait.
  void SetUp() override {
    setenv("LANG", "C", 1);
    rig_.short_delays("3");
  }
  void up() { ASSERT_TRUE(rig_.start_normal()) << slurp(inst_.program_log()); }
  // Peer i (0..7) of the interlock settings, as the web form saves them.
  void peer(int i, const std::string& address, uint32_t passwd, int shutdown, int message,
            int crauth = 0) {
    // Keys carry the 1-based peer number in two digits: i = 0 writes IP01, PASSWD01 and so on. The
    // password is written as a signed number, so kPass2 = 0x80000001 is saved as -2147483647.
    char key[16];
    snprintf(key, sizeof key, "IP%02d", i + 1);
    inst_.set("OrviSafeLK", key, address);
    snprintf(key, sizeof key, "PASSWD%02d", i + 1);
    inst_.set("OrviSafeLK", key, std::to_string(int32_t(passwd)));
    snprintf(key, sizeof key, "ShutDown%02d", i + 1);
    inst_.set("OrviSafeLK", key, std::to_string(shutdown));
    snprintf(key, sizeof key, "Message%02d", i + 1);
    inst_.set("OrviSafeLK", key, std::to_string(message));
    snprintf(key, sizeof key, "CRAuth%02d", i + 1);
    inst_.set("OrviSafeLK", key, std::to_string(crauth));
  }
  void port(int p) { inst_.set("OrviSafeLK", "PORTNUM", std::to_string(p)); }

  UpsRig rig_;
  // Refers into rig_, which is declared first and so is built before this reference is bound.
  Installed& inst_ = rig_.inst;
};

}  // namespace

TEST_F(InterlockE2E, MainsFailureSendsEventMessageAndShutdownNoticesToTheLinkedPeersOnly) {
  Peer plain(inst_, 1, reserved_port(), {"--password-crc", std::to_string(kPass), "--flag", "0"});
  ASSERT_GT(plain.port(), 0);
  Peer challenge(inst_, 2, plain.port(),
                 {"--password-crc", std::to_string(kPass2), "--challenge", "--challenge-code",
                  "0x0badcafe", "--flag", "0"});
  Peer switched_off(inst_, 3, plain.port(), {"--password-crc", std::to_string(kPass)});
  // Same switches as the plain peer but configured with password 0 (peer 3 below), so it must
  // receive nothing; switched_off has both switches at 0.
  Peer no_password(inst_, 4, plain.port(), {"--password-crc", std::to_string(kPass)});
  port(plain.port());
  peer(0, plain.address(), kPass, 1, 1);
  peer(1, challenge.address(), kPass2, 1, 0, 1);
  peer(2, switched_off.address(), kPass, 0, 0);
  peer(3, no_password.address(), 0, 1, 1);
  inst_.set("Event13", "ENABLENOTIFY", "1");  // slot 13: event 14, mains failure

  up();
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  EXPECT_EQ(rig_.wait_service(60000), 0) << slurp(inst_.program_log());
  EXPECT_EQ(slurp(inst_.path("run/orvipro/power.log")), "shutdown 0\n");

  // The plain peer: the event message (Mersenne Twister), then the shutdown notice (congruential).
  auto got = plain.frames();
  ASSERT_EQ(got.size(), 2u) << slurp(inst_.program_log());
  const Peer::Frame& msg = got[0];
  EXPECT_EQ(msg.verdict, "accepted");
  // Bit 0x80 of raw byte 68 is set in the event message and clear in the shutdown notice; the test
  // uses it to tell the two scramblings apart.
  EXPECT_NE(msg.bytes[68] & 0x80, 0);
  EXPECT_EQ(msg.view.cmd0, 0x00);
  EXPECT_EQ(msg.view.cmd1, 0x11);
  EXPECT_EQ(msg.view.number, 14);
  EXPECT_EQ(msg.view.passwd, kPass);
  // The frame is an 88-byte head plus data_len; the text is NUL-terminated, so its length + 1 must
  // equal data_len.
  ASSERT_EQ(msg.bytes.size(), 88u + msg.view.data_len);
  std::string text(reinterpret_cast<const char*>(msg.clear.data() + 88));
  EXPECT_EQ(text.size() + 1, msg.view.data_len);
  EXPECT_NE(text.find('\n'), std::string::npos) << "time, a line feed, the event name";

  const Peer::Frame& down = got[1];
  EXPECT_EQ(down.verdict, "accepted");
  // 92 = 88-byte head + a 4-byte value, which must be zero.
  ASSERT_EQ(down.bytes.size(), 92u);
  EXPECT_EQ(memcmp(down.bytes.data(), "QZMK", 4), 0);
  EXPECT_EQ(down.bytes[68] & 0x80, 0);
  EXPECT_EQ(down.view.cmd0, 0x00);
  EXPECT_EQ(down.view.cmd1, 0x01);
  EXPECT_EQ(down.view.data_len, 4);
  EXPECT_EQ(down.view.number, 0);
  EXPECT_EQ(lk_get32(down.clear.data() + 88), 0u);

  // The challenge peer: only the notice (its message switch is off), in two frames.
  auto two = challenge.frames();
  ASSERT_EQ(two.size(), 2u);
  // The first frame draws the challenge; the second must carry, in its password field, the
  // response code computed from the challenge code 0x0badcafe and kPass2.
  EXPECT_EQ(two[0].verdict, "challenge");
  EXPECT_EQ(two[0].view.cmd0, 0x21);
  EXPECT_EQ(two[0].view.cmd1, 0x00);
  EXPECT_EQ(two[1].verdict, "accepted");
  EXPECT_EQ(two[1].view.cmd1, 0x01);
  EXPECT_EQ(two[1].view.passwd, lk_response_code(0x0badcafe, kPass2));

  EXPECT_TRUE(switched_off.frames().empty());
  EXPECT_TRUE(no_password.frames().empty());
  std::string log = slurp(inst_.program_log());
  EXPECT_NE(log.find("Send Orvisafe-LK [Message] : Number=0, Endcode=0"), std::string::npos);
  EXPECT_NE(log.find("Send Orvisafe-LK [Shutdown] : Number=1, Endcode=0"), std::string::npos);
}

TEST_F(InterlockE2E, ControlInterlockTestsOnePeerAndASilentPeerHoldsNothingElse) {
  Peer silent(inst_, 1, reserved_port(), {"--password-crc", std::to_string(kPass), "--behaviour", "silent"});
  ASSERT_GT(silent.port(), 0);
  Peer good(inst_, 2, silent.port(), {"--password-crc", std::to_string(kPass), "--flag", "12"});
  port(silent.port());
  peer(0, silent.address(), kPass, 1, 0);
  peer(1, good.address(), kPass, 1, 0);
  peer(2, "127.0.0.9", kPass, 1, 0);  // nothing listens there
  peer(3, good.address(), 0, 1, 0);   // no password
  up();

  struct Row {
    uint32_t p1;
    int32_t result;
  } const rows[] = {{1, 12}, {2, -22}, {3, -3}, {0xffffffffu, 0}};
  for (const Row& r : rows) {
    ControlFrame f = control_frame(CONTROL_INTERLOCK, kSenderWeb);
    f.p1 = r.p1;
    EXPECT_EQ(control_call(&f), r.result) << "p1 " << int32_t(r.p1);
    EXPECT_EQ(int32_t(f.result), r.result);
  }
  // Only row p1 = 1 reaches the good peer; peer 3 shares its address but has no password, so
  // nothing is sent there.
  EXPECT_EQ(good.frames().size(), 1u);

  // The silent peer: -1 after the 5 s wait; meanwhile the status pipe and the control pipe answer.
  std::atomic<bool> done{false};
  int32_t result = 0;
  // The blocking call runs on its own thread while the main loop checks that the service keeps
  // answering both pipes during the silent peer's wait.
  std::thread test([&] {
    ControlFrame f = control_frame(CONTROL_INTERLOCK, kSenderWeb);
    f.p1 = 0;
    control_call(&f);
    result = int32_t(f.result);
    // done is set after result is written, and result is read only after join, so the main thread
    // sees the final value.
    done = true;
  });
  int snapshots = 0, answered = 0;
  // Polls every 500 ms, at most 200 rounds (about 100 s), so a call that never returns cannot hold
  // the test forever; four answers need roughly 2 s of the wait.
  while (!done && snapshots < 200) {
    uint8_t snap[kSnapshotSize];
    if (status_call(snap, kStatusWaitNetlib) == int(kSnapshotSize)) ++snapshots;
    ControlFrame ready = control_frame(CONTROL_GETREADY, kSenderWeb);
    if (control_call(&ready) == 1) ++answered;
    clock_sleep_ms(500);
  }
  test.join();
  EXPECT_EQ(result, -1);
  EXPECT_GE(snapshots, 4) << "status snapshots kept coming while the peer was silent";
  EXPECT_GE(answered, 4) << "the control pipe kept answering while the peer was silent";
  // The program log reaches its file within a second or two of its last line.
  std::string log;
  EXPECT_TRUE(wait_until([&] {
    log = slurp(inst_.program_log());
    return log.find("Send Orvisafe-LK [Shutdown] : Number=0, Timeout") != std::string::npos;
  }, 5000)) << log;
  EXPECT_NE(log.find("CONTROL_INTERLOCK(3) Link shutdown Number=1"), std::string::npos);
  // The silent peer records the one frame it got, though it never answers.
  EXPECT_EQ(silent.frames().size(), 1u);
}
