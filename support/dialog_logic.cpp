// The decisions of the settings dialogs: lists, checks, clamps and stores. See dialog_logic.h.
#include "support/dialog_logic.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "resources/orviloc.h"

namespace fs = std::filesystem;

// Copies the loaded text using the length that load_orvi_string returns; a zero or negative count
// gives an empty string, so a text that cannot be loaded shows as nothing.
std::string dialog_text(uint32_t id) {
  char buf[1024];
  int n = load_orvi_string(id, buf, sizeof buf);
  return std::string(buf, n > 0 ? size_t(n) : 0);
}

namespace {

// A field of decimal digits only (leading and trailing blanks allowed) within [lo, hi].
bool number_in(const std::string& text, long lo, long hi, long* out = nullptr) {
  // Only spaces are trimmed, not tabs; an empty or all-blank field fails here. For example "  42 "
  // becomes "42".
  size_t b = text.find_first_not_of(' ');
  size_t e = text.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  std::string digits = text.substr(b, e - b + 1);
  // Nine digits keep the value at most 999,999,999, which fits a 32-bit long, so strtol cannot
  // overflow. Leading zeros count: "0000000001" is refused.
  if (digits.size() > 9) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  // The loop above has already refused any sign or other character, so strtol sees plain digits.
  long v = strtol(digits.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  if (out != nullptr) *out = v;
  return true;
}

// Meant for fields that have already been checked. number_in writes nothing on failure, so text
// that does not parse gives 0.
long number_of(const std::string& text) {
  long v = 0;
  number_in(text, 0, 999999999, &v);
  return v;
}

// Copies `text` into a fixed field, cut without splitting a double-byte character.
template <size_t N>
void set_field(char (&field)[N], const std::string& text) {
  text_copy(field, N, text.data(), text.size());
}

bool is_file(const std::string& path) {
  // A filesystem error is caught in ec and counts as "not a file". An empty path is never a file.
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec) && !fs::is_directory(path, ec);
}

}  // namespace

// --- UPS ---

std::vector<UpsPortEntry> ups_port_list(bool usb_allowed) {
  // When USB is allowed, its row (portNo -1) always comes first, followed by the serial ports in
  // ascending order.
  std::vector<UpsPortEntry> list;
  if (usb_allowed) list.push_back({-1, "USB"});
  // A set drops duplicates and sorts by number, so a port listed twice appears once, and COM10
  // comes after COM2.
  std::set<int> numbers;
  RegKey key = 0;
  if (reg_open_key(reg_root(), "HARDWARE\\DEVICEMAP\\SERIALCOMM", &key) == 0) {
    std::vector<RegValueInfo> values;
    if (reg_enum_values(key, &values) == 0) {
      for (const RegValueInfo& v : values) {
        if (v.type != kRegSz && v.type != kRegExpandSz) continue;
        std::string data = v.data;
        if (data.size() < 4 || !text_iequal(data.substr(0, 3), "COM")) continue;
        long n = 0;
        // number_in trims blanks, so this extra test is what refuses "COM 3" and "COM3 ". "COM03"
        // is still accepted as 3.
        if (number_in(data.substr(3), 1, 255, &n) && data.substr(3).find(' ') == std::string::npos)
          numbers.insert(int(n));
      }
    }
    // The key is closed whether or not enumeration succeeded. If it cannot be opened, the list
    // holds only the USB row, if any.
    reg_close_key(key);
  }
  for (int n : numbers) list.push_back({n, "COM" + std::to_string(n)});
  return list;
}

int ups_port_row(const std::vector<UpsPortEntry>& ports, int portNo) {
  // A stored port of 0 is treated as port 1. With ports {USB, COM1, COM3}, portNo 3 gives row 2, 0
  // gives row 1, and 5 falls back to row 0.
  int want = portNo == 0 ? 1 : portNo;
  for (size_t i = 0; i < ports.size(); ++i)
    if (ports[i].portNo == want) return int(i);
  return 0;
}

