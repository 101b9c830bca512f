// The configuration record and the event slots against real profiles in a temporary root.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config_test_root.h"
#include "config/orvireg.h"

namespace {

// Every byte is set to 0xAB, so a field the loader never writes keeps this pattern and can be
// compared against a second call to this function.
profiles filled_record() {
  profiles p;
  memset(&p, 0xAB, sizeof p);
  return p;
}

// No profile is written, so every value comes from the loader's defaults.
TEST(ProfileStore, AbsentProfileLoadsDefaultsAndLeavesReservedAreas) {
  ConfigRoot root;
  profiles p = filled_record();
  static EventSetting events[kOrviEventSlots];
  // The slots are filled with 0xAB so that the check on reserved[0] below can show the loader
  // cleared them.
  memset(events, 0xAB, sizeof events);

  // The first argument is null and the loader reads the profile under the temporary root that
  // ConfigRoot set up. With a table it returns 42, one for each slot index 0 to 41 that the later
  // tests accept.
  EXPECT_EQ(load_allconfig_reg(nullptr, &p, events), 42);

  EXPECT_EQ(p.delay1, 60u);
  EXPECT_EQ(p.delay2, 60u);
  EXPECT_EQ(p.delay3, 120u);
  // A default of 1 equals the lower bound that a full load applies to delay4 (see delay4_zero
  // below).
  EXPECT_EQ(p.delay4, 1u);
  EXPECT_EQ(p.delay0, 10u);
  EXPECT_EQ(p.ups_sys_shutdown, 0);
  EXPECT_EQ(p.ups_stop, 0);
  EXPECT_EQ(p.shutdownMode, 0);
  EXPECT_EQ(p.axufType, 0);
  EXPECT_EQ(p.statusHoldSec, 10);
  EXPECT_EQ(p.recoverHoldSec, 2);
  EXPECT_EQ(p.logInterval, 60);
  EXPECT_EQ(p.buzzer_select, 0);
  EXPECT_EQ(p.dlog_max, 6000);
  EXPECT_EQ(p.elog_max, 1000);
  EXPECT_EQ(p.flog_max, 50);
  EXPECT_EQ(p.wlog_max, 50);
  EXPECT_EQ(p.dlog_enable, 1);
  EXPECT_EQ(p.elog_enable, 1);
  EXPECT_EQ(p.flog_enable, 1);
  EXPECT_EQ(p.wlog_enable, 0);
  // Default file names are empty, not filled with the 0xAB pattern.
  EXPECT_STREQ(p.dlog_fname, "");
  EXPECT_STREQ(p.wlog_fname, "");
  EXPECT_EQ(p.dailyEnable, 0);
  EXPECT_EQ(p.StHour, 9);
  EXPECT_EQ(p.StMinute, 0);
  EXPECT_EQ(p.EnHour, 18);
  EXPECT_EQ(p.EnMinute, 0);
  // Default daily window: 9:00 on day 1 to 18:00 on day 5.
  EXPECT_EQ(p.StDayOfWeek, 1);
  EXPECT_EQ(p.EnDayOfWeek, 5);
  EXPECT_EQ(p.Sun, 0);
  EXPECT_EQ(p.Sat, 0);
  EXPECT_EQ(p.portNo, 0);
  // The port name is built from portNo, so the default port 0 gives the name \\.\COM0.
  EXPECT_STREQ(p.portName, "\\\\.\\COM0");

  // What the store does not own stays as the caller left it.
  const profiles untouched = filled_record();
  // The reserved areas and the two log counters must still hold the 0xAB pattern.
  EXPECT_EQ(p.reserved0, untouched.reserved0);
  EXPECT_EQ(memcmp(p.reserved1, untouched.reserved1, sizeof p.reserved1), 0);
  EXPECT_EQ(memcmp(p.reserved2, untouched.reserved2, sizeof p.reserved2), 0);
  EXPECT_EQ(p.logDcount, untouched.logDcount);
  EXPECT_EQ(p.logEMax, untouched.logEMax);

  for (int i = 0; i < kOrviEventSlots; ++i) {
    SCOPED_TRACE(i);
    // Each slot's number is its index plus one, so slot 0 is event 1.
    EXPECT_EQ(events[i].number, i + 1);
    EXPECT_EQ(events[i].enableLog, 1);
    EXPECT_EQ(events[i].enableNotify, 0);
    EXPECT_EQ(events[i].enableExec, 0);
    EXPECT_EQ(events[i].sendGp2, 0);
    EXPECT_STREQ(events[i].command, "");
    EXPECT_EQ(events[i].reserved[0], 0);  // slots are cleared before loading
  }

  // Without a table the record is still loaded.
  profiles q = filled_record();
  // With a null table the return is -1, yet the record is still filled, as the delay3 default of
  // 120 shows.
  EXPECT_EQ(load_allconfig_reg(nullptr, &q, nullptr), -1);
  EXPECT_EQ(q.delay3, 120u);
}

TEST(ProfileStore, OutOfRangeValuesAreClampedOnLoad) {
  // get reads one field and widens it to int64_t, so signed and unsigned fields share one
  // comparison.
  struct Case {
    const char* name;
    const char* profile;
    int64_t (*get)(const profiles&);
    int64_t expected;
  };
  auto delay0 = [](const profiles& p) -> int64_t { return p.delay0; };
  auto delay3 = [](const profiles& p) -> int64_t { return p.delay3; };
  auto delay4 = [](const profiles& p) -> int64_t { return p.delay4; };
  // Bounds shown by these cases: delay3 10 to 9999, delay0 10 to 999, delay4 1 to 99999, log
  // interval at least 10. START keeps the hour in its high 16 bits and the minute in the low 16:
  // 600000 = 9 * 65536 + 10176, so the hour is 9 and the minute 10176.
  const Case cases[] = {
      {"delay3_below", "[Shutdown]\nDELAY3=5\n", delay3, 10},
      {"delay3_above", "[Shutdown]\nDELAY3=10000\n", delay3, 9999},
      {"delay0_above", "[Shutdown]\nDELAY0=2000\n", delay0, 999},
      {"delay0_below", "[Shutdown]\nDELAY0=3\n", delay0, 10},
      {"delay4_zero", "[Shutdown]\nDELAY4=0\n", delay4, 1},
      {"delay4_above", "[Shutdown]\nDELAY4=100000\n", delay4, 99999},
      // Delays are unsigned: a negative number is the largest of all.
      {"delay1_negative", "[Shutdown]\nDELAY1=-1\n", [](const profiles& p) -> int64_t { return p.delay1; }, 99999},
      {"delay2_negative", "[Shutdown]\nDELAY2=-1\n", [](const profiles& p) -> int64_t { return p.delay2; }, 9999},
      {"delay3_negative", "[Shutdown]\nDELAY3=-7\n", delay3, 9999},
      // Log maxima are signed: a negative number is below the lower bound.
      {"flog_zero", "[Log]\nFLOG_MAX=0\n", [](const profiles& p) -> int64_t { return p.flog_max; }, 1},
      {"flog_above", "[Log]\nFLOG_MAX=1001\n", [](const profiles& p) -> int64_t { return p.flog_max; }, 1000},
      {"wlog_negative", "[Log]\nWLOG_MAX=-3\n", [](const profiles& p) -> int64_t { return p.wlog_max; }, 1},
      {"dlog_below", "[Log]\nDLOG_MAX=5\n", [](const profiles& p) -> int64_t { return p.dlog_max; }, 10},
      {"dlog_negative", "[Log]\nDLOG_MAX=-5\n", [](const profiles& p) -> int64_t { return p.dlog_max; }, 10},
      {"elog_above", "[Log]\nELOG_MAX=123456\n", [](const profiles& p) -> int64_t { return p.elog_max; }, 99999},
      {"interval_below", "[Log]\nLOG_INTERVAL=5\n", [](const profiles& p) -> int64_t { return p.logInterval; }, 10},
      // 65540 would be 4 in the 16-bit field: the lower bound still holds.
      {"interval_wraps", "[Log]\nLOG_INTERVAL=65540\n", [](const profiles& p) -> int64_t { return p.logInterval; }, 10},
      // No range check on hours and minutes.
      {"start_hour", "[Daily]\nSTART=600000\n", [](const profiles& p) -> int64_t { return p.StHour; }, 9},
      {"start_minute", "[Daily]\nSTART=600000\n", [](const profiles& p) -> int64_t { return p.StMinute; }, 10176},
      {"port_usb", "[Ups]\nPORTNO=-1\n", [](const profiles& p) -> int64_t { return p.portNo; }, -1},
      {"mode_hibernate", "[Shutdown]\nSHUTDOWN_MODE=1\n", [](const profiles& p) -> int64_t { return p.shutdownMode; }, 1},
  };
  // One root serves every case. use_profile gives each case its own file, so no case sees
  // another's keys.
  ConfigRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root.use_profile(std::string(c.name) + ".ini");
    root.write_profile(c.profile);
    // Each case starts from a fresh 0xAB record. The return is ignored because no event table is
    // passed.
    profiles p = filled_record();
    // Only the record is loaded here, because the event table is null.
    load_allconfig_reg(nullptr, &p, nullptr);
    EXPECT_EQ(c.get(p), c.expected);
  }
}

