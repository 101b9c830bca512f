// The network interlock against the peer simulator lkpeer: peers on loopback addresses 127.0.0.x
// (one port for all, as the settings have it), each recording the frames it received.
#include "service/interlock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "config/orvireg.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "service/control_commands.h"
#include "service/interlock_frame.h"
#include "service/program_log.h"
#include "tests/reserved_port.h"

// Runs the interlock link against lkpeer processes on loopback, one per peer address, and checks
// what each process recorded and what each send returned. The fixture points the profile at a
// fresh test root. Each test fills slots with set_peer and hands them to the link through apply,
// which saves to the store and reloads. Most tests start the first Peer on a reserved port, and
// the others reuse the port it reports, because the settings hold a single port for all peers.
// environ passes this process's environment to each spawned peer.
extern char** environ;

namespace {

// One lkpeer process, ended with the object.
class Peer {
 public:
  // Spawns lkpeer on 127.0.0.n, then polls the port file every 10 ms for at most 500 tries, about
  // 5 s. port() stays 0 when the spawn failed or the file never filled, and tests check this with
  // ASSERT_GT before going on.
  Peer(const std::string& dir, int n, int port, std::vector<std::string> args) {
    address_ = "127.0.0." + std::to_string(n);
    record_ = dir + "/peer" + std::to_string(n) + ".rec";
    std::string port_file = dir + "/peer" + std::to_string(n) + ".port";
    std::vector<std::string> argv = {ORVI_LKPEER_PATH, "--address", address_, "--port",
                                     std::to_string(port), "--port-file", port_file, "--record",
                                     record_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (posix_spawn(&pid_, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 500 && port_ == 0 && pid_ > 0; ++i) {
      std::string text = read_file(port_file);
      if (!text.empty()) port_ = atoi(text.c_str());
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // SIGTERM followed by waitpid, so no peer process outlives its test or lingers unreaped.
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  const std::string& address() const { return address_; }

  // The frames received so far: verdict and the bytes as they came.
  struct Frame {
    std::string verdict;
    std::vector<uint8_t> bytes;
  };
  // Each record is three whitespace-separated tokens: the verdict, a length, and the bytes as hex
  // pairs. The bytes are rebuilt from the hex pairs alone.
  std::vector<Frame> frames() const {
    std::vector<Frame> out;
    std::istringstream in(read_file(record_));
    std::string verdict, hex;
    size_t len;
    while (in >> verdict >> len >> hex) {
      Frame f{verdict, {}};
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        f.bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
      }
      out.push_back(f);
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string address_, record_;
};

// A frame as received, unscrambled.
LkFrameView open_frame(const Peer::Frame& f, std::vector<uint8_t>* bytes) {
  *bytes = f.bytes;
  // Works on a copy in *bytes because lk_open_frame unscrambles in place; callers read the data at
  // offset 88 from that copy. A frame under 88 bytes leaves v at its defaults.
  LkFrameView v;
  lk_open_frame(bytes->data(), bytes->size(), &v);
  return v;
}

class Interlock : public ::testing::Test {
 protected:
  // Writes this root's profile path to the store, so that the settings saved by apply stay inside
  // the test root. settings_ starts empty, with portNum 38998 until apply overwrites it.
  void SetUp() override {
    std::filesystem::create_directories(root_ / "data");
    RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    RegKey install = 0;
    reg_create_key(product, "install", &install);
    reg_set_string(install, "Profile", (root_ / "data/OrviPro.ini").c_str());
    reg_close_key(install);
    reg_close_key(product);
    char buf[kOrviPathSize];
    load_IniFile_reg(buf);
    SetNameIniFile(buf);
    InitOrvisafeLog((root_ / "data/orvisafelog.log").c_str(), 64 * 1024);
    settings_ = {};
    settings_.portNum = 38998;
  }
  void TearDown() override {
    // Waits up to 30 s for link threads before the log closes. The thread for a silent peer can
    // still be running after its send returned, and it may write to the log.
    interlock_wait_idle(30000);
    end_orvisafe_log();
  }

  // Peer i of the settings at `peer`'s address.
  void set_peer(int i, const std::string& address, uint32_t passwd, int shutdown, int message,
                int crauth = 0) {
    // The slot number is independent of the peer's address; the first test puts peer 4 in slot 5
    // and leaves slots 3, 4, 6 and 7 empty.
    snprintf(settings_.ipAddress[i], sizeof settings_.ipAddress[i], "%s", address.c_str());
    settings_.passwdCrc[i] = passwd;
    settings_.shutDown[i] = uint16_t(shutdown);
    settings_.message[i] = uint16_t(message);
    settings_.crAuth[i] = crauth;
  }
  // Saves the settings in the store and lets the link take them, as the web form and
  // CONTROL_INTERLOCK do.
  void apply(int port) {
    // A failing ASSERT here ends only apply, not the test, but gtest still marks the test failed.
    settings_.portNum = port;
    ASSERT_EQ(save_socketfiles_reg(&settings_), 0);
    interlock_load();
  }
  std::string dir() const { return root_.path(); }

  TestRoot root_;
  InterlockSetting settings_;
};

constexpr uint32_t kPass = 0xca6598d0;  // LK_crc32 of "abc"
constexpr uint32_t kPass2 = 0x80000001;

// Gives the value in decimal through int64, so kPass2, whose top bit is set, prints as a positive
// number.
std::string hexs(uint32_t v) { return std::to_string(int64_t(v)); }

TEST_F(Interlock, ShutdownNoticeGoesOnlyToPeersWithPasswordAndSwitch) {
  Peer plain(dir(), 1, reserved_port(), {"--password-crc", hexs(kPass), "--flag", "7"});
  ASSERT_GT(plain.port(), 0);
  Peer switched_off(dir(), 2, plain.port(), {"--password-crc", hexs(kPass)});
  Peer no_password(dir(), 3, plain.port(), {"--password-crc", hexs(kPass)});
  Peer challenge(dir(), 4, plain.port(),
                 {"--password-crc", hexs(kPass2), "--challenge", "--challenge-code", "0x12345678",
                  "--flag", "7"});
  set_peer(0, plain.address(), kPass, 1, 0);
  set_peer(1, switched_off.address(), kPass, 0, 1);
  set_peer(2, no_password.address(), 0, 1, 1);
  // crauth 1 makes the link send a challenge request first. That peer answers 0x12345678, so its
  // second frame must carry lk_response_code(0x12345678, kPass2) and the same time id as the
  // first. Slots 1 and 2 must record nothing: one has its shutdown switch off and the other has no
  // password value.
  set_peer(5, challenge.address(), kPass2, 1, 0, 1);
  apply(plain.port());

  EXPECT_TRUE(interlock_notify_peers());

  std::vector<uint8_t> bytes;
  auto got = plain.frames();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].verdict, "accepted");
  ASSERT_EQ(got[0].bytes.size(), 92u);
  EXPECT_EQ(memcmp(got[0].bytes.data(), "QZMK", 4), 0);
  EXPECT_EQ(got[0].bytes[68] & 0x80, 0) << "shutdown notices use the congruential keystream";
  LkFrameView v = open_frame(got[0], &bytes);
  EXPECT_EQ(v.passwd, kPass);
  EXPECT_EQ(v.cmd0, 0);
  EXPECT_EQ(v.cmd1, 0x01);
  EXPECT_EQ(v.data_len, 4);
  EXPECT_EQ(v.number, 0);
  EXPECT_EQ(lk_get32(bytes.data() + 88), 0u);
  EXPECT_EQ(bytes[85] | bytes[86] | bytes[87], 0);

  EXPECT_TRUE(switched_off.frames().empty());
  EXPECT_TRUE(no_password.frames().empty());

  // The challenge peer: a challenge request, then the response to its challenge.
  auto two = challenge.frames();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].verdict, "challenge");
  EXPECT_EQ(two[1].verdict, "accepted");
  std::vector<uint8_t> b0, b1;
  LkFrameView request = open_frame(two[0], &b0);
  LkFrameView response = open_frame(two[1], &b1);
  EXPECT_EQ(request.cmd0, 0x21);
  EXPECT_EQ(request.cmd1, 0);
  EXPECT_EQ(request.passwd, 0u);
  EXPECT_EQ(response.cmd0, 0x21);
  EXPECT_EQ(response.cmd1, 0x01);
  EXPECT_EQ(response.passwd, lk_response_code(0x12345678, kPass2));
  EXPECT_EQ(request.time_id, response.time_id);
}

TEST_F(Interlock, MessageGoesToMessagePeersWithTheMersenneKeystream) {
  Peer on(dir(), 1, reserved_port(), {"--password-crc", hexs(kPass), "--flag", "3"});
  ASSERT_GT(on.port(), 0);
  Peer off(dir(), 2, on.port(), {"--password-crc", hexs(kPass)});
  set_peer(0, on.address(), kPass, 0, 1);
  set_peer(1, off.address(), kPass, 1, 0);
  apply(on.port());

  // 3 is the Flag of the only peer contacted; the peer with just its shutdown switch on is skipped
  // for a message.
  EXPECT_EQ(OrviLinkMessage(14, "abc"), 3);
  auto got = on.frames();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].verdict, "accepted");
  ASSERT_EQ(got[0].bytes.size(), 92u);
  EXPECT_NE(got[0].bytes[68] & 0x80, 0) << "messages use the Mersenne Twister keystream";
  std::vector<uint8_t> bytes;
  LkFrameView v = open_frame(got[0], &bytes);
  EXPECT_EQ(v.cmd1, 0x11);
  EXPECT_EQ(v.data_len, 4);
  EXPECT_EQ(v.number, 14);
  EXPECT_EQ(memcmp(bytes.data() + 88, "abc", 4), 0);
  EXPECT_TRUE(off.frames().empty());
}

