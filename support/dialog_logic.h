// What the settings dialogs decide, apart from how they are drawn.
//
// The terminal dialogs (dialog_tui.cpp) only show fields and collect keys; every check with its
// message, every clamp and every write to the settings store or the calendar files is made here,
// on plain records, so that tests can run a dialog's OK or Cancel as a row of a table without a
// terminal. Texts are identifiers of the resource library; the drawing side looks them up.
// Every function may be called from any thread, but the store functions write the settings of the
// process's profile and are meant for one dialog at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/orvireg.h"
#include "support/orvicmn.h"

// --- Texts of the dialogs (identifiers in orviloc) ---

enum DialogText : uint32_t {
  kTextError = 1,             // caption of every error message
  kTextNetworkDrive = 66,     // file name on a network file system
  kTextDriveLetter = 90,      // file name not absolute
  kTextHourMinute = 111,      // hour 0-23, minute 0-59
  kTextInterval = 150,        // 10 to 9999
  kTextDataCount = 151,       // 100 to 99999
  kTextEventCount = 152,      // 100 to 9999
  kTextLogSize = 153,         // 50 to 1000
  kTextOn = 210,
  kTextOff = 211,
  kTextFirstDayName = 2004,   // "Sun"; 2004-2010 Sunday to Saturday
  // Captions and field labels of the dialog templates: template t, item n is 10000 + 100 t + n.
  kTextDialogBase = 10000,
};

// The text identifier of item `item` of dialog template `templ`.
constexpr uint32_t dialog_text_id(int templ, int item) {
  return kTextDialogBase + 100u * uint32_t(templ) + uint32_t(item);
}

// Items shared by every template: its caption, and the OK and Cancel buttons (template 100).
enum {
  kItemCaption = 0,
  kTemplateCommon = 100,
  kItemOk = 1,
  kItemCancel = 2,
};

// The text of `id` in CP932, "" when there is none.
std::string dialog_text(uint32_t id);

// --- UPS port and buzzer (template 121) ---

// One entry of the port list: -1 "USB", n "COMn".
struct UpsPortEntry {
  int portNo;
  std::string name;
};

// "USB" first when `usb_allowed`, then every COMn (1 to 255) named by the data of the SERIALCOMM
// map, each once, in ascending order.
std::vector<UpsPortEntry> ups_port_list(bool usb_allowed);

// The row of `ports` that stored port `portNo` selects: -1 "USB", 0 and 1 "COM1", n "COMn". A port
// that the list does not hold selects row 0.
int ups_port_row(const std::vector<UpsPortEntry>& ports, int portNo);

// End-code bits of the UPS dialog.
constexpr int kUpsPortChanged = 0x0001;
constexpr int kUpsBuzzerChanged = 0x1000;

// What the UPS dialog stores on OK: the chosen port number and the buzzer shown ON or OFF, against
// the stored values. Writes PORTNO and BUZZER_SELECT only when they changed (ON as 1, OFF as 0) and
// returns the end code (0 when nothing changed; a failed write counts as no change).
int ups_dialog_store(int stored_port, int stored_buzzer, int chosen_port, bool buzzer_on);

// --- Log files (templates 118 and 146) ---

// The fields of the log dialog as the user typed them.
struct LogFields {
  std::string interval;  // seconds between data-log records
  std::string dataCount;
  std::string dataFile;
  std::string eventCount;
  std::string eventFile;
  std::string programSize;  // kilobytes
  std::string programFile;
  std::string webSize;  // kilobytes
  std::string webFile;
};

// Indexes of LogFields members, in the order above, to say which field a check refused.
enum LogField {
  kLogInterval,
  kLogDataCount,
  kLogDataFile,
  kLogEventCount,
  kLogEventFile,
  kLogProgramSize,
  kLogProgramFile,
  kLogWebSize,
  kLogWebFile,
};

// The fields shown for the stored settings.
LogFields log_fields_from(const profiles& p);

// One refusal: the text to show and the field to go back to.
struct DialogRefusal {
  uint32_t text = 0;  // 0: accepted
  int field = -1;
};

// Checks the fields in the order the dialog promises (data-log count, interval, data-log file,
// event-log count, event-log file, program-log size and file, web-log size and file) and returns the
// first refusal. A number must be written in decimal digits only; anything else is out of range.
DialogRefusal log_fields_check(const LogFields& f);

// A log file name must be an absolute path (text 90) on a file system of this computer (text 66).
uint32_t log_file_name_check(const std::string& name);

// Stores accepted fields: the interval with save_monitor_interval_reg and the four logs with
// save_log_reg (the enable flags stay as stored). 0 on success, 1 when a write failed.
int log_fields_store(const LogFields& f);

// --- Events (template 117) ---

