// Helpers of the end-to-end tests: a prepared root, the real programs started in it, and the
// stand-ins for what the system talks to (a syslog socket, terminals listed in utmp).
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <utility>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>
#include <vector>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "support/orvictl.h"
#include "tests/reserved_port.h"

namespace e2e {

inline std::string slurp(const std::string& path) { return read_file(path); }

// A port the kernel picked, held for the test (see tests/reserved_port.h).
using ::reserved_port;

// Polls `done` every 20 ms for at most `ms` milliseconds.
inline bool wait_until(const std::function<bool()>& done, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    clock_sleep_ms(20);
  }
  return done();
}

// Waits for a child; returns its exit code, 128 + signal, or -1 after `ms` (the child is killed).
inline int wait_exit(pid_t pid, int ms) {
  int status = 0;
  for (int waited = 0; waited <= ms; waited += 20) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    clock_sleep_ms(20);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Starts a program of the build with extra environment entries; its output goes to `log`.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& log) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  for (const std::string& e : env) putenv(strdup(e.c_str()));
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  std::vector<char*> argv;
  argv.push_back(strdup(program.c_str()));
  for (const std::string& a : args) argv.push_back(strdup(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// The event-log file's records: event number and extra text.
struct EventRecord {
  int ecode;
  std::string text;
};
inline std::vector<EventRecord> read_event_log(const std::string& path) {
  std::vector<EventRecord> out;
  std::string f = slurp(path);
  for (size_t at = 32; at + 144 <= f.size(); at += 144) {
    int32_t ecode;
    memcpy(&ecode, f.data() + at + 12, 4);
    out.push_back({ecode, std::string(f.c_str() + at + 78)});
  }
  return out;
}

inline bool has_event(const std::string& path, int ecode, const std::string& text) {
  for (const EventRecord& r : read_event_log(path)) {
    if (r.ecode == ecode && r.text == text) return true;
  }
  return false;
}

// A datagram socket standing in for /dev/log (or systemd's notify socket).
class DatagramSink {
 public:
  explicit DatagramSink(const std::string& path) : path_(path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    unlink(path.c_str());
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~DatagramSink() {
    close(fd_);
    unlink(path_.c_str());
  }
  // Everything received so far (kept across calls).
  const std::vector<std::string>& messages() {
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n < 0) break;
      got_.emplace_back(buf, size_t(n));
    }
    return got_;
  }
  bool any_contains(const std::string& needle) {
    for (const std::string& m : messages()) {
      if (m.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> got_;
};

// A pseudo-terminal the test holds; its other end is listed in the test's utmp as a session.
struct Terminal {
  int master = -1;
  std::string line;  // "pts/N"
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(master);
    unlockpt(master);
    line = std::string(ptsname(master)).substr(5);
  }
  ~Terminal() { close(master); }
  std::string read_all() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }
};

// Writes a utmp file listing `lines` as sessions of user `user`.
inline void write_utmp(const std::string& path, const std::vector<std::string>& lines,
                       const char* user = "root") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  int n = 0;
  for (const std::string& l : lines) {
    utmpx u{};
    u.ut_type = USER_PROCESS;
    u.ut_pid = getpid();
    strncpy(u.ut_line, l.c_str(), sizeof u.ut_line - 1);
    u.ut_id[0] = 't';
    u.ut_id[1] = char('0' + n++ % 10);
    strncpy(u.ut_user, user, sizeof u.ut_user - 1);
    f.write(reinterpret_cast<const char*>(&u), sizeof u);
  }
}

// A root prepared as the installer would prepare it, with the profile in the data folder.
class Installed {
 public:
  Installed() {
    data_ = root_ / "var/lib/orvipro";
    std::filesystem::create_directories(data_);
    std::filesystem::create_directories(root_ / "run/orvipro");
    RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    save_config_reg(product, (root_ / "opt/orvipro").c_str(), "OrviSafe Pro", data_.c_str());
    RegKey install = nullptr;
    reg_create_key(product, "install", &install);
    reg_set_string(install, "Profile", profile().c_str());
    reg_set_string(install, "RebootProc", (root_ / "reboot-tool").c_str());
    reg_close_key(install);
    reg_close_key(product);
    set("Log", "ELOGFNAME", event_log());
    set("Log", "DLOGFNAME", data_ + "/datalog.dat");
    set("Log", "FLOGFNAME", program_log());
    set("Debug", "DEBPORT_SERV", "-1");
    set("Debug", "DEBFOLDER_SV", root_ / "trace.txt");
    // A stand-in restart tool that only records how it was called.
    std::ofstream(root_ / "reboot-tool") << "#!/bin/sh\necho \"$@\" >> " << (root_ / "reboot-args")
                                          << "\n";
    std::filesystem::permissions(root_ / "reboot-tool", std::filesystem::perms::owner_all);
  }

  void set(const char* section, const char* key, const std::string& value) {
    ini_write_string(section, key, value.c_str(), profile().c_str());
  }

  std::string profile() const { return data_ + "/OrviPro.ini"; }
  std::string event_log() const { return data_ + "/eventlog.dat"; }
  std::string program_log() const { return data_ + "/orvisafelog.log"; }
  std::string path(const std::string& rel) const { return root_ / rel; }
  const std::string& root() const { return root_.path(); }
  std::string env() const { return "ORVIPRO_ROOT=" + root_.path(); }

 private:
  TestRoot root_;
  std::string data_;
};


// The UPS simulator on COM1 and the service, in one prepared root. Both end with the object.
struct Frame {
  double at;  // seconds since upssim started
  std::string text;
};

inline std::vector<Frame> read_frames(const std::string& path) {
  std::vector<Frame> out;
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    Frame f;
    std::string wall;
    l >> f.at >> wall;
    std::getline(l, f.text);
    if (!f.text.empty() && f.text[0] == ' ') f.text.erase(0, 1);
    out.push_back(f);
  }
  return out;
}

