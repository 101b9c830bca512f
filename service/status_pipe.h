// The status pipe: other programs ask for one snapshot of the service's live state.
//
// The snapshot (1532 bytes, little-endian) holds its own size, the service program's path, the
// data-log and event-log paths, the three live UPS records, the time it was taken and the last-event
// block. It is built from memory only; each word is read atomically, so a snapshot may mix two
// polling rounds but never races with the polling thread.
#pragma once

#include "service/quit_signal.h"

#include <cstddef>
#include <cstdint>

#include "support/orvictl.h"

// True when `request` (`size` bytes) is the status request: its text and terminator, whatever
// follows.
bool status_request_matches(const void* request, size_t size);

// Builds the snapshot in `out`. Returns true when the UPS link is open (only then is it sent).
bool build_snapshot(uint8_t (&out)[kSnapshotSize]);

// The server thread. Returns when `quit` becomes true, or at once when the pipe cannot be created.
void pipe_thread(const QuitSignal& quit);

// The status thread answers nobody while the service is paused: each caller is turned away at
// once. Callable from any thread.
void pipe_thread_suspend(bool suspend);
bool pipe_thread_suspended();
