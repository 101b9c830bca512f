// The status analysis on a clock that only moves when told: tables of what the UPS says, round by
// round, against the events raised, the analysis state, the state letter, the event code and the
// commands sent back. The UPS end is a pseudo-terminal, so the queries the analysis sends are the
// frames that really went out.
#include "service/status_analysis.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/test_root.h"
#include "service/binary_log.h"
#include "service/fake_clock.h"
#include "service/fake_ups_line.h"
#include "service/service_state.h"
#include "service/ups_poll.h"
#include "service/ups_protocol.h"
#include "service/ups_stop.h"

namespace {

// The schedule as the rows set it.
int g_timer_exit = 0;        // the next round is the scheduled stop time (once)
int g_next_start = 0;        // minutes to the next scheduled start
int g_stop_fired = 0, g_cancelled_today = 0;
int timer_exit() { return std::exchange(g_timer_exit, 0); }
void stop_fired() { ++g_stop_fired; }
void cancelled_today() { ++g_cancelled_today; }
int next_start(int, int) { return g_next_start; }
const AnalysisHooks kHooks = {timer_exit, stop_fired, cancelled_today, next_start, nullptr};

// The stop sequence is answered in full; it has tests of its own.
int answer_all(intptr_t, char* reply, const char*, const char* prefix) {
  strcpy(reply, prefix);
  return int(strlen(prefix)) + 1;
}

// One row: the rounds, in a small notation, and what must hold after them.
//   "LINE"      one poll round with that line from the UPS
//   "LINE*2"    two rounds with it (a flag line counts when it comes twice in a row)
//   "+MS"       the clock runs on MS milliseconds, then one round without a line
//   "!exit=N"   the control pipe (or the UPS) sets upsstatus.fExit to N
//   "!cancel"   CONTROL_ABORTSHUT: the cancel request, taken only from state 4 on
//   "!timer"    the schedule says that the UPS is to stop now (for the next round)
//   "!axup=N"   CONTROL_SETAXUP: a delayed start in N minutes
//   "!delay1=N" CONTROL_EXIT 5xxxx: the running mains-failure wait becomes N seconds
//   "!delay2=N" CONTROL_EXIT 6xxxx: the running shutdown wait becomes N seconds
// Further kinds of step go into AnalysisTable::step.
struct Row {
  const char* name;
  std::vector<std::string> steps;
  std::vector<int> events;      // raised during the steps, in order
  int state;
  char letter;
  int ecode = -1;               // -1: not checked
  const char* sent = nullptr;   // the commands sent, each followed by a blank; null: not checked
  int data = -1;                // data-log records written; -1: not checked
  bool down = false;            // the last round said that the computer is to go down now
  int immediate = -1;           // ImmediateUp afterwards; -1: not checked
  bool first_data = false;      // start in state 1 (nothing confirmed) instead of state 2
  int next_start = 0;           // minutes to the next scheduled start
  uint32_t delay2 = 5, delay3 = 10;
  int fired = -1, cancelled = -1;  // calls of the schedule hooks; -1: not checked
};

class AnalysisTable : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_set_source(&fake_clock::kSource);
    ups_stop_set_exchange(answer_all);
    analysis_set_hooks(&kHooks);
    binary_log_configure(kEventLog, true, 10000, root_ / "eventlog.dat");
    binary_log_configure(kDataLog, true, 10000, root_ / "datalog.dat");
    line_ = std::make_unique<FakeUpsLine>();
  }
  void TearDown() override {
    line_.reset();
    analysis_set_hooks(nullptr);
    ups_stop_set_exchange(nullptr);
    binary_log_configure(kEventLog, false, 0, "");
    binary_log_configure(kDataLog, false, 0, "");
    clock_set_source(nullptr);
  }

  // A fresh loop with the row's settings, in state 1 (first data) or confirmed (state 2, 'N').
  void start(const Row& r) {
    init_ups_proc();
    memcpy(upsbase.protocol, "777", 4);
    profiles.delay1 = 5;
    profiles.delay2 = r.delay2;
    profiles.delay3 = r.delay3;
    profiles.recoverHoldSec = 2;
    profiles.ups_stop = 0;
    control_shutdown.dr_mode = 0;
    control_shutdown.dr_len = 20;
    control_shutdown.manual_delay2 = 0;
    control_shutdown.dr_mode56 = 0;
    control_shutdown.pending_start = -1;
    ImmediateUp = 0;
    g_timer_exit = 0;
    g_next_start = r.next_start;
    g_stop_fired = g_cancelled_today = 0;
    round("");
    if (!r.first_data) round("LV100.0");
    sent();  // what start-up sent is not the row's
    std::filesystem::remove(root_ / "eventlog.dat");
    binary_log_reset_count(kDataLog);
  }

  int round(const std::string& line) {
    return ups_loop(line_->handle(), line.c_str(), 0, int(line.size()));
  }

  // Runs one step; returns the result of its last round (0 when it has none).
  int step(const std::string& s) {
    if (s.rfind("!exit=", 0) == 0) {
      shared_store(upsstatus.fExit, atoi(s.c_str() + 6));
      return 0;
    }
    if (s == "!cancel") {
      if (analysis_state() > 3) shared_store(upsstatus.cancelRequest, 1);
      return 0;
    }
    if (s == "!timer") {
      g_timer_exit = 1;
      return 0;
    }
    if (s.rfind("!axup=", 0) == 0) {
      control_shutdown.pending_start = atoi(s.c_str() + 6);
      return 0;
    }
    if (s.rfind("!delay1=", 0) == 0) {
      control_shutdown.first_delay = atoi(s.c_str() + 8);
      control_shutdown.dr_mode56 = 5;
      return 0;
    }
    if (s.rfind("!delay2=", 0) == 0) {
      control_shutdown.manual_delay2 = atoi(s.c_str() + 8);
      control_shutdown.dr_mode56 = 6;
      return 0;
    }
    if (s[0] == '+') {
      fake_clock::tick() += uint64_t(atoi(s.c_str() + 1));
      return round("");
    }
    if (s.size() > 2 && s.compare(s.size() - 2, 2, "*2") == 0) {
      round(s.substr(0, s.size() - 2));
      return round(s.substr(0, s.size() - 2));
    }
    return round(s);
  }

  // The event numbers in the event log, oldest first.
  std::vector<int> events() {
    std::vector<int> out;
    std::string f = read_file(root_ / "eventlog.dat");
    for (size_t at = kLogHeaderSize; at + kEventRecordSize <= f.size(); at += kEventRecordSize) {
      EventLogRecord r;
      memcpy(&r, f.data() + at, sizeof r);
      out.push_back(int(r.event));
    }
    return out;
  }

  // The commands the UPS received since the last call ("AX" commands without their check value),
  // each followed by a blank.
  std::string sent() {
    std::string raw, got;
    for (int quiet = 0; quiet < 3;) {  // the pseudo-terminal hands bytes over a moment later
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      got = line_->received();
      quiet = got.empty() ? quiet + 1 : 0;
      raw += got;
    }
    std::string out;
    for (size_t at = 0, cr; (cr = raw.find('\r', at)) != std::string::npos; at = cr + 1) {
      std::string c = raw.substr(at, cr - at);
      if (c.rfind("AX", 0) == 0 && c.size() >= 6) c.resize(c.size() - 2);
      out += c + " ";
    }
    return out;
  }

  void run(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      start(r);
      int result = 0;
      for (const std::string& s : r.steps) result = step(s);
      EXPECT_EQ(events(), r.events);
      EXPECT_EQ(analysis_state(), r.state);
      EXPECT_EQ(shared_load(upsparams.state), r.state);
      EXPECT_EQ(shared_load(upsbase.wcode), r.letter);
      std::string out = sent();
      if (r.ecode >= 0) {
        EXPECT_EQ(shared_load(upsparams.ecode), r.ecode);
      }
      if (r.sent != nullptr) {
        EXPECT_EQ(out, r.sent);
      }
      if (r.data >= 0) {
        EXPECT_EQ(binary_log_count(kDataLog), r.data);
      }
      EXPECT_EQ(result, r.down ? 1 : 0);
      if (r.immediate >= 0) {
        EXPECT_EQ(ImmediateUp.load(), r.immediate);
      }
      if (r.fired >= 0) {
        EXPECT_EQ(g_stop_fired, r.fired);
      }
      if (r.cancelled >= 0) {
        EXPECT_EQ(g_cancelled_today, r.cancelled);
      }
    }
  }

  TestRoot root_;
  std::unique_ptr<FakeUpsLine> line_;
};