TEST(ProfileStore, ProfileKeysAreReadByTheirNames) {
  ConfigRoot root;
  // CRLF line endings are used here. START=458782 is 7 * 65536 + 30 (7:30) and END=1310735 is 20 *
  // 65536 + 15 (20:15). [Event05] fills slot 5.
  root.write_profile(
      "[Shutdown]\r\nDELAY1=61\r\nDELAY2=62\r\nDELAY3=63\r\nDELAY4=64\r\nDELAY0=65\r\nUPSSHUTDOWN=1\r\n"
      "UPSSTOP=2\r\nAXUF_TYPE=3\r\nSHUTDOWN_MODE=4\r\n"
      "[Ups]\r\nPORTNO=7\r\nBUZZER_SELECT=2\r\n"
      "[Log]\r\nLOG_INTERVAL=30\r\nENABLEDATA=0\r\nDLOG_MAX=100\r\nDLOGFNAME=/d.log\r\nENABLEEVENT=0\r\n"
      "ELOG_MAX=200\r\nELOGFNAME=/e.log\r\nENABLEORVILOG=0\r\nFLOG_MAX=3\r\nFLOGFNAME=/f.log\r\n"
      "ENABLEWEBLOG=1\r\nWLOG_MAX=4\r\nWLOGFNAME=/w.log\r\nFILENAME=/stored.txt\r\n"
      "[Daily]\r\nENABLEEVERY=1\r\nSTART=458782\r\nEND=1310735\r\nDAYORWEEK=1\r\nSTDAYORWEEK=0\r\n"
      "ENDAYORWEEK=6\r\nOFFDAYOFWEEK0=1\r\nOFFDAYOFWEEK6=1\r\n"
      "[Debug]\r\nDebug01=1\r\nDebug20=20\r\nDEBPORT_SERV=5\r\nDEBPORT_MONI=6\r\nDEBPORT_WEB=7\r\n"
      "DEBFOLDER_SV=/sv\r\nDEBFOLDER_MN=/mn\r\nDEBFOLDER_WEB=/web\r\n"
      "[WinSet]\r\nWINMODE=2\r\nRUNMODE=3\r\nAutoStart=auto\r\n"
      "[Event05]\r\nENABLENOTIFY=1\r\nENABLEPOPUP=1\r\nENABLELOG=0\r\nENABLEEXEC=1\r\nCOMMAND=run.sh\r\n"
      "PATH=/opt\r\nCMD_MODE=2\r\nSENDGP1=1\r\nSENDGP2=1\r\n");
  profiles p = filled_record();
  static EventSetting events[kOrviEventSlots];
  ASSERT_EQ(load_allconfig_reg(nullptr, &p, events), 42);
  EXPECT_EQ(p.delay1, 61u);
  EXPECT_EQ(p.delay2, 62u);
  EXPECT_EQ(p.delay3, 63u);
  EXPECT_EQ(p.delay4, 64u);
  EXPECT_EQ(p.delay0, 65u);
  EXPECT_EQ(p.ups_sys_shutdown, 1);
  EXPECT_EQ(p.ups_stop, 2);
  EXPECT_EQ(p.axufType, 3);
  EXPECT_EQ(p.shutdownMode, 4);
  EXPECT_EQ(p.portNo, 7);
  // portNo 7 gives the name \\.\COM7.
  EXPECT_STREQ(p.portName, "\\\\.\\COM7");
  EXPECT_EQ(p.buzzer_select, 2);
  EXPECT_EQ(p.logInterval, 30);
  EXPECT_EQ(p.dlog_enable, 0);
  EXPECT_EQ(p.dlog_max, 100);
  EXPECT_STREQ(p.dlog_fname, "/d.log");
  EXPECT_EQ(p.elog_max, 200);
  EXPECT_STREQ(p.elog_fname, "/e.log");
  EXPECT_EQ(p.flog_enable, 0);
  EXPECT_EQ(p.flog_max, 3);
  EXPECT_STREQ(p.flog_fname, "/f.log");
  EXPECT_EQ(p.wlog_enable, 1);
  EXPECT_EQ(p.wlog_max, 4);
  EXPECT_STREQ(p.wlog_fname, "/w.log");
  EXPECT_EQ(p.dailyEnable, 1);
  EXPECT_EQ(p.StHour, 7);
  EXPECT_EQ(p.StMinute, 30);
  EXPECT_EQ(p.EnHour, 20);
  EXPECT_EQ(p.EnMinute, 15);
  EXPECT_EQ(p.DayOrWeek, 1);
  EXPECT_EQ(p.StDayOfWeek, 0);
  EXPECT_EQ(p.EnDayOfWeek, 6);
  EXPECT_EQ(p.Sun, 1);
  // OFFDAYOFWEEK1 is absent, so Mon stays 0, while the 0 and 6 keys set Sun and Sat.
  EXPECT_EQ(p.Mon, 0);
  EXPECT_EQ(p.Sat, 1);

  const EventSetting& e = events[5];
  // Section number 05 is slot 5, whose event number is 6.
  EXPECT_EQ(e.number, 6);
  EXPECT_EQ(e.enableNotify, 1);
  EXPECT_EQ(e.enablePopup, 1);
  EXPECT_EQ(e.enableLog, 0);
  EXPECT_EQ(e.enableExec, 1);
  EXPECT_STREQ(e.command, "run.sh");
  EXPECT_STREQ(e.path, "/opt");
  EXPECT_EQ(e.cmdMode, 2);
  EXPECT_EQ(e.sendGp1, 1);
  EXPECT_EQ(e.sendGp2, 1);
  // Slot 5 has ENABLELOG=0. Slot 6 has no section and reports the default of 1.
  EXPECT_EQ(load_event_log_reg(nullptr, 5), 0);
  EXPECT_EQ(load_event_log_reg(nullptr, 6), 1);
  EXPECT_EQ(load_command_mode(nullptr, 5), 2);

  // Each single-value loader reads the same key the full load read.
  EXPECT_EQ(load_ShutdownMode_ini(nullptr), 4);
  EXPECT_EQ(load_ups_sys_shutdown_reg(nullptr), 1);
  EXPECT_EQ(load_commno_reg(nullptr), 7);
  EXPECT_EQ(load_buzzer_reg(nullptr), 2);
  EXPECT_EQ(load_dprintf_service_reg(nullptr), 5);
  EXPECT_EQ(load_dprintf_monitor_reg(nullptr), 6);
  EXPECT_EQ(load_dprintf_web_reg(nullptr), 7);
  char path[kOrviPathSize];
  load_flog_fname_reg(nullptr, path);
  EXPECT_STREQ(path, "/f.log");
  char name[kOrviFileNameSize];
  load_filename_reg(nullptr, name);
  EXPECT_STREQ(name, "/stored.txt");
  load_AutoStart_ini(nullptr, name);
  EXPECT_STREQ(name, "auto");
  int debug[kOrviDebugSwitches];
  // The return is the number of switches filled. DebugNN lands at index NN-1, and a missing switch
  // such as Debug02 reads 0.
  EXPECT_EQ(load_DebugData_reg(debug, kOrviDebugSwitches), kOrviDebugSwitches);
  EXPECT_EQ(debug[0], 1);
  EXPECT_EQ(debug[1], 0);
  EXPECT_EQ(debug[19], 20);
  char sv[8], mn[8], web[8];
  // The last argument is the size of each of the three buffers.
  load_DebugFolder_reg(sv, mn, web, sizeof sv);
  EXPECT_STREQ(sv, "/sv");
  EXPECT_STREQ(mn, "/mn");
  EXPECT_STREQ(web, "/web");
  int win = -1, run = -1;
  WinPlacement wp{};
  // The return is 0 because no placement is stored, yet both modes are still filled.
  EXPECT_EQ(load_WinSet_reg(&wp, &win, &run), 0);  // no placement stored
  EXPECT_EQ(win, 2);
  EXPECT_EQ(run, 3);
}

