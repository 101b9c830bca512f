// Feeds arbitrary command lines (user commands from the profile) to the word splitter. It must never
// crash, and a line it accepts gives at least one word, none of them holding a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> argv;
  if (proc_split_command_line(line.c_str(), &argv) == 0) {
    if (argv.empty()) abort();
    for (const std::string& a : argv) {
      if (a.find('\0') != std::string::npos) abort();
    }
  }
  return 0;
}
