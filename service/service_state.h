// Process-wide state of the service: the configuration record, the event settings, the flags the
// control handler and the worker threads share, and the end of the service.
//
// Words shared between threads are read and written with shared_load / shared_store (or are
// std::atomic). The shared lock serialises event dispatch, mail and log mail.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "config/orvireg.h"
#include "service/shared_word.h"
#include "service/ups_records.h"

// The service's name at the service manager.
constexpr const char* kServiceName = "OrviPro";
// The program version, the extra text of the service-start event.
constexpr const char* kServiceVersion = "Ver.7.02.03";

// The configuration record, loaded at start and section by section on change commands.
extern struct profiles profiles;

// "\\" and the computer name ("" when it cannot be read): the first argument of the store's loads.
extern char computer_name[130];
// The folder of the service program, without a trailing slash.
extern std::string service_dir;

// The twenty trace switches Debug01 .. Debug20 (index 0 is Debug01).
extern int32_t DebugData[kOrviDebugSwitches];

// 1 when the service is to be restarted after it ends.
extern int32_t RebootMode;
// Set by ups_thread when the UPS loop ended in a shutdown: the system-shutdown control is ignored.
extern int32_t loop_ended;
// Set by power events; ups_thread pauses polling while it is 1.
extern int32_t suspend_flag;
extern int64_t resume_time;  // seconds since 1970 of the last resume
// The web-server change markers, -1 at start.
extern int32_t web_change_marker[2];

// The shared lock of event dispatch, mail and log mail.
std::mutex& shared_lock();

// Ends the service: writes "EndOfThisService(%d)" to the trace and the program log, stores the end
// reason and signals the stop event. Callable from any thread; the first call's reason stands only
// until a later call replaces it, as a later reason is the more specific one.
void EndOfThisService(int reason);

// Waits until EndOfThisService has been called. Returns the end reason.
int wait_for_end();

// The end reason of the last EndOfThisService call (-1 before any).
int end_reason();