// Unlike the full load, these loaders keep 5 and 0 and only cut 70000 down to 9999.
TEST(ProfileStore, SingleDelayLoadersClampOnlyFromAbove) {
  ConfigRoot root;
  root.write_profile("[Shutdown]\nDELAY2=70000\nDELAY3=5\nDELAY4=0\n");
  EXPECT_EQ(load_delay2_reg(nullptr), 9999);
  EXPECT_EQ(load_delay3_reg(nullptr), 5);
  EXPECT_EQ(load_delay4_reg(nullptr), 0);
}

TEST(ProfileStore, DailySettingsRoundTrip) {
  ConfigRoot root;
  profiles out = filled_record();
  out.dailyEnable = 1;
  out.StHour = 23;
  out.StMinute = 59;
  out.EnHour = 0;
  out.EnMinute = 1;
  out.DayOrWeek = 1;
  out.StDayOfWeek = 0;
  out.EnDayOfWeek = 6;
  // The seven day flags from Sun to Sat lie next to each other as int32_t values, so one block
  // copy sets them all.
  int32_t days[7] = {1, 0, 1, 0, 0, 1, 1};
  memcpy(&out.Sun, days, sizeof days);
  ASSERT_EQ(save_daily_reg(nullptr, &out), 0);

  // Zeroing the record means every compared field must come from the profile.
  profiles in;
  memset(&in, 0, sizeof in);
  load_dailyprm_reg(nullptr, &in);
  EXPECT_EQ(in.dailyEnable, out.dailyEnable);
  EXPECT_EQ(in.StHour, out.StHour);
  EXPECT_EQ(in.StMinute, out.StMinute);
  EXPECT_EQ(in.EnHour, out.EnHour);
  EXPECT_EQ(in.EnMinute, out.EnMinute);
  EXPECT_EQ(in.DayOrWeek, out.DayOrWeek);
  EXPECT_EQ(in.StDayOfWeek, out.StDayOfWeek);
  EXPECT_EQ(in.EnDayOfWeek, out.EnDayOfWeek);
  EXPECT_EQ(memcmp(&in.Sun, days, sizeof days), 0);
  // 23 << 16 is 1507328, and adding 59 gives 1507387.
  EXPECT_NE(root.read_profile().find("START=1507387"), std::string::npos);  // 23 << 16 | 59
}

