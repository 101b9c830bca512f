// Logged-in sessions from utmp; pop-ups written to their terminals like wall, and desktop
// notifications through notify-send for graphical sessions.
#include "platform/sessions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utmp.h>
#include <utmpx.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

std::string utmp_file() {
  return path_has_root() ? path_system("/run/utmp") : std::string(_PATH_UTMP);
}

// A fixed-size utmp field, which is not terminated when it is full.
template <size_t N>
std::string field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// The terminal of the active virtual console ("tty2"), or "" when there is none.
std::string active_vt() {
  FILE* f = fopen(path_system("/sys/class/tty/tty0/active").c_str(), "re");
  if (f == nullptr) return "";
  char buf[64] = {};
  bool ok = fgets(buf, sizeof buf, f) != nullptr;
  fclose(f);
  if (!ok) return "";
  std::string vt = buf;
  while (!vt.empty() && (vt.back() == '\n' || vt.back() == ' ')) vt.pop_back();
  return vt;
}

bool is_display(const std::string& line) { return !line.empty() && line[0] == ':'; }

// The device of a session's terminal, or "" when the line names none we may write to.
// Pseudo-terminals are always the machine's /dev/pts (a test lists a pty it opened itself); other
// terminals are system paths and move under ORVIPRO_ROOT.
std::string terminal_device(std::string line) {
  if (line.rfind("/dev/", 0) == 0) line.erase(0, 5);
  if (line.empty() || line[0] == '/' || is_display(line)) return "";
  // A line comes from a file others may write; it must not lead out of /dev.
  if (line.find("..") != std::string::npos) return "";
  if (line.rfind("pts/", 0) == 0) return "/dev/" + line;
  return path_system("/dev/" + line);
}

// Appends `text` (UTF-8) for a terminal: every line end becomes CR LF, and control characters
// other than tab become '?' so that a message cannot send escape sequences to someone's terminal.
void append_for_terminal(std::string* out, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out->append("\r\n");
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out->push_back('?');
    } else {
      out->push_back(char(c));
    }
  }
}

// Writes everything that fits into the terminal at once. Returns 0 when the terminal took the text
// or part of it, EAGAIN when its buffer was already full, or another errno value.
// True for the device numbers of terminals: virtual consoles and serial lines (4), the console
// (5), old and new pseudo-terminals (3, 136-143), USB and other serial lines (166, 188, 204).
// Opening some other device has effects of its own (a watchdog starts, a tape rewinds), so no
// other device is even opened.
bool terminal_device(dev_t rdev) {
  unsigned m = major(rdev);
  return m == 3 || m == 4 || m == 5 || (m >= 136 && m <= 143) || m == 166 || m == 188 || m == 204;
}

int write_terminal(const std::string& device, const std::string& text) {
  struct stat named;
  if (lstat(device.c_str(), &named) != 0) return errno;
  if (!S_ISCHR(named.st_mode) || !terminal_device(named.st_rdev)) return ENOTTY;
  int fd = open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  int rc = 0;
  struct stat held;
  if (fstat(fd, &held) != 0 || !S_ISCHR(held.st_mode) || held.st_rdev != named.st_rdev ||
      !isatty(fd)) {
    rc = ENOTTY;  // a utmp line naming a plain file or another device is not written to
  } else {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n > 0) {
        done += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // A terminal that does not read loses the rest; nobody waits for it.
        if (n < 0 && errno != EAGAIN) rc = errno;
        else if (done == 0) rc = EAGAIN;
        break;
      }
    }
  }
  close(fd);
  return rc;
}

int lookup_user(const std::string& name, SessionUser* out) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  int rc;
  while ((rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || found == nullptr) return ENOENT;
  out->name = pw.pw_name;
  out->uid = pw.pw_uid;
  out->gid = pw.pw_gid;
  out->home = pw.pw_dir != nullptr ? pw.pw_dir : "/";
  out->shell = pw.pw_shell != nullptr && *pw.pw_shell != '\0' ? pw.pw_shell : "/bin/sh";
  return 0;
}

// The full path of `name` in the service's PATH, or "" when it is not installed.
std::string find_program(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::string candidate = path_join(dir, name);
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

// Hands the message to the user's notification daemon through notify-send, started as that user
// and not waited for. Returns 0 when started; ENOENT when the user has no session bus or
// notify-send is not installed.
int notify_desktop(const SessionInfo& s, const std::string& title, const std::string& message) {
  SessionUser user;
  if (lookup_user(s.user, &user) != 0) return ENOENT;
  std::string bus = path_system("/run/user/" + std::to_string(user.uid) + "/bus");
  if (access(bus.c_str(), F_OK) != 0) return ENOENT;
  std::string program = find_program("notify-send");
  if (program.empty()) return ENOENT;
  ProcessSpec req;
  req.argv = {program, "--app-name=OrviPro", "--", title, message};
  req.as_user = &user;
  pid_t pid = -1;
  return proc_spawn(req, &pid);
}

}  // namespace

int sess_list(std::vector<SessionInfo>* out) {
  out->clear();
  int fd = open(utmp_file().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string vt = active_vt();
  // The file is read directly rather than through getutxent, whose cursor is process-wide state.
  utmpx rec;
  for (;;) {
    size_t got = 0;
    while (got < sizeof rec) {
      ssize_t n = read(fd, reinterpret_cast<char*>(&rec) + got, sizeof rec - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got < sizeof rec) break;  // end of file (a torn last record is ignored)
    if (rec.ut_type != USER_PROCESS) continue;
    SessionInfo s;
    s.user = field(rec.ut_user);
    if (s.user.empty()) continue;
    s.line = field(rec.ut_line);
    s.host = field(rec.ut_host);
    s.pid = rec.ut_pid;
    s.console = (!vt.empty() && s.line == vt) || is_display(s.line);
    s.id = uint32_t(out->size() + 1);
    out->push_back(s);
  }
  close(fd);
  return 0;
}

int sess_popup(const SessionInfo& s, const char* title, const char* message) {
  std::string t = text_cp932_to_utf8(title != nullptr ? title : "");
  std::string m = text_cp932_to_utf8(message != nullptr ? message : "");
  int rc = ENOENT;
  std::string device = terminal_device(s.line);
  if (!device.empty()) {
    std::string text = "\r\n";
    append_for_terminal(&text, t);
    text += "\r\n";
    append_for_terminal(&text, m);
    text += "\r\n";
    rc = write_terminal(device, text);
  }
  // Only a graphical session gets a notification: a user logged in on several terminals shares one
  // session bus and would otherwise see the same notification once per terminal.
  if (s.console || is_display(s.line)) {
    if (notify_desktop(s, t, m) == 0) rc = 0;
  }
  return rc;
}

int sess_console_user(SessionUser* out) {
  std::vector<SessionInfo> sessions;
  if (sess_list(&sessions) != 0) return ENOENT;
  // The session on the active virtual console first, then an X display.
  const SessionInfo* chosen = nullptr;
  for (const SessionInfo& s : sessions) {
    if (s.console && !is_display(s.line)) {
      chosen = &s;
      break;
    }
  }
  for (const SessionInfo& s : sessions) {
    if (chosen == nullptr && s.console) chosen = &s;
  }
  if (chosen == nullptr) return ENOENT;
  return lookup_user(chosen->user, out);
}
