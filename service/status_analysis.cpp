// The status analysis and the power events.
#include "service/status_analysis.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "resources/orviloc.h"
#include "service/binary_log.h"
#include "service/event_dispatch.h"
#include "service/os_shutdown.h"
#include "service/program_log.h"
#include "service/service_main.h"
#include "service/service_state.h"
#include "service/settings_reload.h"
#include "service/trace.h"
#include "service/ups_poll.h"
#include "service/ups_stop.h"
#include "service/ups_transport.h"
#include "service/web_supervision.h"
#include "support/orvicmn.h"

namespace {

// One flag position: `set` is the digit from the last confirmed line, and `rearm` says whether its
// event may be raised again. Raising the event clears `rearm`, and a line with the digit at 0 sets
// it back, so each event is raised once per set period.
struct Flag {
  bool set = false;
  bool rearm = true;
};

// Times are clock_tick_count64 milliseconds, taken at the round that entered the stage. Of `sf`,
// only positions 6 to 13 are read; of `al`, positions 3 to 12.
struct Analysis {
  int state = 0;
  uint64_t t_fail = 0, t_shut = 0, t_stop = 0, t_restore = 0;
  bool hold = false;         // restoration hold running
  bool fault_latch = false;  // event 20 raised
  Flag sf[14];               // status flags by position (3..13)
  Flag al[13];               // alarm flags by position (3..12)
  Flag low, high;            // input-voltage flags
  std::string prev_sf, prev_al;
  bool have_prev_sf = false, have_prev_al = false;
  int axta_count = 0;
  bool buzzer_sent = false;
};

Analysis g_a;
std::atomic<const AnalysisHooks*> g_hooks{nullptr};

// Prefix match bounded by `len`, so a line shorter than `word` never matches, even though `line`
// need not be terminated.
bool starts_with(const char* line, int len, const char* word) {
  size_t n = strlen(word);
  return size_t(len) >= n && strncmp(line, word, n) == 0;
}

// The state is mirrored into shared memory so that other threads read the same value that the
// analysis keeps in `g_a.state`.
void set_state(int s) {
  g_a.state = s;
  shared_store(upsparams.state, s);
}

void set_code(int e) { shared_store(upsparams.ecode, uint16_t(e)); }
void set_letter(char c) { shared_store(upsbase.wcode, c); }

// Raises a UPS-link event: event code, event, system log, and a data record when asked.
void raise(int event, const char* text, bool data) {
  set_code(event);
  push_warning(event, text);
  report_event_log(event, text);
  if (data) write_data_log();
}

// Only events that is_warning_event accepts also write a data record; the others go to the event
// and system logs alone.
void raise_alarm(int event) { raise(event, nullptr, is_warning_event(event) != 0); }

void send(intptr_t port, const char* cmd) { ups_output(port, cmd); }

// Clearing the hold keeps a restoration hold from a previous outage from ending in tail() during
// this one. `t_fail` starts the delay1 wait counted in timers().
void mains_failure(uint64_t t) {
  g_a.t_fail = t;
  set_state(3);
  set_letter('F');
  g_a.hold = false;
  raise(14, nullptr, true);
}

void mains_restored(uint64_t t) {
  // The input is back within its limits: a low or high input flag left from the failure (the
  // restoration message comes before the flag lines say so) must not raise 17 or 18 afterwards.
  g_a.low = Flag{};
  g_a.high = Flag{};
  raise(15, nullptr, true);
  set_state(2);
  set_letter('R');
  // tail() ends the hold once recoverHoldSec seconds have passed since `t_restore`. Example:
  // restored at t=1000 with recoverHoldSec 2, the letter becomes 'N' at the first round with
  // t≥3000.
  g_a.hold = true;
  g_a.t_restore = t;
}

void battery_low() {
  g_a.hold = false;
  set_letter('B');
  raise(16, nullptr, true);
}

void ups_fault() {
  g_a.hold = false;
  set_letter('C');
  raise(20, nullptr, true);
}

void shutdown_start(uint64_t t) {
  // Resetting `dr_mode56` keeps a delay1 override (mode 5) from carrying into the shutdown wait.
  // Only a later mode 6 replaces delay2.
  control_shutdown.dr_mode56 = 0;
  g_a.t_shut = t;
  set_state(4);
  set_letter('X');
  raise(7, nullptr, false);
  int32_t s2 = int32_t(shared_load(profiles.delay2)), s3 = int32_t(shared_load(profiles.delay3));
  // fExit 1 is an order through the control pipe. Its manual delay2 replaces the profile's only
  // when nonzero, while `dr_len` always replaces delay3.
  if (shared_load(upsstatus.fExit) == 1) {
    int32_t manual = control_shutdown.manual_delay2.load();
    s2 = manual != 0 ? manual : s2;
    s3 = control_shutdown.dr_len.load();
  }
  const AnalysisHooks* h = g_hooks.load();
  // The next start is converted from minutes to seconds and compared with the two waits in
  // seconds. Example: 3 minutes gives 180, and 180 ≤ 60+120 gives ImmediateUp 1. Five minutes
  // gives 300, which is more than 180, so 0. No next start (0) is always 0.
  int m = (h != nullptr && h->next_start_minutes != nullptr) ? h->next_start_minutes(0, 3) * 60 : 0;
  ImmediateUp = (m != 0 && m <= s2 + s3) ? 1 : 0;
  trace("UpTime = %d, delay=%d, (%d+%d), ImmediateUp=%d\n", m, s2 + s3, s2, s3, ImmediateUp.load());
}

void ups_stop_stage(uint64_t t) {
  g_a.t_stop = t;
  set_state(5);
  set_letter('Y');
  // Any shutdown cause kept in fExit (order, schedule or UPS request) gives 33; a plain
  // mains-failure shutdown with fExit 0 gives 8.
  raise(shared_load(upsstatus.fExit) != 0 ? 33 : 8, nullptr, false);
  const AnalysisHooks* h = g_hooks.load();
  // When the hook reports that a peer got a notice, the loop waits 5 s after sending.
  if (h != nullptr && h->notify_peers != nullptr && h->notify_peers()) ups_sleep(5000);
}

// One alarm event over one or two flags.
bool evaluate(int event, Flag* a, Flag* b) {
  // Two flags can feed one event, for example a status and an alarm position. Both must be
  // re-armed before it is raised again, and raising it disarms both.
  bool set = a->set || (b != nullptr && b->set);
  bool armed = a->rearm && (b == nullptr || b->rearm);
  if (set && armed) {
    a->rearm = false;
    if (b != nullptr) b->rearm = false;
    raise_alarm(event);
  } else if (!set && shared_load(upsparams.ecode) == event) {
    set_code(0);
  }
  return true;
}

// Returns whether the event code was left unchanged.
bool alarm_evaluation(int selector) {
  uint16_t before = shared_load(upsparams.ecode);
  // Selector 0 covers the flag events. Any other selector covers only the input-voltage events 17
  // and 18, and only when the protocol's first character is '2' or above.
  if (selector == 0) {
    evaluate(21, &g_a.al[3], nullptr);
    evaluate(22, &g_a.sf[7], nullptr);
    evaluate(24, &g_a.sf[9], &g_a.al[8]);
    evaluate(23, &g_a.sf[8], &g_a.al[7]);
    evaluate(19, &g_a.sf[6], nullptr);
    evaluate(25, &g_a.al[4], nullptr);
    evaluate(26, &g_a.al[5], nullptr);
    evaluate(28, &g_a.sf[10], &g_a.al[9]);
    evaluate(29, &g_a.sf[11], &g_a.al[10]);
    evaluate(30, &g_a.sf[12], &g_a.al[11]);
    evaluate(31, &g_a.al[12], nullptr);
    evaluate(32, &g_a.sf[13], nullptr);
  } else if (upsbase.protocol[0] >= '2') {
    evaluate(18, &g_a.high, nullptr);
    evaluate(17, &g_a.low, nullptr);
  }
  return shared_load(upsparams.ecode) == before;
}

void confirmation_step() {
  // This moves a first-data state 1 to 2 and shows 'N' with code 0. Callers run it only when the
  // evaluation left the event code unchanged. It does nothing during a restoration hold, in states
  // 3 to 5, or once the buzzer was sent.
  if (g_a.hold || (g_a.state != 1 && g_a.state != 2) || g_a.buzzer_sent) return;
  set_state(2);
  set_letter('N');
  set_code(0);
}

// Sets or clears one flag from a digit; runs the evaluation and the extra query as needed.
void flag_digit(intptr_t port, Flag* f, bool on, const char* query) {
  bool was = f->set;
  f->set = on;
  // On a clear, the flag is re-armed, and the query is sent only on the set-to-clear change. While
  // the digit stays set, the query goes out on every confirmed line, as in "Bc Bc … Bc".
  if (!on) {
    f->rearm = true;
    if (was && query != nullptr) send(port, query);
    return;
  }
  // This evaluates every flag, not only this one, so shared events see the new value at once.
  alarm_evaluation(0);
  if (query != nullptr) send(port, query);
}

// `pos` counts from 1, with "Sf"/"SF" at positions 1 and 2. Example: in "Sf10000000000", position
// 3 is '1'. A position past `len` reads as 0.
bool digit(const char* line, int len, int pos) { return pos <= len && line[pos - 1] == '1'; }

void store_digits(uint8_t* out, const char* line, int len) {
  // This stores the 16 characters after the two-letter prefix as digit values. Places beyond the
  // line's length store 0.
  for (int i = 0; i < 16; ++i) shared_store(out[i], 2 + i < len ? uint8_t(line[2 + i] - '0') : 0);
}

void status_flags(intptr_t port, const char* line, int len, uint64_t t) {
  bool p3 = digit(line, len, 3), p4 = digit(line, len, 4), p5 = digit(line, len, 5);
  bool p13 = len >= 13 && digit(line, len, 13);
  bool later_only = false;
  // Battery low together with an input fault ends the mains-failure wait in states up to 3. It
  // raises 16 and starts the shutdown wait, and skips positions 6 to 13 for this line. In states 4
  // and 5, only those positions are handled.
  if (p5 && (p3 || p4 || p13)) {
    if (g_a.state <= 3) {
      battery_low();
      shutdown_start(t);
      return;
    }
    later_only = true;
  }
  if (!later_only) {
    if (p3) {
      // The `low`/`high` flags are evaluated when the "LL"/"LH" reply arrives, through
      // alarm_evaluation(1) in handle_line, which raises 17 or 18.
      g_a.low.set = true;
      send(port, "LL");
    } else if (p4) {
      g_a.high.set = true;
      send(port, "LH");
    } else if (p13) {
      send(port, "LH");
      send(port, "LL");
    }
    if (p3 || p4 || p13) {
      if (g_a.state < 3) mains_failure(t);
    } else {
      // With no input fault left, stale input flags are dropped. A mains failure still running
      // (state 3) ends here with a restoration, after querying both limits.
      g_a.low = Flag{};
      g_a.high = Flag{};
      if (g_a.state == 3) {
        send(port, "LH");
        send(port, "LL");
        mains_restored(t);
      }
    }
  }
  static const char* const kQuery[14] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         "Bc",    "Op",    "Bv",    "Bv",    nullptr, nullptr,
                                         nullptr, nullptr};
  for (int pos = 6; pos <= 13; ++pos) {
    // A line of 7 characters or fewer covers positions 6 and 7 only. Position 13 needs a line of
    // at least 13 characters.
    if (pos >= 8 && len <= 7) break;
    if (pos == 13 && len < 13) break;
    flag_digit(port, &g_a.sf[pos], digit(line, len, pos), kQuery[pos]);
  }
}

