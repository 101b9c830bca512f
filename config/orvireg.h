// orvireg: the configuration store of OrviSafe Pro.
//
// Every setting of the system lives in one of two places: the INI profile (sections of key = value
// lines) or the product key "SOFTWARE\Kanbel\OrviPro" of the local machine's registry. This library
// is the only code that knows the section, key and value names; the service, the web server and
// orvicmn read and write settings through the functions below and nothing else.
//
// The library keeps no settings in memory between calls: every load goes to the store and every
// save writes through at once. Per process it keeps only the two profile paths (readIniPath for
// loads, writeIniPath for saves) and the state of the scrambling generator. A process calls
// load_IniFile_reg and then SetNameIniFile with the same text before any other load or save.
//
// Conventions shared by all functions:
//   - Loaders never report a missing profile or key: defaults stand in, and out-of-range values
//     are clamped on load. Text is always cut to fit its field or the caller's size.
//   - Section savers return 0 when every write succeeded and 1 when any failed; they still try
//     every remaining key after a failure.
//   - The leading `hwnd` argument of many functions is ignored; callers pass nullptr.
//   - Every function may be called from any thread. The profile paths are guarded by a lock, and so
//     is the generator, so one thread's scrambling never mixes with another's.
//
// The names below are the library's whole exported interface (C linkage, see orvireg.map).
#pragma once

#include <cstdint>

#include "platform/registry.h"

// Sizes of the fixed text fields and of the caller buffers whose size the interface fixes.
constexpr uint32_t kOrviPathSize = 261;      // a path of at most 260 characters
constexpr uint32_t kOrviFileNameSize = 260;  // "FILENAME" and "AutoStart": at most 259 characters
constexpr int kOrviEventSlots = 42;
constexpr int kOrviDebugSwitches = 20;
constexpr int kOrviMailAddressCount = 8;  // two groups of four
constexpr uint32_t kOrviMailAddressSize = 128;
constexpr int kOrviInterlockPeers = 8;
constexpr int kOrviWebAccessEntries = 4;

// The last-event block ("Log"\"upswork"): three most recent events, stored whole.
constexpr uint32_t kLastEventBlockSize = 272;

// The configuration record. The store fills it section by section; `statusHoldSec` and
// `recoverHoldSec` are fixed by load_allconfig_reg, and the counters at the end belong to the
// service alone.
struct profiles {
  int32_t reserved0;   // neither read nor written by the store
  int32_t portNo;      // serial port number n of COMn; -1 = USB
  char portName[128];  // "\\.\COMn", formed from portNo on every load
  uint16_t statusHoldSec;
  uint16_t logInterval;  // seconds between data-log records
  uint32_t delay1;
  uint32_t delay2;
  uint32_t delay3;
  uint32_t delay4;
  uint32_t delay0;
  int32_t recoverHoldSec;
  int32_t ups_sys_shutdown;
  int32_t ups_stop;
  uint16_t shutdownMode;  // 0 shut down, otherwise hibernate
  int32_t buzzer_select;
  // Four log files of one shape (flag, maximum, name): data, event, program, web.
  int32_t dlog_enable;
  int32_t dlog_max;
  char dlog_fname[kOrviPathSize];
  int32_t elog_enable;
  int32_t elog_max;
  char elog_fname[kOrviPathSize];
  int32_t flog_enable;
  int32_t flog_max;
  char flog_fname[kOrviPathSize];
  int32_t wlog_enable;
  int32_t wlog_max;
  char wlog_fname[kOrviPathSize];
  char reserved1[260];  // neither read nor written by the store
  int32_t dailyEnable;
  uint16_t StHour;
  uint16_t StMinute;
  uint16_t EnHour;
  uint16_t EnMinute;
  char reserved2[16];  // neither read nor written by the store
  int32_t DayOrWeek;
  uint16_t StDayOfWeek;  // 0 = Sunday
  uint16_t EnDayOfWeek;
  int32_t Sun;
  int32_t Mon;
  int32_t Tue;
  int32_t Wed;
  int32_t Thu;
  int32_t Fri;
  int32_t Sat;
  int32_t axufType;
  // Used by the service only; the store neither reads nor writes them.
  int32_t logDcount;  // data records written since the last count-triggered log mail
  int32_t logEcount;  // event records likewise
  int32_t logDMax;    // record limits that trigger a log mail
  int32_t logEMax;
};

