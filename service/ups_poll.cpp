// ups_thread: the polling loop, the status cycle, the measurement replies and the periodic tasks.
#include "service/ups_poll.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "service/battery_life.h"
#include "service/binary_log.h"
#include "service/event_dispatch.h"
#include "service/program_log.h"
#include "service/status_analysis.h"
#include "service/service_state.h"
#include "service/trace.h"
#include "service/ups_protocol.h"
#include "service/ups_transport.h"
#include "service/ups_usb.h"
#include "service/web_supervision.h"
#include "support/orvicmn.h"

UpsRequests ups_requests;
std::atomic<int32_t> ups_ready{0};

namespace {
std::atomic<const QuitSignal*> g_quit{nullptr};
}  // namespace

bool ups_quitting() {
  const QuitSignal* q = g_quit.load();
  return q != nullptr && q->raised();
}

void ups_sleep(uint32_t ms) {
  const QuitSignal* q = g_quit.load();
  if (q != nullptr) {
    q->sleep_for(ms);
  } else {
    clock_sleep_ms(ms);
  }
}

namespace {

constexpr int kRoundMs = 260;

// The status cycle: position -> command and next position.
int g_cycle_pos = 0;
bool g_cycle_rest = false;

// Lowest "LL" and highest "LH" since the last data record, and what the last record carried.
uint16_t g_min_low = 0xFFFF;
uint32_t g_max_high = 0xFFFFFFFF;
uint16_t g_rec_low = 0, g_rec_high = 0;

bool g_no_port_logged = false;
bool g_suspend_logged = false;
bool g_was_suspended = false;

// A "ddd.d" style field: the digits around the point as one decimal number.
int digits_value(const char* line, int len, int from, int count) {
  std::string s;
  for (int i = from - 1; i < len && i < from - 1 + count; ++i) {
    if (line[i] != '.') s += line[i];
  }
  return atoi(s.c_str());
}

// The digits at the given 1-based positions as one decimal number.
int picked_value(const char* line, int len, std::initializer_list<int> positions) {
  std::string s;
  for (int p : positions) {
    if (p - 1 < len) s += line[p - 1];
  }
  return atoi(s.c_str());
}

void derive_rated_from_input(uint16_t vin) {
  if (shared_load(upsparams.ratedIn) >= 100) return;
  uint16_t rated = vin < 1500 ? 100 : 200;
  shared_store(upsparams.ratedIn, rated);
  shared_store(upsparams.ratedOut, rated);
  estimate_rated_thresholds(rated, rated);
}

uint16_t lowest(uint16_t a, uint16_t b) { return a < b ? a : b; }

// Calendar-clock timers of the periodic tasks: each starts at its first check.
struct Periodic {
  int64_t last = -1;
  bool due(int64_t now, int64_t interval) {
    if (last < 0) {
      last = now;
      return false;
    }
    if (now - last < interval) return false;
    last = now;
    return true;
  }
};
Periodic g_log_timer, g_clock_timer, g_battery_timer, g_day_timer;

void periodic_tasks(intptr_t port) {
  int64_t now = clock_now();
  if (g_log_timer.due(now, shared_load(profiles.logInterval))) write_data_log();
  if (g_clock_timer.due(now, 3600)) ups_set_clock(port);
  if (g_battery_timer.due(now, 3600)) {
    ups_output(port, "BF");
    ups_output(port, "Br");
    life_check(0, 0);
  }
  if (g_day_timer.due(now, 86400)) {
    life_check(0, 1);
    orvilog("OrviSafePro Running : OrviSafe [%s], UPS [%s]\n", kServiceVersion, ups_name_text());
  }
}

void minute_trace() {
  static int last_minute = -1;
  SystemTime t;
  clock_local_time(&t);
  if (t.wMinute == last_minute) return;
  last_minute = t.wMinute;
  long rss = 0, swap = 0;
  proc_memory_kb(&rss, &swap);
  trace("(%d/%02d/%02d %2d:%02d:%02d ws%ldkb,pw%ldkb)\n", t.wYear, t.wMonth, t.wDay, t.wHour,
        t.wMinute, t.wSecond, rss, swap);
  intptr_t port = shared_load(idportG);
  if ((shared_load(DebugData[8]) & 1) != 0 && shared_load(ActivePortNo) == -1 && port != 0) {
    // The identity the device keeps: asked with the selector the service opens it with.
    char old_id[3] = "";
    int rc = CheckUsbID(port, 0, old_id);
    trace("CheckUsbID ret=%d, NewID[%s], OldID[%s]\n", rc, "00", old_id);
  }
}

void cycle_requests() {
  if (ups_requests.buzzer.exchange(0) != 0) {
    g_cycle_pos = 12;
    analysis_note_buzzer_sent();
  }
  if (ups_requests.lampTest.exchange(0) != 0) g_cycle_pos = 20;
  if (ups_requests.buzzerTest.exchange(0) != 0) g_cycle_pos = 21;
  if (ups_requests.buzzerStop.exchange(0) != 0) g_cycle_pos = 22;
}

}  // namespace

