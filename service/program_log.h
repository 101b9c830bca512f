// The program log: a human-readable record of what the process did, kept in memory as a ring of
// bounded size and mirrored to a file once a second by orvilog_thread. The service keeps its
// program log with it and the web server its web log; one per process.
//
// Lines are "YY/MM/DD hh:mm:ss|text" with every line feed turned into CR LF. orvilog never touches
// the disk: it copies into the ring under a short lock. The file always holds the ring's content,
// oldest first; it is rewritten through a temporary file and a rename, so a reader or a crash never
// sees half of it.
//
// Lock order everywhere: the file lock, then the ring lock. All functions may be called from any
// thread.
#pragma once

#include "service/quit_signal.h"

#include <atomic>
#include <cstddef>
#include <string>

// Starts the log with file `path` and a ring of `size` bytes; the newest part of an existing file
// is taken into the ring. Returns 1 when started, 0 when not (empty path or no memory).
int InitOrvisafeLog(const char* path, int size);

// Resizes the ring, keeping its newest bytes. 0 when done or unchanged, 2 when memory could not be
// had, 3 when the log is not started.
int ChangeSizeOrvisafeLog(int size);

// Writes the file a last time and stops the log.
void end_orvisafe_log();

// Appends one formatted line (at most 1000 characters before the time prefix).
void orvilog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The file writer: every 1000 ms, when the ring changed, rewrites the file. Returns when `quit`
// becomes true (after a last check).
void orvilog_thread(const QuitSignal& quit);

// One pass of the file writer. Returns the number of bytes written, or -1 when nothing changed.
int orvilog_flush();

// The ring's content, oldest first (for tests and the web server's log view).
std::string orvilog_content();

// Reports the failing writes of one file once, not at every try: the first failure after a
// success (or at the start) goes to the program log and the system log; the first success after
// failures to the program log. `failing` is the file's own flag; `what` names the file's kind.
void log_write_result(std::atomic<bool>& failing, const char* what, const std::string& path,
                      int err);
