// Feeds arbitrary bytes from a stand-in UPS through the line assembly and the measurement parser.
// Whatever the UPS sends, the service must not crash, read past a buffer or hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_root.h"
#include "service/fake_ups_line.h"
#include "service/service_state.h"
#include "service/status_analysis.h"
#include "service/ups_poll.h"
#include "service/ups_transport.h"

namespace {
std::string g_root;
FakeUpsLine* g_line = nullptr;
intptr_t g_port = 0;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz_make_root();
  g_line = new FakeUpsLine();  // kept for the whole run
  g_port = g_line->handle();
  return g_port != 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) size = 4096;  // what a pty takes in one go
  g_line->send(std::string(reinterpret_cast<const char*>(data), size));
  usleep(200);
  char line[1024];
  for (int empty = 0; empty < 2;) {
    int n = ups_input(g_port, line);
    if (n < 0) break;
    if (n == 0) {
      ++empty;
      continue;
    }
    parse_measurement(line, n);
    ups_loop(g_port, line, 0, n);
  }
  return 0;
}
