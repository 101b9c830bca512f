// The service host: what a service process sees of its supervisor.
//
// Stands in for StartServiceCtrlDispatcher, RegisterServiceCtrlHandlerEx and SetServiceStatus. The
// service runs in the foreground under a supervisor (systemd, or the project's local supervisor).
// Controls arrive as signals and are handed to the registered handler on one dispatcher thread,
// never in signal context:
//   SIGTERM  stop (1), or shutdown (5) while the system itself is going down
//   SIGUSR1  pause (2)        SIGUSR2  continue (3)        SIGHUP  interrogate (4)
//   SIGRTMIN sent with sigqueue: the value is (control << 16) | event type; power events are
//            control 13 with event type 4 (suspend), 7 (resume) or 18 (automatic resume).
// The reported state is written atomically to <root>/run/orvipro/<name>.status as one line
//   state=N checkpoint=N waithint=N exitcode=N specific=N pid=N
// and, when NOTIFY_SOCKET is set, sent to systemd (READY=1 when running, STOPPING=1 when stop
// pending, STATUS= with a short text).
#pragma once

#include <cstdint>

enum ServiceState : uint32_t {
  kSvcStopped = 1,
  kSvcStartPending = 2,
  kSvcStopPending = 3,
  kSvcRunning = 4,
  kSvcContinuePending = 5,
  kSvcPausePending = 6,
  kSvcPaused = 7,
};

enum ServiceControlCode : uint32_t {
  kCtrlStop = 1,
  kCtrlPause = 2,
  kCtrlContinue = 3,
  kCtrlInterrogate = 4,
  kCtrlShutdown = 5,
  kCtrlPowerEvent = 13,
};

// Power event types carried with kCtrlPowerEvent.
constexpr uint32_t kPowerSuspend = 4;
constexpr uint32_t kPowerResumeSuspend = 7;
constexpr uint32_t kPowerResumeAutomatic = 18;

struct ServiceStatusReport {
  uint32_t serviceType;       // 16: own process
  uint32_t currentState;      // ServiceState
  uint32_t controlsAccepted;  // 0 while start pending, else 0x47
  uint32_t win32ExitCode;
  uint32_t serviceSpecificExitCode;
  uint32_t checkPoint;
  uint32_t waitHint;          // milliseconds
};

// The extended control handler. Runs on the dispatcher thread; its result is ignored.
typedef uint32_t (*ServiceControlHandler)(uint32_t control, uint32_t event_type, void* event_data,
                                          void* context);
typedef void (*ServiceMainFunction)(int argc, char** argv);

// Runs `service_main` for the service `name` on the calling thread and returns when it returns.
// Before calling it, blocks the control signals in every thread and starts the dispatcher thread
// (which stops when this returns). Returns 0, or an errno value when the host could not be set up.
int svc_run_dispatcher(const char* name, ServiceMainFunction service_main);

// Registers the control handler of the running service. Returns 0 or an errno value.
int svc_register_handler(const char* name, ServiceControlHandler handler, void* context);

// Reports the service state (status file, and systemd when it is the supervisor). Returns 0 or an
// errno value. Callable from any thread.
int svc_set_status(const ServiceStatusReport& status);

// The path of the status file of `name`.
const char* svc_status_path(const char* name, char* buf, unsigned size);

// Writes the status file of `name` with `pid` as the reporting process. The local supervisor uses it
// to report for a service that has not reported yet or has ended; a service calls svc_set_status.
// Returns 0 or an errno value. Callable from any thread.
int svc_write_status_file(const char* name, const ServiceStatusReport& status, int pid);

// Reads a status file. Returns 0, or ENOENT when there is none, EINVAL when it does not parse.
int svc_read_status(const char* name, ServiceStatusReport* status, int* pid);