// Notification settings of one event. Slot i holds event number i + 1 (section "Event%02d" of i).
struct EventSetting {
  int32_t number;
  int32_t enableNotify;  // message to the linked peer computers
  int32_t enablePopup;   // pop-up on the logged-on sessions
  int32_t enableLog;     // record in the event log file
  char reserved[128];    // neither read nor written by the store
  int32_t enableExec;    // run `command` in folder `path` in the manner `cmdMode`
  char command[kOrviPathSize];
  char path[kOrviPathSize];
  int32_t cmdMode;
  int32_t sendGp1;  // mail to address group 1
  int32_t sendGp2;  // mail to address group 2
};

// Mail server settings (section "Mail"). The password is kept scrambled in the profile.
struct MailSetting {
  char smtpServer[128];
  int32_t smtpPort;
  int32_t smtpAuth;
  int32_t smtpEncr;
  char smtpUser[64];
  char smtpPass[64];
  char smtpFrom[128];
  int32_t smtpTimeout;  // seconds
  char popServer[512];  // read up to 127 characters
  int32_t popPort;
  char smtpOption[512];  // extra msmtp options
};

// Scheduled mailing of one log file: element 0 the data log ("MailLogD"), element 1 the event log
// ("MailLogE"). Each key is named as its field.
struct LogMailSetting {
  int32_t sdMode;
  int32_t sdInterMode;
  int32_t sdInterDay;
  int32_t sdInterWeek;
  int32_t sdInterHour;
  int32_t sdInterMin;
  int32_t sdNextStime;
  int32_t sdSendLine;
  int32_t sdSended;
  int32_t sdAttach;
  char sdSender0[128];
  char sdSender1[128];
  char sdSender2[128];
  char sdSender3[128];
};

// One permitted web client.
struct WebAccessEntry {
  uint32_t ipAddress;  // IPv4, first octet in the low byte; 0 = unused
  int32_t viewOnly;
};

// Web server settings (section "WEBSET"). The password is kept scrambled in the profile.
struct WebSetting {
  int32_t HTTP_Enable;
  int32_t HTTP_SelfPass;
  int32_t HTTP_SelfTimeout;
  int32_t HTTP_OtherAllow;
  int32_t HTTP_OtherTimeout;
  int32_t HTTP_Port;
  char userName[64];
  char password[64];
  WebAccessEntry access[kOrviWebAccessEntries];
};

// Peers that receive shutdown notices (section "OrviSafeLK"). Passwords are kept only as their
// LK_crc32 checksum; 0 means no password.
struct InterlockSetting {
  int32_t portNum;
  char ipAddress[kOrviInterlockPeers][128];
  uint32_t passwdCrc[kOrviInterlockPeers];
  uint16_t shutDown[kOrviInterlockPeers];
  uint16_t message[kOrviInterlockPeers];
  int32_t crAuth[kOrviInterlockPeers];
};

// Measurement thresholds (registry subkey "Ups"), each named as its registry value. The input
// voltage group has its maximum before its minimum.
struct ThresholdSetting {
  int32_t VOUT_LOW, VOUT_HIGH, VOUT_MIN, VOUT_MAX;
  int32_t IOUT_LOW, IOUT_HIGH, IOUT_MIN, IOUT_MAX;
  int32_t VBATT_LOW, VBATT_HIGH, VBATT_MIN, VBATT_MAX;
  int32_t TEMP_LOW, TEMP_HIGH, TEMP_MIN, TEMP_MAX;
  int32_t VIN_LOW, VIN_HIGH, VIN_MAX, VIN_MIN;
  int32_t BATP_LOW, BATP_HIGH, BATP_MIN, BATP_MAX;
  int32_t LIFE_WARN, LIFE_ERROR;
};

