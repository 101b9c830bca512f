// Tests of the settings dialogs' decisions: lists, checks in their order, and what OK stores.
#include "support/dialog_logic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_test_root.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh ConfigRoot, and SetUp forces the C locale. LC_ALL and LC_MESSAGES would
// take precedence over LANG, so they are cleared. As a result dialog_text and the event table come
// out in English, which the expected strings below rely on.
// EventListShowsNamedDisplayedEventsInTableOrder changes LANG itself, and the next test's SetUp
// resets it.
class DialogLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  // Tests use root() as the folder for log, program and calendar files. They use write_profile and
  // read_profile to set and inspect the stored profile text.
  ConfigRoot root_;
};

// Writes each pair as a string value under the SERIALCOMM key of the registry root, which is what
// ups_port_list reads. An ASSERT failure here returns only from this helper, not from the calling
// test.
void set_serialcomm(const std::vector<std::pair<std::string, std::string>>& map) {
  RegKey key = 0;
  ASSERT_EQ(reg_create_key(reg_root(), "HARDWARE\\DEVICEMAP\\SERIALCOMM", &key), 0);
  for (const auto& [device, port] : map) reg_set_string(key, device.c_str(), port.c_str());
  reg_close_key(key);
}

TEST_F(DialogLogic, PortListIsUsbThenTheMapsComPortsAscending) {
  // The map mixes cases that must drop out or merge. COM1 appears twice, "com3" is lower case,
  // COM0 and COM256 are outside 1-255, LPT1 is not a COM port, and COM2x has trailing characters.
  // The expected list shows duplicates kept once, lower case accepted, and numeric order, so COM10
  // comes after COM3.
  set_serialcomm({{"/dev/ttyUSB0", "COM10"}, {"/dev/ttyS0", "COM1"}, {"/dev/ttyS2", "com3"},
                  {"/dev/ttyS9", "COM1"}, {"/dev/x0", "COM0"}, {"/dev/x1", "COM256"},
                  {"/dev/lp0", "LPT1"}, {"/dev/x2", "COM2x"}});
  std::vector<UpsPortEntry> with = ups_port_list(true);
  std::vector<std::string> names;
  for (const UpsPortEntry& e : with) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"USB", "COM1", "COM3", "COM10"}));
  EXPECT_EQ(with[0].portNo, -1);
  // Without USB only the three COM entries remain.
  EXPECT_EQ(ups_port_list(false).size(), 3u);

  const struct {
    int portNo, row;
  } rows[] = {{-1, 0}, {0, 1}, {1, 1}, {3, 2}, {10, 3}, {7, 0}};
  for (const auto& r : rows) EXPECT_EQ(ups_port_row(with, r.portNo), r.row) << r.portNo;
}

// The "port 0 shows as COM1" row stores 0 and chooses 1, yet gets end code 0 and the stored 0
// survives. The "buzzer 9 stays on" row shows that any non-zero buzzer counts as ON, so choosing
// ON writes nothing.
TEST_F(DialogLogic, UpsOkStoresWhatChangedAndSaysSoInTheEndCode) {
  const struct {
    const char* name;
    int port, buzzer;      // stored before
    int chosen;
    bool on;
    int code;
    int portAfter, buzzerAfter;
  } rows[] = {
      {"nothing changed", 2, 1, 2, true, 0, 2, 1},
      {"port 0 shows as COM1", 0, 0, 1, false, 0, 0, 0},
      {"port changed", 2, 1, 3, true, kUpsPortChanged, 3, 1},
      {"to USB", 2, 1, -1, true, kUpsPortChanged, -1, 1},
      {"buzzer off", 2, 9, 2, false, kUpsBuzzerChanged, 2, 0},
      {"buzzer 9 stays on", 2, 9, 2, true, 0, 2, 9},
      {"both", 1, 0, 4, true, kUpsPortChanged | kUpsBuzzerChanged, 4, 1},
  };
  // Before each call the stored values are written, so ups_dialog_store compares against what the
  // settings really hold. They are read back afterwards to prove only changed values were written.
  for (const auto& r : rows) {
    save_upsport_reg(nullptr, r.port);
    save_buzzer_reg(nullptr, r.buzzer);
    EXPECT_EQ(ups_dialog_store(r.port, r.buzzer, r.chosen, r.on), r.code) << r.name;
    EXPECT_EQ(load_commno_reg(nullptr), r.portAfter) << r.name;
    EXPECT_EQ(load_buzzer_reg(nullptr), r.buzzerAfter) << r.name;
  }
}

