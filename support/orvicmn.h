// orvicmn: the support library shared by the service, the web server and the tools.
//
// Event names and status texts are handed on to the resource library orviloc unchanged, so that
// callers need to bind only this library; is_warning_event says which events also get a data-log
// record when they are raised. The library also reads and writes the yearly calendar files of the
// schedule. Every function may be called from any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when event `number` is a warning event (2-6, 12-27, 29-32, 34, 35), else 0.
int is_warning_event(int number);

// The name of event `number`, as orviloc's load_event_name: at most 126 bytes and a zero into
// `buffer`; 1 for a non-empty name, 0 otherwise (a number outside the event table leaves the
// buffer as it was).
int get_event_name(int number, char* buffer);

// The text of the UPS status code in the low 8 bits of `status`, as orviloc's get_status_string:
// fills `buffer` of `size` bytes and returns `buffer`.
char* get_status_string(int status, char* buffer, int size);

// --- Calendar files ---
//
// The calendar of year Y is the file "calYYYY.dat" (year as %04d) in the data folder that the
// registry value "Config"\"DataFolder" names, or in the current directory when that value is empty.
// The file is 4464 bytes: for each month from January, 31 day entries of 12 bytes whatever the
// month's length, so month m, day d starts at byte ((m - 1) * 31 + (d - 1)) * 12; entries of days
// that do not exist are present and unused. Integers are little-endian. A missing file means that
// nothing is set for the year.
//
// `computer` may name a computer as "\\NAME". A null or empty name, or the local computer's name
// in any letter case, means the local data folder. This system reaches no other computer's files:
// any other name gives no path, and the operation fails (the error shown is EHOSTUNREACH).
//
// Failures are shown as one line "Error: <what> (<path>)[<errno>]" through the platform's report
// sink (the program's log, standard error by default), with <what> the localized text "open
// calender error", "read calender error" or "write calender error".

enum {
  kCalendarEntrySize = 12,
  kCalendarDaysPerMonth = 31,
  kCalendarFileSize = 12 * 31 * kCalendarEntrySize,  // 4464
};

// Day modes of a calendar entry.
enum {
  kCalendarDayNone = 0,   // nothing set for this day: the timetable applies
  kCalendarDayTimes = 1,  // a start and/or a stop time is set
  kCalendarDayOff = 2,    // no schedule operation on this day
};

// One day entry, decoded. In the file: day mode (16-bit), no-start flag (8-bit, 1 = the start time
// is not valid), no-stop flag (8-bit, 1 = the stop time is not valid), start hour, start minute,
// stop hour, stop minute (16-bit each).
typedef struct CalendarDay {
  uint16_t dayMode;
  uint8_t noStart;
  uint8_t noStop;
  uint16_t stHour;
  uint16_t stMinute;
  uint16_t enHour;
  uint16_t enMinute;
} CalendarDay;

// Decodes the 12 file bytes at `bytes`.
static inline CalendarDay calendar_day_decode(const unsigned char* bytes) {
  CalendarDay day;
  day.dayMode = (uint16_t)(bytes[0] | bytes[1] << 8);
  day.noStart = bytes[2];
  day.noStop = bytes[3];
  day.stHour = (uint16_t)(bytes[4] | bytes[5] << 8);
  day.stMinute = (uint16_t)(bytes[6] | bytes[7] << 8);
  day.enHour = (uint16_t)(bytes[8] | bytes[9] << 8);
  day.enMinute = (uint16_t)(bytes[10] | bytes[11] << 8);
  return day;
}

// Encodes `day` as the 12 file bytes at `bytes`.
static inline void calendar_day_encode(const CalendarDay* day, unsigned char* bytes) {
  const uint16_t words[5] = {day->dayMode, day->stHour, day->stMinute, day->enHour, day->enMinute};
  bytes[0] = (unsigned char)(words[0] & 0xFF);
  bytes[1] = (unsigned char)(words[0] >> 8);
  bytes[2] = day->noStart;
  bytes[3] = day->noStop;
  for (int i = 1; i < 5; ++i) {
    bytes[2 * i + 2] = (unsigned char)(words[i] & 0xFF);
    bytes[2 * i + 3] = (unsigned char)(words[i] >> 8);
  }
}