void alarm_flags(intptr_t port, const char* line, int len) {
  bool any = false;
  // Any alarm digit raises the UPS fault (20) once, through the latch shared with "AXEICIRC". Only
  // a line with no alarm digit releases the latch.
  for (int pos = 3; pos <= 12; ++pos) any = any || (pos <= len && digit(line, len, pos));
  if (any && !g_a.fault_latch) {
    g_a.fault_latch = true;
    ups_fault();
  } else if (!any) {
    g_a.fault_latch = false;
  }
  static const char* const kQuery[13] = {nullptr, nullptr, nullptr, "OV",    nullptr, nullptr, nullptr,
                                         "Bv",    "Bv",    nullptr, nullptr, nullptr, nullptr};
  for (int pos = 3; pos <= 12; ++pos) {
    if (pos == 12 && len < 12) break;
    flag_digit(port, &g_a.al[pos], digit(line, len, pos), kQuery[pos]);
  }
}

// "Sf"/"SF": acted on only when the same line comes twice in a row. A line is kept and compared by
// its first 29 characters: were more compared than kept, a longer line could never be confirmed.
void flag_line(intptr_t port, const char* line, int len, uint64_t t, bool status) {
  std::string now(line, size_t(len < 29 ? len : 29));
  std::string& prev = status ? g_a.prev_sf : g_a.prev_al;
  bool& have = status ? g_a.have_prev_sf : g_a.have_prev_al;
  const char* kind = status ? "Sf" : "SF";
  // A first or different line is only remembered, and the same query is sent back to get a second
  // copy. A third identical line acts again, since `prev` is kept after a match.
  if (!have || now != prev) {
    trace("Not Equ %s Old[%s], New[%s]\n", kind, prev.c_str(), now.c_str());
    if (have) orvilog("Change %s Old[%s], New[%s]\n", kind, prev.c_str(), now.c_str());
    prev = now;
    have = true;
    send(port, kind);
    return;
  }
  if (status) {
    store_digits(upsparams.statusFlags, line, len);
    status_flags(port, line, len, t);
  } else {
    store_digits(upsparams.alarmFlags, line, len);
    alarm_flags(port, line, len);
  }
}