TEST_F(Interlock, ResultsOfPeersThatFailOrMisbehave) {
  Peer good(dir(), 1, reserved_port(), {"--password-crc", hexs(kPass), "--flag", "5"});
  int port = good.port();
  ASSERT_GT(port, 0);
  Peer wrong(dir(), 2, port, {"--password-crc", hexs(kPass2)});  // refuses with -9
  Peer closer(dir(), 3, port, {"--password-crc", hexs(kPass), "--behaviour", "close"});
  Peer garbage(dir(), 4, port, {"--password-crc", hexs(kPass), "--behaviour", "garbage"});
  Peer slow(dir(), 5, port, {"--password-crc", hexs(kPass), "--behaviour", "slow=1500",
                             "--flag", "6"});
  Peer refused_response(dir(), 6, port, {"--password-crc", hexs(kPass2), "--challenge"});
  set_peer(0, good.address(), kPass, 1, 0);
  set_peer(1, wrong.address(), kPass, 1, 0);
  set_peer(2, closer.address(), kPass, 1, 0);
  set_peer(3, garbage.address(), kPass, 1, 0);
  set_peer(4, slow.address(), kPass, 1, 0);
  set_peer(5, refused_response.address(), kPass, 1, 0, 1);
  set_peer(6, "127.0.0.9", kPass, 1, 0);  // nothing listens there
  set_peer(7, "not an address", kPass, 1, 0);
  apply(port);

  // Each send goes to one slot, so each result belongs to that peer alone. Peers 0 and 4 give
  // their Flag; peer 4's 1.5 s delay stays within the 5 s wait. Peers 1 and 5 give the peer's
  // refusal, -9. Peers 2 and 3 give -32, for a closed connection and for a reply without the
  // magic. Peers 6 and 7 give -22, for no listener and for an address that does not parse.
  struct Row {
    int index;
    int result;
  } const rows[] = {{0, 5}, {1, -9}, {2, -32}, {3, -32}, {4, 6}, {5, -9}, {6, -22}, {7, -22}};
  for (const Row& r : rows) EXPECT_EQ(OrviLinkShutdown(r.index), r.result) << "peer " << r.index;
  EXPECT_EQ(wrong.frames().at(0).verdict, "bad-password");
  EXPECT_EQ(refused_response.frames().at(1).verdict, "bad-response");

  // -1 is the only negative index that means all peers, so -7 is out of range just like 8.
  EXPECT_EQ(OrviLinkShutdown(8), -2);
  EXPECT_EQ(OrviLinkShutdown(-7), -2);
}

