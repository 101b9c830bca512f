// Starting programs: shell-like word splitting without a shell, and a detached start through a
// double fork whose exec result comes back to the caller through a close-on-exec pipe. A waitable
// child takes a single fork with the same pipe, and is waited for through a process descriptor.
#include "platform/process.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/text.h"

extern char** environ;

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters a backslash escapes inside double quotes, as in sh; before any other character the
// backslash stays.
bool dquote_escapable(unsigned char c) {
  return c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n';
}

// The PATH a started program gets when it runs as another user, as a login would set it.
const char* user_path(uid_t uid) {
  return uid == 0 ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                  : "/usr/local/bin:/usr/bin:/bin";
}

// Variables of the service's own environment that a program started as a user keeps: language,
// time zone, and the root that moves every system path (tests and the demo).
bool kept_for_user(const char* entry) {
  static const char* const kKeep[] = {"LANG=", "LANGUAGE=", "TZ=", "ORVIPRO_ROOT="};
  for (const char* k : kKeep) {
    if (strncmp(entry, k, strlen(k)) == 0) return true;
  }
  return strncmp(entry, "LC_", 3) == 0;
}

// Where a bare program name may be: every folder of `path` in order ("" means the working folder).
std::vector<std::string> candidates_for(const std::string& program, const std::string& path) {
  if (program.find('/') != std::string::npos) return {program};
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out.push_back(path_join(dir.empty() ? "." : dir, program));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Everything the child needs, built before fork: after fork in a threaded process only
// async-signal-safe calls are allowed, so no allocation, no passwd or group lookups there.
struct Launch {
  std::vector<std::string> candidates;
  std::vector<char*> argv;
  std::vector<std::string> env_text;
  std::vector<char*> env;       // empty: the caller's environment
  bool switch_ids = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string cwd;
  std::string out_path;         // "" = /dev/null
  std::string in_path;          // "" = /dev/null
  int max_fd = 1024;
};

// Records the child and the grandchild send up the report pipe; each is one atomic write.
struct PipeRecord {
  int kind;   // kPid or kError
  int value;
};
constexpr int kPid = 1;
constexpr int kError = 2;

void send_record(int fd, int kind, int value) {
  PipeRecord r{kind, value};
  while (write(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void fail_child(int fd, int error) {
  send_record(fd, kError, error);
  _exit(127);
}

void mark_descriptors_cloexec(int max_fd) {
#ifdef SYS_close_range
  // CLOSE_RANGE_CLOEXEC (4): every descriptor from 3 up closes at exec, the report pipe included.
  if (syscall(SYS_close_range, 3u, ~0u, 4u) == 0) return;
#endif
  for (int fd = 3; fd < max_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Makes the report pipe and forks. Returns 0 in both processes (the child sees *pid 0 and holds
// only the write end, the caller only the read end), or an errno value with nothing left open.
int fork_with_report(int report[2], pid_t* pid) {
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  *pid = fork();
  if (*pid < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    return e;
  }
  close(report[*pid == 0 ? 0 : 1]);
  return 0;
}

// Reads the records on the report pipe until it closes (at the program's exec, or when the
// processes that hold it have gone), then closes it. Returns the first error reported (0: none);
// *started gets the last process number reported (-1: none).
int read_reports(int fd, pid_t* started) {
  *started = -1;
  int error = 0;
  PipeRecord r;
  for (;;) {
    ssize_t n = read(fd, &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof r)) break;
    if (r.kind == kPid) *started = pid_t(r.value);
    if (r.kind == kError && error == 0) error = r.value;
  }
  close(fd);
  return error;
}

// The grandchild: becomes the program or reports why it could not.
[[noreturn]] void run_program(Launch& l, int report) {
  if (report < 3) {
    // The caller had closed a standard descriptor; keep the pipe out of the way of dup2.
    int moved = fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) _exit(127);
    report = moved;
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);

  if (l.switch_ids) {
    if (setgroups(l.groups.size(), l.groups.data()) != 0) fail_child(report, errno);
    if (setgid(l.gid) != 0) fail_child(report, errno);
    if (setuid(l.uid) != 0) fail_child(report, errno);
  }
  if (!l.cwd.empty() && chdir(l.cwd.c_str()) != 0) fail_child(report, errno);

  int in = open(l.in_path.empty() ? "/dev/null" : l.in_path.c_str(), O_RDONLY);
  if (in < 0) fail_child(report, errno);
  int out = l.out_path.empty() ? open("/dev/null", O_WRONLY)
                               : open(l.out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out < 0) fail_child(report, errno);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) fail_child(report, errno);
  if (in > 2) close(in);
  if (out > 2) close(out);
  mark_descriptors_cloexec(l.max_fd);

  char** envp = l.env.empty() ? environ : l.env.data();
  int error = ENOENT;
  bool denied = false;
  for (const std::string& c : l.candidates) {
    execve(c.c_str(), l.argv.data(), envp);
    error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR) {
      break;  // found but not runnable (ENOEXEC, E2BIG, ...): looking further would hide it
    }
  }
  fail_child(report, denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
}

int prepare(const ProcessSpec& req, Launch* l) {
  if (req.argv.empty() || req.argv[0].empty()) return EINVAL;
  for (const std::string& a : req.argv) l->argv.push_back(const_cast<char*>(a.c_str()));
  l->argv.push_back(nullptr);
  l->cwd = req.cwd;
  l->out_path = req.stdout_path;
  if (!l->out_path.empty() && l->out_path[0] != '/') {
    // Relative to the caller's folder, not to the program's.
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return errno;
    l->out_path = path_join(here, l->out_path);
  }
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    l->max_fd = lim.rlim_cur > 65536 ? 65536 : int(lim.rlim_cur);
  }

  std::string path;
  if (const SessionUser* u = req.as_user) {
    uid_t me = geteuid();
    if (me != 0 && u->uid != me) return EPERM;
    if (me == 0) {
      l->switch_ids = true;
      l->uid = u->uid;
      l->gid = u->gid;
      int n = 32;
      for (;;) {
        l->groups.resize(size_t(n));
        int got = n;
        if (getgrouplist(u->name.c_str(), u->gid, l->groups.data(), &got) >= 0) {
          l->groups.resize(size_t(got));
          break;
        }
        if (got <= n) n *= 2; else n = got;
        if (n > 65536) return E2BIG;
      }
    }
    path = user_path(u->uid);
    l->env_text = {"HOME=" + u->home, "USER=" + u->name, "LOGNAME=" + u->name,
                   "SHELL=" + (u->shell.empty() ? std::string("/bin/sh") : u->shell),
                   "PATH=" + path};
    // The user's runtime folder and session bus, as a login would set them, so that programs
    // started for a desktop user reach that desktop.
    std::string run = path_system("/run/user/" + std::to_string(u->uid));
    if (access(run.c_str(), F_OK) == 0) {
      l->env_text.push_back("XDG_RUNTIME_DIR=" + run);
      if (access((run + "/bus").c_str(), F_OK) == 0) {
        l->env_text.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + run + "/bus");
      }
    }
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (kept_for_user(*e)) l->env_text.push_back(*e);
    }
    for (std::string& e : l->env_text) l->env.push_back(e.data());
    l->env.push_back(nullptr);
  } else {
    // Programs the service starts as itself get a clean, small environment too: never the
    // service's whole one (the service manager's NOTIFY_SOCKET, credentials, ...).
    const char* p = getenv("PATH");
    path = p != nullptr ? p : user_path(geteuid());
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    std::string home = "/", name;
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
      home = found->pw_dir != nullptr && found->pw_dir[0] != '\0' ? found->pw_dir : "/";
      name = found->pw_name != nullptr ? found->pw_name : "";
    }
    l->env_text = {"HOME=" + home, "PATH=" + path};
    if (!name.empty()) {
      l->env_text.push_back("USER=" + name);
      l->env_text.push_back("LOGNAME=" + name);
    }
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      // The system's own variables (the root, the supervisor and power back ends of tests) too.
      if (kept_for_user(*e) || strncmp(*e, "ORVIPRO_", 8) == 0) l->env_text.push_back(*e);
    }
    for (std::string& e : l->env_text) l->env.push_back(e.data());
    l->env.push_back(nullptr);
  }
  l->candidates = candidates_for(req.argv[0], path);
  return 0;
}

}  // namespace

