// Drives the status analysis with arbitrary lines in arbitrary states. Input: chunks separated by
// CR; the first byte of a chunk lets the (fake) clock run on by up to 25.5 s and may set the
// shutdown cause the control pipe or the UPS would set; the rest is the line. The analysis must
// not crash, must stay within its six states, and may only take the computer down from the UPS
// stop state it reaches through a shutdown wait.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_root.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "service/fake_clock.h"
#include "service/service_state.h"
#include "service/status_analysis.h"
#include "service/ups_poll.h"
#include "service/ups_stop.h"

namespace {
std::string g_root;
int no_reply(intptr_t, char*, const char*, const char*) { return -3; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz_make_root();
  clock_set_source(&fake_clock::kSource);
  ups_stop_set_exchange(no_reply);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  init_ups_proc();
  profiles.delay1 = 5;
  profiles.delay2 = 5;
  profiles.delay3 = 10;
  profiles.recoverHoldSec = 2;
  memcpy(upsbase.protocol, "777", 4);
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  bool stopping = false;  // a shutdown wait has begun
  while (pos <= all.size()) {
    size_t cr = all.find('\r', pos);
    std::string chunk = all.substr(pos, cr == std::string::npos ? std::string::npos : cr - pos);
    pos = cr == std::string::npos ? all.size() + 1 : cr + 1;
    uint8_t control = chunk.empty() ? 0 : uint8_t(chunk[0]);
    std::string line = chunk.empty() ? "" : chunk.substr(1);
    fake_clock::tick() += uint64_t(control & 0x7F) * 200;
    if (control & 0x80) shared_store(upsstatus.fExit, int32_t((control >> 4) & 3));
    int result = ups_loop(0, line.c_str(), 0, int(line.size()));
    int state = analysis_state();
    if (state < 0 || state > 5) abort();
    stopping = stopping || state >= 4;
    if (result == 1 && (state != 5 || !stopping)) abort();
    if (result == 1) break;
  }
  return 0;
}
