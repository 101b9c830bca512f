// The service process: entry, the service main routine, the control handler and the orderly end.
#pragma once

#include <cstdint>

// Process entry: reads the pause time and the profile path, switches the trace, and runs the
// service under the service host. Returns the process exit code (the end status of the run).
int service_process_entry();

// Reports the service state to the supervisor. Returns 0 on success.
int ReportStatus(uint32_t state, uint32_t exit_code, uint32_t checkpoint, uint32_t wait_hint,
                 uint32_t specific);

// Starts the restart tool (the "RebootProc" program) with "-t2 OrviPro" when `restart`, else with
// "-s OrviPro" (after hibernation). The service does not wait for it.
void start_reboot_tool(bool restart);

// The control handler: stop, pause, continue, interrogate, shutdown and power events.
uint32_t service_ctrl(uint32_t control, uint32_t event_type, void* event_data, void* context);