// Status flag lines: "Sf" and positions 3 to 13; alarm flag lines: "SF" and positions 3 to 12.
const char* const kSfClear = "Sf00000000000";
const char* const kSfLowInput = "Sf10000000000";
const char* const kSfHighInput = "Sf01000000000";
const char* const kSfBattLow = "Sf00100000000";
const char* const kSfLowAndBattLow = "Sf10100000000";
const char* const kSfFrequency = "Sf00000000001";
const char* const kSFClear = "SF0000000000";
const char* const kSFOutput = "SF1000000000";

std::string twice(const char* line) { return std::string(line) + "*2"; }

}  // namespace

TEST_F(AnalysisTable, MainsMessagesAndTheRestorationHold) {
  run({
      {.name = "first data: AXMA confirms the UPS", .steps = {"AXMA"}, .events = {}, .state = 2,
       .letter = 'N', .ecode = 0, .first_data = true},
      {.name = "first data: a mains failure counts already", .steps = {"AXWIACOF"},
       .events = {14}, .state = 3, .letter = 'F', .first_data = true},
      {.name = "mains failure", .steps = {"AXWIACOF"}, .events = {14}, .state = 3, .letter = 'F',
       .ecode = 14, .sent = "Sf LH LL ", .data = 1},
      {.name = "a second failure message changes nothing", .steps = {"AXWIACOF", "AXWIACOF"},
       .events = {14}, .state = 3, .letter = 'F', .sent = "Sf LH LL "},
      {.name = "a restoration message with the mains present changes nothing",
       .steps = {"AXWIACON"}, .events = {}, .state = 2, .letter = 'N', .sent = ""},
      {.name = "restored, holding", .steps = {"AXWIACOF", "AXWIACON", "+1000"},
       .events = {14, 15}, .state = 2, .letter = 'R', .ecode = 15, .sent = "Sf LH LL Sf ",
       .data = 2},
      {.name = "the hold blocks the confirmation",
       .steps = {"AXWIACOF", "AXWIACON", "LV100.0"}, .events = {14, 15}, .state = 2,
       .letter = 'R', .ecode = 15},
      {.name = "the hold ends after recoverHoldSec", .steps = {"AXWIACOF", "AXWIACON", "+2000"},
       .events = {14, 15}, .state = 2, .letter = 'N', .ecode = 0},
      {.name = "the mains-failure wait runs out: shutdown wait",
       .steps = {"AXWIACOF", "+4000", "AXWIACOF", "+1000"}, .events = {14, 7}, .state = 4,
       .letter = 'X', .ecode = 7},
      {.name = "the mains coming back in the shutdown wait does not stop it",
       .steps = {"AXWIACOF", "+5000", "AXWIACON", twice(kSfClear)}, .events = {14, 7},
       .state = 4, .letter = 'X'},
      {.name = "the mains-failure wait shortened through the control pipe",
       .steps = {"AXWIACOF", "!delay1=1", "+1000"}, .events = {14, 7}, .state = 4,
       .letter = 'X', .delay2 = 600},
      {.name = "the shutdown wait shortened through the control pipe",
       .steps = {"AXWIACOF", "+5000", "!delay2=1", "+1000"}, .events = {14, 7, 8}, .state = 5,
       .letter = 'Y', .delay2 = 600},
      {.name = "a delayed start is sent once in the normal state",
       .steps = {"!axup=5", "+0", "+0"}, .events = {}, .state = 2, .letter = 'N',
       .sent = "AXUP00005 "},
      {.name = "the shutdown wait runs out: UPS stop, then down after 5 s",
       .steps = {"AXWIACOF", "+5000", "+5000", "+4000"}, .events = {14, 7, 8}, .state = 5,
       .letter = 'Y'},
      {.name = "down 5 s after the stop", .steps = {"AXWIACOF", "+5000", "+5000", "+5000"},
       .events = {14, 7, 8}, .state = 5, .letter = 'Y', .down = true},
      {.name = "down at once when the UPS confirms the stop",
       .steps = {"AXWIACOF", "+5000", "+5000", "AXDA"}, .events = {14, 7, 8}, .state = 5,
       .letter = 'Y', .down = true},
  });
}

