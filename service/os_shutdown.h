// Taking the operating system down (shutdown, restart, hibernation) when the UPS analysis says so,
// the UPS-only setting that leaves it running, and closing the desktop monitor first.
#pragma once

#include <cstdint>

// The desktop monitor's process id as it reported it through the control pipe; 0 when unknown.
extern int32_t monitor_pid;

// Closes the UPS port, delivers the queued events and takes the operating system down with
// `mode` (0 shutdown, 1 restart, 2 hibernate) unless profiles.ups_sys_shutdown is set.
void shutdown_windows(intptr_t port, uint16_t mode);

// The action itself under the shutdown privilege. Returns non-zero on success; *error gets the
// error code.
int do_exit_windows(uint16_t mode, int* error);

// The shutdown privilege: enable returns 0, or -3 when this process may not take the machine down;
// disable returns 1.
int enable_privilege(const char* name);
int disable_privilege(const char* name);

// Marks the service as taking the computer down and ends the desktop monitor when it runs.
void close_monitor();
