// Wake-ups: a descriptor a thread sleeps on in poll() beside the I/O it waits for, and that any
// thread can raise.
//
// Stands in for the Windows event objects a worker waits on together with its overlapped I/O. A
// thread blocked on its device and a wake-up costs nothing until one of them is ready, so no thread
// needs a periodic time-out to notice that it is asked to stop. Built on eventfd; every function
// may be called from any thread.
#pragma once

#include <cstdint>

// A new wake-up, not raised. Returns its descriptor, or -1 (errno kept) when none can be made.
int wakeup_open();

// Raises the wake-up: every poll on it sees it readable until it is cleared. Safe from a signal
// handler.
void wakeup_raise(int fd);

// Clears a raised wake-up.
void wakeup_clear(int fd);

// Closes it.
void wakeup_close(int fd);

// Waits up to `timeout_ms` (-1: no limit) until `fd` has input or `wake` is raised (either may
// be -1 to wait for the other alone). Returns 1 when `fd` has input or an error or hang-up to
// read, 2 when `wake` is raised, 0 on time-out.
int wakeup_wait_input(int fd, int wake, int timeout_ms);
