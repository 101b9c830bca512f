// The service host: control signals turned into handler calls, and the reported state written to
// the status file and, under systemd, to the notification socket.
#include "platform/service_host.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/report.h"
#include "platform/thread.h"

extern char** environ;

namespace {

constexpr uint32_t kOwnProcess = 16;
constexpr uint32_t kAcceptedWhenUp = 0x47;  // stop, pause and continue, shutdown, power event
constexpr int kSystemctlWaitMs = 2000;

std::mutex g_mu;  // guards the fields below
std::string g_name;
ServiceControlHandler g_handler = nullptr;
void* g_context = nullptr;

std::mutex g_write_mu;  // one status write at a time in this process

std::atomic<bool> g_dispatcher_quit{false};

void control_signals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGUSR1);
  sigaddset(set, SIGUSR2);
  sigaddset(set, SIGHUP);
  sigaddset(set, SIGRTMIN);
}

bool name_ok(const char* name) {
  return name != nullptr && *name != '\0' && strchr(name, '/') == nullptr &&
         strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

std::string status_path(const std::string& name) {
  return path_join(path_runtime_dir(), name + ".status");
}

// Runs `systemctl is-system-running` and tells whether it printed "stopping". Waits at most a
// short while: a hung systemctl must not hold up a stop.
bool systemctl_says_stopping() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  char arg0[] = "systemctl", arg1[] = "is-system-running";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "systemctl", &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[64];
    pollfd p{fds[0], POLLIN, 0};
    while (out.size() < 64 && poll(&p, 1, kSystemctlWaitMs) > 0) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    kill(pid, SIGKILL);  // ours; harmless when it has ended already
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(fds[0]);
  return out.rfind("stopping", 0) == 0;
}

// True when the machine itself is going down, so that a SIGTERM means shutdown rather than stop.
// Only systemd can tell us (its state is "stopping" while it runs the shutdown transaction); with a
// root, or without systemd, a SIGTERM is always a stop.
bool system_going_down() {
  if (path_has_root()) return false;
  if (access("/run/systemd/system", F_OK) != 0) return false;
  return systemctl_says_stopping();
}

void dispatch(uint32_t control, uint32_t event_type) {
  ServiceControlHandler handler;
  void* context;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    handler = g_handler;
    context = g_context;
  }
  if (handler != nullptr) handler(control, event_type, nullptr, context);
}

void* dispatcher_thread(void*) {
  thread_set_name("svc_control");
  sigset_t set;
  control_signals(&set);
  for (;;) {
    siginfo_t info;
    int sig = sigwaitinfo(&set, &info);
    if (g_dispatcher_quit.load(std::memory_order_relaxed)) break;
    if (sig < 0) continue;  // EINTR
    if (sig == SIGTERM) {
      dispatch(system_going_down() ? kCtrlShutdown : kCtrlStop, 0);
    } else if (sig == SIGUSR1) {
      dispatch(kCtrlPause, 0);
    } else if (sig == SIGUSR2) {
      dispatch(kCtrlContinue, 0);
    } else if (sig == SIGHUP) {
      dispatch(kCtrlInterrogate, 0);
    } else if (sig == SIGRTMIN && info.si_code == SI_QUEUE) {
      // A plain kill of SIGRTMIN carries no value and means nothing.
      uint32_t v = uint32_t(info.si_value.sival_int);
      dispatch(v >> 16, v & 0xFFFF);
    }
  }
  return nullptr;
}

int write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    len -= size_t(n);
  }
  return 0;
}

// Sends one message to systemd's notification socket when NOTIFY_SOCKET names one. A missing
// socket is no error: then systemd is not our supervisor.
int notify_systemd(const std::string& message) {
  const char* where = getenv("NOTIFY_SOCKET");
  if (where == nullptr || *where == '\0') return 0;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = strlen(where);
  if ((where[0] != '/' && where[0] != '@') || len >= sizeof addr.sun_path) return EINVAL;
  memcpy(addr.sun_path, where, len);
  if (where[0] == '@') addr.sun_path[0] = '\0';  // abstract socket
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  socklen_t alen = socklen_t(offsetof(sockaddr_un, sun_path) + len);
  int rc = 0;
  if (sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
             alen) < 0) {
    rc = errno;
  }
  close(fd);
  return rc;
}

