// From a mains failure at the UPS to orvipro-status reporting it (state F, exit code 1): what a
// user or a monitoring check polling the command sees. Runs OrviProSv against upssim in a temporary
// root, fails the mains `n` times (default 20), runs orvipro-status back to back after each failure
// and prints the median and the worst time (goal: under a second). The time includes the upsctl
// call that fails the mains.
//
//   build/bench/orvi_bench_status_latency [n]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

int status_code(const UpsRig& rig) {
  return wait_exit(spawn(std::string(ORVI_BIN_DIR) + "/orvipro-status", {}, {rig.inst.env()},
                         "/dev/null"),
                   10000);
}

double now_ms() {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 20;
  setenv("LANG", "C", 1);
  UpsRig rig;
  rig.inst.set("Shutdown", "DELAY1", "99999");
  rig.start();
  if (!wait_until([&] { return rig.identified() && status_code(rig) == 0; }, 20000)) {
    fprintf(stderr, "the service did not reach the normal state with the simulated UPS\n");
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    double t0 = now_ms();
    rig.ctl({"mains", "off"});
    bool seen = false;
    while (!seen && now_ms() - t0 < 5000) seen = status_code(rig) == 1;
    if (!seen) {
      fprintf(stderr, "failure %d was not shown within 5 s\n", i + 1);
      return 1;
    }
    ms.push_back(now_ms() - t0);
    rig.ctl({"mains", "on"});
    wait_until([&] { return status_code(rig) == 0; }, 10000);
  }
  std::sort(ms.begin(), ms.end());
  printf("mains failure -> orvipro-status exit 1, %d failures: median %.0f ms, max %.0f ms "
         "(goal < 1000), min %.0f ms\n",
         n, ms[ms.size() / 2], ms.back(), ms.front());
  return 0;
}
