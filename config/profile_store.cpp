// Loaders and savers of the configuration record `profiles` and the 42 event slots: sections
// "Shutdown", "Ups", "Log", "Daily", "Debug", "WinSet" and "Event00" .. "Event41" of the profile.
//
// Defaults stand in for absent keys and out-of-range values are clamped on load, upper bound
// first. The shutdown delays are unsigned, so a negative number in the file becomes the upper
// bound; the log maxima are signed, so a negative one becomes the lower bound.
#include <cerrno>
#include <cstdio>

#include "config/orvireg.h"
#include "config/store_internal.h"
#include "platform/ini.h"
#include "platform/text.h"

using namespace orvireg;

namespace {

// Section names of the profile. The log interval is kept under kLog, while buzzer and port
// settings are kept under kUps.
constexpr const char* kShutdown = "Shutdown";
constexpr const char* kUps = "Ups";
constexpr const char* kLog = "Log";
constexpr const char* kDaily = "Daily";
constexpr const char* kDebug = "Debug";
constexpr const char* kWinSet = "WinSet";

// The delays come back from read_int as unsigned numbers, so a negative number stored in the file
// arrives huge and is cut to `hi`. For example, a stored DELAY2 of -5 reads as 4294967291 and
// becomes 9999.
uint32_t clamp_max(uint32_t v, uint32_t hi) { return v > hi ? hi : v; }

// The upper bound is applied first, so a negative stored number ends at `hi`, not `lo`. For
// example, DELAY3 of 5 becomes 10, and DELAY3 of -1 becomes 9999.
uint32_t clamp_range(uint32_t v, uint32_t lo, uint32_t hi) {
  v = clamp_max(v, hi);
  return v < lo ? lo : v;
}

// Used for the log maxima, which are signed, so a stored -3 arrives as -3 and is raised to `lo`.
// For example, DLOG_MAX of -3 becomes 10, and DLOG_MAX of 200000 becomes 99999.
int32_t clamp_signed(int32_t v, int32_t lo, int32_t hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return v;
}

// For example, portNo 3 gives the text \\.\COM3. The loaders call this after every change of
// portNo, so portName always follows the number just read.
void form_port_name(profiles* p) {
  snprintf(p->portName, sizeof p->portName, "\\\\.\\COM%d", p->portNo);
}

// One log file of the record, as the loader and the saver walk them.
struct LogFileKeys {
  // Keys of the flag, the maximum and the file name in section "Log".
  const char* enable;
  const char* max;
  const char* fname;
  // Defaults used when a key is absent, and the clamp range of the maximum.
  int32_t def_enable;
  int32_t def_max;
  int32_t lo;
  int32_t hi;
};

// The order must match log_fields: data, event, program, web. The loader and the saver pair
// element i of this table with element i of that one.
constexpr LogFileKeys kLogFiles[4] = {
    {"ENABLEDATA", "DLOG_MAX", "DLOGFNAME", 1, 6000, 10, 99999},
    {"ENABLEEVENT", "ELOG_MAX", "ELOGFNAME", 1, 1000, 10, 99999},
    {"ENABLEORVILOG", "FLOG_MAX", "FLOGFNAME", 1, 50, 1, 1000},
    {"ENABLEWEBLOG", "WLOG_MAX", "WLOGFNAME", 0, 50, 1, 1000},
};

// Pointers into one record, so the loader and the saver can walk the four files with one loop.
struct LogFileFields {
  int32_t* enable;
  int32_t* max;
  char* fname;
};

// `out` must hold four elements. Only addresses are taken, and nothing is read or written here.
void log_fields(profiles* p, LogFileFields out[4]) {
  out[0] = {&p->dlog_enable, &p->dlog_max, p->dlog_fname};
  out[1] = {&p->elog_enable, &p->elog_max, p->elog_fname};
  out[2] = {&p->flog_enable, &p->flog_max, p->flog_fname};
  out[3] = {&p->wlog_enable, &p->wlog_max, p->wlog_fname};
}

// For example, slot 5 gives "Event05". Sixteen bytes hold "Event" and any slot number an int can
// print.
void event_section(int slot, char (&section)[16]) { snprintf(section, sizeof section, "Event%02d", slot); }

// Reads one event slot; `number` is the event number it holds.
void read_event(EventSetting* e, int slot, int number, const std::string& file) {
  // The section is chosen by the slot, but `number` comes from the caller. load_events passes slot
  // + 1, while load_event_param_reg passes whatever it is given.
  char section[16];
  event_section(slot, section);
  e->number = number;
  e->enableNotify = read_int(section, "ENABLENOTIFY", 0, file);
  e->enablePopup = read_int(section, "ENABLEPOPUP", 0, file);
  // Event logging is the one flag on by default, so an event with no section is still recorded.
  e->enableLog = read_int(section, "ENABLELOG", 1, file);
  e->enableExec = read_int(section, "ENABLEEXEC", 0, file);
  // The buffers are sized by the fields, so the text is cut to 260 characters.
  read_text(section, "COMMAND", e->command, sizeof e->command, file);
  read_text(section, "PATH", e->path, sizeof e->path, file);
  e->cmdMode = read_int(section, "CMD_MODE", 0, file);
  e->sendGp1 = read_int(section, "SENDGP1", 0, file);
  e->sendGp2 = read_int(section, "SENDGP2", 0, file);
}

// The path is fetched on each call, so a single-value loader always reads the current readIniPath.
int event_int(int slot, const char* key, int32_t def) {
  char section[16];
  event_section(slot, section);
  return static_cast<int>(read_int(section, key, def, read_ini_path()));
}

// The result is 0 on success and 1 on failure, turning write_int's success flag around.
int save_event_int(int slot, const char* key, int value) {
  char section[16];
  event_section(slot, section);
  return write_int(section, key, value, write_ini_path()) ? 0 : 1;
}

// A null text counts as a failure and writes nothing. Text is cut to 260 characters, as the event
// fields hold it.
int save_event_text(int slot, const char* key, const char* text) {
  if (text == nullptr) return 1;
  char section[16];
  event_section(slot, section);
  return write_text(section, key, text, kOrviPathSize, write_ini_path()) ? 0 : 1;
}

// Returns 0 and leaves `buf` untouched when there is no buffer or its size is not positive.
int load_event_text(int slot, const char* key, char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  char section[16];
  event_section(slot, section);
  return static_cast<int>(read_text(section, key, buf, static_cast<uint32_t>(size), read_ini_path()));
}

// Shared by the single-value loaders. Each call takes its own copy of the path.
int single_int(const char* section, const char* key, int32_t def) {
  return static_cast<int>(read_int(section, key, def, read_ini_path()));
}

// Returns 0 on success and 1 on failure, as the single-value savers promise.
int save_single_int(const char* section, const char* key, int value) {
  return write_int(section, key, value, write_ini_path()) ? 0 : 1;
}

// Returns the length that read_text reports. A null `buf` gives 0.
int load_single_text(const char* section, const char* key, char* buf, uint32_t size) {
  return static_cast<int>(read_text(section, key, buf, size, read_ini_path()));
}

// Every field is read, so none keeps the value it had before. DELAY1 has no lower bound, DELAY3
// and DELAY0 have a floor of 10, and DELAY4 has a floor of 1.
void load_shutdown(profiles* p, const std::string& file) {
  p->delay1 = clamp_max(read_int(kShutdown, "DELAY1", 60, file), 99999);
  p->delay2 = clamp_max(read_int(kShutdown, "DELAY2", 60, file), 9999);
  p->delay3 = clamp_range(read_int(kShutdown, "DELAY3", 120, file), 10, 9999);
  p->delay4 = clamp_range(read_int(kShutdown, "DELAY4", 1, file), 1, 99999);
  p->delay0 = clamp_range(read_int(kShutdown, "DELAY0", 10, file), 10, 999);
  p->ups_sys_shutdown = read_int(kShutdown, "UPSSHUTDOWN", 0, file);
  p->ups_stop = read_int(kShutdown, "UPSSTOP", 0, file);
  p->axufType = read_int(kShutdown, "AXUF_TYPE", 0, file);
  // Only the low 16 bits are kept. For example, a stored 65537 becomes mode 1.
  p->shutdownMode = static_cast<uint16_t>(read_int(kShutdown, "SHUTDOWN_MODE", 0, file));
}

// LOG_INTERVAL is read from section "Log", not "Ups"; save_ups_reg writes it back to the same
// place.
void load_ups(profiles* p, const std::string& file) {
  // Clamped after narrowing to the 16-bit field, so no stored number can leave it below 10.
  p->logInterval = static_cast<uint16_t>(read_int(kLog, "LOG_INTERVAL", 60, file));
  if (p->logInterval < 10) p->logInterval = 10;
  p->buzzer_select = read_int(kUps, "BUZZER_SELECT", 0, file);
}

// The enable flag is taken as stored. Only the maximum is clamped, to the range given in its table
// row.
void load_log(profiles* p, const std::string& file) {
  LogFileFields fields[4];
  log_fields(p, fields);
  for (int i = 0; i < 4; ++i) {
    const LogFileKeys& k = kLogFiles[i];
    *fields[i].enable = read_int(kLog, k.enable, k.def_enable, file);
    *fields[i].max = clamp_signed(read_int(kLog, k.max, k.def_max, file), k.lo, k.hi);
    // A missing name reads as "", so the file name is always overwritten.
    read_text(kLog, k.fname, fields[i].fname, kOrviPathSize, file);
  }
}

// START and END each pack the hour in the high 16 bits and the minute in the low 16. The defaults
// 9 << 16 and 18 << 16 mean 09:00 and 18:00. For example, 17:30 is stored as (17 << 16) | 30,
// which is 1114142.
void load_daily(profiles* p, const std::string& file) {
  p->dailyEnable = read_int(kDaily, "ENABLEEVERY", 0, file);
  uint32_t start = read_int(kDaily, "START", 9 << 16, file);
  uint32_t end = read_int(kDaily, "END", 18 << 16, file);
  p->StHour = static_cast<uint16_t>(start >> 16);
  p->StMinute = static_cast<uint16_t>(start & 0xFFFF);
  p->EnHour = static_cast<uint16_t>(end >> 16);
  p->EnMinute = static_cast<uint16_t>(end & 0xFFFF);
  p->DayOrWeek = read_int(kDaily, "DAYORWEEK", 0, file);
  // Days of the week count from 0 for Sunday, so the defaults 1 and 5 mean Monday to Friday.
  p->StDayOfWeek = static_cast<uint16_t>(read_int(kDaily, "STDAYORWEEK", 1, file));
  p->EnDayOfWeek = static_cast<uint16_t>(read_int(kDaily, "ENDAYORWEEK", 5, file));
  // The off-day keys OFFDAYOFWEEK0 to OFFDAYOFWEEK6 map to Sunday through Saturday, in this order.
  int32_t* days[7] = {&p->Sun, &p->Mon, &p->Tue, &p->Wed, &p->Thu, &p->Fri, &p->Sat};
  for (int d = 0; d < 7; ++d) {
    char key[24];
    snprintf(key, sizeof key, "OFFDAYOFWEEK%d", d);
    *days[d] = read_int(kDaily, key, 0, file);
  }
}

// portName is formed again right after PORTNO is read, so the two never disagree.
void load_port(profiles* p, const std::string& file) {
  p->portNo = read_int(kUps, "PORTNO", 0, file);
  form_port_name(p);
}

// Each slot is zeroed before it is read, so the reserved bytes and any unread field come back as
// 0. Slot i is given event number i + 1.
void load_events(EventSetting* events, const std::string& file) {
  for (int i = 0; i < kOrviEventSlots; ++i) {
    memset(&events[i], 0, sizeof events[i]);
    read_event(&events[i], i, i + 1, file);
  }
}

}  // namespace

