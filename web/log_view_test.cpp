// The log pages over real log files in a temporary root: the paging of a 2500-record log, the
// lines of both logs, the CSV export (its content, its formula guard, its failure), the page
// parameter, and the UPS-log request without a service.
#include "web/log_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "config/orvireg.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "platform/text.h"
#include "resources/orviloc.h"
#include "web/form_handlers.h"
#include "web/template_keys.h"
#include "web/web_server.h"

namespace {

std::string u(const char* utf8) { return text_utf8_to_cp932(utf8); }

std::string name_of(int event) {
  char buf[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(event, buf);
  return buf;
}

DataLogRecord data_record(int i) {
  DataLogRecord r{};
  r.marker[0] = r.marker[1] = ':';
  r.time = SystemTime{2026, 12, 0, 13, uint16_t(i / 3600 % 24), uint16_t(i / 60 % 60),
                      uint16_t(i % 60), 0};
  r.vout = uint16_t(i);  // the record's number, read back from the Vout column
  r.vin = 1005;
  r.fin = 600;
  r.load = 235;
  r.vbatt = 2712;
  r.temp = 250;
  r.cbatt = 1000;
  r.hvin = 1010;
  r.lvin = 990;
  return r;
}

EventLogRecord event_record(uint32_t event, const char* text) {
  EventLogRecord r{};
  r.marker[0] = r.marker[1] = '/';
  r.event = event;
  r.time = SystemTime{2026, 12, 0, 13, 7, 8, 9, 0};
  strncpy(r.text, text, sizeof r.text - 1);
  return r;
}

// Writes a whole log file: the header and the records.
void write_log(const std::string& path, BinaryLogKind kind, const std::string& records) {
  LogFileHeader h{};
  memcpy(h.text, kLogHeaderText, sizeof h.text);
  h.recordSize = kind == kDataLog ? kDataRecordSize : kEventRecordSize;
  write_file(path, std::string(reinterpret_cast<const char*>(&h), sizeof h) + records);
}

template <class R>
std::string bytes(const R& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

class LogView : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    // The profile both for loads (through the registry, as the programs find it) and saves.
    const std::string profile = root.path() + "/OrviPro.ini";
    RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    RegKey install = nullptr;
    reg_create_key(product, "install", &install);
    reg_set_string(install, "Profile", profile.c_str());
    reg_close_key(install);
    reg_close_key(product);
    char buf[kOrviPathSize];
    load_IniFile_reg(buf);
    SetNameIniFile(profile.c_str());
    docroot = root.path() + "/http";
    std::filesystem::create_directories(docroot);
    web_set_docroot(docroot);
    dlog = root.path() + "/data.log";
    elog = root.path() + "/event.log";
    write_file(root.path() + "/OrviPro.ini",
               "[Log]\r\nDLOGFNAME=" + dlog + "\r\nELOGFNAME=" + elog + "\r\n");
  }
  std::vector<std::string> listing(BinaryLogKind kind, int page) {
    std::vector<std::string> lines;
    log_view_listing(kind, kind == kDataLog ? dlog : elog, page,
                     [&](const std::string& c) { lines.push_back(c); });
    return lines;
  }
  TestRoot root;
  std::string docroot, dlog, elog;
};

// The record number a data listing line shows in its Vout column.
int number_of(const std::string& line) {
  char date[16], time[16];
  double vin, vout;
  if (sscanf(line.c_str(), "%15s %15s %lf %lf", date, time, &vin, &vout) != 4) return -1;
  return int(vout * 10 + 0.5);
}

TEST_F(LogView, PagesOfAThousandNewestFirst) {
  std::string records;
  for (int i = 0; i < 2500; ++i) records += bytes(data_record(i));
  write_log(dlog, kDataLog, records);
  log_view_count(kDataLog, dlog);
  EXPECT_EQ(log_page_state().records, 2500);
  EXPECT_EQ(log_page_state().page, 1);
  struct Case {
    int page, newest, oldest;
    size_t lines;
  } cases[] = {{1, 2499, 1500, 1000}, {2, 1499, 500, 1000}, {3, 499, 0, 500}, {4, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    auto lines = listing(kDataLog, c.page);
    ASSERT_EQ(lines.size(), c.lines);
    if (c.lines == 0) continue;
    EXPECT_EQ(number_of(lines.front()), c.newest);
    EXPECT_EQ(number_of(lines.back()), c.oldest);
    for (size_t i = 1; i < lines.size(); ++i)
      ASSERT_EQ(number_of(lines[i]), number_of(lines[i - 1]) - 1) << lines[i];
  }
}

TEST_F(LogView, MissingFileGivesItsLineAndPageMinusOne) {
  EXPECT_EQ(listing(kDataLog, 1), std::vector<std::string>{u("計測ログファイルがオープンできません\n")});
  EXPECT_EQ(listing(kEventLog, 1),
            std::vector<std::string>{u("イベントログファイルがオープンできません\n")});
  log_view_count(kDataLog, dlog);
  EXPECT_EQ(log_page_state().page, -1);
  // A file that is not a log reads as one that cannot be opened.
  write_file(dlog, std::string(200, 'x'));
  log_view_count(kDataLog, dlog);
  EXPECT_EQ(log_page_state().page, -1);
}

struct LineCase {
  const char* name;
  std::string record;  // one record
  BinaryLogKind kind;
  std::string listing;
  std::string csv;
};

TEST_F(LogView, LinesOfBothLogs) {
  LogEventNames names;
  log_event_names(&names);
  DataLogRecord plain = data_record(3723);
  DataLogRecord unmeasured = plain;
  unmeasured.vin = unmeasured.fin = unmeasured.cbatt = 65535;
  unmeasured.ecode = 2;  // a warning event: its name in the last column
  DataLogRecord cold = plain;
  cold.temp = uint16_t(-55);
  cold.ecode = 1;  // not a warning event: no name
  cold.vbatt = 1349;
  const std::string ev2 = name_of(2);
  const std::string ev7 = name_of(7);
  const LineCase cases[] = {
      {"data", bytes(plain), kDataLog,
       "2026/12/13 01:02:03 100.5 372.3  60.0  23.5  27.1  25.0 100.0 101.0  99.0 \n",
       "2026/12/13,01:02:03,100.5,372.3, 60.0, 23.5, 27.1, 25.0,100.0,101.0, 99.0,\r\n"},
      {"not measured", bytes(unmeasured), kDataLog,
       "2026/12/13 01:02:03   0.0 372.3   0.0  23.5  27.1  25.0   0.0 101.0  99.0 " + ev2 + "\n",
       "2026/12/13,01:02:03,  0.0,372.3,  0.0, 23.5, 27.1, 25.0,  0.0,101.0, 99.0," + ev2 + "\r\n"},
      // A temperature below zero is a number as it stands, no text guard.
      {"below zero", bytes(cold), kDataLog,
       "2026/12/13 01:02:03 100.5 372.3  60.0  23.5  13.5  -5.5 100.0 101.0  99.0 \n",
       "2026/12/13,01:02:03,100.5,372.3, 60.0, 23.5, 13.5, -5.5,100.0,101.0, 99.0,\r\n"},
      {"event without detail", bytes(event_record(7, "")), kEventLog,
       "2026/12/13 07:08:09 " + ev7 + "\n", "2026/12/13,07:08:09," + ev7 + "\r\n"},
      {"event with detail", bytes(event_record(7, "COM1")), kEventLog,
       "2026/12/13 07:08:09 " + ev7 + " [COM1]\n", "2026/12/13,07:08:09," + ev7 + "[COM1]\r\n"},
      // A detail is escaped on the page and quoted in the export.
      {"markup and comma", bytes(event_record(7, "<b>a,\"b\"")), kEventLog,
       "2026/12/13 07:08:09 " + ev7 + " [&lt;b&gt;a,&quot;b&quot;]\n",
       "2026/12/13,07:08:09,\"" + ev7 + "[<b>a,\"\"b\"\"]\"\r\n"},
      // An event number outside the table has no name: the field starts with the detail.
      {"no name", bytes(event_record(99, "=cmd")), kEventLog,
       "2026/12/13 07:08:09  [=cmd]\n", "2026/12/13,07:08:09,[=cmd]\r\n"},
      {"line end in detail", bytes(event_record(7, "a\r\nb")), kEventLog,
       "2026/12/13 07:08:09 " + ev7 + " [a??b]\n", "2026/12/13,07:08:09," + ev7 + "[a??b]\r\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string page, csv;
    if (c.kind == kDataLog) {
      DataLogRecord r;
      memcpy(&r, c.record.data(), sizeof r);
      log_data_line(r, names, false, &page);
      log_data_line(r, names, true, &csv);
    } else {
      EventLogRecord r;
      memcpy(&r, c.record.data(), sizeof r);
      log_event_line(r, names, false, &page);
      log_event_line(r, names, true, &csv);
    }
    EXPECT_EQ(page, c.listing);
    EXPECT_EQ(csv, c.csv);
  }
}

TEST(LogCsv, FormulaGuard) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"=1+2", "'=1+2"}, {"+1", "'+1"}, {"-1", "'-1"}, {"@SUM(A1)", "'@SUM(A1)"},
               {"plain", "plain"}, {"", ""},       {"a=b", "a=b"},  {"=a,b", "\"'=a,b\""}};
  for (const auto& c : cases) EXPECT_EQ(log_csv_text(c.in), c.out) << c.in;
}