// Decodes the three words that get_timer_today fills.
static inline CalendarDay calendar_day_from_words(const uint32_t* words) {
  unsigned char bytes[kCalendarEntrySize];
  for (int i = 0; i < 12; ++i) bytes[i] = (unsigned char)(words[i / 4] >> (8 * (i % 4)));
  return calendar_day_decode(bytes);
}

// Reads year `year`'s calendar into `buffer` (kCalendarFileSize bytes). Returns 1 when the file was
// opened, also when reading it then failed; a shorter file fills the start of the buffer and the
// rest is zeroed (nothing set), a longer one gives its first kCalendarFileSize bytes. Returns 0 when
// the file could not be opened: a missing file zeroes the buffer; any other failure leaves it as it
// was. Failures to open (other than a missing file) and to read are shown only when `hwnd` (the
// owner window) is not null.
int get_timer_data(void* hwnd, const char* computer, int year, void* buffer);

// Creates or replaces year `year`'s calendar with `buffer` (kCalendarFileSize bytes). The new file
// is written aside and renamed over the old one, so a reader sees the old calendar or the new one,
// never part of one. A failure to create the file or to write it is always shown, with or without an
// owner window.
void save_time_data(void* hwnd, const char* computer, int year, const void* buffer);

// Copies the entry of `month` (1-12) and `day` (1-31) of the local data folder's calendar of
// `year` into `result` as three 32-bit words in file order (calendar_day_from_words decodes them).
// Returns 1 when the file was read. Returns 0 with a zero result when it cannot be opened or read,
// or for a month or day out of range. `handle` is ignored. Shows nothing.
int get_timer_today(void* handle, int year, int month, int day, uint32_t* result);


// --- Firewall rule and process helpers ---

// Opens TCP `port` for inbound connections under the rule name `name` (the firewall in use, see
// platform/firewall.h): first removes the rule exactly as DeleteFireWall does, then adds it.
// Returns 0 on success, else the firewall tool's exit code or an errno value. Blocks until the
// firewall tools end.
int AddFireWall(const char* name, int port);

// Removes the rule of `name` and `port`. Results as AddFireWall; a missing rule is not an error.
int DeleteFireWall(const char* name, int port);

// Results of ExecProc besides a program's own exit code and the errno value of a failed start.
enum {
  kExecNoExitCode = 19999,  // the exit code could not be read, or the wait failed
  kExecWaitBase = 20000,    // 20000 + an unexpected wait result
};

// Runs `command` (split into words as a shell would, but without a shell: no variables, no
// redirection) and waits for it to end, without a time limit. Returns its exit code (128 + the
// signal when a signal ended it); when it cannot be started, the errno value (ENOENT = 2 for a
// program that does not exist) and an empty result text. With `result` (at least 200 bytes) a short
// text of the outcome is copied there: "Good\n" after the program ended. Callable from any thread.
int ExecProc(const char* command, char* result);

// Ends (SIGKILL) the first running process, in process-id order, whose executable file name is
// exactly `exeName` (letter case counts; no path). Returns 1 when one was found, else 0 (also when
// the process list cannot be read).
int KillProcess(const char* exeName);

// Longest command line GetProgramName examines; `out` must hold kProgramNameLineMax + 1 bytes.
enum { kProgramNameLineMax = 263 };

// Writes the program part of `command` to `out`: the text between a leading double quote and the
// next one (or the rest of the line); otherwise the shortest prefix ending before a blank that
// names an existing file that is not a folder, else the whole line. Longer lines are cut to
// kProgramNameLineMax characters first.
void GetProgramName(const char* command, char* out);

// The position of the first character of `text` that is neither a blank nor a tab.
char* SkipSP(const char* text);