// Every number lies inside its range and every file is an absolute path under `dir`. The order
// follows LogFields: interval 60, data count 1000, data file, event count 500, event file, program
// size 100, program file, web size 200, web file.
LogFields good_log_fields(const std::string& dir) {
  return {"60",  "1000", dir + "/data.log", "500",         dir + "/event.log",
          "100", dir + "/orvi.log",         "200", dir + "/web.log"};
}

TEST_F(DialogLogic, LogChecksRunInTheirOrderAndStopAtTheFirst) {
  const std::string d = root_.root();
  // Each row breaks fields from the end of the order up to a point; the first broken one is named.
  const struct {
    const char* name;
    void (*spoil)(LogFields*);
    uint32_t text;
    int field;
  } rows[] = {
      {"all good", [](LogFields*) {}, 0, -1},
      {"data count first", [](LogFields* f) { f->dataCount = "99"; f->interval = "9"; }, 151, kLogDataCount},
      {"data count top", [](LogFields* f) { f->dataCount = "100000"; }, 151, kLogDataCount},
      {"data count not a number", [](LogFields* f) { f->dataCount = "12a"; }, 151, kLogDataCount},
      {"interval before file", [](LogFields* f) { f->interval = "10000"; f->dataFile = "x"; }, 150, kLogInterval},
      {"data file relative", [](LogFields* f) { f->dataFile = "data.log"; f->eventCount = "1"; }, 90, kLogDataFile},
      {"data file drive letter", [](LogFields* f) { f->dataFile = "C:\\log\\data.log"; }, 90, kLogDataFile},
      {"data file empty", [](LogFields* f) { f->dataFile = ""; }, 90, kLogDataFile},
      {"event count", [](LogFields* f) { f->eventCount = "10000"; f->eventFile = ""; }, 152, kLogEventCount},
      {"event file", [](LogFields* f) { f->eventFile = "e.log"; f->programSize = "1"; }, 90, kLogEventFile},
      {"program size", [](LogFields* f) { f->programSize = "49"; f->programFile = ""; }, 153, kLogProgramSize},
      {"program file", [](LogFields* f) { f->programFile = "p"; f->webSize = "1001"; }, 90, kLogProgramFile},
      {"web size", [](LogFields* f) { f->webSize = "1001"; f->webFile = ""; }, 153, kLogWebSize},
      {"web file", [](LogFields* f) { f->webFile = "w.log"; }, 90, kLogWebFile},
      {"file name too long", [](LogFields* f) { f->webFile = "/" + std::string(300, 'a'); }, 90, kLogWebFile},
      {"bounds accepted", [](LogFields* f) {
         f->dataCount = "99999"; f->interval = "10"; f->eventCount = "9999";
         f->programSize = "50"; f->webSize = "1000"; }, 0, -1},
  };
  for (const auto& r : rows) {
    // Fresh good fields for each row, so a row's spoiling does not leak into the next.
    LogFields f = good_log_fields(d);
    r.spoil(&f);
    DialogRefusal got = log_fields_check(f);
    EXPECT_EQ(got.text, r.text) << r.name;
    EXPECT_EQ(got.field, r.field) << r.name;
  }
  // The English text of identifier 151, as the C locale selects it.
  EXPECT_FALSE(dialog_text(kTextDataCount).empty());
  EXPECT_EQ(dialog_text(kTextDataCount), "From 100 to 99999.");
}