int proc_split_command_line(const char* command_line, std::vector<std::string>* argv) {
  argv->clear();
  if (command_line == nullptr) return EINVAL;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(command_line);
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has begun (an empty pair of quotes is a word too)
  auto take_char = [&] {
    // Text is CP932: a double-byte character is copied whole, so a second byte 0x5C (as in 表)
    // is not taken for a backslash. A lead byte followed by anything that cannot be a second byte
    // (a blank, a quote, the end) stands alone, so it cannot swallow a word break or a quote.
    if (text_cp932_lead(*p) && text_cp932_trail(p[1])) word.push_back(char(*p++));
    word.push_back(char(*p++));
  };
  while (*p != 0) {
    if (is_blank(*p)) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      ++p;
    } else if (*p == '\'') {
      in_word = true;
      for (++p; *p != '\''; ++p) {
        if (*p == 0) return EINVAL;
        word.push_back(char(*p));
      }
      ++p;
    } else if (*p == '"') {
      in_word = true;
      for (++p; *p != '"';) {
        if (*p == 0) return EINVAL;
        if (*p == '\\' && dquote_escapable(p[1])) {
          if (p[1] != '\n') word.push_back(char(p[1]));
          p += 2;
        } else {
          take_char();
        }
      }
      ++p;
    } else if (*p == '\\') {
      if (p[1] == 0) {  // a backslash at the very end stands for itself
        in_word = true;
        word.push_back('\\');
        ++p;
      } else if (p[1] == '\n') {  // a continued line
        p += 2;
      } else {
        in_word = true;
        word.push_back(char(p[1]));
        p += 2;
      }
    } else {
      in_word = true;
      take_char();
    }
  }
  if (in_word) words.push_back(word);
  if (words.empty()) return EINVAL;
  *argv = std::move(words);
  return 0;
}

