// Event mail: event dispatch hands each mail of an event (one per enabled address group) to
// start_event_mail, which sends it on a thread of its own so that dispatch never waits for a mail.
//
// The sender threads are kept in a table of 100 slots with their start times. After each hand-over
// the table is swept: a finished thread's slot is freed; a thread still running after 200 s is
// given up (its mail program is ended and its slot freed). When all 100 slots are taken the mail is
// dropped with a trace line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "service/event_dispatch.h"

constexpr int kMailThreadSlots = 100;
constexpr int64_t kMailThreadForceSeconds = 200;

// Starts the mail of `request` on its own thread (taking ownership of the request), waits 50 ms and
// sweeps the table. The dispatch hook; called from the dispatching thread only.
void start_event_mail(EventMailRequest* request);

// Runs `body` (a mail) on a thread of the table, so that it is swept, given up after 200 s and
// ended at the service's end like an event mail. False when no thread could be had.
bool start_mail_job(std::function<void()> body);

// Sends one event mail to the request's group and frees the request. Returns the mail result (the
// sender thread's body; callable directly).
int SendMsmtp_thread(EventMailRequest* request);

// The five lines of an event mail's body, in CP932: the title, then date and time, host name,
// application name and content, each after its Japanese label. Also the body of the mail test.
std::string event_mail_body(const char* title, const char* time, const char* host,
                            const char* content);

// Sweeps the thread table (see above).
void sweep_event_mail();

// The number of taken slots (for tests).
int event_mail_slots_taken();

// At the end of the service: waits up to `wait_ms` for the running mails, then ends the rest.
void event_mail_stop(uint32_t wait_ms);
