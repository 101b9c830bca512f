// Scheduled log mail: the next send time, the selection of records by their marks, the lines of the
// body, the count trigger, and whole log mails through msmtp to the sink.
#include "service/log_mail.h"

#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/text.h"
#include "resources/orviloc.h"
#include "service/binary_log.h"
#include "service/mail_test_support.h"
#include "service/service_state.h"

using mail_test::MailRoot;
using smtp_test::SmtpSink;

namespace {

// Converts the CP932 text that the mail code and load_event_name hand out to UTF-8, so it can be
// compared with a mail body that jis_to_utf8 has decoded.
std::string utf8(const std::string& cp932) { return text_cp932_to_utf8(cp932); }

// Record n is stamped 2024/03/05 12:mm:ss, with mm = n/60%60 and ss = n%60. Its vin is 1000+n, so
// record 11 prints "101.1" (1011 / 10). The other fields are fixed and print as 100.0, 60.0, 25.5,
// 27.3 (2730 / 100), 25.0, 100.0, 101.0 and 99.0.
DataLogRecord data_record(int n) {
  DataLogRecord r{};
  r.marker[0] = r.marker[1] = ':';
  // The fields run year, month, weekday, day, hour, minute, second, milliseconds, as the expected
  // body lines show. The weekday is left 0 because the lines never print it.
  r.time = SystemTime{2024, 3, 0, 5, 12, uint16_t(n / 60 % 60), uint16_t(n % 60), 0};
  r.vin = uint16_t(1000 + n);
  r.vout = 1000;
  r.fin = 600;
  r.load = 255;
  r.vbatt = 2730;
  r.temp = 250;
  r.cbatt = 1000;
  r.hvin = 1010;
  r.lvin = 990;
  return r;
}

// A data log of `n` records; record i (from 1) carries `marks[i]` when given.
void write_data_log_file(const std::string& path, int n,
                         const std::vector<std::pair<int, uint32_t>>& marks = {}) {
  // Builds the whole file in memory, a header and then n records, and replaces any earlier file. A
  // record named twice in `marks` keeps the last value given.
  LogFileHeader h{};
  memcpy(h.text, kLogHeaderText, sizeof h.text);
  h.recordSize = kDataRecordSize;
  std::string f(reinterpret_cast<const char*>(&h), sizeof h);
  for (int i = 1; i <= n; ++i) {
    DataLogRecord r = data_record(i);
    for (const auto& m : marks) {
      if (m.first == i) r.mailed = m.second;
    }
    f.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  write_file(path, f);
}

uint32_t mark_of(const std::string& path, int index) {  // index from 1
  std::string f = read_file(path);
  uint32_t v = 0;
  // Reads the 32-bit word at byte 4 of record `index`, which these tests treat as the mailed word.
  // Record 1 starts right after the header.
  memcpy(&v, f.data() + kLogHeaderSize + size_t(index - 1) * kDataRecordSize + 4, 4);
  return v;
}

// This is the first body line of every data-log mail; the event log has no such line. It is kept
// without its newline because lines_of gives lines without them.
const char* kHeaderLine =
    "    Data     Time    Vin   Vout  Fin   Load Vbatt  Temp Cbatt HVin  LVin  Event";

class LogMail : public ::testing::Test {
 protected:
  // Each test starts from zeroed settings and from log names inside its own root. The two log
  // maxima bound the limits that set_log_mail_limits computes. DebugData[3] = 0 keeps all_records
  // off, so scheduled and count mails follow their marks.
  void SetUp() override {
    setenv("LANG", "C", 1);
    snprintf(computer_name, sizeof computer_name, "\\\\testhost");
    snprintf(profiles.dlog_fname, sizeof profiles.dlog_fname, "%s", data_path().c_str());
    snprintf(profiles.elog_fname, sizeof profiles.elog_fname, "%s", event_path().c_str());
    profiles.dlog_max = 6000;
    profiles.elog_max = 1000;
    DebugData[3] = 0;
    LogMailSetting none[2] = {};
    log_mail_set_settings(none);
    clock_set_source(&mail_test::kQuickClock);
  }
  void TearDown() override { clock_set_source(nullptr); }

  // Moves the test clock to local time `t`.
  void set_now(const SystemTime& t) {
    // The offset is cleared first, so that clock_now_ms below measures without the old offset. The
    // new offset then makes clock_now return `t`: for a real 1000 s and a target of 5000 s it is 4
    // 000 000 ms.
    mail_test::g_offset_ms = 0;
    mail_test::g_offset_ms = clock_from_local(t) * 1000 - clock_now_ms();
  }
  std::string data_path() { return root_.path("datalog.dat"); }
  std::string event_path() { return root_.path("eventlog.dat"); }
  std::string body_path() { return root_.path("body.txt"); }

  MailRoot root_;
};

// Each row is traced through next_time_locked. For example, on Wednesday (3) with Monday (1)
// wanted, the weekday is past, so 1-3+7 = 5 days are added and 15 May becomes 20 May. On 31
// January after 09:00, the 31st is asked of February, which lacks it, giving 1 March 00:00.
TEST_F(LogMail, NextSendTimeByDayWeekAndMonth) {
  struct Row {
    const char* name;
    int now[5];  // year, month, day, hour, minute (15 May 2024 is a Wednesday)
    int mode, day, week, hour, minute;
    int next[5];
  } rows[] = {
      {"day, time passed: tomorrow", {2024, 5, 15, 8, 0}, 0, 1, 0, 7, 30, {2024, 5, 16, 7, 30}},
      {"day, time ahead: today", {2024, 5, 15, 8, 0}, 0, 1, 0, 9, 15, {2024, 5, 15, 9, 15}},
      {"day, at the time: tomorrow", {2024, 5, 15, 8, 0}, 0, 1, 0, 8, 0, {2024, 5, 16, 8, 0}},
      {"week, Wednesday for Monday", {2024, 5, 15, 8, 0}, 1, 1, 1, 6, 0, {2024, 5, 20, 6, 0}},
      {"week, Wednesday for Friday", {2024, 5, 15, 8, 0}, 1, 1, 5, 6, 0, {2024, 5, 17, 6, 0}},
      {"week, today passed", {2024, 5, 15, 8, 0}, 1, 1, 3, 7, 0, {2024, 5, 22, 7, 0}},
      {"week, today ahead", {2024, 5, 15, 8, 0}, 1, 1, 3, 9, 0, {2024, 5, 15, 9, 0}},
      {"month, day ahead", {2024, 1, 10, 8, 0}, 2, 20, 0, 6, 5, {2024, 1, 20, 6, 5}},
      {"month, day passed", {2024, 1, 25, 8, 0}, 2, 20, 0, 6, 5, {2024, 2, 20, 6, 5}},
      {"month, today ahead", {2024, 1, 20, 5, 0}, 2, 20, 0, 6, 5, {2024, 1, 20, 6, 5}},
      {"month, December to January", {2024, 12, 15, 8, 0}, 2, 10, 0, 6, 0, {2025, 1, 10, 6, 0}},
      {"month, 31 January after the time", {2024, 1, 31, 10, 0}, 2, 31, 0, 9, 0, {2024, 3, 1, 0, 0}},
      {"month, no 31st this month", {2024, 4, 10, 10, 0}, 2, 31, 0, 9, 0, {2024, 5, 1, 0, 0}},
  };
  auto local = [](const int (&t)[5]) {
    return SystemTime{uint16_t(t[0]), uint16_t(t[1]), 0, uint16_t(t[2]),
                      uint16_t(t[3]), uint16_t(t[4]), 0,    0};
  };
  for (const Row& r : rows) {
    LogMailSetting s[2] = {};
    s[0].sdInterMode = r.mode;
    s[0].sdInterDay = r.day;
    s[0].sdInterWeek = r.week;
    s[0].sdInterHour = r.hour;
    s[0].sdInterMin = r.minute;
    // The event record carries a sentinel time, which shows that mask 1 leaves it untouched.
    s[1] = s[0];
    s[1].sdNextStime = 12345;
    log_mail_set_settings(s);
    set_now(local(r.now));
    NextLogTimeSet(1);
    log_mail_settings(s);
    EXPECT_EQ(s[0].sdNextStime, clock_from_local(local(r.next))) << r.name;
    EXPECT_EQ(s[1].sdNextStime, 12345) << r.name;  // not in the mask
    // Both records are saved.
    LogMailSetting saved[2];
    // Reads back what save_LogMail_reg stored inside NextLogTimeSet. log_mail_set_settings alone
    // stores nothing.
    load_LogMail_reg(saved, 2);
    EXPECT_EQ(saved[0].sdNextStime, s[0].sdNextStime) << r.name;
  }
}

TEST_F(LogMail, RecordsNotYetMailedByTheMethodAndTheMarkAfterwards) {
  // Record 10 carries mark bit 1, so the selection starts after it. Records 11 to 25 give 15
  // lines, plus the header line, 16 in all.
  write_data_log_file(data_path(), 25, {{10, 1}});
  int count = -1;
  ASSERT_EQ(log_mail_write_body(0, kLogMailScheduled, data_path(), body_path(), &count), 0);
  EXPECT_EQ(count, 15);
  std::vector<std::string> lines = smtp_test::lines_of(read_file(body_path()));
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], kHeaderLine);
  EXPECT_EQ(lines[1].substr(0, 25), "2024/03/05 12:00:11 101.1");  // the 11th record first
  // The mark moves to the last record, and the older mark on record 10 is left as it was.
  EXPECT_EQ(mark_of(data_path(), 25), 1u);
  EXPECT_EQ(mark_of(data_path(), 10), 1u);

