// OrviReboot: restarts a service from outside.
//
//   OrviReboot [-tN | -s] [NAME]
//
// The service starts this tool as it ends for a restart request ("-t2 OrviPro") or before
// hibernation ("-s OrviPro"), so that a fresh instance comes up once the old one has gone. The tool
// waits up to 10 s for the service to stop, stops it when it is still running or paused after that,
// waits N seconds (1 for -s) and starts it when it is stopped. Arguments in any order: "-t" followed
// by the leading decimal digits of the wait (none gives 0), "-s" exactly (wait 1 s), and any
// argument not starting with '-' names the service (the last one wins; OrviPro by default). Without
// -t or -s it does nothing. It prints nothing and always exits with 0: whatever fails ends only
// that step.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"

namespace {

constexpr int kStopRounds = 10;
constexpr uint32_t kRoundMs = 1000;
constexpr uint32_t kStopPollMs = 100;  // between queries while the stop control takes effect

enum Mode { kNoMode = 0, kModeWait = 1, kModeStop = 2 };

// The state of the service, or false when it cannot be queried (no such service, no manager).
bool query(const std::string& name, uint32_t* state) {
  return svcm_query(name.c_str(), state) == 0;
}

// The leading decimal digits of `s` as seconds; stops growing well beyond any sensible wait.
uint64_t leading_seconds(const char* s) {
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    if (v < 100000000) v = v * 10 + uint64_t(*s - '0');
  }
  return v;
}

void sleep_ms(uint64_t ms) {
  while (ms > 0) {
    uint32_t step = ms > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(ms);
    clock_sleep_ms(step);
    ms -= step;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int mode = kNoMode;
  uint64_t wait_seconds = 1;
  std::string name = "OrviPro";
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      name = arg;
    } else if (strncmp(arg, "-t", 2) == 0) {
      mode = kModeWait;
      wait_seconds = leading_seconds(arg + 2);
    } else if (strcmp(arg, "-s") == 0) {
      mode = kModeStop;
      wait_seconds = 1;
    }
  }
  if (mode == kNoMode) return 0;

  // Give the service up to ten rounds to stop by itself.
  uint32_t state = 0;
  bool stopped = false;
  for (int round = 0; round < kStopRounds; ++round) {
    if (!query(name, &state) || state == kSvcStopped) {
      stopped = true;
      break;
    }
    clock_sleep_ms(kRoundMs);
  }
  if (!stopped && query(name, &state) && (state == kSvcRunning || state == kSvcPaused)) {
    if (svcm_control(name.c_str(), kCtrlStop) == 0) {
      while (query(name, &state) && state != kSvcStopped) clock_sleep_ms(kStopPollMs);
    }
  }

  sleep_ms(wait_seconds * 1000);

  if (query(name, &state) && state == kSvcStopped) svcm_start(name.c_str());
  return 0;
}
