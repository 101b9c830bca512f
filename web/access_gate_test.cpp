// The access gate on a set clock: every result of the gate, slot assignment and take-over, the
// session start and time-out, the log-off window, and the inspect mode that changes no slot.
#include "web/access_gate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"

namespace {

int64_t g_now_ms = 1700000000000;
int64_t now_ms() { return g_now_ms; }
const ClockSource kClock = {now_ms, nullptr, nullptr};

constexpr uint32_t kLoop = 0x0100007F;
uint32_t ip(int a, int b, int c, int d) { return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24; }

// "Basic " + Base64("admin:secret")
const char* kGood = "Basic YWRtaW46c2VjcmV0";

class Gate : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_set_source(&kClock);
    memset(&web, 0, sizeof web);
    strcpy(web.userName, "admin");
    strcpy(web.password, "secret");
    web.HTTP_OtherTimeout = 15;
    web.HTTP_OtherAllow = 1;
    for (auto& a : web.access) a.viewOnly = 0;
    access_table_init(web);
    for (int s = 0; s < kAccessSlots; ++s) {
      // Clear what a previous test left in the kept fields.
      UserLogOff(s, "", "");
    }
    g_now_ms += 16 * 60000;  // past any log-off window, refusal and count of wrong passwords
    access_table_init(web);
    log.clear();
    access_set_log([this](const std::string& l) { log.push_back(l); });
  }
  void TearDown() override {
    access_set_log(nullptr);
    clock_set_source(nullptr);
  }
  int check(uint32_t from, const char* auth, int mode = 1) {
    GateRequest r;
    r.remote_ip = from;
    r.local_admin = from == kLoop && admin;
    r.peer_uid = from == kLoop ? uid : -1;
    r.remote_text = web_ip_text(from);
    r.path = "Monitor";
    r.authorization = auth;
    int rc = AuthCheck(&r, mode);
    last = r;
    return rc;
  }
  void minutes(int m) { g_now_ms += int64_t(m) * 60000; }
  WebSetting web;
  std::vector<std::string> log;
  GateRequest last;
  bool admin = true;  // a loopback client is root's or an orvipro member's
  int64_t uid = 0;
  size_t lines_with(const char* what) const {
    size_t n = 0;
    const std::string cp932 = text_utf8_to_cp932(what);
    for (const std::string& l : log) n += l.find(cp932) != std::string::npos;
    return n;
  }
};

TEST_F(Gate, LoopbackWithAndWithoutPassword) {
  EXPECT_EQ(check(kLoop, ""), kGatePass);
  EXPECT_TRUE(last.local);
  web.HTTP_SelfPass = 1;
  access_table_init(web);
  EXPECT_EQ(check(kLoop, ""), kGateAskLogin);
  EXPECT_EQ(check(kLoop, kGood), kGatePass);
  EXPECT_EQ(check(kLoop, "Basic YWRtaW46d3Jvbmc="), kGateAskLogin);  // admin:wrong
}

TEST_F(Gate, LoopbackWithoutPasswordOnlyForAdministrators) {
  admin = false;
  uid = 65534;
  EXPECT_EQ(check(kLoop, ""), kGateAskLogin);
  EXPECT_TRUE(last.local);
  EXPECT_EQ(check(kLoop, kGood), kGatePass);  // the password lets any local user in
  web.userName[0] = '\0';
  access_table_init(web);
  EXPECT_EQ(check(kLoop, ""), kGateNoAccount);
  admin = true;
  EXPECT_EQ(check(kLoop, ""), kGatePass);
}

TEST_F(Gate, CredentialsThatAreNotCredentials) {
  web.HTTP_SelfPass = 1;
  access_table_init(web);
  const char* bad[] = {"", "Basic", "Basic ", "Bearer YWRtaW46c2VjcmV0", "Basic !!!!", "Basic Y",
                       "Basic YWRtaW46c2VjcmV0YQ==", "Basic YW=RtaW46c2VjcmV0"};
  for (const char* b : bad) {
    EXPECT_EQ(check(kLoop, b), kGateAskLogin) << b;
    EXPECT_EQ(check(kLoop, kGood), kGatePass);  // and the count of wrong ones starts again
  }
  EXPECT_EQ(check(kLoop, "bAsIc YWRtaW46c2VjcmV0"), kGatePass);
}

TEST_F(Gate, RemoteRefusalsAndAccount) {
  web.HTTP_OtherAllow = 0;
  access_table_init(web);
  EXPECT_EQ(check(ip(10, 0, 0, 2), kGood), kGateRemoteRefused);
  web.HTTP_OtherAllow = 1;
  web.access[0].ipAddress = ip(10, 0, 0, 2);
  access_table_init(web);
  EXPECT_EQ(check(ip(10, 0, 0, 3), kGood), kGateNotPermitted);
  EXPECT_EQ(check(ip(10, 0, 0, 2), kGood), kGateAskLogin);  // session start
  EXPECT_EQ(check(ip(10, 0, 0, 2), kGood), kGatePass);
  EXPECT_EQ(last.slot, 1);
  web.password[0] = '\0';
  access_table_init(web);
  EXPECT_EQ(check(ip(10, 0, 0, 2), kGood), kGateNoAccount);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0].find("10.0.0.2 [Monitor]: "), 0u);
}

