// The service's status snapshot as orvipro-status shows it: decoded from the 1532 bytes the status
// pipe sends, turned into labelled lines for people and into one JSON object for other programs,
// and compared with an earlier one for --watch.
//
// Both forms are lists of (key, value) pairs in a fixed order; the keys of the JSON form are the
// documented field names (docs/tools.md), so the watch output of either form names what changed.
// Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/orvictl.h"

// Exit codes of orvipro-status.
enum StatusExit {
  kStatusExitNormal = 0,
  kStatusExitBattery = 1,    // on battery, battery low, a UPS fault, or a shutdown under way
  kStatusExitNoService = 2,  // the service is not running (or does not answer)
  kStatusExitNoLink = 3,     // the service has no communication with the UPS
};

struct StatusEvent {
  int32_t ecode = 0;
  SystemTime time{};
  std::string text;  // CP932 as sent
};

// What the snapshot says, field by field.
struct StatusView {
  SystemTime taken{};
  uint8_t wcode = 0;
  uint16_t ecode = 0;
  int32_t analysis = 0;  // analysis state 0 to 5: 3 counts down the mains-failure wait, 4 the shutdown wait
  uint16_t vin = 0, fin = 0, vout = 0, fout = 0, load = 0, cbatt = 0;  // tenths
  uint32_t iout = 0;                                                   // tenths of an ampere
  uint16_t vbatt = 0;         // hundredths of a volt
  uint16_t temp_kelvin10 = 0;  // 0: not known
  std::string model, serial, firmware, battery_type;  // CP932, trimmed
  uint16_t rated_in = 0, rated_out = 0;               // volts; 99 unknown
  int32_t battery_months = -1;   // months in use; -1 not known
  int32_t life_left = 0;         // 10950 a year, 912 a month
  int32_t life_percent = -1;     // tenths; -1 not known
  int32_t exit_reason = 0;       // 0 none, 1 control command, 2 schedule, 3 UPS
  int32_t battery_test = 0;
  int32_t ac_off_elapsed = 0, ac_off_left = 0, shut_elapsed = 0, shut_left = 0;  // ms
  StatusEvent events[3];  // newest first
  std::string data_log, event_log;  // the service's log paths
};

// Decodes a snapshot. False when the bytes are not one (wrong size word or mark).
bool status_decode(const uint8_t (&snapshot)[kSnapshotSize], StatusView* out);

// The exit code a snapshot stands for.
int status_exit_code(const StatusView& v);

struct StatusItem {
  std::string key;    // the JSON field name
  std::string label;  // for people, in the user's language (UTF-8)
  std::string value;  // for people (UTF-8)
  std::string json;   // the JSON value
};

// Every item of a snapshot in display order. `japanese` chooses the labels; texts that come from the
// resource library (state meaning, event names) follow the locale.
std::vector<StatusItem> status_items(const StatusView& v, bool japanese);

// Readable text: the time of the snapshot, then one "label : value" line per item.
std::string status_text(const StatusView& v, const std::vector<StatusItem>& items, bool japanese);

// One JSON object (one line) of the items, with "time" first and "exit_code" last.
std::string status_json(const StatusView& v, const std::vector<StatusItem>& items);

// What changed from `before` to `after`, in display order: text lines "hh:mm:ss label: old -> new",
// or one JSON object holding "time" and the changed fields. Empty when nothing changed.
std::string status_changes(const StatusView& now, const std::vector<StatusItem>& before,
                           const std::vector<StatusItem>& after, bool json);

// The one line (and JSON object) printed when there is no snapshot: exit code 2 or 3.
std::string status_failure_text(int exit_code, bool japanese);
std::string status_failure_json(int exit_code);
