// Request text handling: see web_text.h.
#include "web/web_text.h"

#include "platform/text.h"

namespace {

// The value 0 to 15 of a hexadecimal digit of either case, or -1 for any other byte; callers
// reject an escape when either digit gives a negative value.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Unlike web_url_decode there is no length cap; the output is never longer than the input, so the
// reserve covers it.
std::string web_url_decode_query(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // For "x%4" at i = 1, 1 + 2 = 3 is not below the size 3, so the loop stops with "x" and the
      // trailing "4" is dropped as well.
      if (i + 2 >= in.size()) break;  // fewer than two characters follow: the text ends
      int hi = hex_value(static_cast<unsigned char>(in[i + 1]));
      int lo = hex_value(static_cast<unsigned char>(in[i + 2]));
      // Only the "%" is copied and the following characters are read as ordinary text, so "%zz1"
      // stays "%zz1".
      if (hi < 0 || lo < 0) {
        out += c;
        continue;
      }
      // "%41" gives 4 * 16 + 1 = 65, "A"; "%00" puts a NUL byte into the result. Adding 2 here and
      // the loop's ++i skip the two digits.
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// A "%" without two valid digits after it, including one at the very end, is copied literally.
// Each step appends one byte and the loop stops once `max` bytes are held, so 5000 input bytes
// yield exactly `max`.
std::string web_url_decode(const std::string& in, size_t max) {
  std::string out;
  for (size_t i = 0; i < in.size() && out.size() < max; ++i) {
    char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < in.size() &&
               hex_value(static_cast<unsigned char>(in[i + 1])) >= 0 &&
               hex_value(static_cast<unsigned char>(in[i + 2])) >= 0) {
      out += char(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                  hex_value(static_cast<unsigned char>(in[i + 2])));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string web_utf8_to_cp932(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    // Bytes are read as unsigned so the 0x80 and 0xE0 comparisons also hold where char is signed.
    auto b = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    if (i + 2 < n && (b(i) & 0xF0) == 0xE0 && b(i + 1) >= 0x80 && b(i + 1) < 0xC0 &&
        b(i + 2) >= 0x80 && b(i + 2) < 0xC0) {
      std::string cp;
      // On a failed conversion, or an empty or longer result, only the lead byte is copied and the
      // next bytes are examined on their own; "\xE3\x41\x82" fails the continuation test and
      // passes through whole.
      if (text_convert(in.substr(i, 3), "UTF-8", "CP932", &cp) && !cp.empty() && cp.size() <= 2) {
        out += cp;
        i += 3;
        continue;
      }
    }
    out += in[i];
    ++i;
  }
  return out;
}

std::vector<WebEntry> web_split_entries(const std::string& text) {
  std::vector<WebEntry> out;
  size_t start = 0;
  // The `<=` lets the part after the last "&" be read; empty text gives one empty part, which is
  // skipped, so the result is empty.
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string::npos) amp = text.size();
    // "b&&c" yields no entry between the two "&", but "=z" is kept with an empty name.
    if (amp > start) {
      std::string part = text.substr(start, amp - start);
      WebEntry e;
      size_t eq = part.find('=');
      if (eq == std::string::npos) {
        e.name = part;
      } else {
        e.name = part.substr(0, eq);
        e.value = web_url_decode(part.substr(eq + 1), kEntryValueMax);
        e.has_value = true;
      }
      out.push_back(std::move(e));
    }
    start = amp + 1;
  }
  return out;
}

const std::string* web_entry_value(const std::vector<WebEntry>& entries, const char* name) {
  for (const WebEntry& e : entries)
    if (e.has_value && e.name == name) return &e.value;
  return nullptr;
}

bool web_base64_decode(const std::string& in, std::string* out) {
  out->clear();
  size_t len = in.size();
  while (len > 0 && in[len - 1] == '=' && in.size() - len < 2) --len;
  // One leftover character carries 6 bits, less than a byte; "Y" fails here.
  if (len % 4 == 1) return false;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return false;
    // Six bits per character are appended; once 8 are pending the oldest byte is emitted. "YQ":
    // 24, then 24 << 6 | 16 = 1552, bits 12 to 4, 1552 >> 4 = 97, "a".
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *out += char((acc >> bits) & 0xFF);
    }
  }
  return true;
}

bool web_equal_constant_time(const std::string& a, const std::string& b) {
  size_t n = a.size() > b.size() ? a.size() : b.size();
  // Differing lengths already count as a mismatch; the loop still runs over the longer length,
  // padding with 0, and ORs every difference without an early exit.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}
