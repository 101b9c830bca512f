// Lines of text, CSV and JSON from log records. Numbers are formatted from the integers the records
// hold, without going through printf for every value: a full data log has 99 999 records of nine
// numbers each.
#include "tools/log_format.h"

#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "resources/orviloc.h"
#include "support/orvicmn.h"
#include "tools/tool_text.h"

namespace {

// A value of 65535 in vin, fin or cbatt marks a quantity that was not measured.
constexpr uint16_t kNotMeasured = 65535;

// In JSON a not-measured value is written as null; any other value goes through tool_decimal with
// one decimal.
void put_measured_json(std::string* out, uint16_t v) {
  if (v == kNotMeasured) {
    out->append("null");
  } else {
    tool_decimal(out, v, 1);
  }
}

// A CSV field, quoted when it holds a separator, a quote or a line end.
std::string csv_field(const std::string& text) {
  // Every quote inside is doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Event numbers out of range get an empty name; the static empty string keeps the returned
// reference valid after the call.
const std::string& name_of(const LogNames& names, uint32_t event) {
  static const std::string none;
  return event < uint32_t(kLogEventNames) ? names.event[event] : none;
}

// The Event column of the data log: the name of the record's event code when it is a warning
// event, else empty.
const std::string& data_event_name(const LogNames& names, uint16_t ecode) {
  static const std::string none;
  return ecode < kLogEventNames && is_warning_event(ecode) != 0 ? names.event[ecode] : none;
}

void data_line(const DataLogRecord& r, LogFormat format, const LogNames& names, std::string* out) {
  const std::string& event = data_event_name(names, r.ecode);
  if (format == kLogJson) {
    out->append("{\"time\":");
    tool_json_string(out, tool_time(r.time, '-', 'T'));
    // The state is written as its single character only when it is printable ASCII (0x21 to 0x7E);
    // otherwise the JSON string is empty, and state_code always carries the number.
    char state[2] = {char(r.wcode), '\0'};
    out->append(",\"state\":");
    tool_json_string(out, r.wcode >= 0x21 && r.wcode < 0x7F ? state : "");
    out->append(",\"state_code\":");
    tool_uint(out, r.wcode);
    // Fields held in tenths; `measured` decides whether 65535 becomes null or is printed as a
    // number.
    const struct {
      const char* key;
      uint16_t value;
      bool measured;  // 65535 means not measured
    } tenths[] = {{"vin", r.vin, true},   {"vout", r.vout, false}, {"fin", r.fin, true},
                  {"load", r.load, false}, {"cbatt", r.cbatt, true}, {"hvin", r.hvin, true},
                  {"lvin", r.lvin, true},  {"fout", r.fout, false}};
    for (const auto& f : tenths) {
      out->append(",\"").append(f.key).append("\":");
      if (f.measured) {
        put_measured_json(out, f.value);
      } else {
        tool_decimal(out, f.value, 1);
      }
    }
    out->append(",\"vbatt\":");
    tool_decimal(out, r.vbatt, 2);
    out->append(",\"temp\":");
    // temp is read as int16_t so that temperatures below zero print with a minus sign.
    tool_decimal(out, int16_t(r.temp), 1);
    out->append(",\"iout\":");
    tool_decimal(out, r.iout, 1);
    out->append(",\"code\":");
    tool_uint(out, r.ecode);
    out->append(",\"event\":");
    tool_json_string(out, event);
    out->append("}\n");
    return;
  }
  // Text and CSV differ only in the separator; both keep the five-character right-aligned number
  // fields.
  const char sep = format == kLogCsv ? ',' : ' ';
  log_put_date_time(out, r.time, sep);
  // Vin, Vout, Fin, Load, Vbatt, Temp, Cbatt, HVin, LVin; the temperature may be below zero.
  out->push_back(sep);
  // In text and CSV a not-measured vin, fin or cbatt is printed as 0.0 instead of 6553.5.
  log_put_tenths(out, r.vin == kNotMeasured ? 0 : r.vin, 5);
  out->push_back(sep);
  log_put_tenths(out, r.vout, 5);
  out->push_back(sep);
  log_put_tenths(out, r.fin == kNotMeasured ? 0 : r.fin, 5);
  out->push_back(sep);
  log_put_tenths(out, r.load, 5);
  out->push_back(sep);
  log_put_hundredths(out, r.vbatt);
  out->push_back(sep);
  log_put_tenths(out, int16_t(r.temp), 5);
  out->push_back(sep);
  log_put_tenths(out, r.cbatt == kNotMeasured ? 0 : r.cbatt, 5);
  out->push_back(sep);
  log_put_tenths(out, r.hvin, 5);
  out->push_back(sep);
  log_put_tenths(out, r.lvin, 5);
  out->push_back(sep);
  // The name passes through tool_printable before any CSV quoting, so a control character cannot
  // reach the terminal.
  out->append(format == kLogCsv ? csv_field(tool_printable(event)) : tool_printable(event));
  out->push_back('\n');
}

void event_line(const EventLogRecord& r, LogFormat format, const LogNames& names,
                std::string* out) {
  const std::string& name = name_of(names, r.event);
  const std::string text = tool_utf8(r.text, sizeof r.text);
  if (format == kLogJson) {
    out->append("{\"time\":");
    tool_json_string(out, tool_time(r.time, '-', 'T'));
    out->append(",\"event\":");
    tool_uint(out, r.event);
    out->append(",\"name\":");
    tool_json_string(out, name);
    out->append(",\"text\":");
    tool_json_string(out, text);
    out->append(",\"serial\":");
    tool_json_string(out, tool_utf8(r.serial, sizeof r.serial));
    out->append(",\"protocol\":");
    tool_json_string(out, tool_utf8(r.protocol, sizeof r.protocol));
    out->append("}\n");
    return;
  }
  if (format == kLogCsv) {
    log_put_date_time(out, r.time, ',');
    out->push_back(',');
    std::string field = name;
    // In CSV the name and the record's text share one field as name[text], quoted as a whole when
    // needed; text lines put a blank before the brackets.
    if (!text.empty()) field += "[" + text + "]";
    out->append(csv_field(tool_printable(field)));
  } else {
    log_put_date_time(out, r.time, ' ');
    out->push_back(' ');
    out->append(tool_printable(name));
    if (!text.empty()) out->append(" [").append(tool_printable(text)).append("]");
  }
  out->push_back('\n');
}

// Reads exactly `digits` decimal digits and moves p past them, so four digits of "2013-03-27" give
// 2013. On a non-digit it fails with p at that character and *value untouched.
bool read_number(const char*& p, int digits, int* value) {
  int v = 0;
  for (int i = 0; i < digits; ++i) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p++ - '0');
  }
  *value = v;
  return true;
}

}  // namespace