void reset_no_communication(uint16_t ecode) {
  shared_store(upsbase.wcode, char(254));
  shared_store(upsparams.ecode, ecode);
  shared_store(upsbase.voutCopy, uint16_t(0));
  shared_store(upsbase.loadCopy, uint16_t(0));
  shared_store(upsbase.vbatt, uint16_t(0));
  shared_store(upsbase.tempKelvin10, uint16_t(0));
  shared_store(upsparams.vin, uint16_t(0));
  shared_store(upsparams.fin, uint16_t(0));
  shared_store(upsparams.fout, uint16_t(0));
  shared_store(upsparams.oc, uint32_t(0));
  shared_store(upsparams.cbatt, uint16_t(0));
  shared_store(upsparams.vout, uint16_t(0));
  shared_store(upsparams.load, uint16_t(0));
  shared_store(upsparams.ratedIn, uint16_t(99));
  shared_store(upsparams.ratedOut, uint16_t(99));
  shared_store(upsparams.designLife, uint16_t(0));
  shared_store(upsparams.battMonths, -1);
  shared_store(upsparams.remainingLife, 0);
  shared_store(upsparams.remainingPercent, -1);
  trace("LoadV <- 0\n");
}

void ups_connection_lost(uint16_t kind, const char* text) {
  shared_store(upsparams.commError, kind);
  shared_store(upsparams.ecode, uint16_t(3));
  push_warning(3, text);
  report_event_log(3, text);
  if (is_warning_event(3)) write_data_log();
  reset_no_communication(3);
}

void init_ups_proc() {
  trace("init_ups_proc()\n");
  analysis_reset();
  g_cycle_pos = 0;
  g_cycle_rest = false;
  threshold_flags_reset();
  g_min_low = 0xFFFF;
  g_max_high = 0xFFFFFFFF;
  ups_clear(0);
  // The pipe threads may read or write these records already: every store is atomic.
  shared_clear_words(&upsbase, sizeof upsbase);
  shared_clear_words(&upsparams, sizeof upsparams);
  int32_t mail_exist = shared_load(upsstatus.fMailExist);
  shared_clear_words(&upsstatus, sizeof upsstatus);
  shared_store(upsparams.ratedIn, 99);
  shared_store(upsparams.ratedOut, 99);
  shared_store(upsbase.wcode, 'S');
  shared_store(upsparams.ecode, 1);
  shared_store(upsparams.battMonths, -1);
  shared_store(upsparams.battRecord, -1);
  shared_store(upsbase.idFlags[0], '1');
  shared_store(upsbase.idFlags[1], '1');
  WebSetting web{};
  load_WebSet_reg(&web);
  shared_store(upsbase.HttpEnable, web.HTTP_Enable);
  shared_store(upsbase.webPort, web.HTTP_Port);
  shared_store(upsbase.webOtherAllow, web.HTTP_OtherAllow);
  web_settings_changed();
  trace("upsbase.HttpEnable = %d\n", web.HTTP_Enable);
  char mail[kOrviPathSize] = "";
  load_mailProc_reg(mail, sizeof mail);
  shared_store(upsstatus.fMailExist, mail[0] != '\0' && access(mail, X_OK) == 0 ? 1 : mail_exist);
  trace("1:upsstatus.fMailExist = %d [%s]\n", upsstatus.fMailExist, mail);
}

int status_cycle_position() { return g_cycle_pos; }

