// Starting programs.
//
// Stands in for CreateProcess and CreateProcessAsUser, and for the wait on a process handle with a
// time limit. A command line is split into arguments the
// way a shell would split words (blanks separate, single and double quotes group; a backslash escapes
// the next character outside quotes and only `"`, `\`, `$`, backquote and a line end inside double
// quotes; text is CP932, so the second byte of a double-byte character is never taken for a
// backslash) but no shell runs it: no variables, no
// redirection, no second command. Programs are started detached (a new session, standard input
// from /dev/null, no inherited descriptors beyond 0-2) and never waited for; no zombie is left.
// Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/sessions.h"

// Splits `command_line`. Returns 0, or EINVAL for an unterminated quote or an empty line.
int proc_split_command_line(const char* command_line, std::vector<std::string>* argv);

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is the program (a path, or a name looked up in PATH)
  std::string cwd;                // "" keeps the caller's working folder
  const SessionUser* as_user = nullptr;  // run with this user's ids, groups, home and environment
  std::string stdout_path;        // "" = /dev/null; otherwise appended to
};

// Starts the program. On success *pid is its process id (it may already have ended). Returns 0, or
// an errno value (ENOENT: no such program, EACCES: not executable, ...). The program's own exec
// failure is reported back through a pipe, so a missing program is an error here, not a silent
// child that exits 127.
int proc_spawn(const ProcessSpec& spec, pid_t* pid);

// This process's resident memory and swapped-out memory in kilobytes (the working set and page-file
// figures of the minute trace). Returns 0 or an errno value.
int proc_memory_kb(long* resident_kb, long* swapped_kb);

// The program file of process `pid` (readlink of its executable). Returns 0 or an errno value.
int proc_exe_path(pid_t pid, std::string* path);

// The ids of the processes now running, in ascending order (read from /proc). Returns 0 or an
// errno value.
int proc_list(std::vector<pid_t>* pids);

// Ends process `pid` (SIGKILL, as a forced termination does). Returns 0 or an errno value.
int proc_terminate(pid_t pid);

// A program the caller waits for (the mail program): unlike proc_spawn, the caller keeps it as its
// child, reads its exit code and may end it. It runs in a session of its own, so that ending it
// ends whatever it started too.
struct ChildProcess {
  pid_t pid = -1;
  int pidfd = -1;  // -1 where the kernel has no process descriptors
};

// Starts `spec` as a waitable child with standard input read from `stdin_path` ("" = /dev/null);
// standard output and error go to spec.stdout_path as for proc_spawn; spec.as_user is not used.
// Returns 0, or an errno value as proc_spawn does (ENOENT: no such program, ...).
int proc_start_child(const ProcessSpec& spec, const std::string& stdin_path, ChildProcess* child);

// Waits at most `timeout_ms` for the child to end. Returns 0 with *exit_code set (the program's exit
// status, or 128 + the signal that ended it) and the child reaped; ETIMEDOUT while it still runs; or
// an errno value.
int proc_wait_child(ChildProcess* child, uint32_t timeout_ms, int* exit_code);

// Ends the child and everything in its session (SIGKILL) and reaps it. Returns 0 or an errno value.
int proc_kill_child(ChildProcess* child);

// Runs `argv` as a waitable child and waits at most `timeout_ms` for it (it is ended after that).
// With `out`, its standard output (at most 8 MB) is collected through a private temporary file.
// Returns its exit code, or an errno value when it could not be started or did not end in time.
int proc_run(const std::vector<std::string>& argv, uint32_t timeout_ms, std::string* out);
