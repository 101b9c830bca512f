// The service manager: the systemd back end (unit file and systemctl) and the local back end
// (service entries, and one orvi-supervisor process per running service).
//
// Local back end, the files of a service NAME:
//   <root>/etc/orvipro/services/NAME.service   the entry: Name, DisplayName, ExecStart, AutoStart,
//                                                RestartSec, one key=value per line
//   <root>/run/orvipro/NAME.supervisor.pid       the supervisor's pid; the supervisor holds an
//                                                exclusive flock on it while it lives, so a pid left
//                                                behind by a killed supervisor is never believed
//   <root>/run/orvipro/NAME.supervisor.log       the supervisor's messages and the service's output
//   <root>/run/orvipro/NAME.status               the reported state (service_host.h)
// A stop goes to the supervisor (SIGTERM), which remembers it and passes it on, so that it can tell
// a requested end from a failure. The other controls go straight to the service process, after
// checking that it is the supervisor's child. A start while the supervisor still runs a service
// that has reported stopped (it is ending, or waiting to be restarted) asks the supervisor with
// SIGUSR1 to start it again at once.
#include "platform/service_manager.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/locked_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_host.h"

extern char** environ;

namespace {

constexpr const char* kSupervisorProgram = "orvi-supervisor";
constexpr const char* kUnitDir = "/etc/systemd/system";
constexpr uint32_t kProcessAborted = 1067;  // exit code reported for a service that just died
constexpr int kReadyWaitMs = 10000;         // how long a start waits for the supervisor's answer
constexpr int kRestartWaitMs = 3000;        // how long a start waits for a supervisor to restart
constexpr int kPollMs = 20;

bool name_ok(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\n' || c == '\r' || c == '=' || c == ' ' || c == '\0') return false;
  }
  return true;
}

bool value_ok(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool use_systemd() { return !path_has_root() && access("/run/systemd/system", F_OK) == 0; }

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int read_file(const std::string& path, std::string* out) {
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[4096];
  int rc = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      rc = errno;
      break;
    }
  }
  close(fd);
  return rc;
}

// Writes `content` to a temporary file beside `path` and puts it in place: renamed over the old
// file, or, with `exclusive`, linked to the new name so that an existing file gives EEXIST.
int put_file(const std::string& path, const std::string& content, bool exclusive) {
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  int rc = lf_write_all(fd, content);
  if (rc == 0 && fsync(fd) != 0) rc = errno;
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0) {
    if (exclusive) {
      if (link(tmp.c_str(), path.c_str()) != 0) rc = errno;
    } else if (rename(tmp.c_str(), path.c_str()) != 0) {
      rc = errno;
    }
  }
  unlink(tmp.c_str());
  return rc;
}

// Command lines are split as the rest of the system splits them (process.h): shell-like words,
// CP932-aware, no shell.
int split_command_line(const std::string& line, std::vector<std::string>* argv) {
  return proc_split_command_line(line.c_str(), argv);
}

// ---------------------------------------------------------------------------------------------
// The systemd back end
// ---------------------------------------------------------------------------------------------

std::string unit_path(const std::string& name) { return std::string(kUnitDir) + "/" + name + ".service"; }

// Runs systemctl with `args`; its standard output goes to `out` when given. Returns its exit
// code, or -1 when it could not be run.
int systemctl(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> words{"systemctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int rc = posix_spawnp(&pid, "systemctl", &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  std::string text;
  if (rc == 0) {
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
      if (n > 0) text.append(buf, size_t(n));
      else if (errno != EINTR) break;
    }
  }
  close(fds[0]);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// systemd keeps `%` specifiers and `$` variables in ExecStart; double them so they stay literal.
std::string unit_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '$') out.push_back(c);
    out.push_back(c);
  }
  return out;
}

