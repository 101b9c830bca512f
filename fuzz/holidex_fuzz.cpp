// Holidex's order file: any bytes must give a calendar or a clean error, and an error must name a
// line of the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/orvicmn.h"
#include "tools/holidex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (int year : {2013, 2016}) {
    unsigned char file[kCalendarFileSize];
    memset(file, size > 0 ? data[0] : 0, sizeof file);  // update mode starts from any old file
    HolidexError error;
    int applied = holidex_build_year(input, year, file, &error);
    if (applied < 0 && (error.kind < 1 || error.kind > 3 || error.line < 1 ||
                        error.text.size() > kHolidexLineMax)) {
      abort();
    }
  }
  return 0;
}