extern "C" {

// A null record returns -1 before anything is read.
int load_allconfig_reg(void* hwnd, profiles* p, EventSetting* events) {
  if (p == nullptr) return -1;
  // One copy of the path serves every section, so the whole record comes from one file even if
  // another thread changes readIniPath meanwhile.
  const std::string file = read_ini_path();
  p->delay1 = 60;
  p->delay2 = 60;
  p->delay3 = 120;
  p->delay4 = 1;
  p->delay0 = 10;
  p->ups_sys_shutdown = 0;
  p->ups_stop = 0;
  load_shutdown(p, file);
  // These two fields are fixed here and are never read from the profile.
  p->statusHoldSec = 10;
  p->logInterval = 60;
  p->recoverHoldSec = 2;
  load_ups(p, file);
  LogFileFields fields[4];
  log_fields(p, fields);
  for (int i = 0; i < 4; ++i) {
    *fields[i].enable = 0;
    *fields[i].max = i < 2 ? 1000 : 50;
    fields[i].fname[0] = '\0';
  }
  load_log(p, file);
  p->dailyEnable = 0;
  p->StHour = 9;
  p->StMinute = 0;
  p->EnHour = 18;
  p->EnMinute = 0;
  load_daily(p, file);
  p->portNo = 1;
  form_port_name(p);
  load_port(p, file);
  // The record is complete before this check, so a caller passing null events still gets a full
  // record, with the result -1.
  if (events == nullptr) return -1;
  load_events(events, file);
  return kOrviEventSlots;
}

// Each section loader ignores a null record and always returns 0.
int load_shutprm_reg(void* hwnd, profiles* p) {
  if (p != nullptr) load_shutdown(p, read_ini_path());
  return 0;
}

int load_upsprm_reg(void* hwnd, profiles* p) {
  if (p != nullptr) load_ups(p, read_ini_path());
  return 0;
}

int load_comno_reg(void* hwnd, profiles* p) {
  if (p != nullptr) load_port(p, read_ini_path());
  return 0;
}

int load_logprm_reg(void* hwnd, profiles* p) {
  if (p != nullptr) load_log(p, read_ini_path());
  return 0;
}

int load_dailyprm_reg(void* hwnd, profiles* p) {
  if (p != nullptr) load_daily(p, read_ini_path());
  return 0;
}

// Writes go to writeIniPath, not to the file the record was loaded from.
int save_shutdown_reg(void* hwnd, const profiles* p) {
  if (p == nullptr) return 1;
  const std::string file = write_ini_path();
  // DELAY4 has its own saver: the shutdown form does not carry it.
  const struct {
    const char* key;
    int32_t value;
  } values[] = {
      {"DELAY1", static_cast<int32_t>(p->delay1)},
      {"DELAY2", static_cast<int32_t>(p->delay2)},
      {"DELAY3", static_cast<int32_t>(p->delay3)},
      {"DELAY0", static_cast<int32_t>(p->delay0)},
      {"UPSSHUTDOWN", p->ups_sys_shutdown},
      {"UPSSTOP", p->ups_stop},
      {"AXUF_TYPE", p->axufType},
      {"SHUTDOWN_MODE", p->shutdownMode},
  };
  // Failures are OR'd together and the loop does not stop. Every key is attempted, and the result
  // is 1 if any write failed.
  int failed = 0;
  for (const auto& v : values) failed |= !write_int(kShutdown, v.key, v.value, file);
  return failed;
}

int save_ups_reg(void* hwnd, const profiles* p) {
  if (p == nullptr) return 1;
  const std::string file = write_ini_path();
  // Writes to the same sections load_ups reads from: "Log" for the interval and "Ups" for the
  // buzzer.
  int failed = !write_int(kLog, "LOG_INTERVAL", p->logInterval, file);
  failed |= !write_int(kUps, "BUZZER_SELECT", p->buzzer_select, file);
  return failed;
}

int save_log_reg(void* hwnd, const profiles* p) {
  if (p == nullptr) return 1;
  const std::string file = write_ini_path();
  LogFileFields fields[4];
  // The cast only lets log_fields build its pointer table. This function only reads through those
  // pointers.
  log_fields(const_cast<profiles*>(p), fields);
  int failed = 0;
  for (int i = 0; i < 4; ++i) {
    const LogFileKeys& k = kLogFiles[i];
    failed |= !write_int(kLog, k.enable, *fields[i].enable, file);
    failed |= !write_int(kLog, k.max, *fields[i].max, file);
    // Each name is cut to 260 characters, the same size the loader reads.
    failed |= !write_text(kLog, k.fname, fields[i].fname, kOrviPathSize, file);
  }
  return failed;
}

int save_daily_reg(void* hwnd, const profiles* p) {
  if (p == nullptr) return 1;
  const std::string file = write_ini_path();
  int failed = !write_int(kDaily, "ENABLEEVERY", p->dailyEnable, file);
  // Packs the hour and minute as load_daily unpacks them. For example, 09:00 is written as 589824.
  failed |= !write_int(kDaily, "START", static_cast<int32_t>((uint32_t{p->StHour} << 16) | p->StMinute), file);
  failed |= !write_int(kDaily, "END", static_cast<int32_t>((uint32_t{p->EnHour} << 16) | p->EnMinute), file);
  failed |= !write_int(kDaily, "DAYORWEEK", p->DayOrWeek, file);
  failed |= !write_int(kDaily, "STDAYORWEEK", p->StDayOfWeek, file);
  failed |= !write_int(kDaily, "ENDAYORWEEK", p->EnDayOfWeek, file);
  const int32_t days[7] = {p->Sun, p->Mon, p->Tue, p->Wed, p->Thu, p->Fri, p->Sat};
  for (int d = 0; d < 7; ++d) {
    char key[24];
    snprintf(key, sizeof key, "OFFDAYOFWEEK%d", d);
    failed |= !write_int(kDaily, key, days[d], file);
  }
  return failed;
}

// Narrowed to 16 bits like the record's shutdownMode field, so this value matches the one the full
// loader gives.
int load_ShutdownMode_ini(void* hwnd) {
  return static_cast<uint16_t>(single_int(kShutdown, "SHUTDOWN_MODE", 0));
}
int load_ups_sys_shutdown_reg(void* hwnd) { return single_int(kShutdown, "UPSSHUTDOWN", 0); }
int load_commno_reg(void* hwnd) { return single_int(kUps, "PORTNO", 0); }
int load_buzzer_reg(void* hwnd) { return single_int(kUps, "BUZZER_SELECT", 0); }
// Only the upper bound is applied in these three loaders. For example, a stored DELAY3 of 5 comes
// back as 5 here, while load_shutdown gives 10.
int load_delay2_reg(void* hwnd) {
  return static_cast<int>(clamp_max(read_int(kShutdown, "DELAY2", 60, read_ini_path()), 9999));
}
int load_delay3_reg(void* hwnd) {
  return static_cast<int>(clamp_max(read_int(kShutdown, "DELAY3", 120, read_ini_path()), 9999));
}
int load_delay4_reg(void* hwnd) {
  return static_cast<int>(clamp_max(read_int(kShutdown, "DELAY4", 1, read_ini_path()), 99999));
}
int load_dprintf_service_reg(void* hwnd) { return single_int(kDebug, "DEBPORT_SERV", 0); }
int load_dprintf_monitor_reg(void* hwnd) { return single_int(kDebug, "DEBPORT_MONI", 0); }
int load_dprintf_web_reg(void* hwnd) { return single_int(kDebug, "DEBPORT_WEB", 0); }

// Each of these `buf` arguments must hold the stated number of bytes. A null buffer returns 0.
int load_dlog_fname_reg(void* hwnd, char* buf) { return load_single_text(kLog, "DLOGFNAME", buf, kOrviPathSize); }
int load_elog_fname_reg(void* hwnd, char* buf) { return load_single_text(kLog, "ELOGFNAME", buf, kOrviPathSize); }
int load_flog_fname_reg(void* hwnd, char* buf) { return load_single_text(kLog, "FLOGFNAME", buf, kOrviPathSize); }
int load_filename_reg(void* hwnd, char* buf) { return load_single_text(kLog, "FILENAME", buf, kOrviFileNameSize); }
int load_AutoStart_ini(void* hwnd, char* buf) { return load_single_text(kWinSet, "AutoStart", buf, kOrviFileNameSize); }

// values[0] comes from "Debug01", so the key number is one more than the index. Absent keys read
// as 0.
int load_DebugData_reg(int* values, int count) {
  if (values == nullptr || count <= 0) return 0;
  const std::string file = read_ini_path();
  for (int i = 0; i < count; ++i) {
    char key[24];
    snprintf(key, sizeof key, "Debug%02d", i + 1);
    values[i] = static_cast<int>(read_int(kDebug, key, 0, file));
  }
  return count;
}

// A null folder pointer is passed on to read_text, which returns 0 for it without reading. Each of
// the three pointers is handled on its own.
int load_DebugFolder_reg(char* service, char* monitor, char* web, int size) {
  if (size <= 0) return 0;
  const std::string file = read_ini_path();
  read_text(kDebug, "DEBFOLDER_SV", service, static_cast<uint32_t>(size), file);
  read_text(kDebug, "DEBFOLDER_MN", monitor, static_cast<uint32_t>(size), file);
  read_text(kDebug, "DEBFOLDER_WEB", web, static_cast<uint32_t>(size), file);
  return 0;
}

// Only the placement decides the result. The two modes are filled whenever their pointers are not
// null, whether or not the placement was read.
int load_WinSet_reg(WinPlacement* placement, int* winMode, int* runMode) {
  const std::string file = read_ini_path();
  int result = 0;
  if (placement != nullptr)
    result = ini_get_struct(kWinSet, "WINDOWPLACEMENT", placement, sizeof *placement, file.c_str()) ? 1 : 0;
  if (winMode != nullptr) *winMode = static_cast<int>(read_int(kWinSet, "WINMODE", 0, file));
  if (runMode != nullptr) *runMode = static_cast<int>(read_int(kWinSet, "RUNMODE", 0, file));
  return result;
}

// The monitor interval is the record's LOG_INTERVAL, kept in section "Log".
int save_monitor_interval_reg(void* hwnd, int value) { return save_single_int(kLog, "LOG_INTERVAL", value); }
int save_buzzer_reg(void* hwnd, int value) { return save_single_int(kUps, "BUZZER_SELECT", value); }
int save_upsport_reg(void* hwnd, int portNo) { return save_single_int(kUps, "PORTNO", portNo); }
int save_delay4_reg(void* hwnd, int value) { return save_single_int(kShutdown, "DELAY4", value); }
int save_dprintf_service_reg(void* hwnd, int value) { return save_single_int(kDebug, "DEBPORT_SERV", value); }
int save_dprintf_monitor_reg(void* hwnd, int value) { return save_single_int(kDebug, "DEBPORT_MONI", value); }
int save_dprintf_web_reg(void* hwnd, int value) { return save_single_int(kDebug, "DEBPORT_WEB", value); }

// Writes Debug01 upward, mirroring load_DebugData_reg. Every value is attempted even after a
// failure.
int save_DebugData_reg(void* hwnd, const int* values, int count) {
  if (values == nullptr || count <= 0) return 0;
  const std::string file = write_ini_path();
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    char key[24];
    snprintf(key, sizeof key, "Debug%02d", i + 1);
    failed |= !write_int(kDebug, key, values[i], file);
  }
  return failed;
}