std::string unit_text(const ServiceConfig& c) {
  std::string t;
  t += "# Written by the OrviSafe Pro service manager.\n";
  t += "[Unit]\n";
  t += "Description=" + unit_escape(c.display_name.empty() ? c.name : c.display_name) + "\n";
  t += "After=network.target\n\n";
  t += "[Service]\n";
  t += "Type=notify\n";
  t += "ExecStart=" + unit_escape(c.command_line) + "\n";
  t += "Restart=on-failure\n";
  t += "RestartSec=" + std::to_string(c.restart_sec) + "\n";
  // The service starts the restart tool as it ends; it must outlive the service's main process.
  t += "KillMode=process\n\n";
  t += "[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

struct UnitState {
  std::string active, sub;
  int main_pid = 0;
};

int unit_state(const std::string& name, UnitState* st) {
  std::string out;
  if (systemctl({"show", "-p", "ActiveState", "-p", "SubState", "-p", "MainPID", name + ".service"},
                &out) != 0) {
    return EIO;
  }
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    if (line.rfind("ActiveState=", 0) == 0) st->active = line.substr(12);
    if (line.rfind("SubState=", 0) == 0) st->sub = line.substr(9);
    if (line.rfind("MainPID=", 0) == 0) st->main_pid = atoi(line.c_str() + 8);
  }
  return 0;
}

bool unit_up(const UnitState& st) {
  if (st.active == "activating") return st.sub != "auto-restart";
  return st.active == "active" || st.active == "reloading" || st.active == "deactivating";
}

int sd_create(const ServiceConfig& c) {
  int rc = put_file(unit_path(c.name), unit_text(c), true);
  if (rc != 0) return rc;
  if (systemctl({"daemon-reload"}) != 0) return EIO;
  if (c.auto_start && systemctl({"enable", c.name + ".service"}) != 0) return EIO;
  return 0;
}

int sd_set_command_line(const std::string& name, const std::string& command_line) {
  std::string text;
  int rc = read_file(unit_path(name), &text);
  if (rc != 0) return rc;
  std::string out;
  size_t pos = 0;
  bool done = false;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.rfind("ExecStart=", 0) == 0) {
      if (done) continue;
      line = "ExecStart=" + unit_escape(command_line);
      done = true;
    }
    out += line + "\n";
  }
  if (!done) return EINVAL;
  rc = put_file(unit_path(name), out, false);
  if (rc != 0) return rc;
  return systemctl({"daemon-reload"}) == 0 ? 0 : EIO;
}

int sd_delete(const std::string& name) {
  if (access(unit_path(name).c_str(), F_OK) != 0) return errno;
  systemctl({"disable", name + ".service"});
  if (unlink(unit_path(name).c_str()) != 0) return errno;
  systemctl({"daemon-reload"});
  systemctl({"reset-failed", name + ".service"});
  return 0;
}

int sd_start(const std::string& name) {
  if (access(unit_path(name).c_str(), F_OK) != 0) return errno;
  UnitState st;
  if (unit_state(name, &st) != 0) return EIO;
  if (unit_up(st)) return EALREADY;
  return systemctl({"start", "--no-block", name + ".service"}) == 0 ? 0 : EIO;
}

int send_control_signal(pid_t pid, uint32_t control, uint32_t event_type);

int sd_control(const std::string& name, uint32_t control, uint32_t event_type) {
  if (access(unit_path(name).c_str(), F_OK) != 0) return errno;
  UnitState st;
  if (unit_state(name, &st) != 0) return EIO;
  if (!unit_up(st) || st.main_pid <= 0) return ESRCH;
  if (control == kCtrlStop) {
    // Through systemd, so that it knows the end is wanted and does not restart the service.
    return systemctl({"stop", "--no-block", name + ".service"}) == 0 ? 0 : EIO;
  }
  return send_control_signal(st.main_pid, control, event_type);
}

