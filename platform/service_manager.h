// The service manager: create, configure, start, stop, query and delete a service.
//
// Stands in for the Windows service control manager as the restart tool, the installer and the
// uninstaller use it. Two back ends behind one interface:
//   - systemd, when systemd runs and ORVIPRO_ROOT is unset: `systemctl`, unit file
//     /etc/systemd/system/<name>.service (Type=notify, Restart=on-failure, RestartSec=10);
//   - the local supervisor (orvi-supervisor, beside the programs), otherwise: service entries in
//     <root>/etc/orvipro/services/<name>.service, one supervisor process per running service that
//     starts the program, restarts it 10 s after a failure (a non-zero exit or a signal other than
//     the stop request), and passes controls on as signals.
// Results are 0 or an errno value (ENOENT: no such service; EEXIST: it exists already; EALREADY:
// it is already running, for a start). Callable from any thread.
#pragma once

#include <cstdint>
#include <string>

struct ServiceConfig {
  std::string name;          // "OrviPro"
  std::string display_name;
  std::string command_line;  // program path and arguments, blank-separated, quotes as in a shell
  bool auto_start = true;    // started when the machine boots
  uint32_t restart_sec = 10; // restart delay after a failure
};

// Which back end this process uses (for messages and tests).
const char* svcm_backend_name();

int svcm_create(const ServiceConfig& config);
int svcm_set_command_line(const char* name, const char* command_line);
int svcm_delete(const char* name);
int svcm_exists(const char* name);  // 0 when it exists, ENOENT when not

// Starts the service; EALREADY when it runs.
int svcm_start(const char* name);

// Sends a control (kCtrlStop, kCtrlPause, ...) to the running service. ESRCH when it is not running.
int svcm_control(const char* name, uint32_t control, uint32_t event_type = 0);

// The current state (ServiceState of service_host.h): stopped when no instance runs.
int svcm_query(const char* name, uint32_t* state);

// The body of the local supervisor program orvi-supervisor: supervises the service `name` until it
// ends (see above). `ready_fd`, when not -1, receives one 32-bit result once the first start is
// decided (0 started, EALREADY another supervisor runs it, else an errno value) and is closed.
// Returns the program's exit code. Only orvi-supervisor calls it.
int svcm_run_supervisor(const char* name, int ready_fd);
