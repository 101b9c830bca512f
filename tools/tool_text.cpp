// Text helpers of the tools.
#include "tools/tool_text.h"

#include <cstdio>
#include <cstring>

#include "platform/text.h"

// Reads the bytes up to the first zero or `size`. The text is converted from CP932 only when some
// byte is 0x80 or above, so pure ASCII comes back unchanged.
std::string tool_utf8(const char* field, size_t size) {
  std::string raw(field, strnlen(field, size));
  for (unsigned char c : raw) {
    if (c >= 0x80) return text_cp932_to_utf8(raw);
  }
  return raw;
}

std::string tool_printable(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      out.push_back('?');
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80) {
      out.push_back('?');  // U+0080..U+009F
      ++i;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

void tool_json_string(std::string* out, const std::string& utf8) {
  out->push_back('"');
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(char(c));
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out->append(esc);
    } else {
      out->push_back(char(c));
    }
  }
  out->push_back('"');
}

void tool_uint(std::string* out, uint64_t v) {
  char digits[24];
  int n = 0;
  // The do-while writes "0" when v is 0. Digits are collected least significant first and then
  // appended in reverse.
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out->push_back(digits[--n]);
}

void tool_decimal(std::string* out, int64_t v, int places) {
  // The magnitude is taken in unsigned arithmetic, so INT64_MIN does not overflow. Any `places`
  // other than 1 divides by 100. For example, 2735 with places 2 gives "27.35", and -5 with places
  // 2 gives "-0.05" through the padding zero.
  uint64_t a = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  uint64_t scale = places == 1 ? 10 : 100;
  if (v < 0) out->push_back('-');
  tool_uint(out, a / scale);
  out->push_back('.');
  if (places == 2 && a % scale < 10) out->push_back('0');
  tool_uint(out, a % scale);
}

std::string tool_time(const SystemTime& t, char sep, char mid) {
  char text[48];
  snprintf(text, sizeof text, "%04u%c%02u%c%02u%c%02u:%02u:%02u", unsigned(t.wYear), sep,
           unsigned(t.wMonth), sep, unsigned(t.wDay), mid, unsigned(t.wHour), unsigned(t.wMinute),
           unsigned(t.wSecond));
  return text;
}
