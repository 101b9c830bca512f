// Taking a group of settings over from the configuration store while the service runs.
//
// Other threads read the fields of `profiles` as the service runs, so a group is loaded into a
// scratch record first and then stored into the live record field by field, each store atomic
// (texts character by character). Callable from any thread; the control commands and the polling
// thread both use them.
#pragma once

// True when the product key of the configuration store can be opened; a reload does nothing
// otherwise.
bool settings_key_opens();

// Each loads its group and stores it into `profiles`.
void apply_ups_settings();       // logInterval, buzzer_select
void apply_port_settings();      // portNo, portName
void apply_shutdown_settings();  // the delays, ups_sys_shutdown, ups_stop, axufType, shutdownMode
void apply_log_settings();       // the four log files
void apply_daily_settings();     // the daily timetable