// Unlike the other single-value savers, this returns the store's success flag, so 1 means the
// write succeeded.
int save_ShutdownMode_ini(void* hwnd, int mode) {
  return write_int(kShutdown, "SHUTDOWN_MODE", mode, write_ini_path()) ? 1 : 0;
}

// A null text returns 0, which here means failure. The text is cut to 259 characters.
int save_filename_reg(void* hwnd, const char* text) {
  if (text == nullptr) return 0;
  return write_text(kLog, "FILENAME", text, kOrviFileNameSize, write_ini_path()) ? 1 : 0;
}

int save_AutoStart_ini(void* hwnd, const char* text) {
  if (text == nullptr) return 0;
  return write_text(kWinSet, "AutoStart", text, kOrviFileNameSize, write_ini_path()) ? 1 : 0;
}

// The size given is strlen + 1, so write_text keeps the whole text uncut.
int save_DebugFolder_reg(void* hwnd, const char* service, const char* monitor, const char* web) {
  const std::string file = write_ini_path();
  const struct {
    const char* key;
    const char* text;
  } folders[] = {{"DEBFOLDER_SV", service}, {"DEBFOLDER_MN", monitor}, {"DEBFOLDER_WEB", web}};
  int error = 0;
  for (const auto& f : folders) {
    if (f.text == nullptr) continue;
    // When a write fails without setting errno, EIO is reported instead. A later failure replaces
    // an earlier error number.
    if (!write_text(kDebug, f.key, f.text, strlen(f.text) + 1, file)) error = errno != 0 ? errno : EIO;
  }
  return error;
}

