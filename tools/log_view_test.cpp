// The log records as text, CSV and JSON lines, the header check and the filters of orvipro-log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/test_root.h"
#include "platform/text.h"
#include "service/binary_log.h"
#include "support/orvicmn.h"
#include "tools/log_format.h"
#include "tools/log_reader.h"
#include "tools/web_log_line_test_util.h"

namespace {

// The third field and the last stay 0; the day goes in the fourth, so when(2026, 1, 2, 3, 4, 5)
// prints as 2026/01/02 03:04:05.
SystemTime when(int y, int mo, int d, int h, int mi, int s) {
  return SystemTime{uint16_t(y), uint16_t(mo), 0, uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), 0};
}

// Records come from the service's own builder, so every check here covers records laid out exactly
// as the service writes them.
DataLogRecord data_record(const DataLogInputs& in, const SystemTime& t) {
  DataLogRecord r;
  build_data_record(in, t, &r);
  return r;
}

// Starts from an empty string so the result holds just the one record's line, newline included.
std::string line(BinaryLogKind kind, const void* record, LogFormat format, const LogNames& names) {
  std::string out;
  log_format_record(kind, record, format, names, &out);
  return out;
}

// The event name goes in only when the code is inside the name table and is a warning event. The
// newline is added because the tool's line ends with one.
std::string web_data_line(const DataLogRecord& r, const LogNames& names, bool csv) {
  bool named = r.ecode < kLogEventNames && is_warning_event(r.ecode);
  return web_data_line(r, named ? names.event[r.ecode] : "", csv) + "\n";
}

class LogView : public ::testing::Test {
 protected:
  // LANG is fixed before the names load, so the expected lines do not depend on the language of
  // the machine running the tests.
  void SetUp() override {
    setenv("LANG", "C", 1);
    log_load_names(&names_);
  }
  LogNames names_;
};

TEST_F(LogView, DataLinesMatchTheWebListingAndExportForEveryValue) {
  // Every 16-bit value in every column (65535 is "not measured" where the web shows 0.0).
  for (uint32_t v = 0; v <= 65535; ++v) {
    DataLogInputs in{};
    in.vin = in.vout = in.fin = in.load = in.vbatt = in.cbatt = in.hvin = in.lvin = uint16_t(v);
    // The sum wraps in 16 bits (v = 65535 gives 2731), so the offset still reaches all 65536
    // patterns once.
    in.tempKelvin10 = uint16_t(v + 2732);  // every 16-bit pattern of the temperature field
    // Codes cycle through 0..44, mixing warning and plain events with and without names.
    in.ecode = uint16_t(v % 45);
    DataLogRecord r = data_record(in, when(2026, 12, 3, 4, 5, 6));
    std::string text = line(kDataLog, &r, kLogText, names_);
    // ASSERT stops at the first value that differs and prints it, instead of flooding the output
    // with up to 65536 failures.
    ASSERT_EQ(text, web_data_line(r, names_, false)) << v;
    ASSERT_EQ(line(kDataLog, &r, kLogCsv, names_), web_data_line(r, names_, true)) << v;
  }
}