TEST(ProfileStore, SaveShutdownLeavesDelay4AsItWas) {
  ConfigRoot root;
  // delay4 is stored first with its own saver.
  ASSERT_EQ(save_delay4_reg(nullptr, 7), 0);
  profiles out = filled_record();
  out.delay1 = 100;
  out.delay2 = 200;
  out.delay3 = 300;
  out.delay4 = 500;
  out.delay0 = 40;
  out.ups_sys_shutdown = 1;
  out.ups_stop = 1;
  out.axufType = 2;
  out.shutdownMode = 1;
  // save_shutdown_reg writes the other delays and flags but not delay4, so the 500 set above is
  // never stored.
  ASSERT_EQ(save_shutdown_reg(nullptr, &out), 0);

  profiles in = filled_record();
  load_shutprm_reg(nullptr, &in);
  // The 7 stored earlier survives the full shutdown save.
  EXPECT_EQ(in.delay4, 7u);
  EXPECT_EQ(in.delay1, 100u);
  EXPECT_EQ(in.delay2, 200u);
  EXPECT_EQ(in.delay3, 300u);
  EXPECT_EQ(in.delay0, 40u);
  EXPECT_EQ(in.ups_sys_shutdown, 1);
  EXPECT_EQ(in.ups_stop, 1);
  EXPECT_EQ(in.axufType, 2);
  EXPECT_EQ(in.shutdownMode, 1);
}