bool axta_check_ok(const char* line, int len) {
  // The line carries its check value at characters 20 and 21 as two uppercase hex digits over its
  // first 20 characters. The battery voltage in characters 12 to 15 is taken only when they match.
  if (len < 22) return false;
  char want[3];
  snprintf(want, sizeof want, "%02X", ups_check_value(line, 20));
  return line[20] == want[0] && line[21] == want[1];
}

void handle_line(intptr_t port, const char* line, int len, uint64_t t, int* result) {
  auto is = [&](const char* word) { return starts_with(line, len, word); };
  // Prefixes are tested in order: "AXEIBATT" and "AXEICIRC" come before the general "AXEI", so
  // they never count as a stop request.
  if (is("AXWIACON")) {
    if (g_a.state == 3) {
      mains_restored(t);
      send(port, "Sf");
    }
  } else if (is("AXWIACOF")) {
    if (g_a.state < 3) {
      mains_failure(t);
      send(port, "Sf");
      send(port, "LH");
      send(port, "LL");
    }
  } else if (is("AXEIBATT")) {
  } else if (is("AXEICIRC")) {
    if (!g_a.fault_latch) {
      g_a.fault_latch = true;
      ups_fault();
    }
  } else if (is("AXMA")) {
    if (g_a.state == 1) set_state(2);
  } else if (is("AXTA")) {
    if (axta_check_ok(line, len)) {
      char digits[5] = {line[12], line[13], line[14], line[15], 0};
      shared_store(upsbase.vbatt, uint16_t(atoi(digits)));
    }
    ++g_a.axta_count;
    // Confirmation runs only when this evaluation raised or cleared nothing.
    if (alarm_evaluation(0)) confirmation_step();
  } else if (is("AXUA")) {
    ups_output_off = 0;
  } else if (is("AXDA")) {
    ups_output_off = 1;
    // In state 5, the UPS cutting its output means the stop took effect, so the computer goes down
    // in this round.
    if (g_a.state == 5) *result = 1;
  } else if (is("AXEI")) {
    if (g_a.state < 4) {
      // A UPS stop request is kept in fExit 3 and acted on by triggers() in the same round. From
      // state 4 on, it is ignored.
      shared_store(upsstatus.fExit, 3);
      orvilog("Recv[%s]\n", line);
    }
  } else if (is("Sf")) {
    flag_line(port, line, len, t, true);
  } else if (is("SF")) {
    flag_line(port, line, len, t, false);
  } else {
    // An "OV" reply that parses sets the output-off state from the measured voltage: 0 V means
    // off.
    if (parse_measurement(line, len) == 1 && is("OV")) {
      ups_output_off = shared_load(upsparams.vout) == 0 ? 1 : 0;
    }
    if (alarm_evaluation(1)) confirmation_step();
  }
}

