// The operating-system action at the end of a shutdown.
#include "service/os_shutdown.h"

#include <string>

#include "platform/clock.h"
#include "platform/power.h"
#include "platform/process.h"
#include "service/event_dispatch.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/trace.h"
#include "service/ups_transport.h"
#include "service/web_supervision.h"

int32_t monitor_pid = 0;

int enable_privilege(const char*) { return power_has_privilege() ? 0 : -3; }

int disable_privilege(const char*) { return 1; }

int do_exit_windows(uint16_t mode, int* error) {
  *error = 0;
  trace("Start Shutdown %d\n", mode);
  if (enable_privilege("SeShutdownPrivilege") != 0) {
    *error = 1314;  // the privilege is not held
    return 0;
  }
  // Mode 1 restarts and mode 0 shuts down; any other value, 2 or otherwise, hibernates.
  PowerAction action = mode == 1 ? kPowerRestart : mode == 0 ? kPowerShutdown : kPowerHibernate;
  *error = power_do(action);
  disable_privilege("SeShutdownPrivilege");
  // Success means power_do returned 0: the result is then 1, otherwise 0 with *error holding
  // power_do's code.
  return *error == 0 ? 1 : 0;
}

void shutdown_windows(intptr_t port, uint16_t mode) {
  // A non-zero setting returns before the port is closed or the queued events are flushed, so the
  // service keeps running with its port open.
  if (shared_load(profiles.ups_sys_shutdown) != 0) {
    trace("Windows : OS not shutdown, OrviSafe only.\n");
    orvilog("Windows : OS not shutdown, OrviSafe only.\n");
    return;
  }
  // A port of 0 means no UPS port is open, so there is nothing to close.
  if (port != 0) ups_close(port, 2);
  flush_notify();
  int error = 0;
  int rc = do_exit_windows(mode, &error);
  if (rc != 0) {
    const char* what = mode == 0 ? "Shutdown" : mode == 1 ? "SoftReboot" : "Hibernation";
    trace("Windows : %s %d\n", what, rc);
    orvilog("Windows : %s %d\n", what, rc);
  } else {
    trace("Windows : shutdown failed, error=%d\n", error);
    orvilog("Windows : shutdown failed, error=%d\n", error);
  }
}

void close_monitor() {
  shared_store(upsbase.wcode, char(250));
  shared_store(upsbase.HttpEnable, 0);
  web_settings_changed();
  clock_sleep_ms(3000);
  int32_t pid = shared_load(monitor_pid);
  trace("moni_pid=%d\n", pid);
  if (pid == 0) return;
  std::string exe;
  if (proc_exe_path(pid, &exe) != 0) return;
  trace("exe_path=%s\n", exe.c_str());
  // Takes the text after the last '/'; with no '/' rfind gives npos, npos + 1 wraps to 0, and the
  // whole path is compared.
  std::string base = exe.substr(exe.rfind('/') + 1);
  // Only the monitor's executable is terminated, so a pid now held by another program is left
  // alone.
  bool match = base == "OrviProMn" || base == "OrviProMn.exe";
  trace("flag=%d\n", match ? 1 : 0);
  if (!match) return;
  trace("Handle2=%d\n", pid);
  proc_terminate(pid);
}