TEST_F(Interlock, NoPeerWithPasswordIsNeverContacted) {
  Peer peer(dir(), 1, 0, {"--password-crc", hexs(kPass)});
  ASSERT_GT(peer.port(), 0);
  // A zero password value makes slot 0 ineligible, so every send path finds no peer, returns -3
  // and never connects.
  set_peer(0, peer.address(), 0, 1, 1);
  apply(peer.port());
  EXPECT_EQ(OrviLinkShutdown(-1), -3);
  EXPECT_EQ(OrviLinkShutdown(0), -3);
  EXPECT_EQ(OrviLinkMessage(1, "x"), -3);
  EXPECT_FALSE(interlock_notify_peers());
  EXPECT_TRUE(peer.frames().empty());
}

// The silent peer's thread is still waiting when the 5 s run out, so the overall result is -1 even
// though the good peer delivered. The log records each outcome by slot number.
TEST_F(Interlock, SilentPeerGivesUpAfterFiveSecondsWhileOthersAnswer) {
  Peer silent(dir(), 1, reserved_port(), {"--password-crc", hexs(kPass), "--behaviour", "silent"});
  ASSERT_GT(silent.port(), 0);
  Peer good(dir(), 2, silent.port(), {"--password-crc", hexs(kPass), "--flag", "4"});
  set_peer(0, silent.address(), kPass, 1, 0);
  set_peer(1, good.address(), kPass, 1, 0);
  apply(silent.port());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OrviLinkShutdown(-1), -1);
  auto spent = std::chrono::steady_clock::now() - start;
  // The wait is bounded: the caller is back after the 5 s, not after the peer's 21 s.
  EXPECT_LT(spent, std::chrono::seconds(8));
  EXPECT_EQ(good.frames().at(0).verdict, "accepted");
  orvilog_flush();
  std::string log = read_file(root_ / "data/orvisafelog.log");
  EXPECT_NE(log.find("Send Orvisafe-LK [Shutdown] : Number=1, Endcode=4"), std::string::npos);
  EXPECT_NE(log.find("Send Orvisafe-LK [Shutdown] : Number=0, Timeout"), std::string::npos);
}