TEST_F(DialogLogic, LogOkStoresIntervalAndFilesKeepingTheEnableFlags) {
  // The profile sets the two enable flags to different values; storing must leave both as they
  // were.
  root_.write_profile("[Log]\nENABLEDATA=0\nENABLEEVENT=1\n");
  LogFields f = good_log_fields(root_.root());
  ASSERT_EQ(log_fields_check(f).text, 0u);
  EXPECT_EQ(log_fields_store(f), 0);
  profiles p{};
  // Loaded the same two ways tui_setuplog_dialog loads them before log_fields_from.
  load_logprm_reg(nullptr, &p);
  load_upsprm_reg(nullptr, &p);
  EXPECT_EQ(p.logInterval, 60);
  EXPECT_EQ(p.dlog_max, 1000);
  EXPECT_EQ(p.elog_max, 500);
  EXPECT_EQ(p.flog_max, 100);
  EXPECT_EQ(p.wlog_max, 200);
  EXPECT_EQ(std::string(p.elog_fname), root_.root() + "/event.log");
  EXPECT_EQ(std::string(p.wlog_fname), root_.root() + "/web.log");
  EXPECT_EQ(p.dlog_enable, 0);
  EXPECT_EQ(p.elog_enable, 1);
  // The stored interval converts back to the same text the dialog showed.
  EXPECT_EQ(log_fields_from(p).interval, "60");
}

TEST_F(DialogLogic, EventListShowsNamedDisplayedEventsInTableOrder) {
  // All 42 slots start at zero. Slot 13 is event 14, so only that event carries stored switches.
  static EventSetting slots[kOrviEventSlots] = {};
  slots[14 - 1].enablePopup = 1;
  slots[14 - 1].sendGp2 = 1;
  std::vector<EventRow> rows = event_rows(slots);
  ASSERT_FALSE(rows.empty());
  // Rows follow the event table, not the event numbers. Event 2 is not listed, so the second row
  // is event 3.
  EXPECT_EQ(rows[0].number, 1);  // table order: operation beginning first
  EXPECT_EQ(rows[1].number, 3);
  for (const EventRow& r : rows) {
    EXPECT_FALSE(r.name.empty());
    EXPECT_NE(r.number, 35) << "display mode 0";
    EXPECT_NE(r.number, 30) << "no English name";
    // Event 14's row carries exactly the switches set in its slot, plus the explanation identifier
    // the table gives it.
    if (r.number == 14) {
      EXPECT_EQ(r.popup, 1);
      EXPECT_EQ(r.gp2, 1);
      EXPECT_EQ(r.notify, 0);
      EXPECT_EQ(r.explanation, 314u);
    }
  }
  // Switching LANG while the process runs makes event_rows take names from the Japanese table,
  // where event 30 has a name and so is listed.
  setenv("LANG", "ja_JP.UTF-8", 1);
  bool fan = false;
  for (const EventRow& r : event_rows(slots)) fan = fan || r.number == 30;
  EXPECT_TRUE(fan) << "the Japanese table names event 30";
}

TEST_F(DialogLogic, EventOkWritesAllFortyTwoSlots) {
  // Slot 29 (event 30) is not listed in English: whatever it held becomes 0, with ENABLELOG 1.
  root_.write_profile(
      "[Event30]\nENABLENOTIFY=1\nENABLEPOPUP=1\nENABLELOG=0\nENABLEEXEC=1\nSENDGP1=1\nSENDGP2=1\n");
  // Static, like the dialog's own slot array. It is filled from the profile written above, so slot
  // 29 starts with every switch on.
  static EventSetting slots[kOrviEventSlots];
  load_eventprm_reg(nullptr, slots);
  std::vector<EventRow> rows = event_rows(slots);
  for (EventRow& r : rows)
    if (r.number == 14) r.popup = r.notify = r.exec = r.gp1 = r.gp2 = 1;
  EXPECT_EQ(event_rows_store(rows), 0);
  load_eventprm_reg(nullptr, slots);
  // After storing, only slot 13 (event 14) has its five switches on. Every slot, listed or not,
  // reads ENABLELOG 1.
  for (int slot = 0; slot < kOrviEventSlots; ++slot) {
    const EventSetting& s = slots[slot];
    int want = slot == 13 ? 1 : 0;
    EXPECT_EQ(s.enableLog, 1) << slot;
    EXPECT_EQ(s.enablePopup, want) << slot;
    EXPECT_EQ(s.enableNotify, want) << slot;
    EXPECT_EQ(s.enableExec, want) << slot;
    EXPECT_EQ(s.sendGp1, want) << slot;
    EXPECT_EQ(s.sendGp2, want) << slot;
  }
  std::string text = root_.read_profile();
  // The written profile must hold a section named by each two-digit slot index, 00 to 41.
  for (int slot = 0; slot < kOrviEventSlots; ++slot) {
    char section[16];
    snprintf(section, sizeof section, "[Event%02d]", slot);
    EXPECT_NE(text.find(section), std::string::npos) << section;
  }
}