int ups_dialog_store(int stored_port, int stored_buzzer, int chosen_port, bool buzzer_on) {
  int code = 0;
  // The choice is compared with the port as it was shown, so picking COM1 when 0 is stored writes
  // nothing. Each bit is set only when its save returns 0.
  int shown_port = stored_port == 0 ? 1 : stored_port;
  if (chosen_port != shown_port && save_upsport_reg(nullptr, chosen_port) == 0) code |= kUpsPortChanged;
  if (buzzer_on != (stored_buzzer > 0) && save_buzzer_reg(nullptr, buzzer_on ? 1 : 0) == 0)
    code |= kUpsBuzzerChanged;
  return code;
}

// --- Log files ---

LogFields log_fields_from(const profiles& p) {
  LogFields f;
  f.interval = std::to_string(p.logInterval);
  f.dataCount = std::to_string(p.dlog_max);
  f.dataFile = p.dlog_fname;
  f.eventCount = std::to_string(p.elog_max);
  f.eventFile = p.elog_fname;
  f.programSize = std::to_string(p.flog_max);
  f.programFile = p.flog_fname;
  f.webSize = std::to_string(p.wlog_max);
  f.webFile = p.wlog_fname;
  return f;
}

uint32_t log_file_name_check(const std::string& name) {
  // The name must be an absolute path. An empty name is refused with the same text as a relative
  // one.
  if (name.empty() || name[0] != '/') return kTextDriveLetter;
  if (fs_is_network(name)) return kTextNetworkDrive;
  return 0;
}

DialogRefusal log_fields_check(const LogFields& f) {
  struct Step {
    const std::string* value;
    int field;
    long lo, hi;  // lo > hi: a file name
    uint32_t text;
  };
  // The first failing step decides the refusal, so fields are checked in this order and the user
  // sees one problem at a time. A range of {1, 0} (lo > hi) marks a file-name step.
  const Step steps[] = {
      {&f.dataCount, kLogDataCount, 100, 99999, kTextDataCount},
      {&f.interval, kLogInterval, 10, 9999, kTextInterval},
      {&f.dataFile, kLogDataFile, 1, 0, 0},
      {&f.eventCount, kLogEventCount, 100, 9999, kTextEventCount},
      {&f.eventFile, kLogEventFile, 1, 0, 0},
      {&f.programSize, kLogProgramSize, 50, 1000, kTextLogSize},
      {&f.programFile, kLogProgramFile, 1, 0, 0},
      {&f.webSize, kLogWebSize, 50, 1000, kTextLogSize},
      {&f.webFile, kLogWebFile, 1, 0, 0},
  };
  for (const Step& s : steps) {
    uint32_t text = 0;
    if (s.lo > s.hi) {
      text = log_file_name_check(*s.value);
      // A name too long for the store would be cut silently; refuse it like a bad name.
      if (text == 0 && s.value->size() >= kOrviPathSize) text = kTextDriveLetter;
    } else if (!number_in(*s.value, s.lo, s.hi)) {
      text = s.text;
    }
    if (text != 0) return {text, s.field};
  }
  // A value-initialised refusal means every field passed.
  return {};
}

int log_fields_store(const LogFields& f) {
  // p starts from the stored log and UPS parameters, so only the fields on the form are replaced.
  profiles p{};
  load_logprm_reg(nullptr, &p);
  load_upsprm_reg(nullptr, &p);
  // These fields are expected to have passed log_fields_check. A field that did not pass stores 0.
  p.logInterval = uint16_t(number_of(f.interval));
  p.dlog_max = int32_t(number_of(f.dataCount));
  p.elog_max = int32_t(number_of(f.eventCount));
  p.flog_max = int32_t(number_of(f.programSize));
  p.wlog_max = int32_t(number_of(f.webSize));
  set_field(p.dlog_fname, f.dataFile);
  set_field(p.elog_fname, f.eventFile);
  set_field(p.flog_fname, f.programFile);
  set_field(p.wlog_fname, f.webFile);
  // The interval is saved on its own. rc keeps that save's result, and becomes 1 if the log save
  // fails.
  int rc = save_monitor_interval_reg(nullptr, p.logInterval);
  if (save_log_reg(nullptr, &p) != 0) rc = 1;
  return rc;
}

// --- Events ---

