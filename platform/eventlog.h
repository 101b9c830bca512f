// The system log in place of the Windows event log.
//
// Entries are datagrams in the classic BSD syslog format sent to /dev/log (<root>/dev/log when
// ORVIPRO_ROOT is set, so a test binds its own socket there): "<PRI>Mmm dd hh:mm:ss TAG[pid]: text",
// facility daemon, the severity given. Text is CP932 and goes out as UTF-8. Sending never blocks;
// a missing or full log socket drops the entry. Callable from any thread.
#pragma once

#include <cstdint>

enum EventLogSeverity { kEvInformation = 0, kEvWarning = 1, kEvError = 2 };

// The severity of a message identifier by its top bits: upper 16 bits >= 0xC000 error, >= 0x8000
// warning, else information.
EventLogSeverity evlog_severity_of(uint32_t message_id);

// Sends one entry with tag `source` ("OrviPro"). Returns 0 or an errno value.
int evlog_report(const char* source, EventLogSeverity severity, const char* text);