int proc_spawn(const ProcessSpec& req, pid_t* pid) {
  *pid = -1;
  Launch l;
  int rc = prepare(req, &l);
  if (rc != 0) return rc;

  int report[2];
  pid_t child = -1;
  rc = fork_with_report(report, &child);
  if (rc != 0) return rc;
  if (child == 0) {
    // The middle process: a new session, one more fork, and gone at once, so the program is
    // adopted by init (or the service's subreaper) and the caller is left no child to reap.
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) fail_child(report[1], errno);
    if (grandchild == 0) run_program(l, report[1]);
    send_record(report[1], kPid, int(grandchild));
    _exit(0);
  }
  // The pipe closes when the middle process has gone and the program has called exec (or failed):
  // the caller waits for the start, never for the program.
  pid_t started = -1;
  int error = read_reports(report[0], &started);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (error != 0) return error;
  if (started <= 0) return ECHILD;
  *pid = started;
  return 0;
}

int proc_start_child(const ProcessSpec& spec, const std::string& stdin_path, ChildProcess* child) {
  child->pid = -1;
  child->pidfd = -1;
  ProcessSpec own = spec;
  own.as_user = nullptr;
  Launch l;
  int rc = prepare(own, &l);
  if (rc != 0) return rc;
  l.in_path = stdin_path;

  int report[2];
  pid_t pid = -1;
  rc = fork_with_report(report, &pid);
  if (rc != 0) return rc;
  if (pid == 0) {
    setsid();
    run_program(l, report[1]);
  }
  // The pipe closes at the program's exec; a record on it is the reason the exec failed.
  pid_t unused = -1;
  int error = read_reports(report[0], &unused);
  if (error != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  child->pid = pid;
#ifdef SYS_pidfd_open
  // The child is not reaped yet, so its number cannot have been reused.
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    child->pidfd = int(fd);
    fcntl(child->pidfd, F_SETFD, FD_CLOEXEC);
  }
#endif
  return 0;
}

