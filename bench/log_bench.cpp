// The service's logs: an append to a full 99,999-record data log (the worst case: the oldest record
// goes, the file is rebuilt beside the old one), and one program-log line (memory only).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>

#include "platform/test_root.h"
#include "service/binary_log.h"
#include "service/program_log.h"

static void BM_AppendToFullDataLog(benchmark::State& state) {
  TestRoot root;
  std::string path = root / "data.log";
  const int32_t kMax = 99999;
  {
    std::string f(kLogHeaderSize + size_t(kMax) * kDataRecordSize, '\0');
    memcpy(f.data(), kLogHeaderText, 16);
    uint32_t rs = kDataRecordSize;
    memcpy(f.data() + 16, &rs, 4);
    std::ofstream(path, std::ios::binary) << f;
  }
  DataLogInputs in{};
  DataLogRecord r;
  build_data_record(in, SystemTime{2026, 12, 6, 12, 0, 0, 0, 0}, &r);
  for (auto _ : state) {
    if (append_log_record(path, &r, kDataRecordSize, kMax) != 0) state.SkipWithError("append failed");
  }
}
BENCHMARK(BM_AppendToFullDataLog)->Unit(benchmark::kMillisecond);

static void BM_OrvilogLine(benchmark::State& state) {
  TestRoot root;
  std::string path = root / "orvisafe.log";
  InitOrvisafeLog(path.c_str(), 50 * 1024);
  int i = 0;
  for (auto _ : state) {
    ++i;
    orvilog("ups_loop: status %d, event %d\n", i, i & 63);
  }
  end_orvisafe_log();
}
BENCHMARK(BM_OrvilogLine);

BENCHMARK_MAIN();
