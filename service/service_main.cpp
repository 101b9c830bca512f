// The service OrviProSv: process entry, start-up in its fixed order, the worker threads, the control
// handler and the orderly end with the restart tool.
#include "service/service_main.h"

#include <cstdio>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/report.h"
#include "platform/service_host.h"
#include "platform/thread.h"
#include "resources/orviloc.h"
#include "service/binary_log.h"
#include "service/control_commands.h"
#include "service/event_dispatch.h"
#include "service/interlock.h"
#include "service/mail_service.h"
#include "service/battery_life.h"
#include "service/program_log.h"
#include "service/schedule.h"
#include "service/status_analysis.h"
#include "service/ups_stop.h"
#include "service/service_state.h"
#include "service/trace.h"
#include "service/ups_transport.h"
#include "service/workers.h"
#include "service/web_supervision.h"

namespace {

uint32_t g_sleep_time = 0;           // SLEEP_TIME, milliseconds
// At the end: how long the user programs of the last events and their mails may take to go out.
constexpr uint32_t kEndCommandWaitMs = 5000;
constexpr uint32_t kEndMailWaitMs = 15000;
constexpr int kEndInterlockWaitMs = 3000;
int g_end_status = 0;
std::atomic<uint32_t> g_reported_state{kSvcStopped};
QuitSignal g_threads_quit;
std::vector<NamedThread> g_threads;
SystemTime g_start_time;

// Lines the platform reports before the program log is open wait here.
std::mutex g_early_lock;
std::vector<std::string> g_early_reports;
bool g_log_ready = false;

void report_to_logs(const char* line) {
  trace("%s\n", line);
  std::lock_guard<std::mutex> lock(g_early_lock);
  if (g_log_ready) {
    orvilog("%s\n", line);
  } else if (g_early_reports.size() < 100) {
    g_early_reports.emplace_back(line);
  }
}

void sleep_time() {
  if (g_sleep_time > 0) clock_sleep_ms(g_sleep_time);
}

uint32_t read_sleep_time() {
  uint32_t value = 0;
  RegKey root = OpenOrviRegRootKey();
  RegKey product = root != nullptr ? ReadOpenOrviRegKey(root) : nullptr;
  RegKey config = nullptr;
  if (product != nullptr && reg_open_key(product, "Config", &config) == 0) {
    if (reg_get_dword(config, "SLEEP_TIME", &value) != 0) value = 0;
    reg_close_key(config);
  }
  reg_close_key(product);
  reg_close_key(root);
  return value;
}

void apply_trace_settings() {
  char serv[kOrviPathSize] = "", moni[kOrviPathSize] = "", web[kOrviPathSize] = "";
  load_DebugFolder_reg(serv, moni, web, kOrviPathSize);
  int32_t switches[kOrviDebugSwitches] = {};
  load_DebugData_reg(switches, kOrviDebugSwitches);
  for (int i = 0; i < kOrviDebugSwitches; ++i) shared_store(DebugData[i], switches[i]);
  trace_configure(load_dprintf_service_reg(nullptr), serv, uint32_t(switches[0]));
}

// Where the binary logs' records come from.
int event_log_enabled(int ecode) {
  EventSetting slot;
  if (!get_notify_event(ecode, &slot)) {
    trace("get_notify_event(%d) = NULL\n", ecode);
    return -1;
  }
  return slot.enableLog != 0 ? 1 : 0;
}

void ups_identity(char serial[6], char protocol[8]) {
  snprintf(serial, 6, "%s", shared_text(upsbase.serial).c_str());
  snprintf(protocol, 8, "%s", shared_text(upsbase.protocol).c_str());
}

const LogSources kLogSources = {fill_data_log_inputs, event_log_enabled, ups_identity};

// A fired or cancelled scheduled stop does not fire again on the same day.
const AnalysisHooks kAnalysisHooks = {is_timer_exit, schedule_cancel_stop, schedule_cancel_stop,
                                      get_next_count, interlock_notify_peers};

void configure_binary_logs() {
  binary_log_set_sources(&kLogSources);
  binary_log_configure(kDataLog, profiles.dlog_enable != 0, profiles.dlog_max, profiles.dlog_fname);
  binary_log_configure(kEventLog, profiles.elog_enable != 0, profiles.elog_max, profiles.elog_fname);
}

std::string program_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, size_t(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The settings were read on defaults when the registry has no profile path or the profile cannot be
// read. An administrator must hear of it: the program log then goes to the installer's default
// file in the default data folder (the profile named none), and the system log is told as well.
std::string missing_settings_note(int ini_rc, const char* ini_path) {
  char line[400] = "";
  if (ini_rc != 0) {
    snprintf(line, sizeof line, "Settings: no profile path in the registry (%d); running on defaults",
             ini_rc);
  } else if (access(ini_path, R_OK) != 0) {
    snprintf(line, sizeof line, "Settings: profile [%s] cannot be read; running on defaults",
             ini_path);
  }
  return line;
}

// Start-up, in its fixed order.
void start_up(int ini_rc, const char* ini_path) {
  memset(&upsstatus, 0, sizeof upsstatus);
  char host[128] = "";
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    snprintf(computer_name, sizeof computer_name, "\\\\%s", host);
  } else {
    computer_name[0] = '\0';
  }
  service_dir = program_dir();
  dispatch_init();
  char mail[kOrviPathSize] = "";
  load_mailProc_reg(mail, sizeof mail);
  shared_store(upsstatus.fMailExist, mail[0] != '\0' && access(mail, X_OK) == 0 ? 1 : 0);
  trace("0:upsstatus.fMailExist = %d [%s]\n", upsstatus.fMailExist, mail);

  clock_local_time(&g_start_time);
  trace("\nOrviSafePro Start %d/%02d/%02d %2d:%02d:%02d\n", g_start_time.wYear, g_start_time.wMonth,
        g_start_time.wDay, g_start_time.wHour, g_start_time.wMinute, g_start_time.wSecond);

  {
    // Loaded once and handed to the dispatcher, which keeps the table in force.
    std::vector<EventSetting> events(kOrviEventSlots);
    int count = load_allconfig_reg(computer_name, &profiles, events.data());
    dispatch_set_event_table(events.data(), count);
  }
  apply_trace_settings();
  std::string missing = missing_settings_note(ini_rc, ini_path);
  if (!missing.empty() && profiles.flog_fname[0] == '\0') {
    std::string dir = path_data_default();
    if (path_make_dirs(dir) == 0) {
      snprintf(profiles.flog_fname, sizeof profiles.flog_fname, "%s/orvisafelog.log", dir.c_str());
    }
  }
  if (profiles.flog_enable != 0) {
    InitOrvisafeLog(profiles.flog_fname, profiles.flog_max * 1024);
  }
  orvilog("OrviSafePro Start\n");
  {
    std::lock_guard<std::mutex> lock(g_early_lock);
    g_log_ready = true;
    for (const std::string& line : g_early_reports) orvilog("%s\n", line.c_str());
    g_early_reports.clear();
  }
  if (!missing.empty()) {
    orvilog("%s\n", missing.c_str());
    trace("%s\n", missing.c_str());
    evlog_report("OrviPro", kEvWarning, missing.c_str());
  }
  configure_binary_logs();
  ActivePortNo = profiles.portNo;
  schedule_init();
  load_thresholds();
  analysis_set_hooks(&kAnalysisHooks);
  interlock_load();
  dispatch_set_peer_hook(interlock_peer_message);
  ups_stop_set_schedule(get_next_count);
  binary_log_count_from_file(kDataLog);
  binary_log_count_from_file(kEventLog);
  web_change_marker[0] = web_change_marker[1] = -1;
  mail_start();
}

struct WorkerEntry {
  const char* name;
  void (*run)(const QuitSignal& quit);
  size_t stack;  // 0: the default, for the threads that run the UPS protocol and programs
};

void orvilog_worker(const QuitSignal& quit) { orvilog_thread(quit); }

// For tests of the failure paths: ORVIPRO_FAIL_THREAD names a worker thread whose start fails, or
// "service_ctrl" for a control handler that cannot be registered.
bool fails_for_test(const char* name) {
  const char* fail = getenv("ORVIPRO_FAIL_THREAD");
  return fail != nullptr && strcmp(fail, name) == 0;
}

// Starts the worker threads in order; the first that cannot start stops the rest. Returns false
// then.
bool start_workers() {
  char http[kOrviPathSize] = "";
  load_HttpProcExe_reg(http, sizeof http);
  std::vector<WorkerEntry> workers = {
      {"ups_thread", ups_thread, 0},
      {"pipe_thread", pipe_thread, kSmallStack},
      {"con_thread", con_thread, kMediumStack},
      {"notify_thread", notify_thread, kMediumStack},
      {"orvilog_thread", orvilog_worker, kSmallStack},
  };
  if (http[0] != '\0') workers.push_back({"http_thread", http_thread, kMediumStack});
  g_threads.reserve(workers.size());
  for (const WorkerEntry& w : workers) {
    NamedThread t;
    void (*run)(const QuitSignal&) = w.run;
    int rc = fails_for_test(w.name) ? EAGAIN
                                    : t.start(w.name, w.stack, [run] { run(g_threads_quit); });
    if (rc != 0) {
      trace("CreateThread(%s) error\n", w.name);
      orvilog("CreateThread(%s) error\n", w.name);
      return false;
    }
    g_threads.push_back(std::move(t));
  }
  return true;
}

void stop_workers() {
  g_threads_quit.raise();
  for (NamedThread& t : g_threads) t.join();
  g_threads.clear();
}

}  // namespace