// Shutdown triggers. Returns true when a shutdown started here.
bool triggers(uint64_t t) {
  // Once the shutdown wait or the UPS stop has begun, no cause starts another.
  if (g_a.state >= 4) return false;
  const AnalysisHooks* h = g_hooks.load();
  switch (shared_load(upsstatus.fExit)) {
    case 0:
      // A scheduled stop is taken only through the hook. fExit becomes 2 so that a cancel in state
      // 4 knows that it was scheduled.
      if (h == nullptr || h->is_timer_exit == nullptr || h->is_timer_exit() == 0) return false;
      if (h->stop_fired != nullptr) h->stop_fired();
      raise(6, nullptr, false);
      shared_store(upsstatus.fExit, 2);
      apply_shutdown_settings();
      break;
    case 1: {
      int mode = control_shutdown.dr_mode.load();
      char text[128] = "";
      // Modes 0 to 3 take their text from string resources 400 to 403. Any other mode raises 5
      // with an empty text.
      if (mode >= 0 && mode <= 3) load_orvi_string(uint32_t(400 + mode), text, sizeof text);
      raise(5, text, false);
      break;
    }
    case 3:
      raise(4, nullptr, false);
      break;
    // fExit 2 already set starts the wait without raising another event.
    case 2:
      break;
    default:
      return false;
  }
  shutdown_start(t);
  return true;
}