void log_put_two(std::string* out, unsigned v) {
  // Only one-digit values are padded, so 7 gives 07 and a year such as 2013 stays 2013.
  if (v < 10) out->push_back('0');
  tool_uint(out, v);
}

void log_put_tenths(std::string* out, int v, int width) {
  char text[16];
  int n = 0;
  // The magnitude is taken in unsigned arithmetic, which also holds for the most negative int.
  unsigned a = v < 0 ? 0u - unsigned(v) : unsigned(v);
  // Digits are built in reverse, the tenth first, and the do-while always writes one digit before
  // the point. For v = -25 the buffer holds '5', '.', '2', '-', which prints as " -2.5" with one
  // blank of padding to width 5; v = 7 gives "  0.7".
  text[n++] = char('0' + a % 10);
  text[n++] = '.';
  a /= 10;
  do {
    text[n++] = char('0' + a % 10);
    a /= 10;
  } while (a != 0);
  if (v < 0) text[n++] = '-';
  for (int pad = n; pad < width; ++pad) out->push_back(' ');
  while (n > 0) out->push_back(text[--n]);
}

// Halfway cases depend on the binary value of v / 100.0; printf decides those.
void log_put_hundredths(std::string* out, unsigned v) {
  if (v % 10 == 5) {
    char text[32];
    snprintf(text, sizeof text, "%5.1f", v / 100.0);
    out->append(text);
    return;
  }
  // Any other last digit rounds without a tie: 1234 becomes 123 tenths (12.3) and 1237 becomes 124
  // (12.4), as %5.1f prints them.
  log_put_tenths(out, int(v / 10 + (v % 10 > 5 ? 1 : 0)), 5);
}

void log_put_date_time(std::string* out, const SystemTime& t, char sep) {
  log_put_two(out, t.wYear);
  out->push_back('/');
  log_put_two(out, t.wMonth);
  out->push_back('/');
  log_put_two(out, t.wDay);
  out->push_back(sep);
  log_put_two(out, t.wHour);
  out->push_back(':');
  log_put_two(out, t.wMinute);
  out->push_back(':');
  log_put_two(out, t.wSecond);
}

