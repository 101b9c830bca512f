// Feeds arbitrary bytes to the registry file parser. The parser must never crash, and writing out
// what it read must give a file that reads back to the same thing with nothing left out.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string canonical, again;
  RegParseResult first = reg_parse_text(text, &canonical);
  RegParseResult second = reg_parse_text(canonical, &again);
  if (second.bad_lines != 0 || second.values != first.values || again != canonical) abort();
  return 0;
}