TEST_F(DialogLogic, ProgramEditorChecksCommandAndFolder) {
  const std::string d = root_.root();
  // The directory and script names contain blanks, to exercise both the quoted and the unquoted
  // program lookup.
  fs::create_directories(d + "/bin dir");
  std::ofstream(d + "/bin dir/run me.sh") << "#!/bin/sh\n";
  std::ofstream(d + "/tool") << "#!/bin/sh\n";
  std::ofstream(d + "/plain") << "x";
  const struct {
    const char* name;
    std::string command, folder;
    uint32_t text;
    std::string folderAfter;
  } rows[] = {
      {"empty is fine", "", "", 0, ""},
      {"program with arguments", d + "/tool -x 1", "", 0, d},
      {"quoted path with blanks", "\"" + d + "/bin dir/run me.sh\" a b", "", 0, d + "/bin dir"},
      {"unquoted path with blanks", d + "/bin dir/run me.sh now", d, 0, d},
      {"missing program", d + "/nothing -x", "", kTextNoProgram, ""},
      {"a folder is not a program", d + "/bin dir", "", kTextNoProgram, ""},
      {"missing folder", d + "/tool", d + "/nowhere", kTextNoFolder, d + "/nowhere"},
      {"file as folder", d + "/tool", d + "/plain", kTextNotFolder, d + "/plain"},
      {"folder without command", "", d, 0, d},
  };
  for (const auto& r : rows) {
    EventProgram prog{r.command, r.folder, 0};
    EXPECT_EQ(event_program_check(&prog).text, r.text) << r.name;
    EXPECT_EQ(prog.folder, r.folderAfter) << r.name;
  }
  // An opening quote with no closing one runs to the end of the line.
  EXPECT_EQ(event_program_name("\"" + d + "/tool"), d + "/tool");

  // The editor's store writes straight to slot 13, and the command and mode read back unchanged.
  EventProgram prog{d + "/tool -x", d, 1};
  EXPECT_EQ(event_program_store(13, prog), 0);
  char buf[kOrviPathSize] = {};
  load_command_reg(nullptr, 13, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), d + "/tool -x");
  EXPECT_EQ(load_command_mode(nullptr, 13), 1);
}

TEST_F(DialogLogic, TimetableHoursAndMinutesAreChecked) {
  const struct {
    DailyFields f;
    uint32_t text;
    int field;
  } rows[] = {
      {{"0", "0", "23", "59"}, 0, -1},
      {{"24", "0", "1", "0"}, kTextHourMinute, 0},
      {{"1", "60", "1", "0"}, kTextHourMinute, 1},
      {{"1", "0", "-1", "0"}, kTextHourMinute, 2},
      {{"1", "0", "1", ""}, kTextHourMinute, 3},
      {{"7x", "0", "1", "0"}, kTextHourMinute, 0},
      {{" 7 ", "05", "18", "30"}, 0, -1},
  };
  for (const auto& r : rows) {
    profiles p{};
    // A sentinel outside 0-23, to prove that a refusal copies nothing into the record.
    p.StHour = 99;
    DialogRefusal got = daily_times_take(r.f, &p);
    EXPECT_EQ(got.text, r.text) << r.f.stHour;
    EXPECT_EQ(got.field, r.field) << r.f.stHour;
    if (r.text != 0) EXPECT_EQ(p.StHour, 99) << "a refusal leaves the record alone";
  }
  EXPECT_NE(dialog_text(kTextHourMinute).find("hour:0 to 23"), std::string::npos);
}

