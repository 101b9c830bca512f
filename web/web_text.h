// Text handling of the web server's request side: URL decoding, the UTF-8 to CP932 conversion of
// query text, entry lists of name=value pairs, and Base64 for the Authorization header.
//
// Everything here takes text a remote browser sent: every function bounds what it writes and
// accepts any bytes. Callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A decoded value is cut to this many bytes (the entry value buffer).
constexpr size_t kEntryValueMax = 999;

// Query decoding: "+" becomes a space, "%" and two hexadecimal digits that byte; a "%" followed by
// fewer than two characters ends the text; any other "%" is kept as it stands.
std::string web_url_decode_query(const std::string& in);

// Value decoding of entry lists and template texts: "%" and two hexadecimal digits become that
// byte, "+" becomes a space, everything else is kept; the result is cut to `max` bytes.
std::string web_url_decode(const std::string& in, size_t max);

// The query conversion: every three-byte UTF-8 sequence (lead 1110xxxx, two continuation bytes)
// that begins before the last two bytes becomes its two CP932 bytes when CP932 has the character;
// every other byte is copied unchanged.
std::string web_utf8_to_cp932(const std::string& in);

// One name=value pair; `has_value` false for a name without "=".
struct WebEntry {
  std::string name;
  std::string value;
  bool has_value = false;
};

// Splits "a=1&b=2&c" at "&" and the first "=" of each part; values are URL-decoded (and cut to
// kEntryValueMax bytes), names are not. Empty parts are skipped.
std::vector<WebEntry> web_split_entries(const std::string& text);

// The value of entry `name` (nullptr when absent or without a value).
const std::string* web_entry_value(const std::vector<WebEntry>& entries, const char* name);

// Decodes standard Base64 (padding optional, whitespace not allowed). False for any other byte
// or a length that cannot be Base64.
bool web_base64_decode(const std::string& in, std::string* out);

// Compares two texts in time that depends only on their lengths.
bool web_equal_constant_time(const std::string& a, const std::string& b);