TEST_F(LogView, ExportOldestFirstUnderItsName) {
  std::string records;
  LogEventNames names;
  log_event_names(&names);
  std::string expected = "Date,Time,Vin,Vout,Fin,Load,Vbatt,Temp,Cbatt,HVin,LVin,Event\r\n";
  for (int i = 0; i < 1200; ++i) {
    DataLogRecord r = data_record(i);
    records += bytes(r);
    log_data_line(r, names, true, &expected);
  }
  write_log(dlog, kDataLog, records);
  // An earlier export is replaced, not written into.
  write_file(docroot + "/DataLog.csv", "old");
  std::string words = log_page_post(41, {{"page", "2", true}, {"submit", "Save", true}}, false);
  EXPECT_EQ(words, u("ログ保存"));
  EXPECT_EQ(log_page_state().save, 1);
  EXPECT_EQ(log_page_state().post, 1);
  EXPECT_EQ(log_page_state().page, 2);
  EXPECT_EQ(log_page_state().file_url, "DataLog.csv");
  EXPECT_EQ(read_file(docroot + "/DataLog.csv"), expected);
  // Nothing else is left in the document root.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(docroot)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  write_log(elog, kEventLog, bytes(event_record(7, "")) + bytes(event_record(8, "x")));
  log_page_post(42, {{"submit", "Save", true}}, false);
  EXPECT_EQ(read_file(docroot + "/EventLog.csv"), "Date,Time,Event\r\n2026/12/13,07:08:09," +
                                                      name_of(7) + "\r\n2026/12/13,07:08:09," +
                                                      name_of(8) + "[x]\r\n");
}

