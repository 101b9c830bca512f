// orvipro-log on a full data log (99,999 records): the program as a user runs it, with its output
// thrown away, for `--tail 100` (goal: under 10 ms) and a full CSV dump (goal: under 150 ms); and
// the reading and formatting alone, in process, to show what the program's start costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/test_root.h"
#include "service/binary_log.h"
#include "tools/log_format.h"
#include "tools/log_reader.h"

extern char** environ;

namespace {

constexpr int kRecords = 99999;

// A full data log of varied records, made once for all benchmarks.
const std::string& full_log() {
  static TestRoot root;
  static const std::string path = [] {
    std::string p = root / "datalog.dat";
    std::string f(kLogHeaderSize, '\0');
    memcpy(f.data(), kLogHeaderText, 16);
    uint32_t rs = kDataRecordSize;
    memcpy(f.data() + 16, &rs, 4);
    f.reserve(f.size() + size_t(kRecords) * kDataRecordSize);
    for (int i = 0; i < kRecords; ++i) {
      DataLogInputs in{};
      in.wcode = 'N';
      in.vin = uint16_t(950 + i % 101);
      in.vout = 1000;
      in.fin = 500;
      in.load = uint16_t(i % 1001);
      in.vbatt = uint16_t(2600 + i % 250);
      in.tempKelvin10 = uint16_t(2732 + i % 400);
      in.ecode = uint16_t(i % 97 == 0 ? 14 : 0);
      in.cbatt = uint16_t(i % 1001);
      in.hvin = 1010;
      in.lvin = 990;
      DataLogRecord r;
      SystemTime t{2026, uint16_t(1 + i / 40320 % 12), 0, uint16_t(1 + i / 1440 % 28),
                   uint16_t(i / 60 % 24), uint16_t(i % 60), 0, 0};
      build_data_record(in, t, &r);
      f.append(reinterpret_cast<char*>(&r), sizeof r);
    }
    write_file(p, f);
    return p;
  }();
  return path;
}

// Runs orvipro-log with `args` on the full log, its output to /dev/null. False when it failed.
bool run_log_tool(std::vector<std::string> args) {
  std::string program = std::string(ORVI_BIN_DIR) + "/orvipro-log";
  args.insert(args.begin(), full_log());
  std::vector<char*> argv = {program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ToolTail100(benchmark::State& state) {
  full_log();
  for (auto _ : state) {
    if (!run_log_tool({"--tail", "100"})) state.SkipWithError("orvipro-log failed");
  }
}
BENCHMARK(BM_ToolTail100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolFullCsv(benchmark::State& state) {
  full_log();
  for (auto _ : state) {
    if (!run_log_tool({"--csv"})) state.SkipWithError("orvipro-log failed");
  }
}
BENCHMARK(BM_ToolFullCsv)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolFullJson(benchmark::State& state) {
  full_log();
  for (auto _ : state) {
    if (!run_log_tool({"--json"})) state.SkipWithError("orvipro-log failed");
  }
}
BENCHMARK(BM_ToolFullJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading and formatting every record as CSV, without the program around it.
void BM_ReadAndFormatCsv(benchmark::State& state) {
  LogNames names;
  log_load_names(&names);
  std::string records, out;
  for (auto _ : state) {
    LogFile f;
    if (log_open(full_log(), &f) != kLogReadOk || log_read(&f, 0, f.records, &records) != kLogReadOk) {
      state.SkipWithError("cannot read the log");
      break;
    }
    out.clear();
    for (size_t at = 0; at < records.size(); at += kDataRecordSize) {
      log_format_record(kDataLog, records.data() + at, kLogCsv, names, &out);
    }
    log_close(&f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(records.size()));
}
BENCHMARK(BM_ReadAndFormatCsv)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