  // The same method again: nothing new.
  std::filesystem::remove(body_path());
  // The body file has to be removed first, because the body is opened with O_EXCL. With the last
  // record already marked, the count is 0 and the body holds only the header.
  ASSERT_EQ(log_mail_write_body(0, kLogMailScheduled, data_path(), body_path(), &count), 0);
  EXPECT_EQ(count, 0);
  // The count method has its own mark: all 25, and the last record carries both marks.
  std::filesystem::remove(body_path());
  // No record has bit 2, so all 25 are taken, and record 25 ends with 1|2 = 3.
  ASSERT_EQ(log_mail_write_body(0, kLogMailCount, data_path(), body_path(), &count), 0);
  EXPECT_EQ(count, 25);
  EXPECT_EQ(mark_of(data_path(), 25), 3u);
  // The manual mail takes everything and marks nothing.
  std::string before = read_file(data_path());
  std::filesystem::remove(body_path());
  // The manual method opens the log read-only and writes no mark, so the file stays byte for byte
  // the same.
  ASSERT_EQ(log_mail_write_body(0, kLogMailManual, data_path(), body_path(), &count), 0);
  EXPECT_EQ(count, 25);
  EXPECT_EQ(read_file(data_path()), before);

  // Failures: no log name, no log file, a body file that exists already (never followed or
  // overwritten).
  EXPECT_EQ(log_mail_write_body(0, kLogMailManual, "", body_path(), &count), kLogMailNoLogName);
  EXPECT_EQ(log_mail_write_body(0, kLogMailManual, root_.path("none.dat"), root_.path("b2"), &count),
            kLogMailNoLogFile);
  write_file(root_.path("victim"), "keep");
  // The body path is an existing symlink, so O_EXCL|O_NOFOLLOW fails the open. The target is
  // neither followed nor written.
  std::filesystem::create_symlink(root_.path("victim"), root_.path("link.txt"));
  EXPECT_EQ(log_mail_write_body(0, kLogMailManual, data_path(), root_.path("link.txt"), &count),
            kMailNoFile);
  EXPECT_EQ(read_file(root_.path("victim")), "keep");
}

