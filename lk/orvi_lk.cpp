// orvi-lk: the interlock receiver for Linux computers that have no UPS line of their own but are
// fed by a UPS that OrviSafe Pro watches on another computer.
//
// It listens on the interlock port for the service's frames: a shutdown notice with the right
// password value (or the right response to a challenge it gave) is written to the system log, shown
// to the logged-in users and carried out through the same power back end as the service (a dry run
// recorded in <root>/run/orvipro/power.log when ORVIPRO_ROOT is set); a message is written to the
// system log and shown to the logged-in users. Any other frame is answered with a negative Flag,
// logged, and changes nothing; an address that keeps sending refused frames is refused for a
// while, logged once when that starts. Settings: lk/lk_settings.h.
//
//   orvi-lk               serve (started by systemd or the local supervisor; runs in the foreground)
//   orvi-lk --install     register the service "orvi-lk" (a systemd unit, or a local-supervisor entry
//                         under ORVIPRO_ROOT) and write a settings file when there is none
//   orvi-lk --uninstall   stop the service and remove its registration (the settings stay)
//   orvi-lk --start       start the registered service; --stop stops it
//   orvi-lk --check       read the settings and say what would be served
//
// One thread serves the network (see platform/tcp_server.h: a cap on connections, a deadline on
// every request, one frame per connection), one carries out shutdowns (the power back end may take
// up to 30 s), and the service host's dispatcher thread turns SIGTERM into a clean stop.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "lk/lk_receiver.h"
#include "lk/lk_settings.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/paths.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "platform/sessions.h"
#include "platform/tcp_server.h"
#include "platform/thread.h"
#include "platform/wakeup.h"