TEST_F(AnalysisTable, StatusFlagsMainsAndInputVoltage) {
  run({
      {.name = "a flag line acts only when it comes twice", .steps = {kSfLowInput},
       .events = {}, .state = 2, .letter = 'N', .sent = "Sf "},
      {.name = "low input: mains failure, then 17 at the next reply",
       .steps = {twice(kSfLowInput), "LL090.0"}, .events = {14, 17}, .state = 3, .letter = 'F',
       .ecode = 17, .sent = "Sf LL "},
      {.name = "high input: mains failure, then 18", .steps = {twice(kSfHighInput), "LH140.0"},
       .events = {14, 18}, .state = 3, .letter = 'F', .ecode = 18, .sent = "Sf LH "},
      {.name = "input frequency: mains failure and 32", .steps = {twice(kSfFrequency)},
       .events = {14, 32}, .state = 3, .letter = 'F', .ecode = 32, .sent = "Sf LH LL "},
      {.name = "17 once while the flag stays; again after the mains came back",
       .steps = {twice(kSfLowInput), "LL090.0", kSfLowInput, "LL090.0", twice(kSfClear),
                 "LL100.0", twice(kSfLowInput), "LL090.0"},
       .events = {14, 17, 15, 14, 17}, .state = 3, .letter = 'F', .ecode = 17},
      {.name = "an input reply after the restoration message raises no input event",
       .steps = {twice(kSfLowInput), "AXWIACON", "LL100.0"}, .events = {14, 15}, .state = 2,
       .letter = 'R'},
      {.name = "flags clear in state 3: restored", .steps = {"AXWIACOF", twice(kSfClear)},
       .events = {14, 15}, .state = 2, .letter = 'R', .sent = "Sf LH LL Sf LH LL "},
      {.name = "battery low with the mains present raises nothing", .steps = {twice(kSfBattLow)},
       .events = {}, .state = 2, .letter = 'N', .sent = "Sf "},
      {.name = "battery low with the mains absent: shutdown wait at once",
       .steps = {twice(kSfLowAndBattLow)}, .events = {16, 7}, .state = 4, .letter = 'X',
       .ecode = 7, .sent = "Sf ", .data = 1},
      {.name = "battery low during the mains-failure wait",
       .steps = {"AXWIACOF", twice(kSfLowAndBattLow)}, .events = {14, 16, 7}, .state = 4,
       .letter = 'X'},
      {.name = "a flag line longer than 29 characters counts by its first 29",
       .steps = {twice("Sf1000000000000000000000000000000")}, .events = {14}, .state = 3,
       .letter = 'F'},
  });
}

