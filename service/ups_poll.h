// The polling loop of the UPS link: ups_thread opens the port, identifies the UPS, and then polls
// it forever (one round every 260 ms, one status query every second round), carrying out the
// requests the control pipe leaves for it, reading one reply line per round, updating the live
// records and handing the line to the status analysis. Any communication failure closes the port
// and starts again from the opening.
#pragma once

#include "service/quit_signal.h"

#include <atomic>
#include <cstdint>

// Requests the control pipe leaves for ups_thread; each is polled every round.
struct UpsRequests {
  std::atomic<int32_t> buzzer{0};         // send "PAPZ%01d" with buzzer_select
  std::atomic<int32_t> lampTest{0};       // "TL"
  std::atomic<int32_t> buzzerTest{0};     // "TZ"
  std::atomic<int32_t> buzzerStop{0};     // "PAPZ3"
  std::atomic<int32_t> dump{0};           // 1 requested, 2 done, 3 failed
  std::atomic<int32_t> settingRead{0};    // 1 requested, 2 done, 3 failed
  std::atomic<int32_t> settingWrite{0};   // 1 requested, 2 done, 3 failed
  std::atomic<int32_t> batteryTest{0};    // 1 requested
  std::atomic<int32_t> protocolSwitch{0}; // 1 requested; 2 done, 3 no answer, 4 no port
  std::atomic<int32_t> portChange{0};     // 1 requested
  std::atomic<uint8_t> settingWanted[16] = {};  // the digits to write (control thread to polling)
};
extern UpsRequests ups_requests;

// 1 once the UPS processing has been initialised (identification done at least once).
extern std::atomic<int32_t> ups_ready;

// The thread entry. Returns when `quit` becomes true or after it has ended the service.
void ups_thread(const QuitSignal& quit);

// True once the service asked ups_thread to end: long exchanges give up at once.
bool ups_quitting();

// True when the analysis decided, during an exchange, that the computer is to go down: the
// exchange gives up so that ups_thread can go down at once.
bool ups_going_down_pending();

// Sleeps `ms` milliseconds, or less when ups_thread is asked to end.
void ups_sleep(uint32_t ms);

// The start of the loop: clears the records and the analysis state.
void init_ups_proc();

// The link is lost (kind 4 serial silent, 5 USB silent): raises event 3 with `text`, writes a data
// record when event 3 is a warning event, and resets the measurements.
void ups_connection_lost(uint16_t kind, const char* text);

// Resets the measurements to the no-communication values with event code `ecode`.
void reset_no_communication(uint16_t ecode);

// Parses one measurement reply into the live records. Returns 1 when the line was one.
int parse_measurement(const char* line, int length);

// One step of the status cycle (sends a query every second call).
void status_cycle_step(intptr_t port);

// The position the status cycle sends next, and whether this call rests.
int status_cycle_position();

// Fills a data-log record's inputs from the live records, and resets the lowest and highest input
// voltage trackers.
struct DataLogInputs;
void fill_data_log_inputs(DataLogInputs* in);

// The UPS name text of the last identification ("MODEL Ver.0123").
const char* ups_name_text();