TEST_F(Gate, FourSlotsThenTakeOver) {
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(check(ip(10, 0, 0, n), kGood), kGateAskLogin);
    EXPECT_EQ(check(ip(10, 0, 0, n), kGood), kGatePass);
    EXPECT_EQ(last.slot, n);
  }
  EXPECT_EQ(check(ip(10, 0, 0, 5), kGood), kGateSlotsFull);
  minutes(10);
  for (int n = 2; n <= 4; ++n) check(ip(10, 0, 0, n), kGood);
  minutes(6);  // slot 1 idle for 16 minutes, the others for 6
  EXPECT_EQ(check(ip(10, 0, 0, 5), kGood), kGateAskLogin);
  EXPECT_EQ(last.slot, 1);
  EXPECT_EQ(check(ip(10, 0, 0, 1), kGood), kGateSlotsFull);
}

TEST_F(Gate, TimeoutAndLogOff) {
  EXPECT_EQ(check(ip(10, 0, 0, 9), kGood), kGateAskLogin);
  EXPECT_EQ(check(ip(10, 0, 0, 9), kGood), kGatePass);
  minutes(14);
  EXPECT_EQ(check(ip(10, 0, 0, 9), kGood), kGatePass);  // the time-out slides
  minutes(16);
  EXPECT_EQ(check(ip(10, 0, 0, 9), kGood), kGateTimeout);
  EXPECT_EQ(check(ip(10, 0, 0, 9), kGood), kGatePass);
  UserLogOff(last.slot, "10.0.0.9", "LogOff");
  EXPECT_EQ(check(ip(10, 0, 0, 9), ""), kGateViewOnly);
  EXPECT_TRUE(last.view_only);  // the window shows pages, it saves nothing
  g_now_ms += 3500;
  EXPECT_EQ(check(ip(10, 0, 0, 9), kGood), kGateAskLogin);
  UserLogOff(7, "x", "y");  // outside the table: nothing
  UserLogOff(-1, "x", "y");
}

TEST_F(Gate, TheLogOffWindowIsNotForAnotherAddress) {
  for (int n = 1; n <= 4; ++n) {
    check(ip(10, 0, 0, n), kGood);
    EXPECT_EQ(check(ip(10, 0, 0, n), kGood), kGatePass);
  }
  UserLogOff(1, "10.0.0.1", "LogOff");
  // Slot 1 has no session now, so a newcomer may take it over, but only with the credentials.
  EXPECT_EQ(check(ip(10, 0, 0, 66), ""), kGateAskLogin);
  EXPECT_FALSE(last.view_only);
  EXPECT_EQ(access_slot(1).InIPAddress, ip(10, 0, 0, 1));
  EXPECT_EQ(check(ip(10, 0, 0, 66), kGood), kGatePass);  // the password was just asked for
  EXPECT_EQ(last.slot, 1);
  EXPECT_EQ(access_slot(1).LogOffTime, 0);
}

TEST_F(Gate, OnlyCredentialsTakeASlot) {
  // Clients without the password get asked for it, and hold nothing.
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(check(ip(10, 0, 1, n), ""), kGateAskLogin);
  for (int s = 1; s < kAccessSlots; ++s) EXPECT_EQ(access_slot(s).InIPAddress, 0u);
  // The administrator's browser: asked, then its user's answer passes at once.
  EXPECT_EQ(check(ip(10, 0, 0, 2), ""), kGateAskLogin);
  EXPECT_EQ(check(ip(10, 0, 0, 2), kGood), kGatePass);
  EXPECT_EQ(last.slot, 1);
  EXPECT_EQ(lines_with("ログイン"), 1u);
}

