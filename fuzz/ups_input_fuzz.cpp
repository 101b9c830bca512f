// Feeds arbitrary bytes from a stand-in UPS through the line assembly, the reply matching of an
// exchange and the measurement parser. Whatever the UPS sends, the service must not crash, read
// past a buffer or hang, and lines must come out in the order they were sent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_root.h"
#include "platform/clock.h"
#include "service/fake_ups_line.h"
#include "service/service_state.h"
#include "service/status_analysis.h"
#include "service/ups_poll.h"
#include "service/ups_transport.h"

namespace {
std::string g_root;
FakeUpsLine* g_line = nullptr;
intptr_t g_port = 0;

// A clock whose sleeps only move it on: the 100 ms spacing of what the analysis sends back to the
// UPS costs no time here.
uint64_t g_tick = 1000;
uint64_t tick_ms() { return g_tick; }
void sleep_ms(uint32_t ms) { g_tick += ms; }
const ClockSource kClock = {nullptr, tick_ms, sleep_ms};

void to_analysis(intptr_t port, const char* line, int len) {
  parse_measurement(line, len);
  ups_loop(port, line, 0, len);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz_make_root();
  g_line = new FakeUpsLine();  // kept for the whole run
  g_port = g_line->handle();
  clock_set_source(&kClock);
  ups_set_line_sink(to_analysis);
  return g_port != 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool exchange = (data[0] & 1) != 0;  // read as an exchange waiting for an "XX" reply would
  ++data;
  --size;
  if (size > 4096) size = 4096;  // what a pty takes in one go
  g_line->send(std::string(reinterpret_cast<const char*>(data), size));
  usleep(200);  // the pseudo-terminal passes the bytes on asynchronously
  char line[1024];
  ups_lines_to_sink(exchange);
  for (int empty = 0; empty < 2;) {
    int n = exchange ? ups_input_reply(g_port, line, "XX") : ups_input(g_port, line);
    if (n < 0) break;
    if (n == 0 && !ups_line_waiting()) {
      ++empty;
      continue;
    }
    if (n >= 1024 || line[n] != '\0') abort();
    to_analysis(g_port, line, n);
  }
  ups_lines_to_sink(false);
  ups_clear(0);
  g_line->received();  // what the analysis sent back, so that the line never fills up
  return 0;
}