void cancel_request() {
  // A cancel counts only in the shutdown wait. The request stays pending otherwise, but fExit is
  // left as it is.
  if (g_a.state != 4 || shared_load(upsstatus.cancelRequest) == 0) return;
  clock_sleep_ms(200);
  const AnalysisHooks* h = g_hooks.load();
  // Only a scheduled shutdown (fExit 2) needs today's cancel time moved, so the schedule does not
  // fire again.
  if (shared_load(upsstatus.fExit) == 2 && h != nullptr && h->set_today_to_now != nullptr) {
    h->set_today_to_now();
  }
  shared_store(upsstatus.fExit, 0);
  shared_store(upsstatus.cancelRequest, 0);
  trace("wcode = 'N'; 3\n");
  set_letter('N');
  set_state(2);
  raise(9, nullptr, false);
}

void timers(intptr_t port, uint64_t t, int* result) {
  switch (g_a.state) {
    case 1:
    case 2:
      send_delayed_start(port);
      // A mode 5 or 6 override left from an earlier wait is dropped while the mains are on.
      control_shutdown.dr_mode56 = 0;
      break;
    case 3: {
      uint64_t wait = uint64_t(shared_load(profiles.delay1)) * 1000;
      // Example: delay1 5 and a failure at t0 store 1000 ms left at t0+4000, and the shutdown wait
      // starts at the first round with t≥t0+5000. A delay1 override in mode 5 replaces the 5 s.
      if (control_shutdown.dr_mode56.load() == 5) wait = uint64_t(control_shutdown.first_delay.load()) * 1000;
      uint64_t elapsed = t - g_a.t_fail;
      int32_t remain = elapsed >= wait ? 0 : int32_t(wait - elapsed);
      shared_store(upsstatus.acOffElapsed, int32_t(elapsed));
      shared_store(upsstatus.acOffLeft, remain);
      trace("ST_AC_OFF Remain=%d\n", remain);
      if (elapsed >= wait) shutdown_start(t);
      break;
    }
    case 4: {
      int32_t manual = control_shutdown.manual_delay2.load();
      uint64_t secs = shared_load(profiles.delay2);
      if (shared_load(upsstatus.fExit) == 1 && manual != 0) secs = uint64_t(manual);
      // Mode 6 takes the manual delay2 even when it is 0, which ends the wait in this round.
      if (control_shutdown.dr_mode56.load() == 6) {
        secs = uint64_t(manual);
        trace("ST_SHUTDOWN dr_mode56=6, local_delay2=%d\n", manual);
      }
      uint64_t wait = secs * 1000, elapsed = t - g_a.t_shut;
      int32_t remain = elapsed >= wait ? 0 : int32_t(wait - elapsed);
      shared_store(upsstatus.shutElapsed, int32_t(elapsed));
      shared_store(upsstatus.shutLeft, remain);
      trace("ST_SHUTDOWN Remain=%d\n", remain);
      if (elapsed >= wait) {
        control_shutdown.dr_mode56 = 0;
        ups_stop_stage(t);
        // A stop command answered with 1 sends the computer down at once. Otherwise, state 5
        // waits.
        if (UPS_StopCmd(port) == 1) *result = 1;
      }
      break;
    }
    case 5:
      // Example: a stop issued at t=10000 ends the loop at the first round with t≥15000, unless
      // "AXDA" comes first.
      if (t - g_a.t_stop >= 5000) *result = 1;
      break;
    default:
      break;
  }
}

// The first call after the loop started: nothing measured yet.
void reset_measurements_for_start() {
  shared_store(upsparams.vin, uint16_t(0));
  shared_store(upsparams.fin, uint16_t(0));
  shared_store(upsparams.fout, uint16_t(0));
  shared_store(upsparams.oc, uint32_t(0));
  shared_store(upsparams.cbatt, uint16_t(0));
  shared_store(upsparams.vout, uint16_t(0));
  shared_store(upsparams.load, uint16_t(0));
  shared_store(upsbase.voutCopy, uint16_t(0));
  shared_store(upsbase.loadCopy, uint16_t(0));
  shared_store(upsbase.vbatt, uint16_t(0));
  shared_store(upsbase.tempKelvin10, uint16_t(0));
  trace("LoadV <- 0\n");
}

