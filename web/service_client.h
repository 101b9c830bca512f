// The web server's client side of the service: the status thread that fetches a status snapshot
// every 900 ms over the status socket, and SendControl for control requests.
//
// The web server never talks to the UPS. The status thread keeps a copy of the last snapshot (with
// the no-data and no-communication states written into it), a poll counter, and the web-enabled
// state; it ends the process (through the quit callback) when the service is gone, disables the
// web server, or reports that it is shutting the computer down (state letter 250). It re-initialises
// the access table or re-reads the trace settings when the service's change counters move.
//
// The status call has a deadline for the reply as well as for the connection: a service that
// accepts and never answers delays one poll, not the thread. Everything here may be called from
// any thread; the copy is taken under a short lock that no caller holds while waiting.
#pragma once

#include <cstdint>
#include <functional>

#include "support/orvictl.h"

// How long a poll waits for the status reply once connected.
constexpr int kStatusReplyDeadlineMs = 2000;
constexpr uint32_t kStatusPollMs = 900;

// What the status thread does besides keeping the copy.
struct StatusHooks {
  std::function<void()> quit;             // the process must end
  std::function<void()> enabled;          // the first reply that says the web server is wanted
  std::function<void()> web_settings;     // the web settings changed (and at the first reply)
  std::function<void()> trace_settings;   // the trace settings changed (and at the first reply)
};

// The last snapshot as the status thread keeps it (all zero, `ecode` -1 before the first poll).
void status_copy(uint8_t (&out)[kSnapshotSize]);

// The poll counter: +1 per accepted reply, -1 after a failed poll.
int32_t status_poll_counter();

// 1 when the last poll succeeded (a whole snapshot), else 0.
int status_last_poll_ok();

// The event code of the copy, sign-extended (-1, -2, -3 for the no-data states).
int32_t status_ecode();

// One poll with an already fetched reply: `rc` is status_call's result (the snapshot size, 0 for
// a short reply, -1 failure, -2 service absent, -3 busy), `reply` the bytes. Exposed for tests.
void status_take_reply(int rc, const uint8_t (&reply)[kSnapshotSize], const StatusHooks& hooks);

// One poll: asks the service and takes its reply.
void status_poll(const StatusHooks& hooks);

// Asks the status thread for its next poll now rather than at the end of its period.
void status_poll_soon();

// Waits at most `ms` until the poll counter is no longer `seen`; true when it moved.
bool status_wait_poll(int32_t seen, int ms);

// The status thread: polls at once, then every kStatusPollMs (or sooner when asked) until
// `stop_fd` (a wake-up) is raised.
void status_thread(int stop_fd, const StatusHooks& hooks);

// Resets the copy and the counters to their start state (tests).
void status_reset();

// One control request with sender id 3; waits for the service without limit. Returns the result
// word, -2 when the service is absent, -1 on any other failure.
int32_t SendControl(uint16_t command, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
                    const void* data = nullptr);