std::vector<EventRow> event_rows(const EventSetting* slots) {
  std::vector<EventRow> rows;
  // Walks event ids from index 0 until load_eventID returns a negative value. It skips number 0,
  // events with display mode 0, and events without a name.
  for (int index = 0;; ++index) {
    int number = load_eventID(index);
    if (number < 0) break;
    if (number == 0 || load_event_DispMode(number) == 0) continue;
    char name[ORVILOC_EVENT_NAME_SIZE] = {};
    if (load_event_name(number, name) == 0 || name[0] == '\0') continue;
    EventRow row{number, name, uint32_t(load_event_MsgID(number)), 0, 0, 0, 0, 0};
    // slots is indexed by number - 1. Numbers outside 1..kOrviEventSlots, or a null slots pointer,
    // leave every switch off.
    if (number >= 1 && number <= kOrviEventSlots && slots != nullptr) {
      const EventSetting& s = slots[number - 1];
      row.popup = s.enablePopup != 0;
      row.notify = s.enableNotify != 0;
      row.exec = s.enableExec != 0;
      row.gp1 = s.sendGp1 != 0;
      row.gp2 = s.sendGp2 != 0;
    }
    rows.push_back(row);
  }
  return rows;
}

int event_rows_store(const std::vector<EventRow>& rows) {
  int rc = 0;
  // Every slot is written; slot s belongs to event number s + 1. A slot with no row is written as
  // all zeros, and if several rows share a number, the last one wins.
  for (int slot = 0; slot < kOrviEventSlots; ++slot) {
    const EventRow* row = nullptr;
    for (const EventRow& r : rows)
      if (r.number == slot + 1) row = &r;
    int values[5] = {};
    if (row != nullptr) {
      values[0] = row->notify;
      values[1] = row->popup;
      values[2] = row->exec;
      values[3] = row->gp1;
      values[4] = row->gp2;
    }
    // The log switch is always written as 1. A failed write sets rc but does not stop the
    // remaining writes.
    if (save_event_log_reg(nullptr, slot, 1) != 0) rc = 1;
    if (save_event_notify_reg(nullptr, slot, values[0]) != 0) rc = 1;
    if (save_event_popup_reg(nullptr, slot, values[1]) != 0) rc = 1;
    if (save_event_exec_reg(nullptr, slot, values[2]) != 0) rc = 1;
    if (save_event_SendGp1_reg(nullptr, slot, values[3]) != 0) rc = 1;
    if (save_event_SendGp2_reg(nullptr, slot, values[4]) != 0) rc = 1;
  }
  return rc;
}