// Windows access-mask bits appendAccessRight understands.
enum {
  kAccessReadData = 0x0001,
  kAccessWriteData = 0x0002,
  kAccessAppendData = 0x0004,
  kAccessExecute = 0x0020,
  kAccessGenericAll = 0x10000000,
  kAccessGenericExecute = 0x20000000,
  kAccessGenericWrite = 0x40000000,
  kAccessGenericRead = 0x80000000u,
};

// Grants `account` (a user name, else a group name; a "DOMAIN\" prefix is ignored) the rights of
// `mask` on `path`, inherited by files and folders made in it later (a folder's default ACL):
// read data or generic read → read, write or append data or generic write → write, execute or
// generic execute → execute, generic all → all three. At most 259 bytes of path and 255 of account
// name are used. Returns 0, -1 when the object's access list cannot be read, -2 when the new list
// cannot be built (unknown account, no right in `mask`), -3 when it cannot be written.
int appendAccessRight(const char* path, const char* account, uint32_t mask);
// --- Settings dialogs ---
//
// Each dialog runs on the terminal of the calling process (standard input and output, 80x24 is
// enough), keyboard only: Tab and the arrow keys move, Space toggles, Enter presses a button, F12
// is OK and Escape is Cancel. Texts come from orviloc in the user's language and are shown in the
// terminal's character set (the caller sets the locale). A dialog returns its end code: 0 for
// Cancel, otherwise as each function says. Without a terminal on standard input a dialog says so on
// standard error and returns 0 at once. The owner window is ignored. One dialog at a time per
// process; not for use from several threads.

// UPS port and buzzer. The port list holds "USB" first when `usb_allowed`, then the COM ports of
// the SERIALCOMM map. On OK stores PORTNO and BUZZER_SELECT where they changed and returns bit 0
// (port changed) and bit 12, 0x1000 (buzzer changed); 0 when nothing changed.
int setupups_dialog(void* owner, int usb_allowed);

// Log interval, record counts, sizes and the four log files; `mode` chooses the layout (the short
// one for 0). Every field is checked on OK in a fixed order; the first refusal shows its message
// and keeps the dialog open. Returns 1 after OK.
int setuplog_dialog(void* owner, int mode);

// Per-event notification settings for every listed event, with the program editor. `parameter`
// names the event selected first (0 for the first in the list). OK writes all 42 slots and
// returns 1; the editor stores an event's program settings when it is closed with OK.
int setupevent_dialog(void* owner, int parameter);

// The weekly timetable ("Daily"). Returns 1 after OK.
int setdaily_dialog(void* owner);

// A year's calendar of `computer` (null or empty for this one), a month at a time. The year is
// written when it was changed and another year is chosen, and on OK. Returns 1 after OK.
int setcalen_dialog(void* owner, const char* computer);

// The about box: product, version and model ('1' selects the Japanese edition's line). F9 in the
// box opens the trace settings instead (the desktop's right Shift and Ctrl). Returns 1, or the end
// code of the trace settings (0 Cancel, 1 OK) when those were opened.
int AboutDialogBox(void* owner, int edition);

// The UPS identity the UPS information box shows (CP932 texts, zero-terminated).
typedef struct OrviUpsIdentity {
  char modelName[17];
  char serial[7];
  char version[5];
} OrviUpsIdentity;

// Shows the UPS model, serial number and firmware version. Returns 1.
int AboutUPSDialogBox(void* owner, const OrviUpsIdentity* ups);

// Does nothing. Returns 0.
int logfile_dialog(void);

// A character canvas: `cells` holds `height` rows of `width` bytes.
typedef struct OrviCanvas {
  int width;
  int height;
  unsigned char* cells;
} OrviCanvas;

typedef struct OrviRect {
  int left, top, right, bottom;  // right and bottom are outside the rectangle
} OrviRect;

// Marks `thickness` nested outlines inside `rect` on `canvas`: top and left edges 'H' (highlight)
// and bottom and right edges 'S' (shadow) when `raised`, the other way round otherwise. Cells
// outside the canvas are skipped. Returns nothing; a null canvas or rectangle does nothing.
void draw_3D_frame(OrviCanvas* canvas, const OrviRect* rect, int thickness, int raised);

#ifdef __cplusplus
}
#endif