// Negative modes and a null placement are skipped, so a caller can update one item and leave the
// others in the file.
int save_WinSet_reg(const WinPlacement* placement, int winMode, int runMode) {
  const std::string file = write_ini_path();
  int failed = 0;
  if (winMode >= 0) failed |= !write_int(kWinSet, "WINMODE", winMode, file);
  if (placement != nullptr)
    failed |= !ini_write_struct(kWinSet, "WINDOWPLACEMENT", placement, sizeof *placement, file.c_str());
  if (runMode >= 0) failed |= !write_int(kWinSet, "RUNMODE", runMode, file);
  return failed;
}

// --- Event slots ---

int load_eventprm_reg(void* hwnd, EventSetting* events) {
  // Returns 0 for a null table. Otherwise every slot is cleared and reloaded.
  if (events == nullptr) return 0;
  load_events(events, read_ini_path());
  return kOrviEventSlots;
}

// Unlike load_events, this does not clear the slot first, so the reserved bytes keep the caller's
// contents.
int load_event_param_reg(void* hwnd, EventSetting* events, int slot, int number) {
  if (events == nullptr || slot < 0 || slot >= kOrviEventSlots) return -1;
  read_event(&events[slot], slot, number, read_ini_path());
  return 0;
}

// The event number is not written; the section name alone stands for the slot. A bad slot or null
// table returns 1.
int save_eventsub_reg(void* hwnd, const EventSetting* events, int slot) {
  if (events == nullptr || slot < 0 || slot >= kOrviEventSlots) return 1;
  const EventSetting& e = events[slot];
  const std::string file = write_ini_path();
  char section[16];
  event_section(slot, section);
  int failed = !write_int(section, "ENABLENOTIFY", e.enableNotify, file);
  failed |= !write_int(section, "ENABLEPOPUP", e.enablePopup, file);
  failed |= !write_int(section, "ENABLELOG", e.enableLog, file);
  failed |= !write_int(section, "ENABLEEXEC", e.enableExec, file);
  // Each text is cut to its field size less one byte, the same size the loader reads.
  failed |= !write_text(section, "COMMAND", e.command, sizeof e.command, file);
  failed |= !write_text(section, "PATH", e.path, sizeof e.path, file);
  failed |= !write_int(section, "CMD_MODE", e.cmdMode, file);
  failed |= !write_int(section, "SENDGP1", e.sendGp1, file);
  failed |= !write_int(section, "SENDGP2", e.sendGp2, file);
  return failed;
}

