// Telling the UPS how long to keep its output on while the computer goes down, and when to switch
// it on again: the stop sequences, chosen by why the computer goes down, the after-shutdown mode of
// a shutdown ordered through the control pipe, the schedule and the shutdown settings.
#pragma once

#include <atomic>
#include <cstdint>

// What the control pipe leaves for a shutdown it orders, and the delayed start.
struct ControlShutdown {
  std::atomic<int32_t> manual_delay2{0};  // shutdown wait, seconds (0: the configured one)
  std::atomic<int32_t> dr_len{0};         // stop lead, seconds
  std::atomic<int32_t> dr4_len{0};        // restart time, minutes (dr_mode 3)
  std::atomic<int32_t> dr_mode{0};        // 0 schedule, 1 mains return, 2 stay off, 3 restart
  std::atomic<int32_t> dr_mode56{0};      // 5: the running mains-failure wait becomes
                                          // first_delay; 6: the running shutdown wait becomes
                                          // manual_delay2
  std::atomic<int32_t> first_delay{0};    // the mains-failure wait of dr_mode56 5, seconds
  std::atomic<int32_t> pending_start{-1}; // minutes for a delayed start, -1 for none
};
extern ControlShutdown control_shutdown;

// 1 when the next scheduled UPS start is so near that the UPS is told to start again after 1
// minute. Set at the shutdown start, consumed by the stop sequence.
extern std::atomic<int32_t> ImmediateUp;

// One exchange with the UPS: sends `command`, waits for a reply beginning with `prefix`. Returns
// the reply length (> 0) or a negative error, as get_upsdata does.
using UpsExchange = int (*)(intptr_t port, char* reply, const char* command, const char* prefix);

// The minutes from (now + offset seconds) to the next scheduled UPS start; 0 for none.
using NextStartMinutes = int (*)(int offset, int tag);

// Replaces the exchange and the schedule lookup (tests; the service sets the schedule's).
void ups_stop_set_exchange(UpsExchange exchange);
void ups_stop_set_schedule(NextStartMinutes next_start);

// Sends the stop sequence. Returns 1 only when no UPS command was to be sent (ups_stop 1 after a
// mains failure), otherwise 0, whether the commands were answered or not.
int UPS_StopCmd(intptr_t port);

// The delayed start: sends "AXUP%05ld" when one is pending and forgets it.
void send_delayed_start(intptr_t port);