// Worked values: vout 1000 is 100.0, vbatt 2735 is 27.4 in text and 27.35 in JSON, and 2677 kelvin
// tenths is -5.5. The 65535 in vin shows as 0.0, while the one in lvin shows as 6553.5; JSON gives
// null for both. fout and iout appear only in JSON.
TEST_F(LogView, RecordFieldsInEachFormat) {
  DataLogInputs in{};
  in.wcode = 'F';
  in.vin = 65535;
  in.vout = 1000;
  in.fin = 500;
  in.load = 355;
  in.vbatt = 2735;
  in.tempKelvin10 = 2732 - 55;  // -5.5 degrees
  in.ecode = 14;                // a warning event: its name goes into the Event column
  in.cbatt = 985;
  in.hvin = 1012;
  in.lvin = 65535;
  in.fout = 600;
  in.iout = 123;
  DataLogRecord warn = data_record(in, when(2026, 1, 2, 3, 4, 5));
  in.ecode = 1;  // not a warning event: no name
  in.wcode = 254;
  DataLogRecord plain = data_record(in, when(2026, 1, 2, 3, 4, 6));
  // These preconditions come first so a changed event table fails here rather than as a puzzling
  // row mismatch.
  ASSERT_TRUE(is_warning_event(14));
  ASSERT_FALSE(is_warning_event(1));
  const std::string name2 = names_.event[14];
  ASSERT_FALSE(name2.empty());

  struct Row {
    const char* what;
    const DataLogRecord* r;
    LogFormat format;
    std::string want;
  } rows[] = {
      {"text", &warn, kLogText,
       "2026/01/02 03:04:05   0.0 100.0  50.0  35.5  27.4  -5.5  98.5 101.2 6553.5 " + name2 + "\n"},
      {"csv", &warn, kLogCsv,
       "2026/01/02,03:04:05,  0.0,100.0, 50.0, 35.5, 27.4, -5.5, 98.5,101.2,6553.5," + name2 + "\n"},
      {"json", &warn, kLogJson,
       "{\"time\":\"2026-01-02T03:04:05\",\"state\":\"F\",\"state_code\":70,\"vin\":null,"
       "\"vout\":100.0,\"fin\":50.0,\"load\":35.5,\"cbatt\":98.5,\"hvin\":101.2,\"lvin\":null,"
       "\"fout\":60.0,\"vbatt\":27.35,\"temp\":-5.5,\"iout\":12.3,\"code\":14,\"event\":\"" +
           name2 + "\"}\n"},
      {"text, no event name", &plain, kLogText,
       "2026/01/02 03:04:06   0.0 100.0  50.0  35.5  27.4  -5.5  98.5 101.2 6553.5 \n"},
      {"json, state not a letter", &plain, kLogJson,
       "{\"time\":\"2026-01-02T03:04:06\",\"state\":\"\",\"state_code\":254,\"vin\":null,"
       "\"vout\":100.0,\"fin\":50.0,\"load\":35.5,\"cbatt\":98.5,\"hvin\":101.2,\"lvin\":null,"
       "\"fout\":60.0,\"vbatt\":27.35,\"temp\":-5.5,\"iout\":12.3,\"code\":1,\"event\":\"\"}\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(line(kDataLog, row.r, row.format, names_), row.want) << row.what;
  }
}

TEST_F(LogView, EventLinesWithAndWithoutDetail) {
  const std::string n14 = names_.event[14], n3 = names_.event[3];
  // The detail is stored as CP932 the way the service writes it, and every format must give it
  // back as UTF-8.
  const std::string ja = text_utf8_to_cp932("停電 発生");
  struct Row {
    const char* what;
    int event;
    std::string text;  // CP932 as the service writes it
    std::string want_text, want_csv, want_json;
  } rows[] = {
      {"no detail: no brackets", 14, "", "2026/05/06 07:08:09 " + n14 + "\n",
       "2026/05/06,07:08:09," + n14 + "\n",
       "{\"time\":\"2026-05-06T07:08:09\",\"event\":14,\"name\":\"" + n14 +
           "\",\"text\":\"\",\"serial\":\"1234\",\"protocol\":\"777\"}\n"},
      {"detail", 3, "Connection out.", "2026/05/06 07:08:09 " + n3 + " [Connection out.]\n",
       "2026/05/06,07:08:09," + n3 + "[Connection out.]\n",
       "{\"time\":\"2026-05-06T07:08:09\",\"event\":3,\"name\":\"" + n3 +
           "\",\"text\":\"Connection out.\",\"serial\":\"1234\",\"protocol\":\"777\"}\n"},
      {"Japanese detail comes out as UTF-8", 14, ja, "2026/05/06 07:08:09 " + n14 + " [停電 発生]\n",
       "2026/05/06,07:08:09," + n14 + "[停電 発生]\n",
       "{\"time\":\"2026-05-06T07:08:09\",\"event\":14,\"name\":\"" + n14 +
           "\",\"text\":\"停電 発生\",\"serial\":\"1234\",\"protocol\":\"777\"}\n"},
      {"escape sequences never reach the terminal; CSV quotes a comma", 3, "a\x1b[2J,\"b\"",
       "2026/05/06 07:08:09 " + n3 + " [a?[2J,\"b\"]\n",
       "2026/05/06,07:08:09,\"" + n3 + "[a?[2J,\"\"b\"\"]\"\n",
       "{\"time\":\"2026-05-06T07:08:09\",\"event\":3,\"name\":\"" + n3 +
           "\",\"text\":\"a\\u001b[2J,\\\"b\\\"\",\"serial\":\"1234\",\"protocol\":\"777\"}\n"},
      {"an event number past the table has no name", 300, "", "2026/05/06 07:08:09 \n",
       "2026/05/06,07:08:09,\n",
       "{\"time\":\"2026-05-06T07:08:09\",\"event\":300,\"name\":\"\",\"text\":\"\","
       "\"serial\":\"1234\",\"protocol\":\"777\"}\n"},
  };
  for (const Row& row : rows) {
    EventLogRecord r;
    // All rows share one time, serial and protocol; only JSON shows the serial and protocol.
    build_event_record(row.event, row.text.c_str(), "1234", "777", when(2026, 5, 6, 7, 8, 9), &r);
    EXPECT_EQ(line(kEventLog, &r, kLogText, names_), row.want_text) << row.what;
    EXPECT_EQ(line(kEventLog, &r, kLogCsv, names_), row.want_csv) << row.what;
    EXPECT_EQ(line(kEventLog, &r, kLogJson, names_), row.want_json) << row.what;
  }
}

TEST_F(LogView, HeaderLinesAreThoseOfTheWebExport) {
  EXPECT_EQ(log_header_line(kDataLog, kLogCsv),
            "Date,Time,Vin,Vout,Fin,Load,Vbatt,Temp,Cbatt,HVin,LVin,Event\n");
  EXPECT_EQ(log_header_line(kEventLog, kLogCsv), "Date,Time,Event\n");
  // JSON lines have no header, so the tool writes nothing before the first record.
  EXPECT_EQ(log_header_line(kEventLog, kLogJson), "");
}

// A header is the first 16 bytes of `good`, then a 4-byte little-endian record size, then 12 zero
// bytes. 0x60 (96) means a data log, 0x90 (144) an event log, and 0x61 is foreign. The (text, 4)
// constructor is needed to keep the embedded zero bytes.
TEST(LogReader, HeaderChecks) {
  LogFileHeader good{};
  memcpy(good.text, kLogHeaderText, sizeof good.text);
  struct Row {
    const char* what;
    std::string bytes;
    int want;
    BinaryLogKind kind;
  } rows[] = {
      {"data log", std::string(reinterpret_cast<char*>(&good), 16) + std::string("\x60\0\0\0", 4) + std::string(12, '\0'), kLogReadOk, kDataLog},
      {"event log", std::string(reinterpret_cast<char*>(&good), 16) + std::string("\x90\0\0\0", 4) + std::string(12, '\0'), kLogReadOk, kEventLog},
      {"other record size", std::string(reinterpret_cast<char*>(&good), 16) + std::string("\x61\0\0\0", 4) + std::string(12, '\0'), kLogReadForeign, kDataLog},
      {"other text", "OrviSafe Pro Loh" + std::string("\x60\0\0\0", 4) + std::string(12, '\0'), kLogReadForeign, kDataLog},
      {"cut header", "OrviSafe Pro Log\x60", kLogReadShort, kDataLog},
      {"empty", "", kLogReadShort, kDataLog},
  };
  for (const Row& row : rows) {
    BinaryLogKind kind = kDataLog;
    EXPECT_EQ(log_parse_header(row.bytes.data(), row.bytes.size(), &kind), row.want) << row.what;
    // The kind is compared only on success; the other results promise nothing about it.
    if (row.want == kLogReadOk) {
      EXPECT_EQ(kind, row.kind) << row.what;
    }
  }
}

// Both ends are inclusive: 23:59:59 on the 3rd fails, midnight on the 4th passes, and the until
// value parsed with true reaches 23:59:59 on the 5th.
TEST(LogFilter, TimesAndEvents) {
  uint64_t key = 0;
  const char* bad[] = {"", "2026", "2026-1-02", "2026-13-01", "2026-01-32", "2026-01-02 24:00",
                       "2026-01-02 10:60", "2026-01-02 10", "2026-01-02x", "2026/01-02",
                       "2026-01-02 10:00:61", "tomorrow"};
  for (const char* b : bad) EXPECT_FALSE(log_parse_time(b, false, &key)) << b;

  LogFilter f;
  ASSERT_TRUE(log_parse_time("2026-03-04", false, &f.since));
  ASSERT_TRUE(log_parse_time("2026/03/05", true, &f.until));  // the whole of the 5th
  f.since_set = f.until_set = true;
  struct Row {
    SystemTime t;
    int event;
    bool pass;
  } rows[] = {
      {when(2026, 3, 3, 23, 59, 59), 14, false},
      {when(2026, 3, 4, 0, 0, 0), 14, true},
      {when(2026, 3, 5, 23, 59, 59), 14, true},
      {when(2026, 3, 6, 0, 0, 0), 14, false},
  };
  for (const Row& row : rows) {
    EventLogRecord r;
    build_event_record(row.event, "", "", "", row.t, &r);
    EXPECT_EQ(log_filter_pass(f, kEventLog, &r), row.pass) << log_time_key(row.t);
  }
  // Only since moves; until stays at the end of the 5th, so a one-second step decides the result
  // here.
  ASSERT_TRUE(log_parse_time("2026-03-04T10:30", false, &f.since));
  EventLogRecord r;
  build_event_record(14, "", "", "", when(2026, 3, 4, 10, 29, 59), &r);
  EXPECT_FALSE(log_filter_pass(f, kEventLog, &r));
  build_event_record(14, "", "", "", when(2026, 3, 4, 10, 30, 0), &r);
  EXPECT_TRUE(log_filter_pass(f, kEventLog, &r));
  // With an event list, a record must also carry one of its numbers, so event 14 now fails at a
  // time that passed above.
  f.events = {3, 15};
  EXPECT_FALSE(log_filter_pass(f, kEventLog, &r));
  build_event_record(15, "", "", "", when(2026, 3, 4, 10, 30, 0), &r);
  EXPECT_TRUE(log_filter_pass(f, kEventLog, &r));
}

// The follower against the service's own writer: appends in place, then rebuilds of a full file.
TEST(LogFollow, SeesAppendsAndKeepsGoingAcrossRebuilds) {
  TestRoot root;
  const std::string path = root / "events.dat";
  int written = 0;
  auto append = [&] {
    EventLogRecord r;
    // Each record's text is unique ("n0", "n1", ...), so lost, repeated or reordered records show
    // in the final comparison.
    std::string text = "n" + std::to_string(written++);
    build_event_record(14, text.c_str(), "", "", when(2026, 1, 1, 0, 0, 0), &r);
    ASSERT_EQ(append_log_record(path, &r, kEventRecordSize, 5), 0);
  };
  std::vector<std::string> seen;
  auto take = [&](LogFollower* fw) {
    std::string fresh;
    ASSERT_EQ(log_follow_poll(fw, &fresh), kLogReadOk);
    // The poll returns whole records back to back; each is copied out before its text is read.
    for (size_t at = 0; at < fresh.size(); at += kEventRecordSize) {
      EventLogRecord r;
      memcpy(&r, fresh.data() + at, sizeof r);
      seen.push_back(r.text);
    }
  };
  LogFollower fw;
  LogFile none;
  // A LogFile with no open file stands for a log not yet written, the same way main starts when
  // the file is missing.
  log_follow_start(&fw, path, &none, 0, "");
  take(&fw);  // no file yet
  EXPECT_TRUE(seen.empty());
  for (int i = 0; i < 3; ++i) append();
  take(&fw);
  for (int i = 0; i < 2; ++i) append();  // now full (5)
  take(&fw);
  // The file already holds its 5 records, so the writer rebuilds it; the follower must find the
  // last text it handed out in the new file and return only what follows.
  append();  // each of these rebuilds the file
  take(&fw);
  for (int i = 0; i < 3; ++i) append();
  take(&fw);
  std::vector<std::string> want;
  for (int i = 0; i < written; ++i) want.push_back("n" + std::to_string(i));
  // Nine appends in all must arrive exactly once each, in order, across the appends in place and
  // the rebuilds.
  EXPECT_EQ(seen, want);
  // The follower holds the open file, so it is closed here.
  log_close(&fw.file);
}

}  // namespace