void tail(uint64_t t) {
  char w = shared_load(upsbase.wcode);
  // Only the first round after a reset reaches here in state 0. It zeroes the measurements and
  // moves to state 1.
  if (g_a.state == 0) {
    reset_measurements_for_start();
    set_state(1);
  } else if (g_a.state == 2 && (w == 'S' || w == 0)) {
    set_letter('N');
    set_code(0);
    trace("wcode = 'N'; 5\n");
  }
  if (g_a.hold && g_a.state == 2 &&
      t - g_a.t_restore >= uint64_t(shared_load(profiles.recoverHoldSec)) * 1000) {
    g_a.hold = false;
    set_letter('N');
    set_code(0);
    trace("wcode = 'N'; 6\n");
  }
  w = shared_load(upsbase.wcode);
  // In states 3 and 4, a letter of 'N' or 'S' is replaced by that state's own letter and event
  // code, so the shown state stays with the wait that is running.
  if (w == 'N' || w == 'S') {
    if (g_a.state == 3) {
      set_letter('F');
      set_code(14);
    } else if (g_a.state == 4) {
      set_letter('X');
      set_code(7);
    }
  }
}

}  // namespace

std::atomic<int32_t> ups_output_off{0};

void analysis_set_hooks(const AnalysisHooks* hooks) { g_hooks.store(hooks); }

void analysis_reset() {
  // The analysis is cleared in full: flags, latches, remembered flag lines and the buzzer mark.
  // The hooks are kept.
  g_a = Analysis{};
  shared_store(upsparams.state, 0);
  ups_output_off = 0;
}

int analysis_state() { return g_a.state; }

void analysis_note_buzzer_sent() { g_a.buzzer_sent = true; }

// The order is the line, then the shutdown causes, then a cancel, then the waits, then the letter
// fixes. A 1 from the line or the waits returns at once and skips the later steps. The third
// argument is not read.
int ups_loop(intptr_t port, const char* line, int, int length) {
  uint64_t t = clock_tick_count64();
  int result = 0;
  if (length > 0) handle_line(port, line, length, t, &result);
  if (result == 1) return 1;
  bool started = triggers(t);
  cancel_request();
  // In a round where a cause started the shutdown wait, the waits are not counted until the next
  // round.
  if (!started) timers(port, t, &result);
  if (result == 1) return 1;
  tail(t);
  return 0;
}

void ups_going_down(intptr_t port) {
  shared_store(loop_ended, 1);
  int32_t fexit = shared_load(upsstatus.fExit);
  trace("ups_loop return 1:upsstatus.fExit=%d\n", fexit);
  trace("ups_loop return 1:profiles.ups_sys_shutdown =%d\n", shared_load(profiles.ups_sys_shutdown));
  trace("ups_loop return 1:profiles.shutdownMode =%d\n", shared_load(profiles.shutdownMode));
  // Unless the shutdown was ordered through the control pipe, both settings are read again for
  // `computer_name`. A nonzero ups_sys_shutdown then forces mode 0.
  if (fexit != 1) {
    shared_store(profiles.ups_sys_shutdown, load_ups_sys_shutdown_reg(computer_name));
    shared_store(profiles.shutdownMode, uint16_t(load_ShutdownMode_ini(computer_name)));
  }
  if (shared_load(profiles.ups_sys_shutdown) != 0) shared_store(profiles.shutdownMode, 0);
  trace("ups_loop return 2:profiles.ups_sys_shutdown =%d\n", shared_load(profiles.ups_sys_shutdown));
  trace("ups_loop return: 2profiles.shutdownMode =%d\n", shared_load(profiles.shutdownMode));
  if (shared_load(profiles.shutdownMode) == 0) {
    close_monitor();
    shutdown_windows(port, 0);
    EndOfThisService(shared_load(profiles.ups_sys_shutdown) != 0 ? 6 : 1);
  } else {
    // For a nonzero mode, the web interface is disabled, and web supervision is told, before the
    // operating-system action.
    shared_store(upsbase.HttpEnable, 0);
    web_settings_changed();
    shutdown_windows(port, 2);
    EndOfThisService(5);
  }
  ups_close(shared_load(idportG), 6);
}
