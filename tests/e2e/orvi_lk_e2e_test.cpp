// The interlock receiver orvi-lk end to end: OrviProSv polls the UPS simulator, and peer computers
// played by orvi-lk, each with a root of its own (its settings, system log, terminals and dry-run
// power log) and a loopback address of its own (127.0.0.x, one port for all as the service's
// settings have it), get its shutdown notices and event messages.
#include <gtest/gtest.h>

#include "lk/lk_receiver.h"
#include "resources/orviloc.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

constexpr uint32_t kPass = 0xca6598d0;  // LK_crc32 of "abc"

// One orvi-lk on 127.0.0.`n`, in the root <service root>/peer<n>; ended with the object.
class LkPeer {
 public:
  LkPeer(const Installed& inst, int n, int port, const std::string& settings)
      : root_(inst.path("peer" + std::to_string(n))),
        address_("127.0.0." + std::to_string(n)),
        syslog_(root_ + "/dev/log") {
    write_file(root_ + "/etc/orvipro/orvi-lk.ini", "[OrviSafeLK]\nADDRESS=" + address_ +
                                                       "\nPORTNUM=" + std::to_string(port) + "\n" +
                                                       settings);
    write_utmp(root_ + "/run/utmp", {term_.line});
    pid_ = spawn(std::string(ORVI_BIN_DIR) + "/orvi-lk", {}, {"ORVIPRO_ROOT=" + root_, "LANG=C"},
                 root_ + "/orvi-lk.out");
    listening_ = wait_until([&] { return syslog_.any_contains("Listening on " + address_); }, 10000);
  }
  ~LkPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_, 10000);
    }
  }
  bool listening() const { return listening_; }
  const std::string& address() const { return address_; }
  std::string power_log() const { return slurp(root_ + "/run/orvipro/power.log"); }
  bool logged(const std::string& text) { return syslog_.any_contains(text); }
  int count_logged(const std::string& text) {
    int n = 0;
    for (const std::string& m : syslog_.messages()) n += m.find(text) != std::string::npos;
    return n;
  }
  std::string screen() { return screen_ += term_.read_all(); }

 private:
  std::string root_, address_;
  DatagramSink syslog_;
  Terminal term_;
  std::string screen_;
  pid_t pid_ = -1;
  bool listening_ = false;
};

class OrviLkE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    rig_.short_delays("3");
    port_ = reserved_port();
    inst_.set("OrviSafeLK", "PORTNUM", std::to_string(port_));
  }
  // Peer i (0..7) of the service's interlock settings.
  void peer(int i, const std::string& address, uint32_t passwd, int shutdown, int message,
            int crauth = 0) {
    auto key = [&](const char* name) {
      char k[16];
      snprintf(k, sizeof k, "%s%02d", name, i + 1);
      return std::string(k);
    };
    inst_.set("OrviSafeLK", key("IP").c_str(), address);
    inst_.set("OrviSafeLK", key("PASSWD").c_str(), std::to_string(int32_t(passwd)));
    inst_.set("OrviSafeLK", key("ShutDown").c_str(), std::to_string(shutdown));
    inst_.set("OrviSafeLK", key("Message").c_str(), std::to_string(message));
    inst_.set("OrviSafeLK", key("CRAuth").c_str(), std::to_string(crauth));
  }
  void up() { ASSERT_TRUE(rig_.start_normal()) << slurp(inst_.program_log()); }

  UpsRig rig_;
  Installed& inst_ = rig_.inst;
  int port_ = 0;
};

}  // namespace

TEST_F(OrviLkE2E, MainsFailureShutsThePeersDownThatKnowThePasswordAndTheirLogsGetTheMessage) {
  LkPeer plain(inst_, 2, port_, "PASSWORD=abc\n");
  LkPeer stranger(inst_, 3, port_, "PASSWORD=not abc\n");
  LkPeer challenged(inst_, 4, port_, "PASSWD=" + std::to_string(int32_t(kPass)) + "\nCRAUTH=1\n");
  ASSERT_TRUE(plain.listening() && stranger.listening() && challenged.listening());
  peer(0, plain.address(), kPass, 1, 1);
  peer(1, stranger.address(), kPass, 1, 1);  // the service has a password this peer does not take
  peer(2, challenged.address(), kPass, 1, 0, 1);
  inst_.set("Event13", "ENABLENOTIFY", "1");  // slot 13: event 14, mains failure

  up();
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  EXPECT_EQ(rig_.wait_service(60000), 0) << slurp(inst_.program_log());
  EXPECT_EQ(slurp(inst_.path("run/orvipro/power.log")), "shutdown 0\n");

  char name[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(14, name);
  ASSERT_NE(name[0], '\0');

  // The peer with the password: the event message in its log and on its terminal, then the
  // shutdown through its power back end.
  EXPECT_TRUE(wait_until([&] { return plain.power_log() == "shutdown 0\n"; }, 5000))
      << plain.power_log();
  EXPECT_TRUE(plain.logged("Message 14 from ")) << "the event message reached the peer's log";
  EXPECT_TRUE(plain.logged(std::string(name)));
  EXPECT_TRUE(plain.logged("Shutdown notice from "));
  EXPECT_NE(plain.screen().find(name), std::string::npos) << plain.screen();

  // The peer with the challenge switch: the notice after a challenge and its response.
  EXPECT_TRUE(wait_until([&] { return challenged.power_log() == "shutdown 0\n"; }, 5000));
  EXPECT_FALSE(challenged.logged("Message 14"));

  // The peer that does not know the password: both frames refused, nothing changed.
  EXPECT_EQ(stranger.power_log(), "");
  EXPECT_EQ(stranger.count_logged("bad-password, Flag -102"), 2);
  EXPECT_FALSE(stranger.logged("Message 14"));
  EXPECT_EQ(stranger.screen(), "");

  std::string log = slurp(inst_.program_log());
  EXPECT_NE(log.find("Send Orvisafe-LK [Shutdown] : Number=0, Endcode=0"), std::string::npos) << log;
  EXPECT_NE(log.find("Send Orvisafe-LK [Shutdown] : Number=1, Endcode=-102"), std::string::npos);
  EXPECT_NE(log.find("Send Orvisafe-LK [Shutdown] : Number=2, Endcode=0"), std::string::npos);
}

TEST_F(OrviLkE2E, ControlInterlockGetsTheReceiversFlag) {
  LkPeer plain(inst_, 2, port_, "PASSWORD=abc\n");
  ASSERT_TRUE(plain.listening());
  peer(0, plain.address(), kPass, 1, 0);
  peer(1, plain.address(), kPass ^ 0x40, 1, 0);  // a wrong password for the same receiver
  up();

  ControlFrame f = control_frame(CONTROL_INTERLOCK, kSenderWeb);
  f.p1 = 1;
  EXPECT_EQ(control_call(&f), kLkFlagBadPassword);
  EXPECT_EQ(plain.power_log(), "") << "a wrong password changes nothing";
  f = control_frame(CONTROL_INTERLOCK, kSenderWeb);
  f.p1 = 0;
  EXPECT_EQ(control_call(&f), 0);
  EXPECT_TRUE(wait_until([&] { return plain.power_log() == "shutdown 0\n"; }, 5000));
}
