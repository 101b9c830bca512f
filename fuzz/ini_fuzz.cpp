// Feeds arbitrary profile text and an arbitrary write to the INI code. Input layout: the file text,
// then NUL-separated section, key and value. A write that is accepted must read back (blanks around
// the value aside), and a rejected one must leave the text alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ini.h"

namespace {
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t nul = all.find('\0', pos);
    if (nul == std::string::npos) break;
    parts.push_back(all.substr(pos, nul - pos));
    pos = nul + 1;
  }
  if (parts.size() < 3) {
    std::string v;
    ini_lookup_text(all, "Shutdown", "DELAY1", &v);
    return 0;
  }
  std::string text = parts[0], section = parts[1], key = parts[2], value = all.substr(pos);
  value = value.substr(0, value.find('\0'));
  std::string before = text;
  if (!ini_update_text(&text, section.c_str(), key.c_str(), value.c_str())) {
    if (text != before) abort();
    return 0;
  }
  std::string got;
  if (!ini_lookup_text(text, section.c_str(), key.c_str(), &got) || got != trim(value)) abort();
  return 0;
}
