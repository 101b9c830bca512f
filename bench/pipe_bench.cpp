// Round trips on the service's two pipes: a status snapshot (the web server asks about once a
// second and waits 1 ms for the pipe), the same while another user holds 50 silent connections to
// the status socket (run as root; skipped otherwise), and a control frame that only reads a value.
// The servers run in this process, on real sockets under a temporary root.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/named_pipe.h"
#include "platform/test_root.h"
#include "platform/thread.h"
#include "service/control_pipe.h"
#include "service/pipe_test_support.h"
#include "service/service_state.h"
#include "service/shared_word.h"
#include "service/status_pipe.h"
#include "service/ups_transport.h"
#include "support/orvictl.h"

namespace {

// Both servers for the length of one benchmark.
struct Servers {
  Servers() {
    std::filesystem::create_directories(root / "run/orvipro");
    shared_store(idportG, 7);  // a link that is open, so the whole snapshot is sent
    control_pipe_create();
    status.start("pipe_thread", kSmallStack, [this] { pipe_thread(quit); });
    control.start("con_thread", kMediumStack, [this] { con_thread(quit); });
    while (!std::filesystem::exists(pipe_path(kStatusPipeName))) usleep(1000);
  }
  ~Servers() {
    quit.raise();
    status.join();
    control.join();
    control_pipe_close();
    shared_store(idportG, 0);
  }
  TestRoot root;
  QuitSignal quit;
  NamedThread status, control;
};

void BM_StatusRoundTrip(benchmark::State& state) {
  Servers s;
  uint8_t snap[kSnapshotSize];
  for (auto _ : state) {
    if (status_call(snap, kStatusWaitWeb) != int(kSnapshotSize)) state.SkipWithError("no snapshot");
  }
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_StatusRoundTripBeside50SilentConnections(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root to hold connections as another user");
    return;
  }
  Servers s;
  for (const std::string& dir : {s.root.path(), s.root / "run", s.root / "run/orvipro"}) {
    chmod(dir.c_str(), 0755);
  }
  IdleHolder holder(50);
  if (!holder.ok()) {
    state.SkipWithError("the other user could not connect");
    return;
  }
  uint8_t snap[kSnapshotSize];
  int64_t failed = 0;
  for (auto _ : state) {
    if (status_call(snap, kStatusWaitWeb) != int(kSnapshotSize)) ++failed;
  }
  state.counters["failed"] = double(failed);
}
BENCHMARK(BM_StatusRoundTripBeside50SilentConnections)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_ControlRoundTrip(benchmark::State& state) {
  Servers s;
  for (auto _ : state) {
    ControlFrame f = control_frame(CONTROL_GETREADY, kSenderWeb);
    if (control_call(&f) < 0) state.SkipWithError("no reply");
  }
}
BENCHMARK(BM_ControlRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
