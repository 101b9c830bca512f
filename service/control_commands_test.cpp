/*
 * Tests the command processor by running frames through set_control_state in the test thread and
 * checking the result word and the shared records the commands change (upsstatus, profiles,
 * control_shutdown, ups_requests, upsbase, the program log). SetUp points the registry's profile
 * entry at an ini file under a test root before the settings are loaded, so values written with
 * set() are the ones the reload commands read. A counting clock makes every sleep return at once,
 * so commands that wait on the polling thread run to their time-out instantly. Only the answer
 * test switches back to the real clock, and only while a second thread plays the polling thread.
 */
#include "service/control_commands.h"
#include "service/event_dispatch.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/status_analysis.h"
#include "service/ups_poll.h"
#include "service/ups_stop.h"

namespace {

// Sleeps return at once and are counted, so the waiting commands run their whole course in no time.
std::atomic<int> g_sleeps{0};
// The requested length is ignored; only the number of sleeps is kept, which the waiting test
// compares with each command's lower bound.
void count_sleep(uint32_t) { ++g_sleeps; }
// Only the sleep entry is filled; the source is installed in SetUp and removed in TearDown.
const ClockSource kInstantSleep = {nullptr, nullptr, count_sleep};

class ControlCommands : public ::testing::Test {
 protected:
  // The clock goes in first so that no step below sleeps for real.
  void SetUp() override {
    clock_set_source(&kInstantSleep);
    g_sleeps = 0;
    std::filesystem::create_directories(root_ / "data");
    RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    RegKey install = 0;
    // The profile path has to be in the registry before load_IniFile_reg, which comes next, so
    // that both set() and the commands use the ini file under the test root.
    reg_create_key(product, "install", &install);
    reg_set_string(install, "Profile", profile().c_str());
    reg_close_key(install);
    reg_close_key(product);
    char buf[kOrviPathSize];
    load_IniFile_reg(buf);
    memset(&profiles, 0, sizeof profiles);
    memset(&upsbase, 0, sizeof upsbase);
    memset(&upsstatus, 0, sizeof upsstatus);
    memset(&upsparams, 0, sizeof upsparams);
    // A nonzero output voltage counts as an answered output query; the ExitBefore test sets it to
    // 0 to show the other case.
    upsparams.vout = 1000;
    // control_shutdown is reset field by field (its fields are read with load() below) rather than
    // with memset like the records above.
    control_shutdown.dr_mode = 0;
    control_shutdown.dr_len = 0;
    control_shutdown.dr4_len = 0;
    control_shutdown.dr_mode56 = 0;
    control_shutdown.manual_delay2 = 0;
    InitOrvisafeLog((root_ / "data/orvisafelog.log").c_str(), 64 * 1024);
  }
  void TearDown() override {
    end_orvisafe_log();
    // Puts back the default source, so that tests outside this fixture sleep for real.
    clock_set_source(nullptr);
  }

  void set(const char* section, const char* key, const std::string& value) {
    ini_write_string(section, key, value.c_str(), profile().c_str());
  }
  std::string profile() const { return root_ / "data/OrviPro.ini"; }

  // No late reply is offered here, so every command answers at once, in this thread; the frame
  // comes back for its result and parameters to be checked.
  static ControlFrame run(uint16_t code, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
    ControlFrame f = control_frame(code, kSenderWeb);
    f.p1 = p1;
    f.p2 = p2;
    f.p3 = p3;
    set_control_state(&f);
    return f;
  }