TEST(ProfileStore, LogAndUpsSettingsRoundTrip) {
  ConfigRoot root;
  profiles out = filled_record();
  out.logInterval = 120;
  out.buzzer_select = 1;
  out.portNo = -1;
  out.dlog_enable = 0;
  out.dlog_max = 700;
  strcpy(out.dlog_fname, "/var/lib/orvipro/data.log");
  out.elog_enable = 1;
  out.elog_max = 800;
  strcpy(out.elog_fname, "/e");
  out.flog_enable = 0;
  out.flog_max = 9;
  strcpy(out.flog_fname, "/f");
  out.wlog_enable = 1;
  out.wlog_max = 10;
  strcpy(out.wlog_fname, "/w");
  // The UPS, log and port values are saved by three separate calls, and load_comno_reg below reads
  // the port back.
  ASSERT_EQ(save_ups_reg(nullptr, &out), 0);
  ASSERT_EQ(save_log_reg(nullptr, &out), 0);
  ASSERT_EQ(save_upsport_reg(nullptr, out.portNo), 0);

  profiles in;
  memset(&in, 0, sizeof in);
  load_upsprm_reg(nullptr, &in);
  load_logprm_reg(nullptr, &in);
  load_comno_reg(nullptr, &in);
  EXPECT_EQ(in.logInterval, 120);
  EXPECT_EQ(in.buzzer_select, 1);
  EXPECT_EQ(in.portNo, -1);
  // A negative port keeps its sign in the built name, which ends in COM-1.
  EXPECT_STREQ(in.portName, "\\\\.\\COM-1");
  EXPECT_EQ(in.dlog_enable, 0);
  EXPECT_EQ(in.dlog_max, 700);
  EXPECT_STREQ(in.dlog_fname, out.dlog_fname);
  EXPECT_EQ(in.elog_max, 800);
  EXPECT_STREQ(in.elog_fname, "/e");
  EXPECT_EQ(in.flog_max, 9);
  EXPECT_STREQ(in.flog_fname, "/f");
  EXPECT_EQ(in.wlog_enable, 1);
  EXPECT_EQ(in.wlog_max, 10);
  EXPECT_STREQ(in.wlog_fname, "/w");
}