TEST_F(Gate, WrongPasswordsAreRefusedForAGrowingWhile) {
  const char* wrong = "Basic YWRtaW46d3Jvbmc=";  // admin:wrong
  for (int n = 1; n < kGateFreeFailures; ++n) EXPECT_EQ(check(ip(10, 0, 0, 8), wrong), kGateAskLogin);
  EXPECT_EQ(check(ip(10, 0, 0, 8), wrong), kGateAskLogin);  // this one earns 1 s
  // A guesser's burst is refused without a comparison: the right password is refused too.
  for (int n = 0; n < 2000; ++n) ASSERT_EQ(check(ip(10, 0, 0, 8), n == 1999 ? kGood : wrong), kGateTooMany);
  EXPECT_EQ(last.retry_after, 1);
  EXPECT_EQ(lines_with("一時停止"), 1u);  // logged once for the burst
  // Others are not affected.
  check(ip(10, 0, 0, 9), kGood);
  EXPECT_EQ(check(ip(10, 0, 0, 9), kGood), kGatePass);
  g_now_ms += 1000;
  EXPECT_EQ(check(ip(10, 0, 0, 8), wrong), kGateAskLogin);
  EXPECT_EQ(check(ip(10, 0, 0, 8), kGood), kGateTooMany);  // now 2 s
  EXPECT_EQ(last.retry_after, 2);
  g_now_ms += 2000;
  check(ip(10, 0, 0, 8), kGood);  // the session starts
  EXPECT_EQ(check(ip(10, 0, 0, 8), kGood), kGatePass);
  EXPECT_EQ(check(ip(10, 0, 0, 8), wrong), kGateAskLogin);  // a success starts the count anew
  EXPECT_EQ(check(ip(10, 0, 0, 8), wrong), kGateAskLogin);
  // On loopback each local user has a count of its own.
  web.HTTP_SelfPass = 1;
  access_table_init(web);
  uid = 1000;
  for (int n = 0; n < kGateFreeFailures; ++n) check(kLoop, wrong);
  EXPECT_EQ(check(kLoop, kGood), kGateTooMany);
  uid = 0;
  EXPECT_EQ(check(kLoop, kGood), kGatePass);
}

TEST_F(Gate, ViewOnlyAndInspectMode) {
  web.access[0].viewOnly = 1;
  access_table_init(web);
  check(ip(10, 0, 0, 7), kGood);
  EXPECT_EQ(check(ip(10, 0, 0, 7), kGood), kGateViewOnly);
  EXPECT_TRUE(last.view_only);
  HttpAccessSlot before = access_slot(1);
  size_t lines = log.size();
  minutes(1);
  EXPECT_EQ(check(ip(10, 0, 0, 7), "", 0), kGateAskLogin);
  HttpAccessSlot after = access_slot(1);
  EXPECT_EQ(before.TimeoutLast, after.TimeoutLast);
  EXPECT_EQ(log.size(), lines);
}

}  // namespace

namespace {

TEST(HostCheck, Table) {
  struct Row {
    const char* host;
    const char* origin;
    const char* referer;
    bool post;
    int expected;
  };
  const std::vector<std::string> names = {"ups-box", "nas.example:8080"};
  const uint32_t local = 0x0A00A8C0;  // 192.168.0.10
  const Row rows[] = {
      {"127.0.0.1:38900", "", "", false, kHostOk},
      {"127.0.0.2:38900", "", "", false, kHostOk},
      {"LocalHost:38900", "", "", false, kHostOk},
      {"[::1]:38900", "", "", false, kHostOk},
      {"192.168.0.10:38900", "", "", false, kHostOk},
      {"ups-box:38900", "", "", false, kHostOk},
      {"UPS-BOX.:38900", "", "", false, kHostOk},
      {"nas.example:8080", "", "", false, kHostOk},
      {"", "", "", false, kHostBad},
      {"127.0.0.1", "", "", false, kHostBad},
      {"127.0.0.1:38901", "", "", false, kHostBad},
      {"127.0.0.1:x", "", "", false, kHostBad},
      {"127.0.0.1.evil.example:38900", "", "", false, kHostBad},
      {"rebind.attacker.example:38900", "", "", false, kHostBad},
      {"192.168.0.11:38900", "", "", false, kHostBad},
      {"nas.example:38900", "", "", false, kHostBad},
      {"[::1]", "", "", false, kHostBad},
      {"127.0.0.1:38900", "", "", true, kHostOk},
      {"127.0.0.1:38900", "http://127.0.0.1:38900", "", true, kHostOk},
      {"127.0.0.1:38900", "", "http://127.0.0.1:38900/Shutdown", true, kHostOk},
      {"127.0.0.1:38900", "http://evil.example", "http://127.0.0.1:38900/", true, kOriginBad},
      {"127.0.0.1:38900", "null", "", true, kOriginBad},
      {"127.0.0.1:38900", "http://localhost:38900", "", true, kOriginBad},
      {"127.0.0.1:38900", "http://127.0.0.1:38901", "", true, kOriginBad},
      {"127.0.0.1:38900", "https://127.0.0.1:38900", "", true, kOriginBad},
      {"127.0.0.1:38900", "", "http://127.0.0.1:38900.evil.example/", true, kOriginBad},
      {"127.0.0.1:38900", "", "http://evil.example/?http://127.0.0.1:38900/", true, kOriginBad},
      {"127.0.0.1:38900", "http://evil.example", "", false, kHostOk},  // a GET changes nothing
  };
  for (const Row& r : rows)
    EXPECT_EQ(web_host_check(r.host, r.origin, r.referer, r.post, local, 38900, names), r.expected)
        << r.host << " | " << r.origin << " | " << r.referer;
  EXPECT_EQ(web_host_check("example:80", "", "", false, 0, 80, {"example"}), kHostOk);
  EXPECT_EQ(web_host_check("example", "http://example", "", true, 0, 80, {"example"}), kHostOk);
}

}  // namespace
