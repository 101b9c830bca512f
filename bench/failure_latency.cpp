// From a mains failure at the UPS to the event-14 record on disk: the time the service needs to
// notice and record a power failure. Runs OrviProSv against upssim in a temporary root, fails the
// mains `n` times (default 50) and prints the median and the 99th percentile. With --usb the UPS
// is upssim's USB device on port -1, where the service learns of the failure only when it asks
// ("Q") in its next round.
//
//   build/bench/orvi_bench_failure_latency [n] [--usb]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/e2e/e2e_support.h"

using namespace e2e;

int main(int argc, char** argv) {
  int n = 50;
  bool usb = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--usb") == 0) {
      usb = true;
    } else {
      n = atoi(argv[i]);
    }
  }
  if (n < 1) n = 1;
  setenv("LANG", "C", 1);
  UpsRig rig;
  rig.usb = usb;
  rig.inst.set("Shutdown", "DELAY1", "99999");
  rig.start();
  if (!wait_until([&] { return rig.identified(); }, 20000)) {
    fprintf(stderr, "the service did not identify the simulated UPS\n");
    return 1;
  }
  clock_sleep_ms(3000);
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    int before = count_events(rig.inst.event_log(), 14);
    auto t0 = std::chrono::system_clock::now();
    rig.ctl({"mains", "off"});
    if (!wait_until([&] { return count_events(rig.inst.event_log(), 14) > before; }, 5000)) {
      fprintf(stderr, "failure %d was not recorded\n", i + 1);
      return 1;
    }
    // The record's own time stamp, in local time with milliseconds.
    std::string f = slurp(rig.inst.event_log());
    SystemTime st;
    memcpy(&st, f.data() + f.size() - 144 + 16, sizeof st);
    double recorded = double(clock_from_local(st)) * 1000 + st.wMilliseconds;
    double sent = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                             t0.time_since_epoch()).count());
    ms.push_back(recorded - sent);
    int restored = count_events(rig.inst.event_log(), 15);
    rig.ctl({"mains", "on"});
    wait_until([&] { return count_events(rig.inst.event_log(), 15) > restored; }, 5000);
    clock_sleep_ms(2500);  // the restoration hold ends
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * double(ms.size() - 1) + 0.5))]; };
  printf("mains failure -> event-14 record over %s, %d failures: median %.0f ms (goal <= %d), "
         "p99 %.0f ms%s, min %.0f ms, max %.0f ms\n",
         usb ? "USB" : "the serial line", n, pct(0.5), usb ? 300 : 100, pct(0.99),
         usb ? "" : " (goal <= 200)", ms.front(), ms.back());
  return 0;
}