TEST(ProfileStore, EventSlotsRoundTripInTheirSections) {
  ConfigRoot root;
  static EventSetting out[kOrviEventSlots];
  memset(out, 0, sizeof out);
  // Slots 0 and 41 are the first and last accepted indices. sendGp2 differs between them, so the
  // check below shows the slots do not share keys.
  for (int slot : {0, 41}) {
    EventSetting& e = out[slot];
    e.enableNotify = 1;
    e.enablePopup = 1;
    e.enableLog = 0;
    e.enableExec = 1;
    snprintf(e.command, sizeof e.command, "cmd%d.sh", slot);
    strcpy(e.path, "/opt/orvipro");
    e.cmdMode = 3;
    e.sendGp1 = 1;
    e.sendGp2 = slot == 41;
    // The whole table is passed, and only the entry at the given index is written.
    ASSERT_EQ(save_eventsub_reg(nullptr, out, slot), 0);
  }
  const std::string text = root.read_profile();
  // Sections are numbered by slot index, so [Event00] holds event 1.
  EXPECT_NE(text.find("[Event00]"), std::string::npos);  // section numbered from 0, event 1
  EXPECT_NE(text.find("[Event41]"), std::string::npos);

  static EventSetting in[kOrviEventSlots];
  ASSERT_EQ(load_eventprm_reg(nullptr, in), 42);
  for (int slot : {0, 41}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(in[slot].number, slot + 1);
    EXPECT_EQ(in[slot].enableNotify, 1);
    EXPECT_EQ(in[slot].enablePopup, 1);
    EXPECT_EQ(in[slot].enableLog, 0);
    EXPECT_EQ(in[slot].enableExec, 1);
    EXPECT_STREQ(in[slot].command, out[slot].command);
    EXPECT_STREQ(in[slot].path, "/opt/orvipro");
    EXPECT_EQ(in[slot].cmdMode, 3);
    EXPECT_EQ(in[slot].sendGp1, 1);
    EXPECT_EQ(in[slot].sendGp2, slot == 41 ? 1 : 0);
  }

  // The single-value savers and loaders address the same keys.
  EXPECT_EQ(save_event_notify_reg(nullptr, 7, 1), 0);
  // The single-value savers take the slot index, so 7 here is section [Event07].
  EXPECT_EQ(save_event_popup_reg(nullptr, 7, 1), 0);
  EXPECT_EQ(save_event_log_reg(nullptr, 7, 0), 0);
  EXPECT_EQ(save_event_exec_reg(nullptr, 7, 1), 0);
  EXPECT_EQ(save_event_SendGp1_reg(nullptr, 7, 1), 0);
  EXPECT_EQ(save_event_SendGp2_reg(nullptr, 7, 1), 0);
  EXPECT_EQ(save_command_mode(nullptr, 7, 4), 0);
  EXPECT_EQ(save_command_reg(nullptr, 7, "notify.sh"), 0);
  EXPECT_EQ(save_command_path_reg(nullptr, 7, "/tmp"), 0);
  // The fourth argument is the slot index, and the fifth is the number stored in that entry. The
  // return is 0 when the slot is loaded.
  EXPECT_EQ(load_event_param_reg(nullptr, in, 7, 8), 0);
  EXPECT_EQ(in[7].number, 8);
  EXPECT_EQ(in[7].enableNotify, 1);
  EXPECT_EQ(in[7].enablePopup, 1);
  EXPECT_EQ(in[7].enableLog, 0);
  EXPECT_EQ(in[7].enableExec, 1);
  EXPECT_EQ(in[7].sendGp1, 1);
  EXPECT_EQ(in[7].sendGp2, 1);
  EXPECT_EQ(in[7].cmdMode, 4);
  EXPECT_STREQ(in[7].command, "notify.sh");
  EXPECT_STREQ(in[7].path, "/tmp");

  // Slot 42 and slot -1 are both outside 0 to 41 and give -1. Saving slot 42 returns 1.
  EXPECT_EQ(load_event_param_reg(nullptr, in, 42, 43), -1);
  EXPECT_EQ(load_event_param_reg(nullptr, in, -1, 0), -1);
  EXPECT_EQ(save_eventsub_reg(nullptr, out, 42), 1);
}

