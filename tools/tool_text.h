// Text helpers shared by orvipro-status and orvipro-log: the service's CP932 fields as UTF-8, texts
// made safe for a terminal, and exact JSON numbers and strings. Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

// A CP932 text field (at most `size` bytes, zero-terminated or full) as UTF-8.
std::string tool_utf8(const char* field, size_t size);

// `utf8` with every control character (C0, DEL and the C1 range) replaced by '?', so that a text
// from a log or from the UPS cannot send escape sequences to a terminal.
std::string tool_printable(const std::string& utf8);

// Appends `utf8` as a JSON string, quoted and escaped.
void tool_json_string(std::string* out, const std::string& utf8);

// Appends the exact decimal form of v / 10 (places 1) or v / 100 (places 2).
void tool_decimal(std::string* out, int64_t v, int places);

// Appends the decimal digits of `v`.
void tool_uint(std::string* out, uint64_t v);

// A local time as "YYYY<sep>MM<sep>DD<mid>hh:mm:ss": "2026/12/12 23:01:34" for people (sep '/',
// mid ' '), "2026-12-12T23:01:34" for JSON (sep '-', mid 'T').
std::string tool_time(const SystemTime& t, char sep, char mid);