namespace {

constexpr const char* kServiceName = "orvi-lk";
constexpr const char* kDisplayName = "OrviSafe Pro interlock receiver";
constexpr const char* kTag = "orvi-lk";
constexpr const char* kPopupTitle = "OrviSafe Pro interlock";
constexpr unsigned kMaxConnections = 16;
constexpr int kRequestLimitMs = 5000;
// Refused frames are logged at most this often per minute; the rest are counted.
constexpr int kRefusalLinesPerMinute = 20;

std::atomic<uint32_t> g_state{kSvcStartPending};
std::atomic<int> g_stop_fd{-1};
int g_exit_code = 0;

// A line in the system log (CP932 text), and on standard error for whoever runs us by hand.
void log_line(EventLogSeverity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_line(EventLogSeverity severity, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  evlog_report(kTag, severity, text);
  fprintf(stderr, "%s: %s\n", kTag, text);
}

void popup_all(const std::string& title, const std::string& message) {
  std::vector<SessionInfo> sessions;
  if (sess_list(&sessions) != 0) return;
  for (const SessionInfo& s : sessions) sess_popup(s, title.c_str(), message.c_str());
}

void report(uint32_t state, uint32_t exit_code = 0, uint32_t wait_hint = 0) {
  ServiceStatusReport s{};
  s.serviceType = 16;
  s.currentState = state;
  s.controlsAccepted = state == kSvcStartPending ? 0 : 0x05;  // stop and shutdown
  s.win32ExitCode = exit_code;
  s.checkPoint = state == kSvcStartPending || state == kSvcStopPending ? 1 : 0;
  s.waitHint = wait_hint;
  g_state = state;
  svc_set_status(s);
}

// Carries out shutdown notices on a thread of its own, so that the network is served while the
// power back end works. Notices that arrive while one is being carried out are merged into it.
class PowerWorker {
 public:
  void start() {
    inline_ = thread_.start("orvi-lk-power", kMediumStack, [this] { run(); }) != 0;
    if (inline_) log_line(kEvWarning, "No thread for the power back end: shutdowns hold the network");
  }
  void request() {
    if (inline_) {
      carry_out();
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = true;
    cv_.notify_all();
  }
  // Ends the thread once the action under way (at most the back end's 30 s) is done.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return pending_ || stop_; });
      if (!pending_) return;
      pending_ = false;
      lock.unlock();
      carry_out();
      lock.lock();
    }
  }

  static void carry_out() {
    int rc = power_do(kPowerShutdown);
    if (rc == 0) {
      log_line(kEvWarning, "Shutdown requested (%s)", power_backend().c_str());
    } else {
      log_line(kEvError, "Shutdown failed (%s): %s", power_backend().c_str(), strerror(rc));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stop_ = false;
  bool inline_ = false;
  NamedThread thread_;
};

// Logs refused frames without letting a flood of them flood the log.
class RefusalLog {
 public:
  void line(const std::string& text) {
    uint64_t now = clock_tick_count64();
    if (now - window_ >= 60000) {
      if (suppressed_ > 0) log_line(kEvWarning, "%d more frames refused in the last minute", suppressed_);
      window_ = now;
      lines_ = suppressed_ = 0;
    }
    if (lines_ < kRefusalLinesPerMinute) {
      ++lines_;
      log_line(kEvWarning, "%s", text.c_str());
    } else {
      ++suppressed_;
    }
  }

 private:
  uint64_t window_ = 0;
  int lines_ = 0, suppressed_ = 0;
};

struct Receiver {
  LkSettings settings;
  LkReceiverConfig config;
  LkReceiverState state;
  std::random_device random;
  PowerWorker power;
  RefusalLog refusals;

  void handle(const TcpRequest& r, std::string* reply) {
    LkOutcome o = lk_receive(r.data, r.size, r.peer_ip, clock_tick_count64(), config, &state,
                             uint32_t(random()), uint32_t(random()));
    const std::string host = lk_printable(o.host, 64);
    if (o.refusal_ms > 0) {
      // Once per burst; the frames refused during it are not logged one by one.
      log_line(kEvWarning, "Too many refused frames from %s: all its frames are refused for %llu s",
               r.peer.c_str(), static_cast<unsigned long long>((o.refusal_ms + 999) / 1000));
    }
    switch (o.verdict) {
      case kLkShort:
        if (o.refusal_ms == 0) {
          refusals.line("Short frame from " + r.peer + " (" + std::to_string(r.size) +
                        " bytes), ignored");
        }
        return;
      case kLkChallengeIssued:
        break;
      case kLkTryLater:
        // An address under refusal is logged when the refusal starts; a full challenge table is.
        if (state.failures.refused_for(r.peer_ip, clock_tick_count64()) == 0) {
          refusals.line("No room for another challenge: refused a request from " + r.peer + " (" +
                        host + ")");
        }
        break;
      case kLkShutdown:
        log_line(kEvWarning, "Shutdown notice from %s (%s): this computer shuts down",
                 host.c_str(), r.peer.c_str());
        popup_all(kPopupTitle, "This computer is shutting down on a notice from " + o.host + " (" +
                                   r.peer + "), whose UPS is stopping.\nSave your work now.");
        power.request();
        break;
      case kLkMessage: {
        log_line(kEvInformation, "Message %d from %s (%s): %s", o.number, host.c_str(),
                 r.peer.c_str(), lk_printable(o.text, 512).c_str());
        popup_all(std::string(kPopupTitle) + ": " + o.host, o.text);
        break;
      }
      default:
        if (o.refusal_ms == 0) {
          refusals.line(std::string("Refused a frame from ") + r.peer + " (" + host +
                        "): " + lk_verdict_name(o.verdict) + ", Flag " + std::to_string(o.flag));
        }
        break;
    }
    reply->assign(reinterpret_cast<const char*>(o.reply), o.reply_size);
  }
};

uint32_t control_handler(uint32_t control, uint32_t, void*, void*) {
  if (control == kCtrlStop || control == kCtrlShutdown) {
    report(kSvcStopPending, 0, 31000);
    int fd = g_stop_fd.load();
    if (fd >= 0) wakeup_raise(fd);
    return 0;
  }
  uint32_t state = g_state.load();
  if (state != kSvcStopped) report(state);
  return 0;
}

void service_main(int, char**) {
  // The stop wake-up exists before anyone can ask for a stop, and is never closed: the dispatcher
  // thread may raise it up to the process's end.
  int stop_fd = wakeup_open();
  g_stop_fd = stop_fd;
  svc_register_handler(kServiceName, control_handler, nullptr);
  path_make_dirs(path_runtime_dir());
  report(kSvcStartPending, 0, 3000);
  Receiver rx;
  const std::string file = lk_settings_path();
  std::string problem = lk_load_settings(file, &rx.settings);
  if (!problem.empty()) {
    log_line(kEvError, "Not started: %s", problem.c_str());
    g_exit_code = 2;
    report(kSvcStopped, 1);
    return;
  }
  rx.config.passwd = rx.settings.passwd;
  rx.config.challenge = rx.settings.challenge;
  rx.config.allowed = rx.settings.allowed;
  TcpServerOptions options;
  options.address = rx.settings.address;
  options.port = rx.settings.port;
  options.max_connections = kMaxConnections;
  options.request_limit_ms = kRequestLimitMs;
  options.max_request = kLkRequestSize;
  int err = 0;
  TcpServer* server = stop_fd >= 0 ? tcp_server_open(options, &err) : nullptr;
  if (server == nullptr) {
    log_line(kEvError, "Not started: cannot listen on %s:%d: %s", options.address.c_str(),
             options.port, strerror(stop_fd < 0 ? EMFILE : err));
    g_exit_code = 1;
    report(kSvcStopped, 1);
    return;
  }
  rx.power.start();
  report(kSvcRunning);
  const std::string from =
      rx.config.allowed.empty() ? "" : ", frames only from " + rx.settings.allow_text;
  log_line(kEvInformation, "Listening on %s:%d%s%s", options.address.c_str(),
           tcp_server_port(server), rx.config.challenge ? " (challenge and response required)" : "",
           from.c_str());
  int rc = tcp_server_run(
      server, stop_fd, [](const uint8_t* data, size_t size) { return lk_frame_wanted(data, size); },
      [&rx](const TcpRequest& r, std::string* reply) { rx.handle(r, reply); });
  if (rc != 0) {
    log_line(kEvError, "Serving failed: %s", strerror(rc));
    g_exit_code = 1;
  }
  tcp_server_close(server);
  rx.power.stop();
  log_line(kEvInformation, "Stopped");
  report(kSvcStopped, g_exit_code != 0 ? 1 : 0);
}

// The program's own path, quoted for a service command line when it holds a blank.
std::string self_command_line() {
  std::string exe;
  if (proc_exe_path(getpid(), &exe) != 0) return "";
  if (exe.find_first_of(" \t\"") == std::string::npos) return exe;
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

int install() {
  ServiceConfig c;
  c.name = kServiceName;
  c.display_name = kDisplayName;
  c.command_line = self_command_line();
  if (c.command_line.empty()) {
    fprintf(stderr, "orvi-lk: cannot find my own program file\n");
    return 1;
  }
  int rc = svcm_create(c);
  if (rc == EEXIST) rc = svcm_set_command_line(kServiceName, c.command_line.c_str());
  if (rc != 0) {
    fprintf(stderr, "orvi-lk: cannot register the service %s (%s back end): %s\n", kServiceName,
            svcm_backend_name(), strerror(rc));
    return 1;
  }
  const std::string file = lk_settings_path();
  rc = lk_write_settings_template(file);
  if (rc != 0 && rc != EEXIST) {
    fprintf(stderr, "orvi-lk: cannot write %s: %s\n", file.c_str(), strerror(rc));
    return 1;
  }
  printf("Registered the service %s (%s back end).\n", kServiceName, svcm_backend_name());
  printf("Settings: %s%s\n", file.c_str(), rc == 0 ? " (new: set PASSWORD there)" : "");
  printf("Start it with: orvi-lk --start\n");
  return 0;
}

int stop_service() {
  int rc = svcm_control(kServiceName, kCtrlStop);
  if (rc == ESRCH) return 0;
  if (rc != 0) {
    fprintf(stderr, "orvi-lk: cannot stop the service: %s\n", strerror(rc));
    return 1;
  }
  uint32_t state = 0;
  for (int i = 0; i < 400; ++i) {
    if (svcm_query(kServiceName, &state) == 0 && state == kSvcStopped) return 0;
    clock_sleep_ms(100);
  }
  fprintf(stderr, "orvi-lk: the service has not stopped within 40 s\n");
  return 1;
}

int uninstall() {
  if (stop_service() != 0) return 1;
  int rc = svcm_delete(kServiceName);
  if (rc != 0 && rc != ENOENT) {
    fprintf(stderr, "orvi-lk: cannot remove the service: %s\n", strerror(rc));
    return 1;
  }
  printf("Removed the service %s; the settings in %s are kept.\n", kServiceName,
         lk_settings_path().c_str());
  return 0;
}

int start_service() {
  int rc = svcm_start(kServiceName);
  if (rc != 0 && rc != EALREADY) {
    fprintf(stderr, "orvi-lk: cannot start the service: %s\n", strerror(rc));
    return 1;
  }
  return 0;
}

int check() {
  LkSettings s;
  const std::string file = lk_settings_path();
  std::string problem = lk_load_settings(file, &s);
  if (!problem.empty()) {
    fprintf(stderr, "orvi-lk: %s\n", problem.c_str());
    return 2;
  }
  printf("%s: listen on %s:%d, password value %08X, challenge and response %s, frames from %s\n",
         file.c_str(), s.address.c_str(), s.port, s.passwd, s.challenge ? "required" : "optional",
         s.allowed.empty() ? "any address" : s.allow_text.c_str());
  return 0;
}

void usage() {
  fprintf(stderr,
          "usage: orvi-lk [--install | --uninstall | --start | --stop | --check]\n"
          "  without an option it serves (as the service orvi-lk); settings in %s\n",
          lk_settings_path().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    usage();
    return 2;
  }
  if (argc == 2) {
    const std::string a = argv[1];
    if (a == "--install") return install();
    if (a == "--uninstall") return uninstall();
    if (a == "--start") return start_service();
    if (a == "--stop") return stop_service();
    if (a == "--check") return check();
    usage();
    return a == "--help" || a == "-h" ? 0 : 2;
  }
  int rc = svc_run_dispatcher(kServiceName, service_main);
  if (rc != 0) {
    fprintf(stderr, "orvi-lk: cannot run as a service: %s\n", strerror(rc));
    return 1;
  }
  return g_exit_code;
}