  TestRoot root_;
};

// Expected values for one CONTROL_EXIT frame; -1 in the dr_ fields means the field keeps the -1
// that the loop sets before each row.
struct ExitRow {
  const char* name;
  uint32_t p1, p2, p3;
  int fexit, dr_mode, dr_len, dr4_len, sys, mode, mode56;
};

TEST_F(ControlCommands, ExitOrdersAStopOrChangesACountdown) {
  // p1's low word picks the countdown: 30020 gives dr_mode 3 and length 20, 10005 gives mode 1
  // with the length raised to 10, and 30000 takes delay3 (120). The high word gives dr4_len, e.g.
  // 30 minutes, and 5000 becomes 999. 65535 and 50000 give no order (fexit 0) but set dr_mode56 to
  // 6 or 5.
  const ExitRow rows[] = {
      {"schedule start after 20 s", 20, 0, 0, 1, 0, 20, 1, 7, 1, 0},
      {"restart, stop delay from delay3", 30000, 0, 0, 1, 3, 120, 1, 7, 1, 0},
      {"mains return, short delay raised to 10", 10005, 0, 0, 1, 1, 10, 1, 7, 1, 0},
      {"complete stop, keep Windows running", 20000 + 40, 5, 0x00020002, 1, 2, 40, 1, 1, 0, 0},
      {"restart after 30 minutes", 30000 + 20 + 65536 * 30, 0, 0, 1, 3, 20, 30, 7, 1, 0},
      {"restart minutes capped at 999", 30000 + 65536 * 5000, 0, 0, 1, 3, 120, 999, 7, 1, 0},
      {"hibernate", 30, 0, 0x00020001, 1, 0, 30, 1, 0, 1, 0},
      {"shutdown wait change", 65535, 15, 0, 0, -1, -1, -1, 7, 1, 6},
      {"power-failure wait change", 50000 + 65536, 0, 0, 0, -1, -1, -1, 7, 1, 5},
      {"a wait no form can send is kept in range", 65535, 0xFFFFFFF0u, 0, 0, -1, -1, -1, 7, 1, 6},
  };
  for (const ExitRow& r : rows) {
    SCOPED_TRACE(r.name);
    // Known starting values for every row, so that a field a row does not touch is seen unchanged.
    upsstatus.fExit = 0;
    profiles.delay3 = 120;
    profiles.ups_sys_shutdown = 7;
    profiles.shutdownMode = 1;
    control_shutdown.dr_mode = -1;
    control_shutdown.dr_len = -1;
    control_shutdown.dr4_len = -1;
    control_shutdown.dr_mode56 = 0;
    EXPECT_EQ(run(CONTROL_EXIT, r.p1, r.p2, r.p3).result, 0u);
    EXPECT_EQ(upsstatus.fExit, r.fexit);
    EXPECT_EQ(control_shutdown.dr_mode.load(), r.dr_mode);
    EXPECT_EQ(control_shutdown.dr_len.load(), r.dr_len);
    EXPECT_EQ(control_shutdown.dr4_len.load(), r.dr4_len);
    EXPECT_EQ(profiles.ups_sys_shutdown, r.sys);
    EXPECT_EQ(profiles.shutdownMode, r.mode);
    EXPECT_EQ(control_shutdown.dr_mode56.load(), r.mode56);
    // p2 reaches manual_delay2 in every row, capped at 9999; for 0xFFFFFFF0 that gives 9999.
    EXPECT_EQ(control_shutdown.manual_delay2.load(), int32_t(r.p2 > 9999 ? 9999 : r.p2));
  }
}

TEST_F(ControlCommands, ExitWithTheOutputOffReturnsTwoAndChangesNothing) {
  ups_output_off = 1;
  EXPECT_EQ(run(CONTROL_EXIT, 30020, 5).result, 2u);
  // Cleared before the checks, so that a failing expectation cannot leave the output marked off
  // for later tests.
  ups_output_off = 0;
  EXPECT_EQ(upsstatus.fExit, 0);
  EXPECT_EQ(control_shutdown.manual_delay2.load(), 0);
  EXPECT_NE(orvilog_content().find("CONTROL_EXIT(3) UPS Stoped."), std::string::npos);
}

TEST_F(ControlCommands, ExitBeforeTheFirstOutputReplyIsTaken) {
  // Just after start the output voltage has not been asked yet and reads 0: the order stands.
  upsparams.vout = 0;
  EXPECT_EQ(run(CONTROL_EXIT, 30020, 5).result, 0u);
  EXPECT_EQ(upsstatus.fExit, 1);
  EXPECT_EQ(orvilog_content().find("UPS Stoped."), std::string::npos);
}

TEST_F(ControlCommands, SelfTestAndAbortAnswerByState) {
  // After the first test request the pending flag is read and cleared as the polling thread would;
  // the answers that follow depend on upsstatus.battTest.
  EXPECT_EQ(run(CONTROL_UPSTEST).result, 0u);
  EXPECT_EQ(ups_requests.batteryTest.exchange(0), 1);
  EXPECT_EQ(run(CONTROL_UPSTEST).result, 2u);
  EXPECT_EQ(run(CONTROL_UPSTEST_RES).result, 1u);
  upsstatus.battTest = -1;
  EXPECT_EQ(run(CONTROL_UPSTEST).result, 1u);

  // The abort is only recorded in state 4, and it answers 1 while a request is still pending.
  upsparams.state = 3;
  EXPECT_EQ(run(CONTROL_ABORTSHUT).result, 0u);
  EXPECT_EQ(upsstatus.cancelRequest, 0);
  upsparams.state = 4;
  EXPECT_EQ(run(CONTROL_ABORTSHUT).result, 0u);
  EXPECT_EQ(upsstatus.cancelRequest, 1);
  EXPECT_EQ(run(CONTROL_ABORTSHUT).result, 1u);
}

TEST_F(ControlCommands, UnusedCodesDoNothing) {
  // None of these codes has a command: the result stays 0, p1 comes back as sent and no stop is
  // ordered.
  for (uint16_t code : {4, 6, 15, 16, 43, 49, 51, 999, 65535}) {
    SCOPED_TRACE(code);
    ControlFrame f = run(code, 1, 2, 3);
    EXPECT_EQ(f.result, 0u);
    EXPECT_EQ(f.p1, 1u);
  }
  EXPECT_EQ(upsstatus.fExit, 0);
}

// limit is the fewest sleeps a command makes before giving up; timeout is its result word then.
struct WaitRow {
  uint16_t code;
  std::atomic<int32_t>* request;
  int limit;
  uint32_t timeout;
};

// The command sets its request word to 1, the polling thread moves it to 2, and the command
// returns that 2 and clears the word. Without an answer the word is still cleared, e.g.
// CONTROL_UPSLOG gives 4 after at least 15 sleeps.
TEST_F(ControlCommands, WaitingCommandsTimeOutOrTakeThePollingThreadsAnswer) {
  const WaitRow rows[] = {
      {CONTROL_UPSLOG, &ups_requests.dump, 15, 4},
      {CONTROL_XXDS_READ, &ups_requests.settingRead, 20, 5},
      {CONTROL_XXDS_SET, &ups_requests.settingWrite, 20, 5},
      {CONTROL_QMXCMD_SET, &ups_requests.protocolSwitch, 20, 5},
  };
  for (const WaitRow& r : rows) {
    SCOPED_TRACE(r.code);
    // Nobody answers (the UPS link is down): the time-out result after the whole wait.
    int before = g_sleeps.load();
    EXPECT_EQ(run(r.code).result, r.timeout);
    EXPECT_GE(g_sleeps.load() - before, r.limit);
    EXPECT_EQ(r.request->load(), 0);

    // The polling thread answers: its result comes back and the request is cleared.
    std::atomic<bool> stop{false};
    // Waits for the command to post 1 and answers once; stop ends it if the command never posts.
    std::thread poller([&] {
      while (!stop) {
        int32_t want = 1;
        if (r.request->compare_exchange_strong(want, 2)) break;
        std::this_thread::yield();
      }
    });
    clock_set_source(nullptr);  // real one-second polls, answered within the first
    EXPECT_EQ(run(r.code).result, 2u);
    clock_set_source(&kInstantSleep);
    stop = true;
    poller.join();
    EXPECT_EQ(r.request->load(), 0);
  }
}

// The 16 wanted values are the nibbles of p1, most significant first, then those of p2: 0x12345678
// gives 1..8 and 0x9ABCDEF0 gives 9..15, 0.
TEST_F(ControlCommands, SettingBlockWriteSplitsItsNibblesMostSignificantFirst) {
  run(CONTROL_XXDS_SET, 0x12345678, 0x9ABCDEF0);
  const uint8_t want[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ups_requests.settingWanted[i].load(), want[i]) << i;
}

TEST_F(ControlCommands, ServiceStopAndRestartHonourTheHoldSwitches) {
  set("Debug", "Debug11", "3");
  RebootMode = 0;
  int before = end_reason();
  run(CONTROL_SERV_EXIT, 0);
  run(CONTROL_SERV_EXIT, 1);
  EXPECT_EQ(end_reason(), before);
  EXPECT_EQ(RebootMode, 0);

  set("Debug", "Debug11", "2");
  run(CONTROL_SERV_EXIT, 7, 9);
  EXPECT_EQ(end_reason(), 4);
  EXPECT_EQ(RebootMode, 1);
  EXPECT_NE(orvilog_content().find("CONTROL_SERV_EXIT(3) StopMode=7(9)"), std::string::npos);
}

TEST_F(ControlCommands, EventChangeLogsOnlyTheChangedSlotWithItsChangedFieldMarked) {
  set("Event04", "PATH", "/opt/old");
  EventSetting events[kOrviEventSlots] = {};
  load_eventprm_reg(nullptr, events);
  dispatch_set_event_table(events, kOrviEventSlots);
  set("Event04", "PATH", "/opt/new");
  run(CONTROL_CHGEVENT);
  std::string log = orvilog_content();
  EXPECT_NE(log.find("CONTROL_CHGEVENT(3)"), std::string::npos);
  EXPECT_NE(log.find("  Event( 5), Popup=[0], Msg=[0], Mail1=[0], Mail2=[0], Exec=[0], UserExec=[0], "
                     "Program=[], Path=</opt/new>"),
            std::string::npos);
  EXPECT_EQ(log.find("Event( 1)"), std::string::npos);
  // Taken over: the same command again logs nothing new.
  size_t lines = std::count(log.begin(), log.end(), '\n');
  run(CONTROL_CHGEVENT);
  log = orvilog_content();
  EXPECT_EQ(size_t(std::count(log.begin(), log.end(), '\n')), lines);
}

TEST_F(ControlCommands, ReloadsTakeSettingsOverAndSkipWithoutTheStore) {
  set("Shutdown", "DELAY1", "45");
  set("Log", "LOG_INTERVAL", "30");
  run(CONTROL_CHGSHUT);
  run(CONTROL_CHGUPS);
  EXPECT_EQ(profiles.delay1, 45u);
  EXPECT_EQ(profiles.delay2, 60u);
  EXPECT_EQ(profiles.logInterval, 30);
  EXPECT_EQ(profiles.statusHoldSec, 10);

  // Without the product key a reload changes nothing.
  std::filesystem::remove(root_ / "etc/orvipro/registry.reg");
  set("Log", "LOG_INTERVAL", "90");
  run(CONTROL_CHGUPS2);
  EXPECT_EQ(profiles.logInterval, 30);
}

// The first run gives HttpEnable -1 and the second gives 1, and chgWebSettings counts both runs.
TEST_F(ControlCommands, WebSettingsMoveTheirCountersAndAskForARestartOnAPortChange) {
  set("WEBSET", "WEB_ENBLE", "1");
  set("WEBSET", "WEB_PORT", "8088");
  upsbase.webPort = 80;
  run(CONTROL_WEBSET);
  EXPECT_EQ(upsbase.HttpEnable, -1);
  EXPECT_EQ(upsbase.webPort, 8088);
  EXPECT_EQ(upsbase.chgWebSettings, 1);
  run(CONTROL_WEBSET);
  EXPECT_EQ(upsbase.HttpEnable, 1);
  EXPECT_EQ(upsbase.chgWebSettings, 2);
}

}  // namespace