// CONTROL_INTERLOCK with p1 as a slot index sends the test notice only to that slot, after
// reloading the saved settings into the emptied copy. Its result is that peer's Flag, 12 here. A
// p1 of -1 gives result 0 and contacts neither peer.
TEST_F(Interlock, ControlInterlockSendsTheTestNoticeToOnePeer) {
  Peer a(dir(), 1, reserved_port(), {"--password-crc", hexs(kPass), "--flag", "11"});
  ASSERT_GT(a.port(), 0);
  Peer b(dir(), 2, a.port(), {"--password-crc", hexs(kPass), "--flag", "12"});
  set_peer(0, a.address(), kPass, 1, 0);
  set_peer(1, b.address(), kPass, 0, 0);  // a test goes out even with the switch off
  settings_.portNum = a.port();
  ASSERT_EQ(save_socketfiles_reg(&settings_), 0);
  interlock_set_settings(InterlockSetting{});  // the command reloads what was saved

  ControlFrame f = control_frame(CONTROL_INTERLOCK, kSenderWeb);
  f.p1 = 1;
  set_control_state(&f);
  EXPECT_EQ(int32_t(f.result), 12);
  EXPECT_TRUE(a.frames().empty());
  ASSERT_EQ(b.frames().size(), 1u);

  f = control_frame(CONTROL_INTERLOCK, kSenderWeb);
  f.p1 = uint32_t(-1);
  set_control_state(&f);
  EXPECT_EQ(f.result, 0u);
  EXPECT_TRUE(a.frames().empty());
  EXPECT_EQ(b.frames().size(), 1u);
}

}  // namespace