// The frames the UPS received from the first one beginning with `from`.
inline std::vector<std::string> frames_from(const std::string& path, const std::string& from) {
  std::vector<std::string> out;
  bool on = false;
  for (const Frame& f : read_frames(path)) {
    on = on || f.text.rfind(from, 0) == 0;
    if (on) out.push_back(f.text);
  }
  return out;
}

inline int count_events(const std::string& log, int ecode, const std::string& text) {
  int n = 0;
  for (const EventRecord& r : read_event_log(log)) n += r.ecode == ecode && r.text == text;
  return n;
}

inline int count_events(const std::string& log, int ecode) {
  int n = 0;
  for (const EventRecord& r : read_event_log(log)) n += r.ecode == ecode;
  return n;
}

class UpsRig {
 public:
  explicit UpsRig(std::string bin = ORVI_BIN_DIR) : bin_(std::move(bin)) { inst.set("Ups", "PORTNO", "1"); }
  ~UpsRig() {
    if (service > 0) {
      kill(service, SIGTERM);
      wait_exit(service, 10000);
    }
    if (sim_ > 0) {
      kill(sim_, SIGTERM);
      wait_exit(sim_, 5000);
    }
  }
  // Starts upssim on COM1 (or, with `usb`, as the USB device hidraw0 on port -1) with
  // `sim_args`, then the service with `service_env` added.
  void start(const std::vector<std::string>& sim_args = {},
             const std::vector<std::string>& service_env = {}) {
    std::vector<std::string> args = {"--record", frames(), "--control", control()};
    args.insert(args.begin(), usb ? "--usb" : "--com");
    args.insert(args.begin() + 1, usb ? "0" : "1");
    args.insert(args.end(), sim_args.begin(), sim_args.end());
    if (usb) inst.set("Ups", "PORTNO", "-1");
    sim_ = spawn(bin_ + "/upssim", args, {inst.env()}, inst.path("upssim.out"));
    wait_until([&] {
      if (usb) return std::filesystem::exists(inst.path("sys/class/hidraw/hidraw0/device/uevent"));
      return slurp(inst.path("etc/orvipro/registry.reg")).find("=\"COM1\"") != std::string::npos;
    }, 5000);
    std::vector<std::string> env = {inst.env(), "LANG=C"};
    env.insert(env.end(), service_env.begin(), service_env.end());
    service = spawn(bin_ + "/OrviProSv", {}, env, inst.path("service.out"));
  }
  // The shutdown delays of the power tests: the shutdown starts `delay1` s after a mains failure
  // (DELAY1) and the UPS stop stage 2 s after that (DELAY2); the UPS stop command carries 30 s
  // (DELAY3) and 20 s (DELAY0).
  void short_delays(const char* delay1) {
    inst.set("Shutdown", "DELAY1", delay1);
    inst.set("Shutdown", "DELAY2", "2");
    inst.set("Shutdown", "DELAY3", "30");
    inst.set("Shutdown", "DELAY0", "20");
  }
  // start(), then waits until the UPS is identified and the status snapshot shows the normal state
  // (and `also`, when given, holds). False when that did not come within 15 s each.
  bool start_normal(const std::vector<std::string>& sim_args = {},
                    const std::function<bool()>& also = nullptr) {
    start(sim_args);
    if (!wait_until([&] { return identified(); }, 15000)) return false;
    return wait_until([&] {
      uint8_t snap[kSnapshotSize];
      return status_call(snap, kStatusWaitNetlib) == int(kSnapshotSize) && snap[854] == 'N' &&
             (also == nullptr || also());
    }, 15000);
  }
  // Runs upsctl; returns its exit code.
  int ctl(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"--control", control()};
    args.insert(args.end(), words.begin(), words.end());
    return wait_exit(spawn(bin_ + "/upsctl", args, {inst.env()}, inst.path("upsctl.out")), 5000);
  }
  // Waits for the service to end by itself; returns its exit code (-1 after `ms`).
  int wait_service(int ms) {
    int rc = wait_exit(service, ms);
    service = -1;
    return rc;
  }
  std::string frames() const { return inst.path("frames.txt"); }
  std::string control() const { return inst.path("run/upssim.sock"); }
  bool identified(int times = 1) { return count_events(inst.event_log(), 34) >= times; }

  Installed inst;
  pid_t service = -1;
  bool usb = false;  // the UPS on USB: set before start()

 private:
  std::string bin_;
  pid_t sim_ = -1;
};

}  // namespace e2e