TEST(ProfileStore, TextLongerThanItsFieldIsCut) {
  ConfigRoot root;
  const std::string long_command(400, 'c');
  // The stored COMMAND has 400 characters and DLOGFNAME has 300, both longer than their fields.
  root.write_profile("[Event03]\nCOMMAND=" + long_command + "\nPATH=/p\nCMD_MODE=5\n[Log]\nDLOGFNAME=" +
                     std::string(300, 'd') + "\n");
  static EventSetting events[kOrviEventSlots];
  load_eventprm_reg(nullptr, events);
  // Only the first 260 characters of the command are kept. The keys after it in the section are
  // still read.
  EXPECT_EQ(std::string(events[3].command), long_command.substr(0, 260));
  EXPECT_STREQ(events[3].path, "/p");
  EXPECT_EQ(events[3].cmdMode, 5);

  char small[8];
  memset(small, 'x', sizeof small);
  // The return is the number of characters copied: 7 fit in 8 bytes along with the terminator.
  EXPECT_EQ(load_command_reg(nullptr, 3, small, sizeof small), 7);
  EXPECT_STREQ(small, "ccccccc");

  profiles p = filled_record();
  load_logprm_reg(nullptr, &p);
  EXPECT_EQ(strlen(p.dlog_fname), 260u);
  // ELOG enable is not in this profile, so it reads its default of 1. Any overrun of the
  // 260-character name would have changed it.
  EXPECT_EQ(p.elog_enable, 1);  // the field after the name is intact

  // A field that lost its terminator is written up to its size, not past it.
  EventSetting bad[kOrviEventSlots];
  // No field here has a terminator.
  memset(bad, 'z', sizeof bad);
  ASSERT_EQ(save_eventsub_reg(nullptr, bad, 0), 0);
  // The buffer is larger than a path, so a value longer than 260 characters would show up in the
  // count.
  char back[kOrviPathSize + 8];
  EXPECT_EQ(load_command_reg(nullptr, 0, back, sizeof back), 260);
}