std::string notify_message(const ServiceStatusReport& s) {
  char buf[160];
  switch (s.currentState) {
    case kSvcRunning:
      return "READY=1\nSTATUS=Running";
    case kSvcStopPending:
      snprintf(buf, sizeof buf, "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=%llu",
               (unsigned long long)s.waitHint * 1000);
      return s.waitHint > 0 ? buf : "STOPPING=1\nSTATUS=Stopping";
    case kSvcStartPending:
      snprintf(buf, sizeof buf, "STATUS=Starting (step %u)", s.checkPoint);
      if (s.waitHint > 0) {
        size_t n = strlen(buf);
        snprintf(buf + n, sizeof buf - n, "\nEXTEND_TIMEOUT_USEC=%llu",
                 (unsigned long long)s.waitHint * 1000);
      }
      return buf;
    case kSvcPaused:
      return "STATUS=Paused";
    case kSvcStopped:
      snprintf(buf, sizeof buf, "STATUS=Stopped (exit code %u)", s.win32ExitCode);
      return buf;
    default:
      snprintf(buf, sizeof buf, "STATUS=State %u", s.currentState);
      return buf;
  }
}

}  // namespace

int svc_write_status_file(const char* name, const ServiceStatusReport& status, int pid) {
  if (!name_ok(name)) return EINVAL;
  std::string dir = path_runtime_dir();
  int rc = path_make_dirs(dir, 0755);
  if (rc != 0) return rc;
  std::string path = status_path(name);
  char line[160];
  int len = snprintf(line, sizeof line, "state=%u checkpoint=%u waithint=%u exitcode=%u specific=%u pid=%d\n",
                     status.currentState, status.checkPoint, status.waitHint, status.win32ExitCode,
                     status.serviceSpecificExitCode, pid);
  // The supervisor and the service may both write; a name per process keeps their temporary
  // files apart, and the lock keeps threads of one process apart.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  std::lock_guard<std::mutex> lock(g_write_mu);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  rc = write_all(fd, line, size_t(len));
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && rename(tmp.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) unlink(tmp.c_str());
  return rc;
}

int svc_run_dispatcher(const char* name, ServiceMainFunction service_main) {
  if (!name_ok(name) || service_main == nullptr) return EINVAL;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_name = name;
  }
  // Blocked here, before any thread of ours exists, so that every thread started later inherits
  // the mask and the signals can only be taken by sigwaitinfo on the dispatcher thread.
  sigset_t set;
  control_signals(&set);
  int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) return rc;
  g_dispatcher_quit.store(false, std::memory_order_relaxed);
  pthread_t thread;
  rc = pthread_create(&thread, nullptr, dispatcher_thread, nullptr);
  if (rc != 0) return rc;

  char* argv[] = {const_cast<char*>(name), nullptr};
  service_main(1, argv);

  g_dispatcher_quit.store(true, std::memory_order_relaxed);
  pthread_kill(thread, SIGUSR2);  // wakes sigwaitinfo; the flag makes it leave
  pthread_join(thread, nullptr);
  return 0;
}

int svc_register_handler(const char* name, ServiceControlHandler handler, void* context) {
  if (!name_ok(name) || handler == nullptr) return EINVAL;
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_name.empty() && g_name != name) return EINVAL;
  g_name = name;
  g_handler = handler;
  g_context = context;
  return 0;
}

int svc_set_status(const ServiceStatusReport& status) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    name = g_name;
  }
  if (name.empty()) return EINVAL;
  int rc = svc_write_status_file(name.c_str(), status, int(getpid()));
  int nrc = notify_systemd(notify_message(status));
  if (nrc != 0) report_line("service %s: cannot notify systemd: %s", name.c_str(), strerror(nrc));
  return rc != 0 ? rc : nrc;
}

const char* svc_status_path(const char* name, char* buf, unsigned size) {
  if (buf == nullptr || size == 0) return buf;
  snprintf(buf, size, "%s", status_path(name != nullptr ? name : "").c_str());
  return buf;
}

int svc_read_status(const char* name, ServiceStatusReport* status, int* pid) {
  if (!name_ok(name)) return EINVAL;
  std::string path = status_path(name);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[256];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  int err = n < 0 ? errno : 0;
  close(fd);
  if (n < 0) return err;
  buf[n] = '\0';
  unsigned state, checkpoint, waithint, exitcode, specific;
  int p, used = -1;
  if (sscanf(buf, "state=%u checkpoint=%u waithint=%u exitcode=%u specific=%u pid=%d%n", &state,
             &checkpoint, &waithint, &exitcode, &specific, &p, &used) != 6 ||
      used < 0 || (buf[used] != '\n' && buf[used] != '\0') || state < kSvcStopped ||
      state > kSvcPaused) {
    return EINVAL;
  }
  if (status != nullptr) {
    status->serviceType = kOwnProcess;
    status->currentState = state;
    status->controlsAccepted = state == kSvcStartPending ? 0 : kAcceptedWhenUp;
    status->win32ExitCode = exitcode;
    status->serviceSpecificExitCode = specific;
    status->checkPoint = checkpoint;
    status->waitHint = waithint;
  }
  if (pid != nullptr) *pid = p;
  return 0;
}