// One listed event with what the dialog holds for it.
struct EventRow {
  int number;        // event number; its slot is number - 1
  std::string name;  // CP932
  uint32_t explanation;  // text identifier, 0 for none
  int popup, notify, exec, gp1, gp2;
};

// The events the dialog lists, in the order of the event table: those with a number, a name and a
// non-zero display mode, with their stored settings from `slots` (42 slots).
std::vector<EventRow> event_rows(const EventSetting* slots);

// Writes all 42 slots: ENABLELOG 1, and the five switches as `rows` hold them for listed events,
// 0 for every other slot. 0 on success, 1 when a write failed.
int event_rows_store(const std::vector<EventRow>& rows);

// The program settings of one event, as the editor holds them.
struct EventProgram {
  std::string command;
  std::string folder;
  int mode = 0;
};

// Texts of the editor's refusals.
enum : uint32_t {
  kTextNoProgram = dialog_text_id(117, 40),   // the command names no existing program
  kTextNoFolder = dialog_text_id(117, 41),    // the folder does not exist
  kTextNotFolder = dialog_text_id(117, 42),   // the folder is not a folder
};

// The program part of a command line: the text between a leading double quote and the next one
// (or the end); else the shortest prefix ending before a blank that names an existing file that is
// not a folder; else the whole line.
std::string event_program_name(const std::string& command);

// Checks the editor's fields: a non-empty command must name an existing program that is not a
// folder, a non-empty folder must exist and be a folder. On success an empty folder becomes the
// program's own folder (when there is a command). Returns the refusal (field 0 command, 1 folder).
DialogRefusal event_program_check(EventProgram* prog);

// Stores the editor's fields into slot `slot`. 0 on success, 1 when a write failed.
int event_program_store(int slot, const EventProgram& prog);

// --- Weekly timetable (template 115) ---

// Fields of the timetable, as typed; the rest of the record is edited directly.
struct DailyFields {
  std::string stHour, stMinute, enHour, enMinute;
};

// Copies the times into `p` when every hour is 0-23 and every minute 0-59 (decimal digits only);
// otherwise leaves `p` alone and returns text 111 with the first bad field (0-3 in the order
// above).
DialogRefusal daily_times_take(const DailyFields& f, profiles* p);

// --- Calendar (template 114) ---

// One year of the calendar as the dialog holds it.
struct CalendarYear {
  int year = 0;
  unsigned char bytes[kCalendarFileSize] = {};
  bool dirty = false;
};

// Reads `year` of `computer` into `cal`.
void calendar_load(const char* computer, int year, CalendarYear* cal);
// Writes `cal` when it was changed. Returns whether it wrote.
bool calendar_store(const char* computer, CalendarYear* cal);

// Fields of one day as typed.
struct CalendarDayFields {
  int mode = kCalendarDayNone;  // none, times, off
  bool start = false, stop = false;  // which times are valid
  std::string stHour, stMinute, enHour, enMinute;
};

CalendarDayFields calendar_day_fields(const CalendarDay& day);
// Checks and copies the fields into `day`: the times that are valid must be hours 0-23 and minutes
// 0-59 (text 111); a day with times but neither time valid is a day with nothing set.
DialogRefusal calendar_day_take(const CalendarDayFields& f, CalendarDay* day);

// Days of `month` (1-12) in `year`.
int calendar_month_days(int year, int month);
// 0 = Sunday.
int calendar_weekday(int year, int month, int day);

// --- About box, UPS information, trace settings ---

constexpr const char* kProductVersion = "Ver.7.02.03";
// The version line: "%s %s" with the product display name and the version.
std::string about_title_line();

// The UPS information text: the model up to its first blank, "S/N. %s", and "Ver. %s" unless the
// second character of the firmware version is above '4'.
std::string about_ups_text(const char* model, const char* serial, const char* version);

// The trace settings as the dialog holds them.
struct TraceFields {
  int output[3] = {};  // service, monitor, web: 0 none, -1 file, n COMn
  std::string switches[kOrviDebugSwitches];  // as typed
  std::string folder[3];
};

TraceFields trace_fields_load();
// A switch as the dialog shows it.
std::string trace_switch_text(int value);
// Reads a switch back in decimal, octal ("0...") or hexadecimal ("0x..."); false for anything
// else or a value beyond 32 bits.
bool trace_switch_parse(const std::string& text, int* value);
// Stores the outputs that differ from `stored`, all twenty switches and the folders. Returns the
// refusal for a switch that is not a number (field = its index), storing nothing then.
DialogRefusal trace_fields_store(const TraceFields& f, const TraceFields& stored);
constexpr uint32_t kTextNotNumber = dialog_text_id(144, 40);

// --- draw_3D_frame on a character canvas ---

// Cells of a canvas that the frame marks.
enum : uint8_t { kCanvasHighlight = 'H', kCanvasShadow = 'S' };