void status_cycle_step(intptr_t port) {
  g_cycle_rest = !g_cycle_rest;
  if (!g_cycle_rest) return;  // every second call rests
  struct Step {
    int pos;
    const char* cmd;
    int next;
  } static const steps[] = {
      {0, "LV", 1},    {1, "LF", 2},   {2, "OF", 3},  {3, "OC", 4},   {4, "BP", 5},
      {5, "OV", 8},    {8, "Bv", 9},   {9, "Bc", 7},  {7, "Op", 10},  {10, "Sf", 11},
      {11, "SF", 13},  {13, "AXTQ", 14}, {14, "LL", 15}, {15, "LH", 17}, {17, "PL", 18},
      {18, "PH", 0},   {20, "TL", 0},  {21, "TZ", 0}, {22, "PAPZ3", 0},
  };
  if (g_cycle_pos == 12) {
    char cmd[16];
    snprintf(cmd, sizeof cmd, "PAPZ%01d", shared_load(profiles.buzzer_select) > 0 ? 9 : 0);
    ups_output(port, cmd);
    g_cycle_pos = 0;
    return;
  }
  for (const Step& s : steps) {
    if (s.pos != g_cycle_pos) continue;
    ups_output(port, s.cmd);
    g_cycle_pos = s.next;
    // Older protocol levels stop after "BP"; once identified the level is always high enough.
    if (s.pos == 4 && upsbase.protocol[0] <= '4') g_cycle_pos = 0;
    if (s.pos == 15 && vin_low_accepted() != 0) g_cycle_pos = 0;
    return;
  }
}

int parse_measurement(const char* line, int len) {
  if (len < 2) return 0;
  std::string head(line, 2);
  if (head == "LV") {
    uint16_t v = uint16_t(digits_value(line, len, 3, 5));
    shared_store(upsparams.vin, v);
    derive_rated_from_input(v);
  } else if (head == "LL") {
    uint16_t v = uint16_t(digits_value(line, len, 3, 5));
    shared_store(upsparams.lastLowVin, v);
    g_min_low = lowest(g_min_low, v);
  } else if (head == "LH") {
    uint16_t v = uint16_t(digits_value(line, len, 3, 5));
    shared_store(upsparams.lastHighVin, v);
    if (g_max_high == 0xFFFFFFFF || v > g_max_high) g_max_high = v;
  } else if (head == "OV") {
    uint16_t v = uint16_t(digits_value(line, len, 3, 5));
    shared_store(upsparams.vout, v);
    shared_store(upsbase.voutCopy, v);
  } else if (head == "LF") {
    shared_store(upsparams.fin, uint16_t(picked_value(line, len, {3, 4, 6})));
  } else if (head == "Op") {
    uint16_t v = uint16_t(digits_value(line, len, 3, 5));
    shared_store(upsparams.load, v);
    shared_store(upsbase.loadCopy, v);
  } else if (head == "OL") {
    // ignored
  } else if (head == "OF") {
    shared_store(upsparams.fout, uint16_t(picked_value(line, len, {3, 4, 6})));
  } else if (head == "OC") {
    shared_store(upsparams.oc, uint32_t(picked_value(line, len, {3, 4, 5, 6, 8})));
  } else if (head == "BP") {
    shared_store(upsparams.cbatt, uint16_t(digits_value(line, len, 3, 5)));
  } else if (head == "Lp") {
    shared_store(upsparams.lp, uint16_t(digits_value(line, len, 3, 5)));
  } else if (head == "Rt") {
    shared_store(upsparams.ratedIn, uint16_t(picked_value(line, len, {4, 5, 6})));
    shared_store(upsparams.ratedOut, uint16_t(picked_value(line, len, {8, 9, 10})));
    threshold_reply(line, len);
  } else if (head == "PL" || head == "PH" || head == "PB") {
    threshold_reply(line, len);
  } else if (head == "BF") {
    shared_store(upsparams.battMonths,
                 picked_value(line, len, {3, 4}) * 12 + picked_value(line, len, {5, 6}));
  } else if (head == "Br") {
    std::string hex = len > 4 ? std::string(line + 4, size_t(len - 4)) : "";
    shared_store(upsparams.battRecord, int32_t(strtol(hex.c_str(), nullptr, 16)));
  } else if (head == "Bv") {
    shared_store(upsbase.vbatt, uint16_t(picked_value(line, len, {3, 4, 5, 7}) * 10));
  } else if (head == "Bc") {
    shared_store(upsbase.tempKelvin10, uint16_t(picked_value(line, len, {3, 4, 5}) * 10 + 2732));
  } else {
    return 0;
  }
  return 1;
}


