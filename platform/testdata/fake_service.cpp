// A stand-in service for the tests of the service host, the service manager and the restart tool.
//
//   orvi_fake_service NAME [--fail-first] [--first-run-ends-after MS]
//
// It runs under the service host as the real service does: start pending with checkpoints 1, 2, 3,
// then running; pause and continue switch between paused and running; stop or shutdown report stop
// pending, then stopped, and the program exits with 0. Every start, control and end is appended to
// <root>/run/orvipro/NAME.fake.log (see fake_service.h), so a test can see what reached the handler.
//   --fail-first               the first run (no start in the log yet) exits with 1 once running
//   --first-run-ends-after MS  the first run ends by itself after MS milliseconds, as the service
//                              does when it has asked to be restarted
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/service_host.h"
#include "platform/testdata/fake_service.h"

namespace {

std::string g_name;
bool g_fail_first = false;
long g_end_after_ms = -1;

std::mutex g_mu;
std::condition_variable g_cv;
bool g_stop = false;
uint32_t g_state = kSvcStartPending;

void log_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mu);
  FILE* f = fopen(fake_log_path(g_name).c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

void report(uint32_t state, uint32_t checkpoint, uint32_t wait_hint) {
  ServiceStatusReport s{16, state, state == kSvcStartPending ? 0u : 0x47u, 0, 0, checkpoint,
                        wait_hint};
  svc_set_status(s);
}

uint32_t handler(uint32_t control, uint32_t event_type, void*, void*) {
  log_line("control " + std::to_string(control) + " " + std::to_string(event_type));
  std::lock_guard<std::mutex> lock(g_mu);
  switch (control) {
    case kCtrlStop:
    case kCtrlShutdown:
      report(kSvcStopPending, 1, 3000);
      g_stop = true;
      g_cv.notify_all();
      return 0;
    case kCtrlPause:
      if (g_state == kSvcRunning) g_state = kSvcPaused;
      break;
    case kCtrlContinue:
      if (g_state == kSvcPaused) g_state = kSvcRunning;
      break;
  }
  report(g_state, 0, 0);
  return 0;
}

void service_main(int, char**) {
  bool first = fake_log_count(g_name, "start") == 0;
  svc_register_handler(g_name.c_str(), handler, nullptr);
  report(kSvcStartPending, 1, 3000);
  report(kSvcStartPending, 2, 3000);
  report(kSvcStartPending, 3, 3000);
  // Logged before the running report, so that a test that sees "running" also sees the start.
  log_line("start " + std::to_string(clock_now_ms()) + " " + std::to_string(getpid()));
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_state = kSvcRunning;
    report(kSvcRunning, 0, 0);
  }
  if (first && g_fail_first) {
    log_line("end " + std::to_string(clock_now_ms()) + " 1");
    _exit(1);
  }
  std::unique_lock<std::mutex> lock(g_mu);
  if (first && g_end_after_ms >= 0) {
    bool stopped = g_cv.wait_for(lock, std::chrono::milliseconds(g_end_after_ms), [] { return g_stop; });
    if (!stopped) report(kSvcStopPending, 1, 3000);
  } else {
    g_cv.wait(lock, [] { return g_stop; });
  }
  report(kSvcStopped, 0, 0);
  lock.unlock();
  log_line("end " + std::to_string(clock_now_ms()) + " 0");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_name = argv[1];
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--fail-first") == 0) g_fail_first = true;
    if (strcmp(argv[i], "--first-run-ends-after") == 0 && i + 1 < argc) g_end_after_ms = atol(argv[++i]);
  }
  return svc_run_dispatcher(g_name.c_str(), service_main) == 0 ? 0 : 3;
}
