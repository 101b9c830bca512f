// Holidex: builds the yearly calendar files of the schedule from a text file of orders.
#include <cstdio>

#include "platform/clock.h"
#include "tools/holidex.h"
#include "tools/tool_console.h"

int main(int argc, char** argv) {
  tool_choose_language();
  SystemTime now{};
  clock_local_time(&now);
  std::vector<std::string> args(argv + 1, argv + argc);
  int rc = holidex_run(args, now.wYear, stdout);
  fflush(stdout);
  return rc;
}