void start_reboot_tool(bool restart) {
  char path[kOrviPathSize] = "";
  load_RebootProc_reg(path, sizeof path);
  std::string line = std::string(path) + (restart ? " -t2 " : " -s ") + kServiceName;
  trace("Start [%s]\n", line.c_str());
  trace("Start OrviReboot:mode=%d\n", restart ? 1 : 0);
  orvilog("Start OrviReboot:mode=%d\n", restart ? 1 : 0);
  ProcessSpec spec;
  spec.argv = {path, restart ? "-t2" : "-s", kServiceName};
  pid_t pid = 0;
  int rc = path[0] != '\0' ? proc_spawn(spec, &pid) : ENOENT;
  trace("OrviReboot:%d, Error=%d\n", rc == 0 ? 1 : 0, rc);
  orvilog("OrviReboot:%d, Error=%d\n", rc == 0 ? 1 : 0, rc);
}

namespace {

void orderly_end() {
  trace("Service end\n");
  // The worker threads end first, so that nothing reopens the UPS port once it is closed.
  stop_workers();
  control_pipe_close();
  ups_close(shared_load(idportG), 0);
  trace("Service end 1\n");
  sleep_time();
  trace("Service end 2\n");
  int reason = end_reason();
  char text[256] = "";
  load_orvi_string(uint32_t(160 + reason), text, sizeof text);
  push_warning(35, text);
  report_event_log(35, text);
  // The end must reach people like any event: what is queued goes out now (pop-ups, peers, the
  // mails handed to their threads), and the mails get a bounded time to end.
  flush_notify();
  dispatch_start_commands(kEndCommandWaitMs);
  mail_stop(kEndMailWaitMs);
  dispatch_keep_last_event(kLastEventWaitMs);
  // Peer threads end within their own time limits; a silent peer does not hold the end long.
  dispatch_set_peer_hook(nullptr);
  if (!interlock_wait_idle(kEndInterlockWaitMs)) trace("Interlock threads still running\n");
  clock_sleep_ms(1000);
  trace("Service end 3\n");
  trace("Service end 3:RebootMode=%d\n", shared_load(RebootMode));
  trace("Service end 3:profiles.ups_sys_shutdown =%d\n", shared_load(profiles.ups_sys_shutdown));
  trace("Service end 3:profiles.shutdownMode =%d\n", shared_load(profiles.shutdownMode));
  if (shared_load(RebootMode) == 1) {
    start_reboot_tool(true);
  } else if (shared_load(profiles.ups_sys_shutdown) == 0 && shared_load(profiles.shutdownMode) != 0) {
    start_reboot_tool(false);
  }
  trace("OrviSafePro End (%d)\n", g_end_status);
  orvilog("OrviSafePro End (%d)\n", g_end_status);
  end_orvisafe_log();
  sleep_time();
  ReportStatus(kSvcStopped, uint32_t(g_end_status), 0, 0, 0);
  SystemTime t;
  clock_local_time(&t);
  trace("Service end 4\n");
  trace("OrviSafePro End %d/%02d/%02d %2d:%02d:%02d\n", t.wYear, t.wMonth, t.wDay, t.wHour,
        t.wMinute, t.wSecond);
  trace_close();
}

int g_ini_rc = 0;
char g_ini_path[kOrviPathSize] = "";

void service_main(int, char**) {
  if (fails_for_test("service_ctrl") ||
      svc_register_handler(kServiceName, service_ctrl, nullptr) != 0) {
    g_end_status = 1;
  } else {
    sleep_time();
    if (ReportStatus(kSvcStartPending, 0, 1, 3000, 0) != 0) {
      g_end_status = 2;
    } else if (ReportStatus(kSvcStartPending, 0, 2, 3000, 0) != 0) {
      g_end_status = 5;
    }
  }
  // The settings and the logs are read even after an early failure: the end event and the end line
  // must reach them in every case.
  start_up(g_ini_rc, g_ini_path);
  if (g_end_status == 0) {
    if (ReportStatus(kSvcStartPending, 0, 3, 3000, 0) != 0) {
      g_end_status = 6;
    } else if (path_make_dirs(path_runtime_dir()) != 0 || control_pipe_create() != 0) {
      char text[256] = "";
      load_orvi_string(1025, text, sizeof text);
      trace("CreateNamedPipe(Monitor Com) error\n");
      orvilog("%s\n", text);
      g_end_status = 10;
    } else {
      push_warning(1, kServiceVersion);
      report_event_log(1, kServiceVersion);
      if (!start_workers()) {
        g_end_status = 11;
      } else if (ReportStatus(kSvcRunning, 0, 0, 0, 0) != 0) {
        g_end_status = 12;
      } else {
        // What reading the settings and starting the threads left free goes back to the system.
        memory_release_free();
        wait_for_end();
      }
    }
  }
  orderly_end();
}

}  // namespace

