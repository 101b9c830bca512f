// CP932 byte strings and character-set conversion through iconv.
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <iconv.h>

size_t text_cp932_cut(const char* s, size_t len, size_t max) {
  if (len <= max) return len;
  // Walk from the start: only a forward scan knows which bytes are second halves.
  size_t i = 0;
  while (i < max) {
    size_t w = text_cp932_lead(static_cast<unsigned char>(s[i])) ? 2 : 1;
    if (i + w > max) break;
    i += w;
  }
  return i;
}

size_t text_copy(char* dst, size_t size, const char* src, size_t src_len) {
  if (dst == nullptr || size == 0) return 0;
  if (src == nullptr) src_len = 0;
  size_t n = text_cp932_cut(src, src_len, size - 1);
  if (n > 0) memmove(dst, src, n);
  dst[n] = '\0';
  return n;
}

size_t text_copy(char* dst, size_t size, const char* src) {
  return text_copy(dst, size, src, src != nullptr ? strlen(src) : 0);
}

int text_icompare(const char* a, size_t alen, const char* b, size_t blen) {
  size_t i = 0;
  bool second = false;  // the previous byte was a lead byte
  while (i < alen && i < blen) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (!second) {
      if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
      if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    second = !second && text_cp932_lead(static_cast<unsigned char>(a[i]));
    ++i;
  }
  if (alen == blen) return 0;
  return alen < blen ? -1 : 1;
}

namespace {

bool is_ascii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == 0x1B) return false;
  }
  return true;
}

bool ascii_compatible(const char* charset) {
  return strcasecmp(charset, "CP932") == 0 || strcasecmp(charset, "UTF-8") == 0 ||
         strcasecmp(charset, "ISO-2022-JP") == 0;
}

}  // namespace

bool text_convert(const std::string& in, const char* from, const char* to, std::string* out) {
  // Plain ASCII reads the same in every character set the system uses: no converter is loaded for
  // it (most texts of an English system never need one).
  if (ascii_compatible(from) && ascii_compatible(to) && is_ascii(in)) {
    *out = in;
    return true;
  }
  out->clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    *out = in;
    return false;
  }
  bool clean = true;
  std::string src = in;
  char* ip = src.data();
  size_t il = src.size();
  char buf[4096];
  for (;;) {
    char* op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, il > 0 ? &ip : nullptr, il > 0 ? &il : nullptr, &op, &ol);
    out->append(buf, size_t(op - buf));
    if (r != size_t(-1)) {
      if (il == 0) {
        // Flush the shift state (ISO-2022-JP ends in ASCII).
        op = buf;
        ol = sizeof buf;
        iconv(cd, nullptr, nullptr, &op, &ol);
        out->append(buf, size_t(op - buf));
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    // An invalid or cut sequence: put '?' for one byte and carry on.
    clean = false;
    out->push_back('?');
    if (il == 0) break;
    ++ip;
    --il;
    if (il == 0) {
      op = buf;
      ol = sizeof buf;
      iconv(cd, nullptr, nullptr, &op, &ol);
      out->append(buf, size_t(op - buf));
      break;
    }
  }
  iconv_close(cd);
  return clean;
}

std::string text_cp932_to_utf8(const std::string& in) {
  std::string out;
  text_convert(in, "CP932", "UTF-8", &out);
  return out;
}

std::string text_utf8_to_cp932(const std::string& in) {
  std::string out;
  text_convert(in, "UTF-8", "CP932", &out);
  return out;
}