TEST_F(AnalysisTable, StatusFlagPositionsSixToThirteen) {
  struct Position {
    int pos, event;
    const char* query;
  } const positions[] = {
      {6, 19, "Bc"}, {7, 22, "Op"}, {8, 23, "Bv"}, {9, 24, "Bv"},
      {10, 28, ""},  {11, 29, ""},  {12, 30, ""},
  };
  std::vector<Row> rows;
  std::vector<std::string> names;
  names.reserve(3 * std::size(positions));
  for (const Position& p : positions) {
    std::string set = kSfClear;
    set[size_t(p.pos - 1)] = '1';
    std::string q = *p.query != '\0' ? std::string(p.query) + " " : "";
    names.push_back("position " + std::to_string(p.pos) + " set");
    rows.push_back({.name = names.back().c_str(), .steps = {set + "*2"}, .events = {p.event},
                    .state = 2, .letter = 'N', .ecode = p.event});
    // Raised once while it stays set, with its query each time; the query once more when cleared.
    names.push_back("position " + std::to_string(p.pos) + " stays set, then clears");
    rows.push_back({.name = names.back().c_str(), .steps = {set + "*2", set, twice(kSfClear)},
                    .events = {p.event}, .state = 2, .letter = 'N'});
    // Re-armed by a line with the flag clear (and, for an event shared with an alarm position,
    // by an alarm line with that position clear).
    names.push_back("position " + std::to_string(p.pos) + " raised again after a clear");
    rows.push_back({.name = names.back().c_str(),
                    .steps = {set + "*2", twice(kSfClear), twice(kSFClear), set + "*2"},
                    .events = {p.event, p.event}, .state = 2, .letter = 'N'});
  }
  // The queries of one position, in full.
  rows.push_back({.name = "position 6 sends Bc when set, again when set, once when cleared",
                  .steps = {"Sf00010000000*2", "Sf00010000000", twice(kSfClear)},
                  .events = {19}, .state = 2, .letter = 'N', .sent = "Sf Bc Bc Sf Bc "});
  run(rows);
}

