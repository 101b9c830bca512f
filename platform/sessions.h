// Logged-in sessions: listing them, pop-ups, and the user of the active console.
//
// Stands in for the terminal-services session calls (WTSEnumerateSessions, WTSSendMessage,
// WTSGetActiveConsoleSessionId, WTSQueryUserToken). Sessions are the user processes listed in utmp
// (<root>/run/utmp when ORVIPRO_ROOT is set, so tests list terminals they opened themselves). A
// pop-up is written to the session's terminal like `wall` does: opened non-blocking, a terminal
// that does not read loses the message and never holds the caller up; control characters other
// than tab are neutralised, as `wall` does. For a graphical session (the console or an X display)
// whose user has a session bus (/run/user/<uid>/bus), a desktop notification is sent as well,
// without waiting (one per graphical session, not one per terminal of that user).
// Texts given to these functions are CP932; terminals get UTF-8.
// Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct SessionInfo {
  uint32_t id;        // position in the list, from 1
  std::string user;
  std::string line;   // terminal line as utmp gives it ("pts/3", "tty1", ":0")
  std::string host;
  pid_t pid;
  bool console;       // the active console session (tty of the active virtual console, or an X display)
};

// Lists the sessions. Returns 0 or an errno value (the list could not be read).
int sess_list(std::vector<SessionInfo>* out);

// Shows `title` and `message` in session `s`. Returns 0 when it was handed over (written to the
// terminal or to the notifier), or an errno value.
int sess_popup(const SessionInfo& s, const char* title, const char* message);

// The user of the active console session. Returns 0, or ENOENT when nobody is logged in there.
struct SessionUser {
  std::string name;
  uid_t uid;
  gid_t gid;
  std::string home;
  std::string shell;
};
int sess_console_user(SessionUser* out);
