// Text conversion and CP932-aware byte-string helpers.
//
// Narrow text is CP932 everywhere inside the system (files, pipes, registry, profile). It is
// converted only at the edges: UTF-8 for terminals and web queries, ISO-2022-JP for mail. Names of
// keys, sections and values compare without regard to ASCII letter case, but the second byte of a
// double-byte character is never folded (0x83 0x41 and 0x83 0x61 are different characters).
// Callable from any thread.
#pragma once

#include <cstddef>
#include <string>

// True when `c` starts a CP932 double-byte character.
inline bool text_cp932_lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// True when `c` may be the second byte of a CP932 double-byte character (never a blank, a quote
// or another ASCII sign below '@').
inline bool text_cp932_trail(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// The longest prefix of s[0..len) that is at most `max` bytes and does not end inside a
// double-byte character.
size_t text_cp932_cut(const char* s, size_t len, size_t max);

// Copies `src` into `dst` of `size` bytes (size >= 1), cut as above, always zero-terminated.
// Returns the number of bytes copied, without the terminator.
size_t text_copy(char* dst, size_t size, const char* src, size_t src_len);
size_t text_copy(char* dst, size_t size, const char* src);

// Compares without regard to ASCII letter case outside double-byte characters.
int text_icompare(const char* a, size_t alen, const char* b, size_t blen);
inline bool text_iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && text_icompare(a.data(), a.size(), b.data(), b.size()) == 0;
}

// Converts between character sets with iconv. Returns false (and leaves `out` with what was
// converted) when the input holds a sequence that cannot be converted; such sequences are replaced
// by '?' in `out`.
bool text_convert(const std::string& in, const char* from, const char* to, std::string* out);

std::string text_cp932_to_utf8(const std::string& in);
std::string text_utf8_to_cp932(const std::string& in);
