// The access gate on a set clock: every result of the gate, slot assignment and take-over, the
// session start and time-out, the log-off window, and the inspect mode that changes no slot.
#include "web/access_gate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/clock.h"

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
    g_now_ms += 10000;  // past any log-off window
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

TEST_F(Gate, CredentialsThatAreNotCredentials) {
  web.HTTP_SelfPass = 1;
  access_table_init(web);
  const char* bad[] = {"", "Basic", "Basic ", "Bearer YWRtaW46c2VjcmV0", "Basic !!!!", "Basic Y",
                       "Basic YWRtaW46c2VjcmV0YQ==", "Basic YW=RtaW46c2VjcmV0"};
  for (const char* b : bad) EXPECT_EQ(check(kLoop, b), kGateAskLogin) << b;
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
  g_now_ms += 3500;
  EXPECT_EQ(check(ip(10, 0, 0, 9), kGood), kGateAskLogin);
  UserLogOff(7, "x", "y");  // outside the table: nothing
  UserLogOff(-1, "x", "y");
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