TEST_F(LogView, FormActions) {
  // Export without a log file: failed, with the could-not-be-created text.
  EXPECT_EQ(log_page_post(41, {{"submit", "Save", true}}, false), u("ログ保存"));
  EXPECT_EQ(log_page_state().save, 2);
  EXPECT_EQ(log_page_state().post_error, u("ログファイルを生成できませんでした"));
  EXPECT_FALSE(std::filesystem::exists(docroot + "/DataLog.csv"));
  // Paging: redisplay; a cancelled post is a fresh view of page 1.
  std::string records;
  for (int i = 0; i < 10; ++i) records += bytes(data_record(i));
  write_log(dlog, kDataLog, records);
  EXPECT_EQ(log_page_post(41, {{"page", "3", true}, {"submit", "Page", true}}, false), u("再表示"));
  EXPECT_EQ(log_page_state().page, 3);
  EXPECT_EQ(log_page_state().records, 10);
  log_page_post(41, {{"page", "3", true}, {"submit", "Save", true}}, true);
  EXPECT_EQ(log_page_state().page, 1);
  EXPECT_EQ(log_page_state().post, 0);
  EXPECT_FALSE(std::filesystem::exists(docroot + "/DataLog.csv"));
  // The UPS log: without a service nobody was told, so it failed; the target is stored anyway.
  log_page_state().save = 0;
  EXPECT_EQ(log_page_post(43, {{"Save", "Input", true}}, false), u("ログ保存エラー"));
  EXPECT_EQ(log_page_state().save, 2);
  EXPECT_EQ(log_page_state().post, 1);
  char stored[kOrviFileNameSize] = "";
  load_filename_reg(nullptr, stored);
  EXPECT_EQ(std::string(stored), docroot + "/UpsLog.log");
  log_page_post(43, {{"Save", "Other", true}}, false);
  EXPECT_EQ(log_page_state().post, 0);
}