void fill_data_log_inputs(DataLogInputs* in) {
  in->wcode = static_cast<unsigned char>(shared_load(upsbase.wcode));
  in->vout = shared_load(upsbase.voutCopy);
  in->load = shared_load(upsbase.loadCopy);
  in->vbatt = shared_load(upsbase.vbatt);
  in->tempKelvin10 = shared_load(upsbase.tempKelvin10);
  in->ecode = shared_load(upsparams.ecode);
  in->vin = shared_load(upsparams.vin);
  // Lowest and highest input voltage since the previous record; the previous value again when no
  // new one came.
  if (g_min_low != 0xFFFF) g_rec_low = g_min_low;
  if (g_max_high != 0xFFFFFFFF) g_rec_high = uint16_t(g_max_high);
  in->lvin = g_rec_low;
  in->hvin = g_rec_high;
  g_min_low = 0xFFFF;
  g_max_high = 0xFFFFFFFF;
  in->fin = shared_load(upsparams.fin);
  in->fout = shared_load(upsparams.fout);
  in->iout = shared_load(upsparams.oc);
  in->cbatt = shared_load(upsparams.cbatt);
  in->voutParams = shared_load(upsparams.vout);
  in->loadParams = shared_load(upsparams.load);
}

namespace {

// ups_loop said that the computer is to go down while an exchange was running: the exchange gives
// up and ups_thread goes down as soon as it is back.
bool g_down = false;

// One line the UPS sent, for the analysis and the battery test, wherever it was read: in the
// round, on input between rounds, or by an exchange that was waiting for another reply.
void deliver_line(intptr_t port, const char* line, int len) {
  if (g_down) return;
  bool held = ups_sink_hold(true);
  int result = ups_loop(port, line, 0, len);
  if (result != 1 && len > 0 && ups_requests.batteryTest.load() == 1) {
    battery_test_step(port, line, len);
  }
  ups_sink_hold(held);
  if (result == 1) g_down = true;
}

// Hands every waiting line to the analysis, oldest first. Returns the number of lines handled,
// or -1 after an input error (the port is then closed and the loop must start again).
int drain_lines(intptr_t port, char* line, bool read_first) {
  int handled = 0;
  for (bool first = true;; first = false) {
    if (!first || read_first || ups_line_waiting()) {
      int len = ups_input(port, line);
      if (len < 0) {
        if (shared_load(idportG) != 0) ups_close(shared_load(idportG), 5);
        trace("ups_thread ups_input=%d, goto Restart\n", len);
        return -1;
      }
      if (len == 0 && !ups_line_waiting()) return handled;
      if (len == 0) continue;  // a bare carriage return
      ++handled;
      deliver_line(port, line, len);
      if (g_down) return handled;
      periodic_tasks(port);
    } else {
      return handled;
    }
  }
}

// Goes down when the analysis said so. Returns true when it did.
bool went_down(intptr_t port) {
  if (!g_down) return false;
  g_down = false;  // the going-down steps may still talk to the UPS
  ups_lines_to_sink(false);
  ups_going_down(port);
  return true;
}

}  // namespace

bool ups_going_down_pending() { return g_down; }

