// The shutdown command tool's argument parser on arbitrary command lines. Input: the arguments,
// separated by zero bytes. Every result must be one of the three, and a request to send must hold
// values within their ranges.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/orviprodown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = {"OrviProDownU"};
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(cur);
      cur.clear();
    } else {
      cur += char(data[i]);
    }
  }
  words.push_back(cur);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  DownRequest r;
  int rc = down_parse_args(int(words.size()), argv.data(), &r);
  if (rc != kDownSend && rc != kDownBadParameter && rc != kDownUsage) __builtin_trap();
  if (rc == kDownSend) {
    bool ok = (r.n1 <= 3 || r.n1 == 5 || r.n1 == 6) && r.n2 <= 999 && r.n3 <= 9999 && r.n4 >= 1 &&
              r.n4 <= 999 && r.n5 <= 2 && r.n6 <= 2;
    if (!ok) __builtin_trap();
  }
  return 0;
}
