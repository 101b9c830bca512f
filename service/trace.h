// The developer trace: diagnostics written straight to a serial port or a file, off by default.
//
// The target setting is a number: 0 = off, n > 0 = serial port COMn (115200 baud, 8N1, XON/XOFF
// output flow control), n < 0 = a file. For a file, a folder setting that is not an existing folder
// is taken as a file path and appended to; otherwise (an existing folder, or "" for the temporary
// folder) a new file "<prefix>YYYYMMDDhhmmss.log" is created in it. The output is opened at the first
// trace call and reopened at the next call after the target setting changes.
//
// Switch word 1 chooses the time prefix: bit value 16 "[hh:mm:ss]:", else bit value 32
// "[hh:mm:ss.mmm]:". trace_mark always writes "[hh:mm:ss]::". Line feeds become CR LF.
// Callable from any thread: one lock covers a whole call.
#pragma once

#include <cstdint>

// Target, folder and switch word 1. Takes effect at the next trace call.
void trace_configure(int target, const char* folder, uint32_t switch1);

// The file name prefix: "OrviPSv" for the service (the default), "OrviPWb" for the web server.
void trace_set_file_prefix(const char* prefix);

// Silences the trace of the calling thread while `on` (the web server's static-file requests).
void trace_silence_thread(bool on);

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_mark(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Closes the output (the very end of the service).
void trace_close();
