// Where the platform layer reports trouble that no caller's result can carry.
//
// Some failures are not the caller's to handle but an administrator must hear of them, such as a
// registry file that no longer parses and was set aside. The layer reports them here; a program
// installs its own sink (the service sends them to its program log), and the default sink writes
// the line to standard error. Callable from any thread.
#pragma once

typedef void (*ReportSink)(const char* line);

// Installs `sink` (nullptr restores the standard-error sink). Returns the previous sink.
ReportSink report_set_sink(ReportSink sink);

// Formats one line (printf style, no trailing newline needed) and hands it to the sink.
void report_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