int ReportStatus(uint32_t state, uint32_t exit_code, uint32_t checkpoint, uint32_t wait_hint,
                 uint32_t specific) {
  ServiceStatusReport s{};
  s.serviceType = 16;
  s.currentState = state;
  s.controlsAccepted = state == kSvcStartPending ? 0 : 0x47;
  s.win32ExitCode = exit_code;
  s.serviceSpecificExitCode = specific;
  s.checkPoint = checkpoint;
  s.waitHint = wait_hint;
  g_reported_state = state;
  return svc_set_status(s);
}

uint32_t service_ctrl(uint32_t control, uint32_t event_type, void*, void*) {
  // After a control the state is reported again. It stays what it was unless the control changes
  // it: an interrogation of a paused service answers paused (a "running" here would also make the
  // next continue think there is nothing to resume), and a service that is ending stays ending.
  uint32_t state = g_reported_state.load();
  switch (control) {
    case kCtrlStop:
      trace("SERVICE_CONTROL_STOP:\n");
      ReportStatus(kSvcStopPending, 0, 1, 3000, 0);
      shared_store(upsbase.HttpEnable, 0);
      web_settings_changed();
      shared_store(profiles.shutdownMode, 0);
      shared_store(RebootMode, 0);
      shared_store(profiles.ups_sys_shutdown, 0);
      EndOfThisService(0);
      return 0;
    case kCtrlPause:
      trace("SERVICE_CONTROL_PAUSE\n");
      if (state == kSvcRunning) {
        pipe_thread_suspend(true);
        ReportStatus(kSvcPaused, 0, 0, 0, 0);
        return 0;
      }
      break;
    case kCtrlContinue:
      trace("SERVICE_CONTROL_CONTINUE:\n");
      if (state == kSvcPaused || pipe_thread_suspended()) {
        pipe_thread_suspend(false);
        if (state == kSvcPaused) state = kSvcRunning;
      }
      break;
    case kCtrlInterrogate:
      trace("SERVICE_CONTROL_INTERROGATE:\n");
      break;
    case kCtrlShutdown:
      trace("SERVICE_CONTROL_SHUTDOWN %d %d\n", int(event_type), 0);
      if (shared_load(loop_ended) == 0) {
        shared_store(upsbase.HttpEnable, 0);
        web_settings_changed();
        shared_store(profiles.shutdownMode, 0);
        ReportStatus(kSvcStopPending, 0, 1, 3000, 0);
        EndOfThisService(3);
        return 0;
      }
      break;
    case kCtrlPowerEvent:
      trace("SERVICE_CONTROL_POWEREVENT %d %d\n", int(event_type), 0);
      if (event_type == kPowerSuspend) {
        shared_store(suspend_flag, 1);
      } else if (event_type == kPowerResumeSuspend || event_type == kPowerResumeAutomatic) {
        shared_store(suspend_flag, 0);
        shared_store(resume_time, clock_now());
      }
      break;
    default:
      trace("service_ctrl( %d )\n", int(control));
      break;
  }
  // Before the first report (nothing to repeat) and after the last (stopped), nothing is said.
  if (state != kSvcStopped) ReportStatus(state, 0, 0, 0, 0);
  return 0;
}

int service_process_entry() {
  // Before any thread starts: the service's threads mostly sleep, and an arena each would only add
  // resident memory.
  memory_use_one_heap();
  report_set_sink(report_to_logs);
  g_sleep_time = read_sleep_time();
  g_ini_rc = load_IniFile_reg(g_ini_path);
  SetNameIniFile(g_ini_path);
  apply_trace_settings();
  int rc = svc_run_dispatcher(kServiceName, service_main);
  if (rc != 0) return 100 + rc % 100;
  return g_end_status;
}