TEST_F(LogMail, AtMostTheNewest10000Records) {
  // There are no marks, so first starts at 0. 10005 - 0 > 10000 moves first to 5, so record 6 (vin
  // 1006) is the first line. Its vin begins after the 20-character time stamp.
  write_data_log_file(data_path(), 10005);
  int count = 0;
  ASSERT_EQ(log_mail_write_body(0, kLogMailScheduled, data_path(), body_path(), &count), 0);
  EXPECT_EQ(count, 10000);
  std::vector<std::string> lines = smtp_test::lines_of(read_file(body_path()));
  ASSERT_EQ(lines.size(), 10001u);
  EXPECT_EQ(lines[1].substr(20, 5), "100.6");  // the 6th record (vin 1006) first
  EXPECT_EQ(mark_of(data_path(), 10005), 1u);
}

TEST_F(LogMail, LinesOfTheDataAndTheEventLog) {
  // 65535 in vin, fin or cbatt prints 0.0. The temperature is read as signed, so uint16(-5) prints
  // -0.5. A name is added only for a warning event.
  DataLogRecord r = data_record(1);
  r.vin = 65535;  // not measured
  r.fin = 65535;
  r.cbatt = 65535;
  r.temp = uint16_t(-5);  // -0.5 degrees
  r.ecode = 14;           // mains failure, a warning event
  DataLogRecord plain = data_record(2);
  plain.ecode = 1;  // service start: not a warning, no name
  ASSERT_EQ(append_log_record(data_path(), &r, kDataRecordSize, 10), 0);
  ASSERT_EQ(append_log_record(data_path(), &plain, kDataRecordSize, 10), 0);
  int count = 0;
  ASSERT_EQ(log_mail_write_body(0, kLogMailManual, data_path(), body_path(), &count), 0);
  char name[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(14, name);
  EXPECT_EQ(read_file(body_path()),
            std::string(kHeaderLine) + "\n" +
                "2024/03/05 12:00:01   0.0 100.0   0.0  25.5  27.3  -0.5   0.0 101.0  99.0 " + name +
                "\n"
                "2024/03/05 12:00:02 100.2 100.0  60.0  25.5  27.3  25.0 100.0 101.0  99.0 \n");

  EventLogRecord e{};
  build_event_record(14, "line 1", "S1", "P1", SystemTime{2024, 6, 0, 7, 8, 9, 10, 0}, &e);
  EventLogRecord e2{};
  build_event_record(15, nullptr, "S1", "P1", SystemTime{2024, 6, 0, 7, 8, 9, 11, 0}, &e2);
  ASSERT_EQ(append_log_record(event_path(), &e, kEventRecordSize, 10), 0);
  ASSERT_EQ(append_log_record(event_path(), &e2, kEventRecordSize, 10), 0);
  std::filesystem::remove(body_path());
  ASSERT_EQ(log_mail_write_body(1, kLogMailCount, event_path(), body_path(), &count), 0);
  char name15[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(15, name15);
  EXPECT_EQ(read_file(body_path()), std::string("2024/06/07 08:09:10 ") + name + " [line 1]\n" +
                                        "2024/06/07 08:09:11 " + name15 + "\n");
}

TEST_F(LogMail, CountTriggerFiresAtTheDataLogMaximumWhenNoLineCountIsSet) {
  LogMailSetting s[2] = {};
  // sdSendLine 0 means 10000, capped at dlog_max 6000. The event limit is likewise 10000 capped at
  // 1000.
  s[0].sdMode = 2;  // by record count, sdSendLine 0 (10000) but dlog_max is 6000
  log_mail_set_settings(s);
  set_log_mail_limits(false, 0);
  EXPECT_EQ(profiles.logDMax, 6000);
  EXPECT_EQ(profiles.logEMax, 1000);

  binary_log_configure(kDataLog, true, 6000, data_path());
  write_data_log_file(data_path(), 5999);
  binary_log_count_from_file(kDataLog);
  // With 5999 of 6000 records nothing fires: no mark is written and the counter is kept.
  log_mail_count_trigger();
  EXPECT_EQ(binary_log_count(kDataLog), 5999);
  EXPECT_EQ(mark_of(data_path(), 5999), 0u);

  write_data_log_file(data_path(), 6000);
  binary_log_count_from_file(kDataLog);
  log_mail_count_trigger();
  // Fired: the records are marked as mailed by count (there is no address, so nothing is sent)
  // and the counter starts again.
  EXPECT_EQ(binary_log_count(kDataLog), 0);
  EXPECT_EQ(mark_of(data_path(), 6000), 2u);
  EXPECT_TRUE(root_.temp_files().empty());
}

// The clock is 30 s past the due time, so check_log_mail sends. The due time, not the clock, goes
// into the 予定 text. The hour is printed with %2d, so 7 o'clock shows as " 7".
TEST_F(LogMail, ScheduledDataLogMailWithAttachment) {
  SmtpSink sink;
  root_.use_sink(sink, {});
  write_data_log_file(data_path(), 3);
  LogMailSetting s[2] = {};
  s[0].sdMode = 1;
  s[0].sdInterMode = 0;
  s[0].sdInterHour = 7;
  s[0].sdInterMin = 30;
  s[0].sdAttach = 1;
  snprintf(s[0].sdSender1, sizeof s[0].sdSender1, "log@example.test");
  set_now(SystemTime{2024, 5, 3, 15, 7, 30, 20, 0});
  s[0].sdNextStime = int32_t(clock_from_local(SystemTime{2024, 5, 0, 15, 7, 30, 0, 0}));
  log_mail_set_settings(s);
  check_log_mail();

  ASSERT_EQ(sink.messages().size(), 1u);
  smtp_test::Message m = sink.messages()[0];
  EXPECT_EQ(m.rcpt, std::vector<std::string>{"log@example.test"});
  EXPECT_EQ(smtp_test::decode_header(smtp_test::header(m.data, "Subject")),
            "計測ログ(定時送信) \\\\testhost");
  std::string b = smtp_test::body(m.data);
  std::string text = smtp_test::jis_to_utf8(b);
  EXPECT_NE(text.find("ログ種類：計測ログ\n日時　　：2024/05/15  7:30:20 (予定：05/15  7:30:00)\n"
                      "ホスト名：\\\\testhost\nアプリ名：OrviSafePro\n送信手段：定時送信\n"
                      "行数　　：3\n"),
            std::string::npos)
      << text;
  // The attachment is the base64 part. Its data starts after the blank line that ends the part's
  // headers and runs to the next "\n--" boundary.
  size_t part = b.find("Content-Transfer-Encoding: base64\n");
  ASSERT_NE(part, std::string::npos);
  size_t start = b.find("\n\n", part) + 2;
  std::string attached = SmtpSink::decode_base64(b.substr(start, b.find("\n--", start) - start));
  std::vector<std::string> lines = smtp_test::lines_of(attached);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], kHeaderLine);
  EXPECT_EQ(lines[3].substr(0, 25), "2024/03/05 12:00:03 100.3");
  EXPECT_EQ(mark_of(data_path(), 3), 1u);

  // The next time is tomorrow's, and the body file is gone.
  log_mail_settings(s);
  // Mode 0 with today's 07:30 already past adds one day, giving 16 May 07:30. A second check
  // before then finds nothing due.
  EXPECT_EQ(s[0].sdNextStime, clock_from_local(SystemTime{2024, 5, 0, 16, 7, 30, 0, 0}));
  EXPECT_TRUE(root_.temp_files().empty());
  // Nothing more until then.
  check_log_mail();
  EXPECT_EQ(sink.messages().size(), 1u);
}

