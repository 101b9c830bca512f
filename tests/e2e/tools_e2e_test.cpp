// orvipro-status against the service on the UPS simulator, and orvipro-log against full logs, torn
// and foreign files, and a log that the service's writer keeps appending to and rebuilding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/text.h"
#include "service/binary_log.h"
#include "support/orvicmn.h"
#include "tests/e2e/e2e_support.h"
#include "tools/web_log_line_test_util.h"

using namespace e2e;

namespace {

struct ToolRun {
  int code;
  std::string out, err;
};

// Runs a tool of the build in the root of `inst` and waits for it.
ToolRun run_tool(const Installed& inst, const std::string& tool, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {"LANG=C"}) {
  // The counter gives each run its own capture files (tool-1.out and tool-1.out.err, then
  // tool-2.out and so on), so an earlier run's output is never overwritten by a later one.
  static int n = 0;
  std::string out = inst.path("tool-" + std::to_string(++n) + ".out");
  std::string err = out + ".err";
  // The installation's environment comes first and `env` after it; because putenv is applied in
  // this order, a later entry replaces an earlier one of the same name.
  std::vector<std::string> full = {inst.env()};
  full.insert(full.end(), env.begin(), env.end());
  pid_t pid = fork();
  if (pid == 0) {
    // putenv keeps the pointer it is given rather than a copy, so each string is duplicated; the
    // child execs or exits right after, so nothing frees them.
    for (const std::string& e : full) putenv(strdup(e.c_str()));
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The tool's stdout and stderr go to the two files, which the parent reads only after the
    // child has exited.
    dup2(o, 1);
    dup2(e, 2);
    std::string program = std::string(ORVI_BIN_DIR) + "/" + tool;
    std::vector<char*> argv = {strdup(program.c_str())};
    for (const std::string& a : args) argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    // execv returns only on failure, and the child then exits with 127, so a missing or unrunnable
    // tool shows up as that exit code.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Waits up to 60 s for the exit code before both capture files are read.
  int code = wait_exit(pid, 60000);
  return {code, slurp(out), slurp(err)};
}

// Gives the bytes a tool should print under an EUC-JP locale, for comparison with its raw output.
std::string euc_jp(const std::string& utf8) {
  std::string out;
  text_convert(utf8, "UTF-8", "EUC-JP", &out);
  return out;
}

// Splits on '\n': "a\nb\n" gives two lines and "" gives none, so a trailing newline adds no empty
// entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// ---- orvipro-status ----

class StatusE2E : public ::testing::Test {
 protected:
  // Fixes the test process's own locale, so its conversions do not depend on the caller's
  // environment.
  void SetUp() override { setenv("LANG", "C", 1); }
  ToolRun status(const std::vector<std::string>& args = {},
             const std::vector<std::string>& env = {"LANG=C"}) {
    return run_tool(inst_, "orvipro-status", args, env);
  }
  // Sets DELAY1 before the service starts, then waits first for identification and then for the
  // JSON status to show state N with the simulator's frequency and load.
  void up() {
    inst_.set("Shutdown", "DELAY1", "300");
    rig_.start();
    ASSERT_TRUE(wait_until([&] { return rig_.identified(); }, 15000)) << slurp(inst_.program_log());
    // Normal, and the status cycle has brought every measurement once.
    ASSERT_TRUE(wait_until([&] {
      std::string json = status({"--json"}).out;
      return json.find("\"state\":\"N\"") != std::string::npos &&
             json.find("\"fin\":50.0") != std::string::npos &&
             json.find("\"load\":35.0") != std::string::npos;
    }, 15000)) << status().out;
  }
  UpsRig rig_;
  Installed& inst_ = rig_.inst;
};

// Both output forms report the stopped service with exit code 2; a bad --watch value and an
// unknown option are expected to exit with 2 as well.
TEST_F(StatusE2E, ServiceNotRunningIsExitTwo) {
  ToolRun r = status();
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "OrviSafe Pro: the service is not running\n");
  r = status({"--json"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "{\"error\":\"the service is not running\",\"exit_code\":2}\n");
  EXPECT_EQ(status({"--watch", "0"}).code, 2);
  EXPECT_EQ(status({"--bogus"}).code, 2);
}

TEST_F(StatusE2E, ShowsTheUpsAndAMainsFailureAndWatchesIt) {
  up();
  ToolRun r = status();
  EXPECT_EQ(r.code, 0) << r.out;
  for (const char* part : {"State                : N (", "Input voltage        : 100.0 V",
                           "Input frequency      : 50.0 Hz", "Model                : OrviSim",
                           "Serial number        : 001234", "Mains-failure wait   : -"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  r = status({"--json"});
  EXPECT_EQ(r.code, 0);
  for (const char* part : {"\"state\":\"N\"", "\"vin\":100.0", "\"fin\":50.0", "\"load\":35.0",
                           "\"serial\":\"001234\"", "\"mains_failure_wait\":null",
                           "\"exit_code\":0}"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  // The labels in the user's language and the terminal's character set; Japanese that the
  // terminal cannot show comes out in English.
  EXPECT_NE(status({}, {"LANG=ja_JP.UTF-8"}).out.find("状態"), std::string::npos);
  EXPECT_NE(status({}, {"LANG=ja_JP.eucJP"}).out.find(euc_jp("状態")),
            std::string::npos);
  // LC_CTYPE=C overrides the character set that LANG names, so the Japanese labels cannot be shown
  // and the English label is expected.
  EXPECT_NE(status({}, {"LANG=ja_JP.UTF-8", "LC_CTYPE=C"}).out.find("State "), std::string::npos);

  const std::string watch_out = inst_.path("watch.out");
  // Watch mode runs in the background, polling every 0.2 s into its own file, while the test
  // changes the UPS under it.
  pid_t watch = spawn(std::string(ORVI_BIN_DIR) + "/orvipro-status", {"--watch", "0.2"},
                      {inst_.env(), "LANG=C"}, watch_out);
  ASSERT_TRUE(wait_until([&] { return slurp(watch_out).find("State ") != std::string::npos; }, 5000));
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  // Exit code 1 is what the tool is expected to give once the state has changed to a mains
  // failure.
  EXPECT_TRUE(wait_until([&] { return status().code == 1; }, 5000));
  // The next poll of the input brings its voltage.
  EXPECT_TRUE(wait_until([&] { return status({"--json"}).out.find("\"vin\":0.0") != std::string::npos; }, 5000));
  r = status({"--json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("\"state\":\"F\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"vin\":0.0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"mains_failure_wait\":{\"elapsed_ms\":"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"last_events\":[{"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"event\":14"), std::string::npos) << r.out;
  EXPECT_TRUE(wait_until([&] { return slurp(watch_out).find(" -> F (") != std::string::npos; }, 5000))
      << slurp(watch_out);
  std::string watched = slurp(watch_out);
  // Watch mode prints changes as "name: old -> new", so the state line must read from N to F.
  size_t change = watched.find("State: N (");
  EXPECT_NE(change, std::string::npos) << watched;
  EXPECT_NE(watched.find("Mains-failure wait: - -> "), std::string::npos) << watched;
  kill(watch, SIGTERM);
  wait_exit(watch, 5000);

  // The event log the service wrote, read back by orvipro-log through the configuration.
  ToolRun ev = run_tool(inst_, "orvipro-log", {"events", "--event", "14"});
  EXPECT_EQ(ev.code, 0) << ev.err;
  EXPECT_NE(ev.out.find(" AC blackout"), std::string::npos) << ev.out;
  EXPECT_EQ(ev.out.find("UPS Connection"), std::string::npos) << ev.out;
}

TEST_F(StatusE2E, SilentLinkIsExitThree) {
  up();
  ASSERT_EQ(rig_.ctl({"silent", "on"}), 0);
  // A silent link is expected to turn into exit code 3 within 30 s, since the service needs time
  // to detect the missing answers.
  EXPECT_TRUE(wait_until([&] { return status().code == 3; }, 30000)) << status().out;
  ToolRun r = status({"--json"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("\"exit_code\":3"), std::string::npos) << r.out;
}

// ---- orvipro-log ----

SystemTime minute(int i) {
  // One record a minute from 2026-01-01 00:00 (days of 1440 minutes, months of 28 days).
  SystemTime t{};
  // For example i = 1440 gives January 2, 00:00:05 (1440 % 7 = 5); the times only increase while i
  // stays below 12 * 28 * 1440, which covers the 99999 records of the full-log test.
  t.wYear = 2026;
  t.wMonth = uint16_t(1 + i / (1440 * 28) % 12);
  t.wDay = uint16_t(1 + i / 1440 % 28);
  t.wHour = uint16_t(i / 60 % 24);
  t.wMinute = uint16_t(i % 60);
  t.wSecond = uint16_t(i % 7);
  return t;
}

DataLogRecord record(int i) {
  DataLogInputs in{};
  in.wcode = 'N';
  // Each field cycles with its own modulus so that neighbouring records differ; ecode is 14 for i
  // = 0, 97, 194 and so on, and 0 for every other record.
  in.vin = uint16_t(950 + i % 101);
  in.vout = uint16_t(1000 + i % 3);
  in.fin = uint16_t(495 + i % 11);
  in.load = uint16_t(i % 1001);
  in.vbatt = uint16_t(2600 + i % 250);
  in.tempKelvin10 = uint16_t(2732 + i % 400 - 100);
  in.ecode = uint16_t(i % 97 == 0 ? 14 : 0);
  in.cbatt = uint16_t(i % 1001);
  in.hvin = uint16_t(1000 + i % 50);
  in.lvin = uint16_t(900 + i % 50);
  DataLogRecord r;
  build_data_record(in, minute(i), &r);
  return r;
}

// The web interface's line for a record of record(i).
std::string web_line(const DataLogRecord& r, bool csv, const std::string& event) {
  // The event text is passed only for code-14 records; every other record gets an empty event
  // column.
  return web_data_line(r, r.ecode == 14 ? event : std::string(), csv);
}

// An independent JSON line for record i (no value of these records is "not measured").
std::string json_line(const DataLogRecord& r, const std::string& event) {
  char text[512];
  // Values in tenths print with one decimal (vin 950 gives 95.0); vbatt in hundredths prints as
  // whole and remainder (2650 gives 26.50); temp is read as signed tenths; fout and iout are
  // always 0.0 here.
  snprintf(text, sizeof text,
           "{\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d\",\"state\":\"N\",\"state_code\":78,"
           "\"vin\":%.1f,\"vout\":%.1f,\"fin\":%.1f,\"load\":%.1f,\"cbatt\":%.1f,\"hvin\":%.1f,"
           "\"lvin\":%.1f,\"fout\":0.0,\"vbatt\":%d.%02d,\"temp\":%.1f,\"iout\":0.0,\"code\":%d,"
           "\"event\":\"%s\"}",
           r.time.wYear, r.time.wMonth, r.time.wDay, r.time.wHour, r.time.wMinute, r.time.wSecond,
           r.vin / 10.0, r.vout / 10.0, r.fin / 10.0, r.load / 10.0, r.cbatt / 10.0, r.hvin / 10.0,
           r.lvin / 10.0, r.vbatt / 100, r.vbatt % 100, int16_t(r.temp) / 10.0, r.ecode,
           r.ecode == 14 ? event.c_str() : "");
  return text;
}

std::string header_bytes(uint32_t record_size) {
  LogFileHeader h{};
  // A header carrying the log signature and the given record size; a header with the event record
  // size makes a data-log path hold what looks like an event log.
  memcpy(h.text, kLogHeaderText, sizeof h.text);
  h.recordSize = record_size;
  return std::string(reinterpret_cast<char*>(&h), sizeof h);
}

class LogE2E : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LANG", "C", 1); }
  // The path the configuration names for the data log, which the tool reads when no file is given.
  std::string data_log() const { return inst_.path("var/lib/orvipro/datalog.dat"); }
  // The configured data log with `n` records.
  void write_data_log(int n) {
    // The file is the header followed by the raw bytes of records 0 to n-1, with no padding
    // between them.
    std::string file = header_bytes(kDataRecordSize);
    file.reserve(file.size() + size_t(n) * kDataRecordSize);
    for (int i = 0; i < n; ++i) {
      DataLogRecord r = record(i);
      file.append(reinterpret_cast<char*>(&r), sizeof r);
    }
    write_file(data_log(), file);
  }
  ToolRun log(const std::vector<std::string>& args) { return run_tool(inst_, "orvipro-log", args); }
  Installed inst_;
  const std::string blackout_ = "AC blackout";
};

TEST_F(LogE2E, FullDataLogAgreesWithTheRecordsInEveryFormat) {
  const int n = 99999;
  write_data_log(n);
  ASSERT_TRUE(is_warning_event(14));
  ToolRun csv = log({"--csv"});  // "data" from the configuration
  ASSERT_EQ(csv.code, 0) << csv.err;
  std::vector<std::string> got = lines_of(csv.out);
  ASSERT_EQ(got.size(), size_t(n) + 1);
  EXPECT_EQ(got[0], "Date,Time,Vin,Vout,Fin,Load,Vbatt,Temp,Cbatt,HVin,LVin,Event");
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[size_t(i) + 1], web_line(record(i), true, blackout_)) << i;

  ToolRun text = log({"data"});
  ASSERT_EQ(text.code, 0) << text.err;
  got = lines_of(text.out);
  ASSERT_EQ(got.size(), size_t(n) + 1);
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[size_t(i) + 1], web_line(record(i), false, blackout_)) << i;

  ToolRun json = log({data_log(), "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  got = lines_of(json.out);
  // JSON output has no header line, so there is exactly one line per record.
  ASSERT_EQ(got.size(), size_t(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[size_t(i)], json_line(record(i), blackout_)) << i;

  // --tail, --event and the time range select the same records as the table does.
  got = lines_of(log({"--csv", "--tail", "100"}).out);
  ASSERT_EQ(got.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[size_t(i) + 1], web_line(record(n - 100 + i), true, blackout_));
  got = lines_of(log({"--csv", "--event", "14", "--tail", "3"}).out);
  ASSERT_EQ(got.size(), 4u);
  // With n = 99999 this is 99910; the last three code-14 records are 99716, 99813 and 99910, the
  // first and last of which are checked.
  int last14 = (n - 1) / 97 * 97;
  EXPECT_EQ(got[3], web_line(record(last14), true, blackout_));
  EXPECT_EQ(got[1], web_line(record(last14 - 2 * 97), true, blackout_));
  // The result must be records 1440 to 2879, the whole of January 2, so an --until given as a bare
  // date includes that entire day.
  got = lines_of(log({"--json", "--since", "2026-01-02 00:00", "--until", "2026-01-02"}).out);
  ASSERT_EQ(got.size(), 1440u);
  EXPECT_EQ(got.front(), json_line(record(1440), blackout_));
  EXPECT_EQ(got.back(), json_line(record(2879), blackout_));
}

TEST_F(LogE2E, TornForeignAndMissingFilesAreClearErrors) {
  write_data_log(3);
  std::string whole = slurp(data_log());
  struct Row {
    const char* what;
    std::string bytes;  // empty: no file at all
    size_t lines;       // records still printed
    const char* message;
  } rows[] = {
      {"torn tail", whole + std::string(40, '\x01'), 4, "ends inside a record"},
      {"foreign", "a text file, not a log\n" + std::string(100, 'x'), 0, "is not an OrviSafe Pro"},
      {"short", "OrviSafe", 0, "too short"},
      {"damaged record", whole.substr(0, 32) + std::string(96, '\0') + whole.substr(32), 4, "damaged record"},
      {"missing", "", 0, "cannot be read: No such file"},
  };
  for (const Row& row : rows) {
    // The file is removed before every row, so the "missing" row, whose bytes are empty, really
    // runs without a file.
    unlink(data_log().c_str());
    if (!row.bytes.empty()) write_file(data_log(), row.bytes);
    ToolRun r = log({"--csv"});
    EXPECT_EQ(r.code, 1) << row.what;
    EXPECT_EQ(lines_of(r.out).size(), row.lines) << row.what << "\n" << r.out;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.what << ": " << r.err;
  }
  // An event log where the data log should be.
  write_file(data_log(), header_bytes(kEventRecordSize));
  ToolRun r = log({"data"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is an event log"), std::string::npos) << r.err;
  // Bad arguments exit with 2, which keeps them apart from file errors, which exit with 1.
  EXPECT_EQ(log({"--tail", "x"}).code, 2);
  EXPECT_EQ(log({"--since", "yesterday"}).code, 2);
}

TEST_F(LogE2E, FollowSeesAppendsAndKeepsGoingAcrossRebuilds) {
  // The service's own writer, on a log of at most 20 records: from the 21st record on, every
  // append rebuilds the file and renames it over the old one.
  const std::string path = data_log();
  // Counts the records appended so far and is also the index of the next record, so the expected
  // output is always record(0) to record(written - 1).
  int written = 0;
  auto append = [&](int count) {
    for (int k = 0; k < count; ++k) {
      DataLogRecord r = record(written++);
      ASSERT_EQ(append_log_record(path, &r, kDataRecordSize, 20), 0);
    }
  };
  append(5);
  const std::string out = inst_.path("follow.out");
  pid_t follow = spawn(std::string(ORVI_BIN_DIR) + "/orvipro-log", {"--csv", "--follow"},
                       {inst_.env(), "LANG=C"}, out);
  // The header line is counted too, so 6 means the header and the first five records.
  auto seen = [&] { return lines_of(slurp(out)).size(); };
  ASSERT_TRUE(wait_until([&] { return seen() == 6; }, 5000)) << slurp(out);
  for (int round = 0; round < 10; ++round) {
    // Ten rounds of seven add 70 records to the first five, 75 in all, although the file only ever
    // holds the last 20 of them.
    append(7);
    clock_sleep_ms(round % 2 == 0 ? 0 : 400);  // records come both between polls and in bursts
  }
  EXPECT_TRUE(wait_until([&] { return seen() == size_t(written) + 1; }, 5000)) << slurp(out);
  // Waiting again after the count is reached makes sure that no duplicate lines show up late.
  clock_sleep_ms(600);
  std::vector<std::string> got = lines_of(slurp(out));
  ASSERT_EQ(got.size(), size_t(written) + 1);
  for (int i = 0; i < written; ++i) EXPECT_EQ(got[size_t(i) + 1], web_line(record(i), true, blackout_)) << i;
  // A result of 0 from WNOHANG means the child has not exited.
  EXPECT_EQ(waitpid(follow, nullptr, WNOHANG), 0);  // still following
  kill(follow, SIGTERM);
  wait_exit(follow, 5000);
}

}  // namespace