// A saved window placement ("WinSet"\"WINDOWPLACEMENT"), 44 bytes as the desktop monitor keeps it.
struct WinPlacement {
  uint32_t length;
  uint32_t flags;
  uint32_t showCmd;
  int32_t minX, minY;
  int32_t maxX, maxY;
  int32_t left, top, right, bottom;
};

static_assert(sizeof(WinPlacement) == 44, "the window placement block is 44 bytes");
static_assert(sizeof(ThresholdSetting) == 26 * 4, "one 32-bit word per threshold");

extern "C" {

// --- Profile paths ---

// Reads "install"\"Profile" (at most 260 characters) into `buf` (kOrviPathSize bytes) and copies the
// result to readIniPath, also when the read failed. 0 on success, 1 when the value is missing, -1
// when the key cannot be opened.
int load_IniFile_reg(char* buf);
// Copies readIniPath into `buf` (kOrviPathSize bytes). Returns 0.
int load_IniFile_Get(char* buf);
// Sets writeIniPath (cut to 260 characters). Returns 0.
int SetNameIniFile(const char* path);
// Copies writeIniPath into `buf` (kOrviPathSize bytes). Returns 0.
int GetNameIniFile(char* buf);
// Writes `value` as "%d" into `file`. Non-zero on success.
int WritePrivateProfileInt(const char* section, const char* key, int value, const char* file);

// --- Registry access. Callers close what they receive with reg_close_key. ---

// The local machine root; 0 on failure.
RegKey OpenOrviRegRootKey(void);
// The product key under `root`, opened for reading; 0 when it does not exist.
RegKey ReadOpenOrviRegKey(RegKey root);
// The product key under `root`, created when missing; 0 on failure.
RegKey WriteOpenOrviRegKey(RegKey root);

// --- The configuration record ---

// Fills `p` completely and, when `events` is not null, all 42 event slots. Returns 42, or -1 when
// `events` is null.
int load_allconfig_reg(void* hwnd, profiles* p, EventSetting* events);
// Section loaders; each returns 0.
int load_shutprm_reg(void* hwnd, profiles* p);  // "Shutdown"
int load_upsprm_reg(void* hwnd, profiles* p);   // LOG_INTERVAL and BUZZER_SELECT
int load_comno_reg(void* hwnd, profiles* p);    // PORTNO and portName
int load_logprm_reg(void* hwnd, profiles* p);   // the four log files
int load_dailyprm_reg(void* hwnd, profiles* p);  // "Daily"
// Section savers; 0 when every write succeeded, 1 otherwise.
int save_shutdown_reg(void* hwnd, const profiles* p);  // all of "Shutdown" but DELAY4
int save_ups_reg(void* hwnd, const profiles* p);       // LOG_INTERVAL and BUZZER_SELECT
int save_log_reg(void* hwnd, const profiles* p);
int save_daily_reg(void* hwnd, const profiles* p);

// Single values. Integer loaders return the value (clamped where stated); text loaders fill `buf`.
int load_ShutdownMode_ini(void* hwnd);
int load_ups_sys_shutdown_reg(void* hwnd);
int load_commno_reg(void* hwnd);
int load_buzzer_reg(void* hwnd);
int load_delay2_reg(void* hwnd);  // 0 .. 9999
int load_delay3_reg(void* hwnd);  // 0 .. 9999
int load_delay4_reg(void* hwnd);  // 0 .. 99999
int load_dprintf_service_reg(void* hwnd);
int load_dprintf_monitor_reg(void* hwnd);
int load_dprintf_web_reg(void* hwnd);
// `buf` holds kOrviPathSize bytes; returns the length read.
int load_dlog_fname_reg(void* hwnd, char* buf);
int load_elog_fname_reg(void* hwnd, char* buf);
int load_flog_fname_reg(void* hwnd, char* buf);
// `buf` holds kOrviFileNameSize bytes; returns the length read.
int load_filename_reg(void* hwnd, char* buf);
int load_AutoStart_ini(void* hwnd, char* buf);
// Fills `values[0..count)` from "Debug01" upward. Returns the number filled.
int load_DebugData_reg(int* values, int count);
// Fills the trace folders of the service, the monitor and the web server, each of `size` bytes;
// any pointer may be null. Returns 0.
int load_DebugFolder_reg(char* service, char* monitor, char* web, int size);
// Any pointer may be null. Returns 1 when a placement was read into `placement`, otherwise 0.
int load_WinSet_reg(WinPlacement* placement, int* winMode, int* runMode);

// Single-value savers: 0 on success, 1 on failure.
int save_monitor_interval_reg(void* hwnd, int value);
int save_buzzer_reg(void* hwnd, int value);
int save_upsport_reg(void* hwnd, int portNo);
int save_delay4_reg(void* hwnd, int value);
int save_dprintf_service_reg(void* hwnd, int value);
int save_dprintf_monitor_reg(void* hwnd, int value);
int save_dprintf_web_reg(void* hwnd, int value);
int save_DebugData_reg(void* hwnd, const int* values, int count);
// These three return the store's success flag: non-zero on success.
int save_ShutdownMode_ini(void* hwnd, int mode);
int save_filename_reg(void* hwnd, const char* text);
int save_AutoStart_ini(void* hwnd, const char* text);
// 0 on success, otherwise the error number of the last failed write. Null folders are skipped.
int save_DebugFolder_reg(void* hwnd, const char* service, const char* monitor, const char* web);
// Skips a negative mode and a null placement. 0 on success, 1 on failure.
int save_WinSet_reg(const WinPlacement* placement, int winMode, int runMode);

// --- Event settings ---

// Clears each of the 42 slots, then loads it. Returns 42 (0 for a null table).
int load_eventprm_reg(void* hwnd, EventSetting* events);
// Loads slot `slot` (0..41) of `events` from its section and sets its `number`. 0, or -1 for a bad
// slot or a null table.
int load_event_param_reg(void* hwnd, EventSetting* events, int slot, int number);
// Writes every key of slot `slot`. 0 on success, 1 on failure.
int save_eventsub_reg(void* hwnd, const EventSetting* events, int slot);

int load_event_notify_reg(void* hwnd, int slot);
int load_event_popup_reg(void* hwnd, int slot);
int load_event_log_reg(void* hwnd, int slot);
int load_event_exec_reg(void* hwnd, int slot);
int load_event_SendGp1_reg(void* hwnd, int slot);
int load_event_SendGp2_reg(void* hwnd, int slot);
int load_command_mode(void* hwnd, int slot);
// Fill `buf` of `size` bytes; return the length read.
int load_command_reg(void* hwnd, int slot, char* buf, int size);
int load_command_path_reg(void* hwnd, int slot, char* buf, int size);

// 0 on success, 1 on failure.
int save_event_notify_reg(void* hwnd, int slot, int value);
int save_event_popup_reg(void* hwnd, int slot, int value);
int save_event_log_reg(void* hwnd, int slot, int value);
int save_event_exec_reg(void* hwnd, int slot, int value);
int save_event_SendGp1_reg(void* hwnd, int slot, int value);
int save_event_SendGp2_reg(void* hwnd, int slot, int value);
int save_command_mode(void* hwnd, int slot, int value);
int save_command_reg(void* hwnd, int slot, const char* text);
int save_command_path_reg(void* hwnd, int slot, const char* text);

// --- Mail, log mail, web, interlock, thresholds, last-event block ---

// Loads whatever it is given (each may be null): the record, the eight group addresses
// (group 1 address 1 .. group 2 address 4) and the test address. Returns 0.
int load_MailSet_reg(MailSetting* mail, char (*addresses)[kOrviMailAddressSize], char* testAddress);
// 0 when every write succeeded, 1 otherwise. Null arguments are skipped.
int save_MailSet_reg(const MailSetting* mail, const char (*addresses)[kOrviMailAddressSize],
                     const char* testAddress);
// Loads `count` elements; returns `count` (0 when count <= 0).
int load_LogMail_reg(LogMailSetting* settings, int count);
// 0 when every write succeeded, 1 otherwise.
int save_LogMail_reg(const LogMailSetting* settings, int count);
// Returns 0.
int load_WebSet_reg(WebSetting* web);
// 0 when every write succeeded, 1 otherwise.
int save_WebSet_reg(const WebSetting* web);
// The names by which browsers reach this machine besides its host name, localhost and its
// addresses ("WEB_HOSTS" of section "WEBSET": names separated by commas or blanks, "" by default),
// as one text of at most `size` - 1 bytes. Returns its length.
int load_WebHostNames_reg(char* names, int size);
// Returns 0.
int load_socketfiles_reg(InterlockSetting* lk);
// 0 when every write succeeded (or `lk` is null), 1 otherwise.
int save_socketfiles_reg(const InterlockSetting* lk);
// Overwrites the fields whose registry value is present; the others keep the caller's values.
// 0 when the "Ups" key was read, 1 when it could not be opened.
int load_upsenv_reg(void* hwnd, ThresholdSetting* thresholds);
// Reads the kLastEventBlockSize bytes of "Log"\"upswork" into `block`. 0 when read, 1 when the
// registry root could not be opened, 2 the product key, 3 "Log", 4 when the value is missing or not
// a block of that size (`block` is then unchanged).
int load_work_event_reg(void* hwnd, void* block);
// Writes the block, creating "Log" when needed. 0 on success, otherwise an error number.
int save_work_event_reg(void* hwnd, const void* block);

// --- Registry values ---

// "INSTALL" and "DataFolder" of "Config" into `buf` (kOrviPathSize bytes); results as
// load_IniFile_reg.
int load_installpath_reg(char* buf);
int load_Datapath_reg(char* buf);
// 0 when absent.
int load_UserMode_reg(void);
int load_FirewallPort_reg(void);
// 0 on success, otherwise the error number.
int save_UserMode_reg(int value);
int save_FirewallPort_reg(int port);
// Each empties `buf` first; returns 1 when the value was read, 0 otherwise.
int load_ProduceName_reg(char* buf, int size);
int load_mailProc_reg(char* buf, int size);
int load_MoniProcName_reg(char* buf, int size);
int load_ServProcExe_reg(char* buf, int size);
int load_MoniProcExe_reg(char* buf, int size);
int load_HttpProcExe_reg(char* buf, int size);
int load_HttpProc_reg(char* buf, int size);
int load_RebootProc_reg(char* buf, int size);
int load_StartDir_reg(char* buf, int size);
int load_WebLink_reg(char* buf, int size);
int load_WebLinkName_reg(char* buf, int size);
// 0 on success, otherwise the error number.
int save_WebLinkName_reg(const char* text);
// The shortcut settings of "install"; any pointer may be null, text buffers hold `size` bytes and
// are emptied first, absent flags leave the caller's value. Returns 1 when the key was open.
int load_ShortCut_reg(char* moniProc, char* group, char* shortCutName, char* autoLink,
                      int* startMenu, int* autoStart, int size);
// 0 on success, otherwise the error number.
int save_AutoLink_reg(const char* autoLink, int autoStart);
// Creates "Config" under the product key `key` and writes the installer's values. 0 on success,
// otherwise the first error number.
int save_config_reg(RegKey key, const char* installFolder, const char* startMenu,
                    const char* dataFolder);
// Creates the subkey "Ups" under `key`. 0 on success, otherwise the error number.
int save_resume_reg(RegKey key);

// --- Checksum and password scrambling ---

// Bit-reflected CRC-32 table with the register starting at 0 and no final inversion.
uint32_t LK_crc32(const void* data, uint32_t length);
// Sets the generator state; returns `seed`.
uint32_t srand2(uint32_t seed);
// XORs each byte with the low 8 bits of the next generator output. Returns 0.
int cryptogram(void* buf, uint32_t length);
// Seeds the generator with LK_crc32 of `key` and scrambles `buf`; applying it twice restores the
// buffer. Returns 0.
int cryptBlock(const char* key, void* buf, uint32_t length);

}  // extern "C"
