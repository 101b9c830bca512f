// The access gate of the web server: who may see the pages, in which slot, and when a browser must
// present its credentials again.
//
// Five access slots: slot 0 is the loopback client, slots 1 to 4 hold remote clients (by the
// configured address list, or first come while no list is configured, a slot idle longer than the
// remote time-out being taken over). Credentials are HTTP Basic against one user name and password,
// compared in constant time; idle sessions time out and are asked to log in again.
//
// Who may skip the password on loopback: only a client whose socket belongs to root or to a member
// of the group "orvipro" (the caller finds the owner and says so in `local_admin`); any other local
// user is asked for the credentials, as with WEB_SELFPASS 1. A slot is taken or refreshed only by
// a request with the right credentials, so clients without them cannot fill the remote slots.
// Wrong credentials are counted per caller (address, and the user on loopback): after a few, the
// caller is refused (429) for a growing while without any comparison, logged once per burst.
// The log-off window serves the slot view-only, and a slot taken by another address starts over.
//
// Before the gate, every request's Host must name this machine (web_host_check), and a POST's
// Origin or Referer must name the same site, so that no other web site open in a browser here
// (a cross-site form, a rebound DNS name) can reach the pages.
//
// The table is shared by the server thread (AuthCheck, UserLogOff) and the status thread (which
// re-initialises it when the service reports new web settings); one lock covers each use and is
// held by no one while waiting. Times come from the platform clock, so tests can set it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
  kGateTooMany = 8,       // too many wrong credentials from this caller: refused for a while
};

// Wrong credentials a caller may send before it is refused for a while, and the longest refusal.
constexpr int kGateFreeFailures = 5;
constexpr int kGateLockMaxSeconds = 300;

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
  bool local_admin = false;        // loopback client whose socket is root's or an orvipro member's
  int64_t peer_uid = -1;           // owner of a loopback client's socket, -1 when not known
  // Filled by AuthCheck:
  int slot = -1;                   // HttpAccessNum
  bool local = false;
  bool view_only = false;
  int retry_after = 0;             // kGateTooMany: seconds until the caller may try again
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

// Results of web_host_check.
enum HostCheck {
  kHostOk = 0,
  kHostBad = 1,    // Host missing, or not a name or address of this machine with the server's port
  kOriginBad = 2,  // a POST whose Origin (or, without it, Referer) is another site
};

// Checks the Host of a request, and for a POST its Origin, or its Referer when it has no Origin (a
// POST with neither comes from a program, not a page, and passes). Accepted hosts, with the
// server's `port` (given, or implied by the scheme's default): 127.x.x.x, localhost, [::1], the
// address the connection reached (`local_ip`), and the names in `names` (this machine's names and
// the configured ones), without regard to case; a name given as "name:port" is accepted with that
// port instead (a port forwarded to this one). `scheme` is "http" (or "https"). Callable from any
// thread.
int web_host_check(const std::string& host, const std::string& origin, const std::string& referer,
                   bool post, uint32_t local_ip, int port, const std::vector<std::string>& names,
                   const char* scheme = "http");