int sd_query(const std::string& name, uint32_t* state) {
  if (access(unit_path(name).c_str(), F_OK) != 0) return errno;
  UnitState st;
  if (unit_state(name, &st) != 0) return EIO;
  if (st.active == "activating") {
    *state = st.sub == "auto-restart" ? kSvcStopped : kSvcStartPending;
  } else if (st.active == "deactivating") {
    *state = kSvcStopPending;
  } else if (st.active == "active" || st.active == "reloading") {
    // systemd knows running from READY=1; paused and the pending states only the status file has.
    ServiceStatusReport report;
    int pid = 0;
    *state = kSvcRunning;
    if (svc_read_status(name.c_str(), &report, &pid) == 0 && pid == st.main_pid &&
        report.currentState != kSvcStopped) {
      *state = report.currentState;
    }
  } else {
    *state = kSvcStopped;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The local back end
// ---------------------------------------------------------------------------------------------

std::string entry_path(const std::string& name) {
  return path_system("/etc/orvipro/services/" + name + ".service");
}

std::string runtime_file(const std::string& name, const char* suffix) {
  return path_join(path_runtime_dir(), name + suffix);
}

std::string entry_text(const ServiceConfig& c) {
  std::string t;
  t += "# OrviSafe Pro service entry of the local supervisor.\n";
  t += "Name=" + c.name + "\n";
  t += "DisplayName=" + c.display_name + "\n";
  t += "ExecStart=" + c.command_line + "\n";
  t += std::string("AutoStart=") + (c.auto_start ? "1" : "0") + "\n";
  t += "RestartSec=" + std::to_string(c.restart_sec) + "\n";
  return t;
}

// Reads the entry of `name`. Unknown keys and comments are skipped. Returns 0, ENOENT, or EINVAL
// when it has no ExecStart.
int read_entry(const std::string& name, ServiceConfig* c) {
  std::string text;
  int rc = read_file(entry_path(name), &text);
  if (rc != 0) return rc;
  *c = ServiceConfig{};
  c->name = name;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "DisplayName") c->display_name = value;
    if (key == "ExecStart") c->command_line = value;
    if (key == "AutoStart") c->auto_start = value != "0";
    if (key == "RestartSec") c->restart_sec = uint32_t(strtoul(value.c_str(), nullptr, 10));
  }
  return c->command_line.empty() ? EINVAL : 0;
}

// The name, parent and state letter of a process from /proc. Returns false when it is gone.
bool proc_stat(pid_t pid, std::string* comm, pid_t* parent) {
  std::string text;
  if (pid <= 0 || read_file("/proc/" + std::to_string(pid) + "/stat", &text) != 0) return false;
  size_t open_paren = text.find('('), close_paren = text.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos ||
      close_paren + 4 >= text.size()) {
    return false;
  }
  *comm = text.substr(open_paren + 1, close_paren - open_paren - 1);
  char state = text[close_paren + 2];
  *parent = pid_t(atoi(text.c_str() + close_paren + 4));
  return state != 'Z' && state != 'X';
}

// Whether the supervisor of `name` runs, and its pid (0 while it has not written it yet). The
// supervisor holds an exclusive flock on its pid file for as long as it lives; a pid found there is
// believed only while the file is locked and the process is an orvi-supervisor.
bool supervisor_alive(const std::string& name, pid_t* pid) {
  *pid = 0;
  std::string path = runtime_file(name, ".supervisor.pid");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool alive = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  if (!alive) return false;
  // The pid is written just after the lock is taken; look again for a moment if it is not there.
  for (int tries = 0; tries < 50; ++tries) {
    std::string text, comm;
    pid_t parent;
    read_file(path, &text);
    pid_t p = pid_t(atoi(text.c_str()));
    if (p > 0 && proc_stat(p, &comm, &parent) && comm == kSupervisorProgram) {
      *pid = p;
      return true;
    }
    clock_sleep_ms(kPollMs);
  }
  return true;
}

// The state of a service whose supervisor runs: what the status file says; start pending until
// the service (or its supervisor) has written one.
uint32_t reported_state(const std::string& name, int* pid) {
  ServiceStatusReport report;
  *pid = 0;
  if (svc_read_status(name.c_str(), &report, pid) != 0) return kSvcStartPending;
  return report.currentState;
}

