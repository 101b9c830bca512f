// Event dispatch: what happens when the service raises one of its numbered events.
//
// push_warning does the quick part at once, in the raising thread: the last-event block (kept in
// the registry across restarts by a writer thread of its own, so that the raising thread never
// waits for the registry file), the event-log file record, and the user's program (started in
// order by a thread of its own, since finding its user may wait for the user database). The slow part
// (pop-ups on every session, messages to peer computers, mail) is queued in the notify area and
// carried out by notify_thread, which waits while the network is not up yet.
//
// The notify area is one growable array with two counters: work_count records, of which those below
// mess_count are done. It is compacted when it reaches 1024 records. One lock covers appends,
// compaction, taking a record and advancing mess_count; it is not held while a record is
// dispatched, because a dispatch may block for seconds.
#pragma once

#include "service/quit_signal.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "config/orvireg.h"
#include "platform/clock.h"

#pragma pack(push, 4)
// One queued event.
struct notify_record {
  uint32_t taken;  // 0 queued, 1 taken by the dispatcher
  SystemTime time;
  int32_t ecode;
  char text[64];
};

// The three most recent events, newest first; stored whole in the registry and sent in the status
// snapshot.
struct LastEventBlock {
  uint32_t reserved0;
  int32_t ecode[3];
  SystemTime time[3];
  char text[3][64];
  uint8_t reserved1[16];
};
#pragma pack(pop)
static_assert(sizeof(notify_record) == 88);
static_assert(sizeof(LastEventBlock) == kLastEventBlockSize);

// What dispatch hands to the mail sender; the sender owns and frees it.
struct EventMailRequest {
  char name[1024];
  char subject[1024];
  char time[52];
  int32_t group;  // 0 group 1, 1 group 2
};

// Hooks filled by the mail sender and the network interlock. Each receives its own copy of the
// data; a null hook means the feature is not there and the step is skipped.
using EventMailHook = void (*)(EventMailRequest* request);  // takes ownership (delete)
using PeerMessageHook = void (*)(int ecode, const char* message);
void dispatch_set_mail_hook(EventMailHook hook);
void dispatch_set_peer_hook(PeerMessageHook hook);

// Empties the notify area, clears the last-event block and reloads it from the registry, and loads
// the event settings table. Called once at service start, before any event.
void dispatch_init();

// Waits at most `wait_ms` until the last-event blocks raised so far are in the registry (or given
// up). True when they are. Used at the end of the service and by tests.
constexpr uint32_t kLastEventWaitMs = 5000;
bool dispatch_keep_last_event(uint32_t wait_ms);

// Waits at most `wait_ms` until the user programs of the events raised so far have been started.
// True when they have.
bool dispatch_start_commands(uint32_t wait_ms);

// Replaces the event settings table (start and the event-settings change command).
void dispatch_set_event_table(const EventSetting* table, int count);

// Copies the event settings table into `out` (kOrviEventSlots slots; those past the table's count
// are zeroed) and returns its count. The table is kept once, here: the event-settings command asks
// for it to tell which fields changed.
int dispatch_event_table(EventSetting* out);

// The settings slot of event `ecode`, copied into `out`. False when the event has no slot.
bool get_notify_event(int ecode, EventSetting* out);

// Raises event `ecode` with the extra text `text` (may be null). Callable from any thread.
void push_warning(int ecode, const char* text);

// Writes one entry for event `ecode` to the system log.
void report_event_log(int ecode, const char* text);

// Shows a message on every session. Returns the answer of the last session asked (no answers are
// awaited: 32001), 0 when there is no session, -1 when the sessions cannot be listed.
int popup_sessions(const char* title, const char* message, int style);

// Starts `program` (a command line) in `folder`; mode 0 as the service, otherwise as the user of
// the console session when there is one. Returns 1 when started, 0 when not.
int execute_command(const char* program, const char* folder, int mode);

// Dispatches at once, in the calling thread, every record still queued (before an OS shutdown).
void flush_notify();

// The dispatcher thread. Returns when `quit` becomes true.
void notify_thread(const QuitSignal& quit);

// For the status snapshot and tests: a copy of the last-event block, and the two counters.
LastEventBlock last_event_block();
void notify_counters(uint32_t* work_count, uint32_t* mess_count);

// How many network names are up (0 holds dispatch back). The default asks get_sendlist; tests put
// in their own.
using NetworkProbe = int (*)();
void dispatch_set_network_probe(NetworkProbe probe);