TEST_F(AnalysisTable, AlarmFlagsAndTheFaultLatch) {
  std::vector<Row> rows = {
      {.name = "output voltage: fault, 21 and its query", .steps = {twice(kSFOutput)},
       .events = {20, 21}, .state = 2, .letter = 'C', .ecode = 21, .sent = "SF OV ", .data = 2},
      {.name = "raised once while set", .steps = {twice(kSFOutput), kSFOutput},
       .events = {20, 21}, .state = 2, .letter = 'C'},
      {.name = "raised again after a line with no alarm",
       .steps = {twice(kSFOutput), twice(kSFClear), twice(kSFOutput)},
       .events = {20, 21, 20, 21}, .state = 2, .letter = 'C'},
      {.name = "position 6: the fault alone", .steps = {"SF0001000000*2"}, .events = {20},
       .state = 2, .letter = 'C'},
      {.name = "AXEICIRC: the fault once", .steps = {"AXEICIRC", "AXEICIRC"}, .events = {20},
       .state = 2, .letter = 'C', .ecode = 20},
      {.name = "AXEICIRC again after a line with no alarm",
       .steps = {"AXEICIRC", twice(kSFClear), "AXEICIRC"}, .events = {20, 20}, .state = 2,
       .letter = 'C'},
      {.name = "AXEIBATT: nothing", .steps = {"AXEIBATT"}, .events = {}, .state = 2,
       .letter = 'N'},
  };
  struct Position {
    int pos, event;
  } const positions[] = {{4, 25}, {5, 26}, {7, 23}, {8, 24}, {9, 28},
                         {10, 29}, {11, 30}, {12, 31}};
  std::vector<std::string> names;
  names.reserve(std::size(positions));
  for (const Position& p : positions) {
    std::string set = kSFClear;
    set[size_t(p.pos - 1)] = '1';
    names.push_back("alarm position " + std::to_string(p.pos));
    rows.push_back({.name = names.back().c_str(), .steps = {set + "*2"}, .events = {20, p.event},
                    .state = 2, .letter = 'C', .ecode = p.event});
  }
  run(rows);
}