// PtPostError, PtPostFlag and PtPostErrStr on a log page tell that page's own post, never what a
// settings form left behind (here a refused settings post).
TEST_F(LogView, PostResultKeysOfTheLogPages) {
  auto key = [](const char* k) {
    std::string t;
    int32_t n = 0;
    TemplateEngine e;
    return GetKeyString(e, k, &t, &n) ? t : "<unknown>";
  };
  const std::string not_created = u("ログファイルを生成できませんでした");
  const struct {
    const char* name;
    int page;
    std::function<void()> act;
    const char* state;
    std::string error;
  } rows[] = {
      {"a settings page shows its own", 11, [] {}, "2", u("設定エラー")},
      {"data log saved", 41, [] { log_page_post(41, {{"submit", "Save", true}}, false); }, "1", not_created},
      {"data log paged after a save", 41,
       [] {
         log_page_post(41, {{"submit", "Save", true}}, false);
         log_page_post(41, {{"page", "1", true}, {"submit", "Page", true}}, false);
       },
       "0", ""},
      {"event log viewed", 42, [] { log_page_get(42); }, "0", ""},
      {"UPS log asked for", 43, [] { log_page_post(43, {{"Save", "Input", true}}, false); }, "1", ""},
      {"UPS log asked for after a save", 43,
       [] {
         log_page_post(42, {{"submit", "Save", true}}, false);
         log_page_post(43, {{"Save", "Input", true}}, false);
       },
       "1", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    log_page_get(41);
    form_state().post_state = 2;
    form_state().post_error = u("設定エラー");
    web_request_state().page = r.page;
    r.act();
    EXPECT_EQ(key("PtPostError"), r.state);
    EXPECT_EQ(key("PtPostFlag"), std::string(r.state) == "0" ? "0" : "1");
    EXPECT_EQ(key("PtPostErrStr"), r.error);
  }
  web_request_state().page = 0;
  form_state().post_state = 0;
  form_state().post_error.clear();
}

TEST(LogPageParam, Values) {
  const struct {
    const char* value;  // nullptr: no entry
    int page;
  } cases[] = {{nullptr, 1}, {"", 1},    {"1", 1},         {"7", 7},   {" 12 ", 12},
               {"0", 1},     {"-3", 1},  {"2x", 1},        {"x", 1},   {"99999999999999", 1000000},
               {"1000001", 1000000}};
  for (const auto& c : cases) {
    std::vector<WebEntry> body;
    if (c.value) body.push_back({"page", c.value, true});
    EXPECT_EQ(log_view_page_param(body), c.page) << (c.value ? c.value : "(none)");
  }
}

}  // namespace