int send_control_signal(pid_t pid, uint32_t control, uint32_t event_type) {
  int rc = 0;
  switch (control) {
    case kCtrlStop:
      rc = kill(pid, SIGTERM);
      break;
    case kCtrlPause:
      rc = kill(pid, SIGUSR1);
      break;
    case kCtrlContinue:
      rc = kill(pid, SIGUSR2);
      break;
    case kCtrlInterrogate:
      rc = kill(pid, SIGHUP);
      break;
    default: {
      if (control > 0xFFFF) return EINVAL;
      sigval v;
      v.sival_int = int((control << 16) | (event_type & 0xFFFF));
      rc = sigqueue(pid, SIGRTMIN, v);
    }
  }
  return rc == 0 ? 0 : errno;
}

// Where orvi-supervisor lies: $ORVIPRO_SUPERVISOR when set (tests, unusual layouts), else beside
// the calling program, else beside the service's program.
std::string find_supervisor(const ServiceConfig& c) {
  std::vector<std::string> candidates;
  const char* env = getenv("ORVIPRO_SUPERVISOR");
  if (env != nullptr && *env != '\0') candidates.push_back(env);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    candidates.push_back(path_join(dir_of(self), kSupervisorProgram));
  }
  std::vector<std::string> argv;
  if (split_command_line(c.command_line, &argv) == 0 && argv[0].find('/') != std::string::npos) {
    candidates.push_back(path_join(dir_of(argv[0]), kSupervisorProgram));
  }
  for (auto& p : candidates) {
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// Resets what a program would otherwise inherit from us: blocked and ignored signals. Only
// async-signal-safe calls: it runs between fork and exec.
void reset_signals_for_exec() {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Starts orvi-supervisor for `name`, detached (its own session, not our child), and waits for its
// answer. Returns 0, EALREADY when another supervisor took the service first, or an errno value.
int spawn_supervisor(const std::string& name, const ServiceConfig& c) {
  std::string program = find_supervisor(c);
  if (program.empty()) return ENOENT;
  int rc = path_make_dirs(path_runtime_dir(), 0755);
  if (rc != 0) return rc;
  std::string log_path = runtime_file(name, ".supervisor.log");
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) return errno;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    rc = errno;
    close(log);
    return rc;
  }
  std::string fd_arg = "3";
  std::vector<char*> argv{program.data(), const_cast<char*>(name.c_str()), fd_arg.data(), nullptr};

  pid_t child = fork();
  if (child == 0) {
    setsid();
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    reset_signals_for_exec();
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd > 0) {
      dup2(null_fd, 0);
      close(null_fd);
    }
    dup2(log, 1);
    dup2(log, 2);
    if (ready[1] == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(ready[1], 3);
    }
    close_range(4, ~0U, 0);
    if (chdir("/") != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  rc = child < 0 ? errno : 0;
  close(ready[1]);
  close(log);
  if (child > 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (rc == 0) {
    int32_t answer = EIO;  // the supervisor ended (or could not be run) without an answer
    size_t got = 0;
    pollfd p{ready[0], POLLIN, 0};
    while (got < sizeof answer) {
      int pr = poll(&p, 1, kReadyWaitMs);
      if (pr < 0 && errno == EINTR) continue;
      if (pr <= 0) {
        answer = ETIMEDOUT;
        break;
      }
      ssize_t n = read(ready[0], reinterpret_cast<char*>(&answer) + got, sizeof answer - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (got != 0 || n == 0) answer = EIO;
        break;
      }
      got += size_t(n);
    }
    rc = answer;
  }
  close(ready[0]);
  return rc;
}

int local_start(const std::string& name) {
  ServiceConfig c;
  int rc = read_entry(name, &c);
  if (rc != 0) return rc;
  for (int attempt = 0; attempt < 3; ++attempt) {
    pid_t sup;
    if (!supervisor_alive(name, &sup)) {
      rc = spawn_supervisor(name, c);
      if (rc != EALREADY) return rc;
      continue;  // another start won the race: see what it made of it
    }
    int old_pid;
    if (reported_state(name, &old_pid) != kSvcStopped) return EALREADY;
    // The service has reported stopped but its supervisor still runs: it is ending, or waiting to
    // restart it after a failure. Ask it to start the service at once.
    if (sup <= 0 || kill(sup, SIGUSR1) != 0) return EALREADY;
    for (int waited = 0; waited < kRestartWaitMs; waited += kPollMs) {
      clock_sleep_ms(kPollMs);
      int pid;
      if (reported_state(name, &pid) != kSvcStopped) return 0;
      pid_t again;
      if (!supervisor_alive(name, &again)) break;  // it had decided to end: start afresh
    }
    if (supervisor_alive(name, &sup)) return 0;  // it will start the service when the old one ends
  }
  return EALREADY;
}

int local_control(const std::string& name, uint32_t control, uint32_t event_type) {
  if (access(entry_path(name).c_str(), F_OK) != 0) return errno;
  pid_t sup;
  if (!supervisor_alive(name, &sup) || sup <= 0) return ESRCH;
  if (control == kCtrlStop) return kill(sup, SIGTERM) == 0 ? 0 : errno;
  int pid;
  uint32_t state = reported_state(name, &pid);
  std::string comm;
  pid_t parent = 0;
  // Only ever signal the supervisor's own child: the status file may name a process long gone.
  if (state == kSvcStopped || pid <= 0 || !proc_stat(pid, &comm, &parent) || parent != sup) {
    return ESRCH;
  }
  return send_control_signal(pid, control, event_type);
}

int local_query(const std::string& name, uint32_t* state) {
  if (access(entry_path(name).c_str(), F_OK) != 0) return errno;
  pid_t sup;
  if (!supervisor_alive(name, &sup)) {
    *state = kSvcStopped;
    return 0;
  }
  int pid;
  *state = reported_state(name, &pid);
  return 0;
}

// --- The supervisor ---

void sup_log(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void sup_log(const char* name, const char* fmt, ...) {
  char when[32];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "%s orvi-supervisor[%d] %s: %s\n", when, int(getpid()), name, text);
  fflush(stderr);
}

void write_answer(int* fd, int32_t code) {
  if (*fd < 0) return;
  ssize_t n;
  do {
    n = write(*fd, &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  close(*fd);
  *fd = -1;
}

// Starts the service program. The child waits until the start-pending state with its pid is on
// file, so that its own first report cannot be overwritten. Returns 0, or the errno of a failed
// exec.
int start_service(const std::string& name, const std::vector<std::string>& words, pid_t* child) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  int go[2], err[2];
  if (pipe2(go, O_CLOEXEC) != 0) return errno;
  if (pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close(go[0]);
    close(go[1]);
    return e;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char b;
    while (read(go[0], &b, 1) < 0 && errno == EINTR) {
    }
    reset_signals_for_exec();
    if (chdir("/") != 0) _exit(126);
    execvp(argv[0], argv.data());
    int e = errno;
    ssize_t n = write(err[1], &e, sizeof e);
    (void)n;
    _exit(127);
  }
  int rc = pid < 0 ? errno : 0;
  close(go[0]);
  close(err[1]);
  if (rc == 0) {
    ServiceStatusReport s{16, kSvcStartPending, 0, 0, 0, 0, 0};
    svc_write_status_file(name.c_str(), s, int(pid));
    close(go[1]);
    int e = 0;
    ssize_t n;
    do {
      n = read(err[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    if (n == sizeof e) {
      rc = e;
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  } else {
    close(go[1]);
  }
  close(err[0]);
  *child = pid;
  return rc;
}

// Records that the service has ended: stopped, no process. A service that reported stopped itself
// keeps its exit codes; one that just died gets the code of an aborted process.
void record_end(const std::string& name, pid_t child, bool failed) {
  ServiceStatusReport last;
  int pid = 0;
  ServiceStatusReport s{16, kSvcStopped, 0x47, failed ? kProcessAborted : 0, 0, 0, 0};
  if (svc_read_status(name.c_str(), &last, &pid) == 0 && pid == child &&
      last.currentState == kSvcStopped) {
    s.win32ExitCode = last.win32ExitCode;
    s.serviceSpecificExitCode = last.serviceSpecificExitCode;
  }
  svc_write_status_file(name.c_str(), s, 0);
}

std::string describe_end(int status) {
  char buf[64];
  if (WIFEXITED(status)) {
    snprintf(buf, sizeof buf, "exit code %d", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    snprintf(buf, sizeof buf, "signal %d", WTERMSIG(status));
  } else {
    snprintf(buf, sizeof buf, "status %d", status);
  }
  return buf;
}

bool take_pending(const sigset_t& set, int sig) {
  sigset_t pending;
  if (sigpending(&pending) != 0 || !sigismember(&pending, sig)) return false;
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  timespec zero{0, 0};
  return sigtimedwait(&one, nullptr, &zero) == sig;
}

}  // namespace

const char* svcm_backend_name() { return use_systemd() ? "systemd" : "local"; }

int svcm_create(const ServiceConfig& config) {
  if (!name_ok(config.name) || !value_ok(config.display_name) || !value_ok(config.command_line) ||
      config.command_line.empty()) {
    return EINVAL;
  }
  if (use_systemd()) return sd_create(config);
  std::string path = entry_path(config.name);
  int rc = path_make_dirs(dir_of(path), 0755);
  if (rc != 0) return rc;
  return put_file(path, entry_text(config), true);
}

int svcm_set_command_line(const char* name, const char* command_line) {
  if (name == nullptr || command_line == nullptr || !name_ok(name) || !value_ok(command_line) ||
      *command_line == '\0') {
    return EINVAL;
  }
  if (use_systemd()) return sd_set_command_line(name, command_line);
  ServiceConfig c;
  int rc = read_entry(name, &c);
  if (rc != 0 && rc != EINVAL) return rc;
  c.command_line = command_line;
  // A running supervisor reads the entry again before each restart: the change takes effect then.
  return put_file(entry_path(name), entry_text(c), false);
}

int svcm_delete(const char* name) {
  if (name == nullptr || !name_ok(name)) return EINVAL;
  if (use_systemd()) return sd_delete(name);
  if (unlink(entry_path(name).c_str()) != 0) return errno;
  // A running service goes on until it stops; its supervisor then finds no entry and ends.
  pid_t sup;
  if (!supervisor_alive(name, &sup)) {
    unlink(runtime_file(name, ".status").c_str());
    unlink(runtime_file(name, ".supervisor.pid").c_str());
  }
  return 0;
}

int svcm_exists(const char* name) {
  if (name == nullptr || !name_ok(name)) return ENOENT;
  std::string path = use_systemd() ? unit_path(name) : entry_path(name);
  return access(path.c_str(), F_OK) == 0 ? 0 : ENOENT;
}

int svcm_start(const char* name) {
  if (name == nullptr || !name_ok(name)) return EINVAL;
  return use_systemd() ? sd_start(name) : local_start(name);
}

int svcm_control(const char* name, uint32_t control, uint32_t event_type) {
  if (name == nullptr || !name_ok(name)) return EINVAL;
  return use_systemd() ? sd_control(name, control, event_type)
                       : local_control(name, control, event_type);
}

int svcm_query(const char* name, uint32_t* state) {
  if (name == nullptr || !name_ok(name) || state == nullptr) return EINVAL;
  return use_systemd() ? sd_query(name, state) : local_query(name, state);
}

int svcm_run_supervisor(const char* name_arg, int ready_fd) {
  std::string name = name_arg != nullptr ? name_arg : "";
  if (ready_fd >= 0) fcntl(ready_fd, F_SETFD, FD_CLOEXEC);  // not for the service's program
  if (!name_ok(name)) {
    write_answer(&ready_fd, EINVAL);
    return 2;
  }
  ServiceConfig c;
  int rc = read_entry(name, &c);
  if (rc != 0) {
    sup_log(name.c_str(), "cannot read the service entry %s: %s", entry_path(name).c_str(),
            strerror(rc));
    write_answer(&ready_fd, rc);
    return 1;
  }
  rc = path_make_dirs(path_runtime_dir(), 0755);
  std::string pid_path = runtime_file(name, ".supervisor.pid");
  int pid_fd = rc == 0 ? open(pid_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644) : -1;
  if (pid_fd < 0) {
    rc = rc != 0 ? rc : errno;
    sup_log(name.c_str(), "cannot open %s: %s", pid_path.c_str(), strerror(rc));
    write_answer(&ready_fd, rc);
    return 1;
  }
  if (flock(pid_fd, LOCK_EX | LOCK_NB) != 0) {
    write_answer(&ready_fd, EALREADY);  // another supervisor has the service
    close(pid_fd);
    return 0;
  }
  std::string pid_text = std::to_string(getpid()) + "\n";
  if (ftruncate(pid_fd, 0) != 0 || pwrite(pid_fd, pid_text.data(), pid_text.size(), 0) < 0) {
    sup_log(name.c_str(), "cannot write %s: %s", pid_path.c_str(), strerror(errno));
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGCHLD);
  sigprocmask(SIG_BLOCK, &set, nullptr);

  bool first = true;
  for (;;) {
    if (!first && (rc = read_entry(name, &c)) != 0) {
      sup_log(name.c_str(), "the service entry is gone (%s); not starting it again", strerror(rc));
      break;
    }
    std::vector<std::string> words;
    rc = split_command_line(c.command_line, &words);
    pid_t child = -1;
    if (rc == 0) rc = start_service(name, words, &child);
    bool failed, stop_requested = false, start_again = false;
    if (rc != 0) {
      sup_log(name.c_str(), "cannot start \"%s\": %s", c.command_line.c_str(), strerror(rc));
      record_end(name, child, true);
      if (first) {
        write_answer(&ready_fd, rc);  // a start that cannot run the program fails, no retries
        break;
      }
      failed = true;
    } else {
      write_answer(&ready_fd, 0);
      sup_log(name.c_str(), "started \"%s\" as process %d", c.command_line.c_str(), int(child));
      int status = 0;
      for (;;) {
        siginfo_t info;
        int sig = sigwaitinfo(&set, &info);
        if (sig == SIGCHLD) {
          pid_t done = waitpid(child, &status, WNOHANG);
          if (done == child) break;
        } else if (sig == SIGTERM || sig == SIGINT) {
          sup_log(name.c_str(), "stop requested");
          stop_requested = true;
          start_again = false;
          kill(child, SIGTERM);
        } else if (sig == SIGUSR1) {
          start_again = true;
        }
      }
      failed = !stop_requested && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      sup_log(name.c_str(), "process %d ended with %s", int(child), describe_end(status).c_str());
      record_end(name, child, failed);
    }
    first = false;
    if (start_again || take_pending(set, SIGUSR1)) continue;
    if (!failed) break;

    sup_log(name.c_str(), "failure: starting it again in %u s", c.restart_sec);
    bool restart = true;
    int64_t deadline = int64_t(clock_tick_count64()) + int64_t(c.restart_sec) * 1000;
    for (;;) {
      int64_t left = deadline - int64_t(clock_tick_count64());
      if (left <= 0) break;
      timespec ts{time_t(left / 1000), long(left % 1000) * 1000000};
      int sig = sigtimedwait(&set, nullptr, &ts);
      if (sig == SIGTERM || sig == SIGINT) {
        sup_log(name.c_str(), "stop requested while waiting to restart");
        restart = false;
        break;
      }
      if (sig == SIGUSR1) break;
      if (sig == SIGCHLD) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
      }
    }
    if (!restart) break;
  }
  if (ftruncate(pid_fd, 0) != 0) {
    sup_log(name.c_str(), "cannot clear %s: %s", pid_path.c_str(), strerror(errno));
  }
  close(pid_fd);  // drops the lock: from here on the service counts as stopped
  sup_log(name.c_str(), "supervisor ends");
  return 0;
}