TEST_F(AnalysisTable, ShutdownCausesCancelAndImmediateUp) {
  run({
      {.name = "stop request from the UPS: 4, then the shutdown wait", .steps = {"AXEIOFFX"},
       .events = {4, 7}, .state = 4, .letter = 'X', .ecode = 7},
      {.name = "the UPS stop after a stop request is 33",
       .steps = {"AXEIOFFX", "+5000", "AXDA"}, .events = {4, 7, 33}, .state = 5,
       .letter = 'Y', .down = true},
      {.name = "a stop request in the shutdown wait changes nothing",
       .steps = {"AXWIACOF", "+5000", "AXEIOFFX", "+0"}, .events = {14, 7}, .state = 4,
       .letter = 'X'},
      {.name = "ordered through the control pipe: 5, 7", .steps = {"!exit=1", "+0"},
       .events = {5, 7}, .state = 4, .letter = 'X'},
      {.name = "cancel in the shutdown wait: 9, back to normal",
       .steps = {"!exit=1", "+0", "!cancel", "+0"}, .events = {5, 7, 9}, .state = 2,
       .letter = 'N', .ecode = 9, .cancelled = 0},
      {.name = "scheduled stop: 6, 7", .steps = {"!timer", "+0"}, .events = {6, 7}, .state = 4,
       .letter = 'X', .fired = 1, .cancelled = 0},
      {.name = "a cancelled scheduled stop sets today's cancel time",
       .steps = {"!timer", "+0", "!cancel", "+0"}, .events = {6, 7, 9}, .state = 2,
       .letter = 'N', .fired = 1, .cancelled = 1},
      {.name = "next start 5 minutes away, waits of 180 s: no immediate start",
       .steps = {"AXEIOFFX"}, .events = {4, 7}, .state = 4, .letter = 'X', .immediate = 0,
       .next_start = 5, .delay2 = 60, .delay3 = 120},
      {.name = "next start 3 minutes away, waits of 180 s: immediate start",
       .steps = {"AXEIOFFX"}, .events = {4, 7}, .state = 4, .letter = 'X', .immediate = 1,
       .next_start = 3, .delay2 = 60, .delay3 = 120},
      {.name = "next start 2 minutes away: immediate start", .steps = {"AXEIOFFX"},
       .events = {4, 7}, .state = 4, .letter = 'X', .immediate = 1, .next_start = 2,
       .delay2 = 60, .delay3 = 120},
      {.name = "no next start: no immediate start", .steps = {"AXEIOFFX"}, .events = {4, 7},
       .state = 4, .letter = 'X', .immediate = 0, .next_start = 0, .delay2 = 60,
       .delay3 = 120},
  });
}

// The output state the shutdown order goes by: only what the UPS said counts.
TEST_F(AnalysisTable, OutputOffOnlyWhenTheUpsSaysSo) {
  start(Row{.name = "", .steps = {}, .events = {}, .state = 2, .letter = 'N'});
  EXPECT_EQ(ups_output_off.load(), 0);  // nothing asked yet, though the voltage reads 0
  struct Case {
    const char* line;
    int off;
  } const cases[] = {{"OV100.0", 0}, {"OV000.0", 1}, {"OV101.0", 0}, {"AXDA", 1},
                     {"AXUA", 0}};
  for (const Case& c : cases) {
    round(c.line);
    EXPECT_EQ(ups_output_off.load(), c.off) << c.line;
  }
  round("OV000.0");
  init_ups_proc();  // a new loop knows nothing yet
  EXPECT_EQ(ups_output_off.load(), 0);
}

// A requested battery test starts only once the analysis has confirmed the UPS.
TEST_F(AnalysisTable, BatteryTestWaitsForTheFirstData) {
  start(Row{.name = "", .steps = {}, .events = {}, .state = 1, .letter = 'S', .first_data = true});
  ups_requests.batteryTest = 1;
  battery_test_step(line_->handle(), "LV100.0", 7);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(shared_load(upsstatus.battTest), 0);
  EXPECT_EQ(events(), std::vector<int>{});
  round("LV100.0");  // confirmed: state 2
  battery_test_step(line_->handle(), "LV100.0", 7);
  EXPECT_EQ(sent(), "TB ");
  EXPECT_EQ(shared_load(upsstatus.battTest), 1);
  EXPECT_EQ(events(), std::vector<int>{50});
  ups_requests.batteryTest = 0;
}
