// The access gate of the web server: who may see the pages, in which slot, and when a browser must
// present its credentials again.
//
// Five access slots: slot 0 is the loopback client, slots 1 to 4 hold remote clients (by the
// configured address list, or first come while no list is configured, a slot idle longer than the
// remote time-out being taken over). Credentials are HTTP Basic against one user name and password,
// compared in constant time; idle sessions time out and are asked to log in again.
//
// The table is shared by the server thread (AuthCheck, UserLogOff) and the status thread (which
// re-initialises it when the service reports new web settings); one lock covers each use and is
// held by no one while waiting. Times come from the platform clock, so tests can set it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/orvireg.h"

// Gate results.
enum GateResult {
  kGatePass = 0,
  kGateViewOnly = 1,      // view-only slot, or within the log-off window
  kGateAskLogin = 2,      // credentials missing or wrong, or a session (re)starts
  kGateTimeout = 3,       // idle time-out
  kGateRemoteRefused = 4,
  kGateNoAccount = 5,
  kGateNotPermitted = 6,
  kGateSlotsFull = 7,
};

constexpr int kAccessSlots = 5;

struct HttpAccessSlot {
  uint32_t SetIPAddress;
  uint32_t InIPAddress;
  int32_t viewOnly;
  int32_t TimeoutLast;
  int32_t LogOffTime;
  int32_t loginCount;
};

// What the gate decides about one request.
struct GateRequest {
  uint32_t remote_ip = 0;          // first octet in the low byte
  std::string remote_text;         // dotted, for log lines
  std::string path;                // without the leading "/", for log lines
  std::string authorization;       // the raw header value
  // Filled by AuthCheck:
  int slot = -1;                   // HttpAccessNum
  bool local = false;
  bool view_only = false;
};

// Re-reads nothing: sets the table from `web` (the settings the caller just read). Slot timers of
// log-off and the login counts are kept.
void access_table_init(const WebSetting& web);

// Runs the gate; `mode` 1 is full, 0 inspects (no timers, counts or session lines change).
int AuthCheck(GateRequest* request, int mode);

// Ends the session of `slot` (0..4; others do nothing) and writes the log-off line.
void UserLogOff(int slot, const std::string& remote_text, const std::string& path);

// A copy of one slot (tests).
HttpAccessSlot access_slot(int slot);

// Where the gate's web-log lines go (the web log; tests collect them). Default: nowhere.
void access_set_log(std::function<void(const std::string& line)> sink);

// Dotted text of an address whose first octet is the low byte.
std::string web_ip_text(uint32_t ip);