TEST(ProfileStore, SaversReportAFailedWrite) {
  ConfigRoot root;
  // The profile's folder is a plain file, so no write can succeed.
  std::ofstream(root.root() + "/blocker") << "x";
  // The profile path now runs through a plain file, so opening or creating the profile must fail.
  SetNameIniFile((root.root() + "/blocker/orvipro.ini").c_str());
  profiles p = filled_record();
  static EventSetting events[kOrviEventSlots];
  memset(events, 0, sizeof events);
  WinPlacement wp{};
  const int debug[2] = {1, 2};
  struct Case {
    const char* name;
    int result;
    int expected;
  };
  // Each saver runs once, in this order, while the array is built.
  const Case cases[] = {
      {"save_shutdown_reg", save_shutdown_reg(nullptr, &p), 1},
      {"save_ups_reg", save_ups_reg(nullptr, &p), 1},
      {"save_log_reg", save_log_reg(nullptr, &p), 1},
      {"save_daily_reg", save_daily_reg(nullptr, &p), 1},
      {"save_eventsub_reg", save_eventsub_reg(nullptr, events, 0), 1},
      {"save_delay4_reg", save_delay4_reg(nullptr, 1), 1},
      {"save_command_reg", save_command_reg(nullptr, 0, "x"), 1},
      {"save_DebugData_reg", save_DebugData_reg(nullptr, debug, 2), 1},
      {"save_WinSet_reg", save_WinSet_reg(&wp, 1, 1), 1},
      {"save_ShutdownMode_ini", save_ShutdownMode_ini(nullptr, 1), 0},  // the store's flag
      {"save_filename_reg", save_filename_reg(nullptr, "/x"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  // Only a nonzero result is required here.
  EXPECT_NE(save_DebugFolder_reg(nullptr, "/a", "/b", "/c"), 0);
  // No profile was created by any of the failed saves.
  EXPECT_FALSE(std::filesystem::exists(root.root() + "/blocker/orvipro.ini"));
}

TEST(ProfileStore, WindowSettingsSkipNegativeModesAndNullPlacement) {
  ConfigRoot root;
  WinPlacement out{44, 0, 1, -1, -1, -1, -1, 10, 20, 610, 420};
  // Both modes and the full placement are stored.
  ASSERT_EQ(save_WinSet_reg(&out, 3, 4), 0);
  // With a null placement and modes of -1, nothing stored above is replaced.
  ASSERT_EQ(save_WinSet_reg(nullptr, -1, -1), 0);
  WinPlacement in{};
  int win = 0, run = 0;
  // The return is 1 when a placement is stored, and the placement read back matches byte for byte.
  EXPECT_EQ(load_WinSet_reg(&in, &win, &run), 1);
  EXPECT_EQ(memcmp(&in, &out, sizeof in), 0);
  EXPECT_EQ(win, 3);
  EXPECT_EQ(run, 4);
  // With a null placement the return is 0.
  EXPECT_EQ(load_WinSet_reg(nullptr, nullptr, &run), 0);
}

}  // namespace