TEST_F(DialogLogic, CalendarDayFieldsAndTheYearFile) {
  RegKey key = 0;
  // Points the data folder at the test root, so the calendar file for the local computer (nullptr)
  // lands there.
  ASSERT_EQ(reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\Config", &key), 0);
  reg_set_string(key, "DataFolder", root_.root().c_str());
  reg_close_key(key);

  CalendarYear cal;
  calendar_load(nullptr, 2027, &cal);
  // A year loaded from no file and left clean is not written, and no file appears.
  EXPECT_FALSE(calendar_store(nullptr, &cal)) << "an unchanged year is not written";
  EXPECT_FALSE(fs::exists(root_.root() + "/cal2027.dat"));

  CalendarDayFields f;
  f.mode = kCalendarDayTimes;
  f.start = true;
  // The start time is valid and hour 24 is out of range, so the day is refused with text 111.
  f.stHour = "24";
  f.stMinute = "0";
  CalendarDay day{};
  EXPECT_EQ(calendar_day_take(f, &day).text, kTextHourMinute);
  f.stHour = "8";
  f.stMinute = "30";
  // The stop time is off, so its fields are neither checked nor copied; noStop becomes 1.
  f.enHour = "junk";  // not used: the stop time is off
  ASSERT_EQ(calendar_day_take(f, &day).text, 0u);
  EXPECT_EQ(day.dayMode, kCalendarDayTimes);
  EXPECT_EQ(day.noStart, 0);
  EXPECT_EQ(day.noStop, 1);
  EXPECT_EQ(day.stHour, 8);
  EXPECT_EQ(day.stMinute, 30);
  f.start = false;
  // Times mode with neither time valid collapses to a day with nothing set.
  ASSERT_EQ(calendar_day_take(f, &day).text, 0u);
  EXPECT_EQ(day.dayMode, kCalendarDayNone) << "times without a valid time set nothing";

  CalendarDay off{};
  off.dayMode = kCalendarDayOff;
  // Entries run 31 per month. December 24 is entry (11 * 31 + 23) = 364, at byte 364 *
  // kCalendarEntrySize.
  calendar_day_encode(&off, cal.bytes + ((12 - 1) * 31 + (24 - 1)) * kCalendarEntrySize);
  cal.dirty = true;
  // Marking the year dirty makes calendar_store write it. The file is exactly kCalendarFileSize
  // bytes, and reading it back gives the same day.
  EXPECT_TRUE(calendar_store(nullptr, &cal));
  EXPECT_EQ(fs::file_size(root_.root() + "/cal2027.dat"), size_t(kCalendarFileSize));
  CalendarYear back;
  calendar_load(nullptr, 2027, &back);
  EXPECT_EQ(calendar_day_decode(back.bytes + (11 * 31 + 23) * kCalendarEntrySize).dayMode,
            kCalendarDayOff);
  EXPECT_EQ(calendar_day_fields(off).mode, kCalendarDayOff);

  // 2028 is divisible by 4, so February has 29 days. 2100 is divisible by 100 but not 400, so it
  // has 28.
  EXPECT_EQ(calendar_month_days(2028, 2), 29);
  EXPECT_EQ(calendar_month_days(2100, 2), 28);
  EXPECT_EQ(calendar_weekday(2026, 12, 13), 0);  // a Sunday
  EXPECT_EQ(calendar_weekday(2000, 1, 1), 6);
}

TEST_F(DialogLogic, AboutTexts) {
  EXPECT_EQ(about_title_line(), "OrviSafe Pro Ver.7.02.03");
  const struct {
    const char* model;
    const char* serial;
    const char* version;
    const char* text;
  } rows[] = {
      {"ORVW 1000 ", "A12345", "V3.1", "ORVW\nS/N. A12345\nVer. V3.1"},
      {"ORVW1000", "A1", "V5.0", "ORVW1000\nS/N. A1\n"},
      {"X", "", "", "X\nS/N. \nVer. "},
      {nullptr, nullptr, nullptr, "\nS/N. \nVer. "},
  };
  for (const auto& r : rows) EXPECT_EQ(about_ups_text(r.model, r.serial, r.version), r.text);
}

TEST_F(DialogLogic, TraceSwitchesReadBackInAnyNotation) {
  // Always eight upper-case hex digits after "0x"; -1 shows as all F.
  EXPECT_EQ(trace_switch_text(0x1F), "0x0000001F");
  EXPECT_EQ(trace_switch_text(-1), "0xFFFFFFFF");
  const struct {
    const char* text;
    bool ok;
    int value;
  } rows[] = {{"0x0000001F", true, 31}, {"31", true, 31},          {"037", true, 31},
              {" 0XfF ", true, 255},    {"0xFFFFFFFF", true, -1},  {"0x100000000", false, 0},
              {"", false, 0},           {"12z", false, 0},         {"-1", false, 0},
              {"09", false, 0}};
  for (const auto& r : rows) {
    int v = 0;
    EXPECT_EQ(trace_switch_parse(r.text, &v), r.ok) << r.text;
    if (r.ok) EXPECT_EQ(v, r.value) << r.text;
  }

  TraceFields stored = trace_fields_load();
  TraceFields f = stored;
  f.output[0] = -1;
  f.switches[3] = "0x10";
  f.folder[2] = root_.root();
  f.switches[7] = "seven";
  // Switch 7 is not a number, so the whole store is refused, naming field 7. The changed service
  // output, checked next, must still hold its stored value.
  DialogRefusal bad = trace_fields_store(f, stored);
  EXPECT_EQ(bad.text, kTextNotNumber);
  EXPECT_EQ(bad.field, 7);
  EXPECT_EQ(load_dprintf_service_reg(nullptr), stored.output[0]) << "a refusal stores nothing";
  f.switches[7] = "7";
  EXPECT_EQ(trace_fields_store(f, stored).text, 0u);
  // After a successful store, switches read back in the normalised hex form, whatever notation
  // they were typed in.
  TraceFields back = trace_fields_load();
  EXPECT_EQ(back.output[0], -1);
  EXPECT_EQ(back.switches[3], "0x00000010");
  EXPECT_EQ(back.switches[7], "0x00000007");
  EXPECT_EQ(back.folder[2], root_.root());
}

// Fills a w by h canvas with '.', draws the frame, and returns one string per row. Only cells the
// frame touched become 'H' or 'S'.
std::vector<std::string> frame(int w, int h, OrviRect r, int thickness, int raised) {
  std::vector<unsigned char> cells(size_t(w * h), '.');
  OrviCanvas canvas{w, h, cells.data()};
  draw_3D_frame(&canvas, &r, thickness, raised);
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) rows.emplace_back(cells.begin() + y * w, cells.begin() + (y + 1) * w);
  return rows;
}

TEST(DrawFrame, NestedOutlinesLightTopLeftWhenRaised) {
  // Raised, the top and left edges are highlighted and the bottom and right are shadowed; the
  // top-right and bottom-left corners belong to the shadow. Sunken (raised 0) swaps the roles.
  // With thickness 2, a second ring sits just inside the first.
  EXPECT_EQ(frame(6, 5, {0, 0, 6, 5}, 1, 1),
            (std::vector<std::string>{"HHHHHS", "H....S", "H....S", "H....S", "SSSSSS"}));
  EXPECT_EQ(frame(6, 5, {0, 0, 6, 5}, 2, 0),
            (std::vector<std::string>{"SSSSSH", "SSSSHH", "SS..HH", "SHHHHH", "HHHHHH"}));
  // Thicker than the rectangle, and partly off the canvas: no write outside, no endless loop.
  EXPECT_EQ(frame(3, 2, {-1, 0, 3, 9}, 99, 1), (std::vector<std::string>{"HHS", "HSS"}));
  // A null canvas and rectangle must simply return.
  draw_3D_frame(nullptr, nullptr, 3, 1);
}

}  // namespace
