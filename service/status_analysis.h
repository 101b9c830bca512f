// The status analysis: turns what the UPS says (unsolicited lines, confirmed status and alarm flag
// lines, measurement replies) and the passage of time into the analysis state, the state letter,
// the event code and the power events, runs the mains-failure wait and the shutdown wait, and at
// their end sends the UPS its stop sequence and says that the computer is to go down.
//
// States: 0 start, 1 first data, 2 mains on, 3 mains off (delay1 running), 4 shutdown wait (delay2
// running), 5 UPS stop issued. Runs only in ups_thread.
#pragma once

#include <atomic>
#include <cstdint>

// Hooks into the schedule and the network interlock; null hooks mean "no schedule" and "no peers".
struct AnalysisHooks {
  int (*is_timer_exit)();             // 1 when the schedule says the UPS is to stop now
  void (*stop_fired)();               // the scheduled stop fired: today's cancel time becomes now,
                                      // so it does not fire again today
  void (*set_today_to_now)();         // a scheduled shutdown was cancelled: today's cancel time
                                      // becomes now, so the stop does not fire again today
  int (*next_start_minutes)(int offset, int tag);  // minutes to the next scheduled start, 0 none
  bool (*notify_peers)();             // sends the shutdown notices; true when some peer gets one
};
void analysis_set_hooks(const AnalysisHooks* hooks);

// Clears the analysis (state 0) at the start of the loop.
void analysis_reset();

// The analysis of one poll round with the line just read (`length` 0 for none). Returns 1 when the
// computer is to go down now.
int ups_loop(intptr_t port, const char* line, int flags, int length);

// The analysis state (0 to 5).
int analysis_state();

// 1 once the UPS has said that its output is off: an "OV" reply of 0, or an "AXDA" line (the UPS
// cut its output); 0 again at an "OV" reply that is not 0 or an "AXUA" line (the output is back).
// 0 at the start of the loop, so before the first reply nothing counts as off. Written by
// ups_thread, read by any thread.
extern std::atomic<int32_t> ups_output_off;

// The buzzer setting was sent through the control pipe: the confirmation step stops for this loop.
void analysis_note_buzzer_sent();

// What ups_thread does when ups_loop said the computer is to go down: the operating-system action
// and the end of the service.
void ups_going_down(intptr_t port);
