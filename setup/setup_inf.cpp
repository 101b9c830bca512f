// SETUP.INF reader.
#include "setup/setup_inf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names [InitParm] accepts although the defaults table lacks them; a file line adds them to
// InitParm, otherwise they stay absent.
const char* const kNoDefault[] = {"EnableWlog", "wlog_max"};

bool blank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces, tabs and CRs from both ends; a field made only of those yields "".
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (blank(s[b]) || s[b] == '\r')) ++b;
  while (e > b && (blank(s[e - 1]) || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Letter case is ignored for every key, InitParm name and section head compared through this.
bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A whole decimal number with an optional sign; false for anything else (or out of range).
bool parse_number(const std::string& field, long* out) {
  std::string t = trim(field);
  if (t.empty()) return false;
  // A sign with nothing after it, such as "+", leaves no digits and is rejected.
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return false;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j] < '0' || t[j] > '9') return false;
  }
  // strtol sets errno only on failure, so it is cleared first; a digit string beyond the range of
  // long gives ERANGE and is refused rather than clamped.
  errno = 0;
  long v = strtol(t.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *out = v;
  return true;
}

// Numbers of "[App]" that are not whole numbers count as 0, as a C library's atoi would take them.
long app_number(const std::string& value) {
  long v = 0;
  // Whatever parse_number refuses goes to atol, so "12x" gives 12 and "abc" gives 0.
  return parse_number(value, &v) ? v : atol(value.c_str());
}

// Only the first letter counts: "yes" and "Y" are true, while "No", "x" and an empty value are
// false.
bool yes(const std::string& value) { return !value.empty() && (value[0] == 'Y' || value[0] == 'y'); }

void app_line(const std::string& line, SetupInf* inf) {
  // Only the first '=' splits the line, so a value may itself contain '='.
  size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
  struct Text {
    const char* key;
    std::string SetupInf::*field;
  };
  static const Text kTexts[] = {
      {"AppName", &SetupInf::AppName},         {"DefDir", &SetupInf::DefDir},
      {"WebMenuName", &SetupInf::WebMenuName}, {"ShortCutName", &SetupInf::ShortCutName},
      {"StartMenu", &SetupInf::StartMenu},     {"AppProfile", &SetupInf::AppProfile},
      {"DisplayName", &SetupInf::DisplayName}, {"ExitExecCommand", &SetupInf::ExitExecCommand},
      {"ProductName", &SetupInf::ProductName}, {"CabFile", &SetupInf::CabFile},
      {"ServProc", &SetupInf::ServProc},       {"MoniProc", &SetupInf::MoniProc},
      {"SmtpProc", &SetupInf::SmtpProc},       {"HttpProc", &SetupInf::HttpProc},
      {"HttpHelp", &SetupInf::HttpHelp},       {"RebootProc", &SetupInf::RebootProc},
      {"RemoveProc", &SetupInf::RemoveProc},   {"ServProcName", &SetupInf::ServProcName},
      {"MoniProcName", &SetupInf::MoniProcName}, {"HttpProcName", &SetupInf::HttpProcName},
      {"Profile", &SetupInf::Profile},
  };
  for (const Text& t : kTexts) {
    if (same(key, t.key)) {
      // The value is already trimmed, so "defdir = orvipro " stores "orvipro"; a key repeated
      // later in the section overwrites the earlier value.
      inf->*t.field = value;
      return;
    }
  }
  struct Number {
    const char* key;
    long SetupInf::*field;
  };
  static const Number kNumbers[] = {{"SpaceNeeded", &SetupInf::SpaceNeeded},
                                    {"Dport", &SetupInf::Dport},
                                    {"WebEnable", &SetupInf::WebEnable},
                                    {"WebPort", &SetupInf::WebPort}};
  for (const Number& n : kNumbers) {
    if (same(key, n.key)) {
      // Numbers go through app_number, so a non-numeric value still overwrites the default instead
      // of being skipped.
      inf->*n.field = app_number(value);
      return;
    }
  }
  // Both flags are assigned whatever the value is, so "No" sets them to false.
  if (same(key, "ShowSubDirCreateStats")) inf->ShowSubDirCreateStats = yes(value);
  if (same(key, "ExitAfterSetup")) inf->ExitAfterSetup = yes(value);
}