void log_load_names(LogNames* names) {
  for (int i = 0; i < kLogEventNames; ++i) {
    char name[ORVILOC_EVENT_NAME_SIZE] = "";
    // Clearing first leaves an empty name for every event for which load_event_name returns 0.
    names->event[i].clear();
    if (load_event_name(i, name) != 0) {
      char cut[64];  // the logs show at most 63 bytes of a name
      text_copy(cut, sizeof cut, name);
      names->event[i] = tool_utf8(cut, sizeof cut);
    }
  }
}

std::string log_header_line(BinaryLogKind kind, LogFormat format) {
  // CSV has a header for both logs, text only for the data log; JSON and the text event log begin
  // with nothing.
  if (format == kLogCsv) {
    return kind == kDataLog ? "Date,Time,Vin,Vout,Fin,Load,Vbatt,Temp,Cbatt,HVin,LVin,Event\n"
                            : "Date,Time,Event\n";
  }
  if (format == kLogText && kind == kDataLog) {
    return "Date       Time       Vin  Vout   Fin  Load Vbatt  Temp Cbatt  HVin  LVin Event\n";
  }
  return "";
}

void log_format_record(BinaryLogKind kind, const void* record, LogFormat format,
                       const LogNames& names, std::string* out) {
  if (kind == kDataLog) {
    DataLogRecord r;
    // The record is copied into a local struct, so `record` may point at any byte offset in a
    // buffer.
    memcpy(&r, record, sizeof r);
    data_line(r, format, names, out);
  } else {
    EventLogRecord r;
    memcpy(&r, record, sizeof r);
    event_line(r, format, names, out);
  }
}

uint64_t log_time_key(const SystemTime& t) {
  // Packs the time as the decimal number yyyymmddhhmmss: 2013/03/27 10:05:09 gives 20130327100509.
  // Keys sort like the times as long as every field below the year is under 100.
  return ((((uint64_t(t.wYear) * 100 + t.wMonth) * 100 + t.wDay) * 100 + t.wHour) * 100 +
          t.wMinute) * 100 + t.wSecond;
}

bool log_parse_time(const char* text, bool end_of_day, uint64_t* key) {
  const char* p = text;
  SystemTime t{};
  int y, mo, d, h = 0, mi = 0, s = 0;
  if (!read_number(p, 4, &y)) return false;
  // The separator after the year must be repeated after the month, so 2013-03/27 fails.
  char dsep = *p;
  if (dsep != '-' && dsep != '/') return false;
  ++p;
  if (!read_number(p, 2, &mo) || *p++ != dsep || !read_number(p, 2, &d)) return false;
  bool time_given = false;
  if (*p == ' ' || *p == 'T') {
    ++p;
    if (!read_number(p, 2, &h) || *p++ != ':' || !read_number(p, 2, &mi)) return false;
    if (*p == ':') {
      ++p;
      if (!read_number(p, 2, &s)) return false;
    }
    time_given = true;
  }
  // The day is checked against 1 to 31 whatever the month, and any character left after the last
  // field rejects the text.
  if (*p != '\0' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) {
    return false;
  }
  // A date alone with end_of_day covers the whole day: 2013-03-27 gives 20130327235959.
  if (!time_given && end_of_day) {
    h = 23;
    mi = 59;
    s = 59;
  }
  t.wYear = uint16_t(y);
  t.wMonth = uint16_t(mo);
  t.wDay = uint16_t(d);
  t.wHour = uint16_t(h);
  t.wMinute = uint16_t(mi);
  t.wSecond = uint16_t(s);
  *key = log_time_key(t);
  return true;
}

bool log_filter_pass(const LogFilter& filter, BinaryLogKind kind, const void* record) {
  SystemTime t;
  int event;
  if (kind == kDataLog) {
    DataLogRecord r;
    memcpy(&r, record, sizeof r);
    t = r.time;
    event = r.ecode;
  } else {
    EventLogRecord r;
    memcpy(&r, record, sizeof r);
    t = r.time;
    event = int(r.event);
  }
  // Both bounds are inclusive; an empty event list lets through every record inside the time
  // bounds.
  uint64_t key = log_time_key(t);
  if (filter.since_set && key < filter.since) return false;
  if (filter.until_set && key > filter.until) return false;
  if (filter.events.empty()) return true;
  for (int e : filter.events) {
    if (e == event) return true;
  }
  return false;
}
