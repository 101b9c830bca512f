// The records of the binary logs as lines of text, CSV or JSON, and the record filters of
// orvipro-log.
//
// Text lines are those of the web interface's log listing, CSV lines have the columns of its CSV
// export (with the same header line), JSON lines are one object per record with the field names
// documented in docs/tools.md. Lines come out in UTF-8 with LF endings; the caller converts text and
// CSV for the terminal. The record's own texts (CP932) are converted to UTF-8; in text and CSV a
// control character becomes '?', so a log cannot send escape sequences to a terminal.
//
// Callable from any thread once the names are loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "service/binary_log.h"

enum LogFormat { kLogText = 0, kLogCsv = 1, kLogJson = 2 };

// Names of events 0 to 42 in the user's language (UTF-8), as the logs show them.
constexpr int kLogEventNames = 43;
struct LogNames {
  std::string event[kLogEventNames];
};
void log_load_names(LogNames* names);

// The number and time fields of the text and CSV lines, appended to `out` (the web interface's
// log pages write theirs with these too). "%02d" of a date or time field:
void log_put_two(std::string* out, unsigned v);
// printf("%*.1f", width, v / 10.0): v / 10 has one decimal, so the decimal form is exact.
void log_put_tenths(std::string* out, int v, int width = 5);
// printf("%5.1f", v / 100.0).
void log_put_hundredths(std::string* out, unsigned v);
// "yyyy/mm/dd<sep>hh:mm:ss" ("%02d" for every field).
void log_put_date_time(std::string* out, const SystemTime& t, char sep);

// The line that opens the output of a log in a format, with its line end; empty when none.
std::string log_header_line(BinaryLogKind kind, LogFormat format);

// Appends the line of one whole record of `kind` (with its line end) to `out`.
void log_format_record(BinaryLogKind kind, const void* record, LogFormat format,
                       const LogNames& names, std::string* out);

// Which records to show. Times compare as local date and time to the second.
struct LogFilter {
  bool since_set = false, until_set = false;
  uint64_t since = 0, until = 0;  // log_time_key values, both ends included
  std::vector<int> events;        // event numbers (data log: the record's event code); empty: all
};

uint64_t log_time_key(const SystemTime& t);

// Parses "YYYY-MM-DD" or "YYYY/MM/DD", optionally followed by a blank or 'T' and "HH:MM" or
// "HH:MM:SS". A date alone is its first second, or its last one when `end_of_day` is true (so that
// --until DATE takes in the whole day). False for anything else.
bool log_parse_time(const char* text, bool end_of_day, uint64_t* key);

bool log_filter_pass(const LogFilter& filter, BinaryLogKind kind, const void* record);
inline bool log_filter_empty(const LogFilter& f) {
  return !f.since_set && !f.until_set && f.events.empty();
}