void initparm_line(const std::string& line, SetupInf* inf) {
  size_t comma = line.find(',');
  if (comma == std::string::npos) return;
  std::string name = trim(line.substr(0, comma));
  // Only the text between the first and second comma is taken as the number; any further fields
  // are ignored.
  size_t next = line.find(',', comma + 1);
  std::string field = line.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
  long value = 0;
  // Unlike [App], a field that is not a whole number skips the line, so "interval,12x" keeps its
  // default of 60.
  if (!parse_number(field, &value)) return;
  for (const auto& [known, def] : setup_inf_initparm_defaults()) {
    if (same(name, known.c_str())) {
      // The entry is stored under the table's spelling, so "DELAY3,7" replaces the "delay3"
      // default instead of adding a second entry.
      inf->InitParm[known] = value;
      return;
    }
  }
  for (const char* known : kNoDefault) {
    if (same(name, known)) {
      // This stores the entry under kNoDefault's spelling, so a name such as "enablewlog" lands on
      // "EnableWlog".
      inf->InitParm[known] = value;
      return;
    }
  }
}

}  // namespace

const std::map<std::string, long>& setup_inf_initparm_defaults() {
  static const std::map<std::string, long> kDefaults = {
      {"interval", 60},    {"delay1", 60},      {"delay2", 60},        {"delay3", 120},
      {"delay4", 1},       {"delay0", 10},      {"EnableDlog", 1},     {"dlog_max", 1000},
      {"EnableElog", 1},   {"elog_max", 1000},  {"EnableFlog", 1},     {"flog_max", 50},
      {"EnableEveryDay", 0}, {"StHour", 9},     {"StMinute", 0},       {"EnHour", 18},
      {"EnMinute", 0},     {"DayOrWeek", 0},    {"StDayOfWeek", 1},    {"EnDayOfWeek", 5},
      {"AXUFtype", 0},     {"vout_low", 900},   {"vout_high", 1100},   {"vout_min", 0},
      {"vout_max", 1500},  {"iout_low", 0},     {"iout_high", 1000},   {"iout_min", 0},
      {"iout_max", 1300},  {"vbatt_low", 1130}, {"vbatt_high", 1500},  {"vbatt_min", 0},
      {"vbatt_max", 1700}, {"temp_low", 0},     {"temp_high", 400},    {"temp_min", 0},
      {"temp_max", 1000},  {"vin_low", 900},    {"vin_high", 1100},    {"vin_min", 0},
      {"vin_max", 1500},   {"batp_low", 500},   {"batp_high", 1000},   {"batp_min", 0},
      {"batp_max", 1000},  {"life_warn", 6},    {"life_error", 3},
  };
  return kDefaults;
}

int setup_inf_parse(const std::string& text_in, SetupInf* out) {
  *out = SetupInf{};
  out->InitParm = setup_inf_initparm_defaults();
  // Bytes past kSetupInfMaxBytes are dropped before splitting, so a line crossing the limit is cut
  // short and still parsed.
  std::string text = text_in.substr(0, kSetupInfMaxBytes);
  // Lines before the first head fall under kNone, and neither handler sees them.
  enum { kNone, kApp, kInit } section = kNone;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // A last line without '\n' is still handled; pos then reaches the end and the loop stops.
    pos = nl == std::string::npos ? text.size() : nl + 1;
    size_t b = 0;
    while (b < line.size() && blank(line[b])) ++b;
    line.erase(0, b);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // ';' marks a comment only as the first character after leading blanks.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string head = trim(line);
      if (same(head, "[App]")) {
        section = kApp;
      } else if (same(head, "[InitParm]")) {
        section = kInit;
      } else if (same(head, "[End]")) {
        // Returns at once, so nothing after [End] is read, not even a bad head.
        return kInfOk;
      } else {
        // out keeps everything read before this head.
        return kInfBadSection;
      }
      continue;
    }
    if (section == kApp) app_line(line, out);
    if (section == kInit) initparm_line(line, out);
  }
  return kInfOk;
}

int setup_inf_read(const std::string& path, SetupInf* out) {
  *out = SetupInf{};
  out->InitParm = setup_inf_initparm_defaults();
  // O_NONBLOCK keeps open from waiting on a FIFO; fstat then refuses anything that is not a
  // regular file, a directory included, as kInfMissing.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kInfMissing;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kInfMissing;
  }
  std::string text;
  char buf[4096];
  // The size is checked before each read, so text may pass the limit by up to one buffer;
  // setup_inf_parse cuts it again.
  while (text.size() < kSetupInfMaxBytes) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried; end of file or any other error stops reading, and
    // what was read is parsed.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  close(fd);
  return setup_inf_parse(text, out);
}