// These single-field loaders use the same defaults as read_event, so either path gives the same
// value for an absent key.
int load_event_notify_reg(void* hwnd, int slot) { return event_int(slot, "ENABLENOTIFY", 0); }
int load_event_popup_reg(void* hwnd, int slot) { return event_int(slot, "ENABLEPOPUP", 0); }
int load_event_log_reg(void* hwnd, int slot) { return event_int(slot, "ENABLELOG", 1); }
int load_event_exec_reg(void* hwnd, int slot) { return event_int(slot, "ENABLEEXEC", 0); }
int load_event_SendGp1_reg(void* hwnd, int slot) { return event_int(slot, "SENDGP1", 0); }
int load_event_SendGp2_reg(void* hwnd, int slot) { return event_int(slot, "SENDGP2", 0); }
int load_command_mode(void* hwnd, int slot) { return event_int(slot, "CMD_MODE", 0); }
int load_command_reg(void* hwnd, int slot, char* buf, int size) { return load_event_text(slot, "COMMAND", buf, size); }
int load_command_path_reg(void* hwnd, int slot, char* buf, int size) { return load_event_text(slot, "PATH", buf, size); }

int save_event_notify_reg(void* hwnd, int slot, int value) { return save_event_int(slot, "ENABLENOTIFY", value); }
int save_event_popup_reg(void* hwnd, int slot, int value) { return save_event_int(slot, "ENABLEPOPUP", value); }
int save_event_log_reg(void* hwnd, int slot, int value) { return save_event_int(slot, "ENABLELOG", value); }
int save_event_exec_reg(void* hwnd, int slot, int value) { return save_event_int(slot, "ENABLEEXEC", value); }
int save_event_SendGp1_reg(void* hwnd, int slot, int value) { return save_event_int(slot, "SENDGP1", value); }
int save_event_SendGp2_reg(void* hwnd, int slot, int value) { return save_event_int(slot, "SENDGP2", value); }
int save_command_mode(void* hwnd, int slot, int value) { return save_event_int(slot, "CMD_MODE", value); }
// A null text gives 1 and nothing is written.
int save_command_reg(void* hwnd, int slot, const char* text) { return save_event_text(slot, "COMMAND", text); }
int save_command_path_reg(void* hwnd, int slot, const char* text) { return save_event_text(slot, "PATH", text); }

}  // extern "C"