void ups_thread(const QuitSignal& quit) {
  g_quit = &quit;
  g_down = false;
  init_ups_proc();
  ups_set_line_sink(deliver_line);
  char line[1024];
  while (!quit.raised()) {
    // Restart point.
    ups_lines_to_sink(false);
    if (ups_requests.protocolSwitch.load() == 1) ups_ChangeSpoc2Orvi();
    intptr_t port = start_ups(line);
    if (port == 0) {
      shared_store(upsbase.wcode, 'S');
    } else {
      if (USBerrorFlag.load() == 0) life_check(0, 1);
      USBerrorFlag = 0;
      trace("start_ups2 USBerrorFlag <- 0\n");
    }
    g_cycle_pos = 0;
    g_cycle_rest = false;
    bool restart = false;
    // The rounds keep their pace (260 ms, 100 ms more after a round without a line), but the
    // thread sleeps on the port as well: a line the UPS sends between rounds is handled when it
    // is complete, and nothing wakes the thread otherwise.
    uint64_t next_round = clock_tick_count64() + kRoundMs;
    int lines_since_round = 0;
    bool input_quiet = false;  // the port signalled input that was not there: wait for the round
    while (!restart && !quit.raised()) {
      uint64_t now = clock_tick_count64();
      if (now < next_round) {
        port = shared_load(idportG);
        bool listen = port != 0 && !input_quiet && shared_load(suspend_flag) == 0 &&
                      ups_lines_to_sink_on();
        int woke = ups_wait_input(listen ? port : 0, quit.fd(), int(next_round - now));
        if (woke == 2 || quit.raised()) break;
        if (woke == 1) {
          int got = ups_receive(port);
          if (got < 0) {
            if (shared_load(idportG) != 0) ups_close(shared_load(idportG), 5);
            trace("ups_thread ups_input=%d, goto Restart\n", got);
            restart = true;
            continue;
          }
          if (got == 0) input_quiet = true;
          int n = drain_lines(port, line, false);
          if (n < 0) {
            restart = true;
            continue;
          }
          lines_since_round += n;
          if (went_down(port)) return;
          // Part of a line: let the rest come in before looking again.
          if (got > 0 && n == 0) ups_sleep(10);
          continue;
        }
        continue;
      }
      input_quiet = false;
      minute_trace();
      next_round = clock_tick_count64() + kRoundMs;
      if (shared_load(suspend_flag) != 0) {
        if (!g_suspend_logged) {
          trace("Into Suspend\n");
          orvilog("Into Suspend\n");
          g_suspend_logged = true;
        }
        g_was_suspended = true;
        ups_sleep(2000);
        next_round = clock_tick_count64() + kRoundMs;
        continue;
      }
      if (g_was_suspended) {
        g_was_suspended = false;
        g_suspend_logged = false;
        trace("resume Suspend\n");
        orvilog("resume Suspend\n");
        ups_sleep(2000);
        next_round = clock_tick_count64() + kRoundMs;
        int bits = shared_load(DebugData[1]) & 3;
        bool go_on = (shared_load(ActivePortNo) != -1 && bits != 1) || bits == 2;
        if (!go_on) {
          ups_close(shared_load(idportG), 3);
          ups_mark_resume();
          trace("ups_thread resume, goto Restart\n");
          restart = true;
          continue;
        }
      }
      port = shared_load(idportG);
      if (port != 0 && ups_port_gone()) {
        // A write on another thread found the port gone; it is closed here, where it is owned.
        ups_close(port, 21);
        port = 0;
      }
      if (ups_requests.portChange.load() != 0 && (port == 0 || ups_close(port, 4) != 0)) {
        ups_requests.portChange = 0;
        port = 0;
      }
      if (port == 0) {
        if (!g_no_port_logged) {
          orvilog("ups_thread idportG=0, goto Restart\n");
          g_no_port_logged = true;
        }
        restart = true;
        continue;
      }
      g_no_port_logged = false;
      ups_lines_to_sink(true);
      if (upsbase.protocol[0] >= '2') {
        cycle_requests();
        status_cycle_step(port);
      }
      if (ups_requests.dump.load() == 1) ups_agmgcg(port);
      if (ups_requests.settingRead.load() == 1) ups_setting_read(port);
      if (ups_requests.settingWrite.load() == 1) ups_setting_write(port);
      if (went_down(port)) return;
      int n = drain_lines(port, line, true);
      if (n < 0) {
        restart = true;
        continue;
      }
      if (went_down(port)) return;
      if (n == 0) {
        // The analysis runs every round, with or without a line: its countdowns live here.
        deliver_line(port, line, 0);
        if (went_down(port)) return;
      }
      lines_since_round += n;
      if (lines_since_round == 0) next_round += 100;
      lines_since_round = 0;
    }
  }
  ups_lines_to_sink(false);
  ups_close(shared_load(idportG), 6);
}