// The event record has no addresses of its own, so the data record's are used. The attach choice
// is still the event record's own (0), so the log text goes inline, after the lead and a blank
// line.
TEST_F(LogMail, EventLogWithoutAddressesGoesToTheDataLogAddressesInline) {
  SmtpSink sink;
  root_.use_sink(sink, {});
  EventLogRecord e{};
  build_event_record(14, "line 1", "S1", "P1", SystemTime{2024, 6, 0, 7, 8, 9, 10, 0}, &e);
  ASSERT_EQ(append_log_record(event_path(), &e, kEventRecordSize, 10), 0);
  LogMailSetting s[2] = {};
  snprintf(s[0].sdSender0, sizeof s[0].sdSender0, "data@example.test");
  s[0].sdAttach = 1;  // only the addresses are borrowed: the event log's own choice is inline
  log_mail_set_settings(s);
  ASSERT_EQ(SendLogMail(1, kLogMailManual, 0), 0);
  ASSERT_EQ(sink.messages().size(), 1u);
  smtp_test::Message m = sink.messages()[0];
  EXPECT_EQ(m.rcpt, std::vector<std::string>{"data@example.test"});
  char name[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(14, name);
  std::string text = smtp_test::jis_to_utf8(smtp_test::body(m.data));
  EXPECT_NE(text.find("送信手段：手動送信\n行数　　：1\n\n2024/06/07 08:09:10 " + utf8(name) +
                      " [line 1]\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("予定"), std::string::npos);

  // No address anywhere: 5, nothing sent, no body file left.
  LogMailSetting empty[2] = {};
  log_mail_set_settings(empty);
  // No record has an address, so the body written for the mail is removed with its folder before
  // any mail program runs.
  EXPECT_EQ(SendLogMail(1, kLogMailManual, 0), kMailNoAddress);
  EXPECT_EQ(sink.messages().size(), 1u);
  EXPECT_TRUE(root_.temp_files().empty());
}

TEST_F(LogMail, AClockSetBackRecomputesTheNextTimeWithoutSending) {
  LogMailSetting s[2] = {};
  s[0].sdMode = 1;
  s[0].sdInterHour = 7;
  // Whatever g_last_check an earlier test left, a recompute at 06:00 would give the same 07:00
  // today. The first expectation therefore holds either way.
  set_now(SystemTime{2024, 5, 3, 15, 6, 0, 0, 0});
  s[0].sdNextStime = int32_t(clock_from_local(SystemTime{2024, 5, 0, 15, 7, 0, 0, 0}));
  log_mail_set_settings(s);
  check_log_mail();  // before the time: nothing
  log_mail_settings(s);
  EXPECT_EQ(s[0].sdNextStime, clock_from_local(SystemTime{2024, 5, 0, 15, 7, 0, 0, 0}));
  // The clock is now below g_last_check but not yet at the due time, so only a recompute happens.
  // Mode 0 with 07:00 still ahead on 12 May gives that day's 07:00.
  set_now(SystemTime{2024, 5, 0, 12, 6, 0, 0, 0});  // three days back
  check_log_mail();
  log_mail_settings(s);
  EXPECT_EQ(s[0].sdNextStime, clock_from_local(SystemTime{2024, 5, 0, 12, 7, 0, 0, 0}));
}

// The log-mail thread sleeps until a mail is due: the scheduled time, or the records that make a
// count-triggered mail due (it is woken by the log writer, not by a tick).
TEST_F(LogMail, TheThreadSendsWhenAMailFallsDue) {
  SmtpSink sink;
  root_.use_sink(sink, {});
  write_data_log_file(data_path(), 3);
  LogMailSetting s[2] = {};
  s[0].sdMode = 1;
  s[0].sdInterHour = 7;
  snprintf(s[0].sdSender0, sizeof s[0].sdSender0, "log@example.test");
  // Due 2 s from now, so the thread's first round finds nothing. It then sleeps about 2 s, as
  // seconds_to_next gives, before it sends.
  s[0].sdNextStime = int32_t(clock_now() + 2);
  log_mail_set_settings(s);
  ASSERT_TRUE(log_mail_start_thread());
  EXPECT_TRUE(sink.wait_for(1, 15000));

  // By count: the writer's hook wakes the thread once the limit is reached.
  s[0].sdMode = 2;
  s[0].sdSendLine = 2;
  log_mail_set_settings(s);
  // This sets logDMax to min(2, 6000) = 2. Clearing bit 0 of the mode stops the schedule, so only
  // the count trigger can send the second mail.
  set_log_mail_limits(false, 0);
  binary_log_set_written_hook(log_mail_records_written);
  binary_log_configure(kDataLog, true, 6000, data_path());
  // The counter starts at 0, so exactly the two writes below reach the limit, and the hook wakes
  // the thread.
  binary_log_reset_count(kDataLog);
  write_data_log();
  write_data_log();
  EXPECT_TRUE(sink.wait_for(2, 15000));
  // The hook is removed and the data log switched off before the stop, so nothing wakes the thread
  // again. A mail still under way gets up to 5000 ms.
  binary_log_set_written_hook(nullptr);
  binary_log_configure(kDataLog, false, 6000, data_path());
  log_mail_stop_thread(5000);
  EXPECT_EQ(sink.messages().size(), 2u);
}

// A log mail under way holds no lock that a control command needs: its settings can be read,
// reloaded and changed meanwhile.
TEST_F(LogMail, ASlowMailServerHoldsUpNoSettingsCommand) {
  SmtpSink sink;
  root_.use_sink(sink, {});
  std::string gate = root_.path("gate");
  // The wrapper waits for the gate file before it runs msmtp. The mail therefore holds the send
  // lock, but not the settings lock, for as long as the test wants.
  mail_set_program(root_.program("slow-msmtp", "while [ ! -e " + gate +
                                                   " ]; do sleep 0.05; done\nexec /usr/bin/msmtp \"$@\""));
  write_data_log_file(data_path(), 3);
  LogMailSetting s[2] = {};
  snprintf(s[0].sdSender0, sizeof s[0].sdSender0, "log@example.test");
  log_mail_set_settings(s);
  auto mail = std::async(std::launch::async, [] { return SendLogMail(0, kLogMailManual, 0); });
  // The mail is under way once its files are there.
  for (int i = 0; i < 1000 && root_.temp_files().empty(); ++i) usleep(10000);
  auto command = std::async(std::launch::async, [] {
    LogMailSetting got[2];
    log_mail_settings(got);
    // This takes the settings lock and saves both records through next_time_locked(1), all while
    // the mail is held.
    set_log_mail_limits(false, 1);
    return true;
  });
  bool answered = command.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The gate opens even when the command did not answer in time, so the held mail can always end.
  write_file(gate, "");
  EXPECT_TRUE(answered);
  EXPECT_EQ(mail.get(), 0);
  EXPECT_EQ(sink.messages().size(), 1u);
}

}  // namespace