std::string event_program_name(const std::string& command) {
  // In a quoted command, the name is the text up to the next quote, or the rest of the line when
  // that quote is missing.
  if (!command.empty() && command[0] == '"') {
    size_t close = command.find('"', 1);
    return command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  // Tries prefixes that end before each blank, shortest first. For "/opt/my tools/run.sh -x" it
  // tries "/opt/my", then "/opt/my tools/run.sh".
  for (size_t blank = command.find(' '); blank != std::string::npos;
       blank = command.find(' ', blank + 1)) {
    std::string prefix = command.substr(0, blank);
    if (is_file(prefix)) return prefix;
  }
  return command;
}

DialogRefusal event_program_check(EventProgram* prog) {
  std::string program;
  // An empty command passes, and no program is looked for.
  if (!prog->command.empty()) {
    program = event_program_name(prog->command);
    if (!is_file(program)) return {kTextNoProgram, 0};
  }
  if (!prog->folder.empty()) {
    std::error_code ec;
    if (!fs::exists(prog->folder, ec)) return {kTextNoFolder, 1};
    if (!fs::is_directory(prog->folder, ec)) return {kTextNotFolder, 1};
  } else if (!program.empty()) {
    fs::path parent = fs::path(program).parent_path();
    prog->folder = parent.empty() ? "." : parent.string();
  }
  // The length checks come after the folder may have been filled in, so a derived folder that is
  // too long is refused too.
  if (prog->command.size() >= kOrviPathSize) return {kTextNoProgram, 0};
  if (prog->folder.size() >= kOrviPathSize) return {kTextNoFolder, 1};
  return {};
}

int event_program_store(int slot, const EventProgram& prog) {
  int rc = 0;
  // All three writes are attempted; rc is 1 if any of them fails.
  if (save_command_reg(nullptr, slot, prog.command.c_str()) != 0) rc = 1;
  if (save_command_path_reg(nullptr, slot, prog.folder.c_str()) != 0) rc = 1;
  if (save_command_mode(nullptr, slot, prog.mode) != 0) rc = 1;
  return rc;
}

// --- Weekly timetable ---

DialogRefusal daily_times_take(const DailyFields& f, profiles* p) {
  const std::string* fields[4] = {&f.stHour, &f.stMinute, &f.enHour, &f.enMinute};
  long v[4] = {};
  // Even indexes are hours (0..23) and odd indexes are minutes (0..59). The refusal's field is
  // that index, and p is untouched on refusal.
  for (int i = 0; i < 4; ++i)
    if (!number_in(*fields[i], 0, i % 2 == 0 ? 23 : 59, &v[i])) return {kTextHourMinute, i};
  p->StHour = uint16_t(v[0]);
  p->StMinute = uint16_t(v[1]);
  p->EnHour = uint16_t(v[2]);
  p->EnMinute = uint16_t(v[3]);
  return {};
}

// --- Calendar ---

void calendar_load(const char* computer, int year, CalendarYear* cal) {
  cal->year = year;
  cal->dirty = false;
  // The bytes are cleared first, so a year that cannot be read, or one on another computer (where
  // get_timer_data leaves the buffer as it was), shows as empty.
  memset(cal->bytes, 0, sizeof cal->bytes);
  int owner = 1;  // failures to read are shown: the user is looking at this calendar
  get_timer_data(&owner, computer, year, cal->bytes);
}

bool calendar_store(const char* computer, CalendarYear* cal) {
  // Only a changed calendar is written. save_time_data reports its own failures, and dirty is
  // cleared whatever the outcome.
  if (!cal->dirty) return false;
  int owner = 1;
  save_time_data(&owner, computer, cal->year, cal->bytes);
  cal->dirty = false;
  return true;
}

CalendarDayFields calendar_day_fields(const CalendarDay& day) {
  CalendarDayFields f;
  // A day mode beyond kCalendarDayOff is shown as none. The start and stop boxes are ticked only
  // in times mode.
  f.mode = day.dayMode <= kCalendarDayOff ? int(day.dayMode) : int(kCalendarDayNone);
  f.start = day.dayMode == kCalendarDayTimes && day.noStart == 0;
  f.stop = day.dayMode == kCalendarDayTimes && day.noStop == 0;
  f.stHour = std::to_string(day.stHour);
  f.stMinute = std::to_string(day.stMinute);
  f.enHour = std::to_string(day.enHour);
  f.enMinute = std::to_string(day.enMinute);
  return f;
}

DialogRefusal calendar_day_take(const CalendarDayFields& f, CalendarDay* day) {
  CalendarDay out{};
  out.dayMode = uint16_t(f.mode);
  if (f.mode == kCalendarDayTimes) {
    long v[4] = {};
    const std::string* fields[4] = {&f.stHour, &f.stMinute, &f.enHour, &f.enMinute};
    for (int i = 0; i < 4; ++i) {
      // The time text behind an unticked box is not checked, and its numbers stay 0.
      bool used = i < 2 ? f.start : f.stop;
      if (used && !number_in(*fields[i], 0, i % 2 == 0 ? 23 : 59, &v[i]))
        return {kTextHourMinute, i};
    }
    // Times mode with neither box ticked stores a day whose fields are all zero, not a times
    // entry.
    if (!f.start && !f.stop) {
      *day = CalendarDay{};
      return {};
    }
    out.noStart = f.start ? 0 : 1;
    out.noStop = f.stop ? 0 : 1;
    out.stHour = uint16_t(v[0]);
    out.stMinute = uint16_t(v[1]);
    out.enHour = uint16_t(v[2]);
    out.enMinute = uint16_t(v[3]);
  }
  *day = out;
  return {};
}

int calendar_month_days(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  // Gregorian rule: 2000 is a leap year, 1900 is not. A month outside 1..12 gives 0.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

int calendar_weekday(int year, int month, int day) {
  // Sakamoto's method.
  static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // The result runs from 0 (Sunday) to 6. January and February count as months of the year before.
  // month must be in 1..12, since it indexes kOffsets.
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

// --- About, UPS information, trace ---

std::string about_title_line() {
  std::string name = dialog_text(18);  // "OrviSafe Pro "
  while (!name.empty() && name.back() == ' ') name.pop_back();
  char line[256];
  snprintf(line, sizeof line, "%s %s", name.c_str(), kProductVersion);
  return line;
}

std::string about_ups_text(const char* model, const char* serial, const char* version) {
  std::string m = model != nullptr ? model : "";
  // The model is cut at its first blank. A null string counts as empty.
  size_t blank = m.find(' ');
  if (blank != std::string::npos) m.resize(blank);
  std::string s = serial != nullptr ? serial : "";
  std::string v = version != nullptr ? version : "";
  char text[256];
  // When the version's second character is above '4', the version line is left out.
  if (v.size() >= 2 && v[1] > '4')
    snprintf(text, sizeof text, "%s\nS/N. %s\n", m.c_str(), s.c_str());
  else
    snprintf(text, sizeof text, "%s\nS/N. %s\nVer. %s", m.c_str(), s.c_str(), v.c_str());
  return text;
}

TraceFields trace_fields_load() {
  TraceFields f;
  f.output[0] = load_dprintf_service_reg(nullptr);
  f.output[1] = load_dprintf_monitor_reg(nullptr);
  f.output[2] = load_dprintf_web_reg(nullptr);
  int values[kOrviDebugSwitches] = {};
  load_DebugData_reg(values, kOrviDebugSwitches);
  // Each debug switch is shown as eight hex digits.
  for (int i = 0; i < kOrviDebugSwitches; ++i) f.switches[i] = trace_switch_text(values[i]);
  char folders[3][kOrviPathSize] = {};
  load_DebugFolder_reg(folders[0], folders[1], folders[2], kOrviPathSize);
  for (int i = 0; i < 3; ++i) f.folder[i] = folders[i];
  return f;
}

std::string trace_switch_text(int value) {
  char text[16];
  // Shows the 32-bit pattern: 255 gives "0x000000FF" and -1 gives "0xFFFFFFFF".
  snprintf(text, sizeof text, "0x%08X", unsigned(value));
  return text;
}

bool trace_switch_parse(const std::string& text, int* value) {
  size_t b = text.find_first_not_of(' ');
  size_t e = text.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  std::string t = text.substr(b, e - b + 1);
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts "0x" for hex and a leading 0 for octal, so "010" is 8. Signs are refused
  // separately because strtoull accepts a minus and wraps the value. The whole trimmed text must
  // be used.
  unsigned long long v = strtoull(t.c_str(), &end, 0);
  if (errno != 0 || end == t.c_str() || *end != '\0' || t[0] == '-' || t[0] == '+' ||
      v > 0xFFFFFFFFull)
    return false;
  *value = int(uint32_t(v));
  return true;
}

DialogRefusal trace_fields_store(const TraceFields& f, const TraceFields& stored) {
  int values[kOrviDebugSwitches];
  // Every switch is parsed before anything is saved, so one bad switch stores nothing. The
  // refusal's field is that switch's index.
  for (int i = 0; i < kOrviDebugSwitches; ++i)
    if (!trace_switch_parse(f.switches[i], &values[i])) return {kTextNotNumber, i};
  // Output settings are saved only when they changed; switches and folders are always saved, and
  // these save results are not checked.
  if (f.output[0] != stored.output[0]) save_dprintf_service_reg(nullptr, f.output[0]);
  if (f.output[1] != stored.output[1]) save_dprintf_monitor_reg(nullptr, f.output[1]);
  if (f.output[2] != stored.output[2]) save_dprintf_web_reg(nullptr, f.output[2]);
  save_DebugData_reg(nullptr, values, kOrviDebugSwitches);
  save_DebugFolder_reg(nullptr, f.folder[0].c_str(), f.folder[1].c_str(), f.folder[2].c_str());
  return {};
}