namespace {

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

void forget_child(ChildProcess* child) {
  if (child->pidfd >= 0) close(child->pidfd);
  child->pidfd = -1;
  child->pid = -1;
}

}  // namespace

int proc_wait_child(ChildProcess* child, uint32_t timeout_ms, int* exit_code) {
  if (child->pid <= 0) return EINVAL;
  int64_t deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child->pid, &status, WNOHANG);
    if (done == child->pid) {
      *exit_code = exit_code_of(status);
      forget_child(child);
      return 0;
    }
    if (done < 0 && errno != EINTR) return errno;
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) return ETIMEDOUT;
    if (child->pidfd >= 0) {
      pollfd p{child->pidfd, POLLIN, 0};
      if (poll(&p, 1, int(left)) < 0 && errno != EINTR) return errno;
    } else {
      // Without process descriptors: look again every 10 ms.
      timespec step{0, 10 * 1000000L};
      if (left < 10) step.tv_nsec = left * 1000000L;
      nanosleep(&step, nullptr);
    }
  }
}

int proc_kill_child(ChildProcess* child) {
  if (child->pid <= 0) return EINVAL;
  // The child leads its own session and process group: end the whole group.
  kill(-child->pid, SIGKILL);
  kill(child->pid, SIGKILL);
  int rc = 0;
  while (waitpid(child->pid, nullptr, 0) < 0) {
    if (errno == EINTR) continue;
    rc = errno;
    break;
  }
  forget_child(child);
  return rc;
}

int proc_memory_kb(long* resident_kb, long* swapped_kb) {
  *resident_kb = *swapped_kb = 0;
  FILE* f = fopen("/proc/self/status", "re");
  if (f == nullptr) return errno;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    long v = 0;
    if (sscanf(line, "VmRSS: %ld kB", &v) == 1) *resident_kb = v;
    if (sscanf(line, "VmSwap: %ld kB", &v) == 1) *swapped_kb = v;
  }
  fclose(f);
  return 0;
}

int proc_exe_path(pid_t pid, std::string* path) {
  path->clear();
  char link[64], buf[4096];
  snprintf(link, sizeof link, "/proc/%d/exe", int(pid));
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n < 0) return errno;
  path->assign(buf, size_t(n));
  return 0;
}

int proc_list(std::vector<pid_t>* pids) {
  pids->clear();
  DIR* d = opendir("/proc");
  if (d == nullptr) return errno;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long v = strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && v > 0) pids->push_back(pid_t(v));
  }
  closedir(d);
  std::sort(pids->begin(), pids->end());
  return 0;
}

int proc_terminate(pid_t pid) {
  if (pid <= 0) return EINVAL;
  return kill(pid, SIGKILL) == 0 ? 0 : errno;
}

int proc_run(const std::vector<std::string>& argv, uint32_t timeout_ms, std::string* out) {
  ProcessSpec spec;
  spec.argv = argv;
  int fd = -1;
  std::string tmp;
  if (out != nullptr) {
    out->clear();
    tmp = path_join(path_temp_dir(), "OrvOutXXXXXX");
    fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    spec.stdout_path = tmp;
  }
  ChildProcess child;
  int rc = proc_start_child(spec, "", &child);
  int code = 0;
  if (rc == 0) {
    rc = proc_wait_child(&child, timeout_ms, &code);
    if (rc != 0) proc_kill_child(&child);
  }
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(fd, buf, sizeof buf)) > 0 && out->size() < (8u << 20)) out->append(buf, size_t(n));
    close(fd);
    unlink(tmp.c_str());
  }
  return rc != 0 ? rc : code;
}
