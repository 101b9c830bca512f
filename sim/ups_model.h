// The simulated UPS itself: mains, battery, output, the status and alarm flags, the stop and
// restart timers and the battery test.
//
// The model knows nothing of lines or frames. Time enters only through the millisecond values the
// caller passes (a monotonic clock in upssim, chosen values in tests). Whenever something changes
// that a real UPS announces on its own (the mains fails or returns, the battery falls below its low
// mark, an alarm comes up, the output is cut after a stop command, a battery test ends), the model
// queues the announcement; the caller takes those lines with take_unsolicited() and sends them.
// Not thread-safe: one thread owns a model.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct UpsConfig {
  int rated_volts = 100;           // 100 or 200 class
  int rated_hz = 50;               // 50 or 60
  int rated_va = 1000;             // for the output current
  double capacity = 100.0;         // battery charge at start, percent
  double low_percent = 30.0;       // battery-low mark
  double drain_per_min = 10.0;     // percent lost per UPS minute on battery
  double charge_per_min = 2.0;     // percent gained per UPS minute on mains
  int load_percent = 35;
  int battery_temp_c = 25;
  int temp_high_c = 40;            // battery temperature limit (also the "PB" reply)
  std::string model_name = "OrviSim 1000";  // up to 16 characters
  std::string battery_type = "ML ";         // 3 characters
  std::string serial = "001234";            // 6 characters
  std::string firmware = "0502";            // 4 characters
  std::string protocol_level = "502";       // 3 characters of the identification reply
  std::string second_field = "100";         // 3 characters of the identification reply
  int extra_attribute = 0;                  // "EA" reply, 0..99
  int battery_years = 2, battery_months = 6;  // "BF" reply
  int battery_record = 500;                 // "Br" reply
  uint32_t minute_ms = 60000;      // length of a UPS minute (tests shorten it)
  uint32_t test_ms = 10000;        // length of a battery test
};

// Positions of the status flags ("Sf") and alarm flags ("SF"), counted from 1 in the reply line.
enum StatusFlag {
  kSfInputLow = 3, kSfInputHigh = 4, kSfBatteryLow = 5, kSfBatteryTemp = 6, kSfOverload = 7,
  kSfBatteryVoltLow = 8, kSfBatteryVoltHigh = 9, kSfStartTest = 10, kSfPeriodicTest = 11,
  kSfFan = 12, kSfInputFreq = 13,
};
enum AlarmFlag {
  kAfOutputVolt = 3, kAfControlPower = 4, kAfInternalTemp = 5, kAfArrester = 6,
  kAfBatteryVoltLow = 7, kAfBatteryVoltHigh = 8, kAfStartTest = 9, kAfPeriodicTest = 10,
  kAfFan = 11, kAfPfc = 12,
};
constexpr int kSfLast = 13;
constexpr int kAfLast = 12;

// After-stop modes set by "AXUF".
enum AfterStop { kAfterStopNone = -1, kAfterStopOff = 0, kAfterStopTimed = 1, kAfterStopMains = 2 };

class UpsModel {
 public:
  explicit UpsModel(const UpsConfig& config, uint64_t now_ms = 0);

  // Lets time pass up to `now_ms`: battery charge, timers of the stop sequence and of the battery
  // test. Call it before every query and after every change.
  void advance(uint64_t now_ms);

  // Lines the UPS sends on its own, oldest first; the queue is emptied.
  std::vector<std::string> take_unsolicited();

  // --- What the operator (upsctl, the scenario) changes ---
  void set_input(int volts10, int hz10);  // input voltage in 0.1 V and frequency in 0.1 Hz
  void mains_nominal();                   // rated voltage and frequency
  void set_capacity(double percent);
  void set_battery_low_mark(double percent) { cfg_.low_percent = percent; }
  void set_load(int percent) { cfg_.load_percent = percent; }
  void set_battery_temp(int celsius) { cfg_.battery_temp_c = celsius; }
  void set_drain(double per_min) { cfg_.drain_per_min = per_min; }
  // Forces a status (`alarm` false) or alarm flag on or off; off gives the flag back to the model.
  int force_flag(bool alarm, int position, bool on);
  void cut_output();      // output off now, as after a stop command
  void restore_output();  // output on now
  void set_test_result(const std::string& result) { forced_test_result_ = result; }  // "" = own

  // --- What the service's commands do ---
  void identify(const std::string& clock_digits) { clock_ = clock_digits; }
  void set_clock(const std::string& clock_digits) { clock_ = clock_digits; }
  void set_buzzer(int digit) { buzzer_ = digit; }
  void set_power_down(int value) { power_down_ = value; }
  void set_after_stop(int mode) { after_stop_ = mode; }
  // "AXUP": restart after `minutes`; when the output is already off and no stop is pending, the
  // restart is scheduled from now.
  void set_restart_minutes(int minutes, uint64_t now_ms);
  // "AXDR": output off after `seconds`.
  void schedule_stop(int seconds, uint64_t now_ms);
  // "TB": starts a battery test; false when the UPS cannot test now (no mains, test running).
  bool start_battery_test(uint64_t now_ms);
  // "Ts": true and *result ("NM", "CT", "TQ") when a result can be given now; false while the test
  // runs (the result is then announced when it ends).
  bool battery_test_result(std::string* result);
  void set_settings(const int digits[16]);
  void note_switch_request() { ++switch_requests_; }
  void switch_protocol() { protocol_switched_ = true; }

  // --- Readings ---
  bool mains_ok() const;
  bool output_on() const { return output_on_; }
  int input_volts10() const { return input_v10_; }
  int input_hz10() const { return input_hz10_; }
  int output_volts10() const;
  int output_hz10() const;
  int output_amps10() const;
  int load10() const { return output_on_ ? cfg_.load_percent * 10 : 0; }
  int capacity10() const { return int(capacity_ * 10 + 0.5); }
  int battery_volts100() const;  // hundredths of a volt
  int battery_temp_c() const { return cfg_.battery_temp_c; }
  int lower_limit_volts() const;  // "PL"
  int upper_limit_volts() const;  // "PH"
  // Lowest and highest input voltage since the last call of the same function (0.1 V).
  int take_lowest_input();
  int take_highest_input();
  int take_peak_load10();
  bool flag(bool alarm, int position) const;
  std::string status_flags() const;  // positions 3..13 as '0'/'1'
  std::string alarm_flags() const;   // positions 3..12
  const int* settings() const { return settings_; }
  const UpsConfig& config() const { return cfg_; }
  const std::string& clock() const { return clock_; }
  int buzzer() const { return buzzer_; }
  int power_down() const { return power_down_; }
  int after_stop() const { return after_stop_; }
  int restart_minutes() const { return restart_minutes_; }
  bool protocol_switched() const { return protocol_switched_; }
  int switch_requests() const { return switch_requests_; }
  // Remaining milliseconds until the pending cut or restart; -1 when none.
  int64_t ms_to_cut(uint64_t now_ms) const;
  int64_t ms_to_restart(uint64_t now_ms) const;
  const std::deque<std::string>& history() const { return history_; }
  int mains_failures() const { return mains_failures_; }
  int cuts() const { return cuts_; }
  int tests() const { return tests_; }
  // The whole state as "name=value" lines, for upsctl status.
  std::string describe(uint64_t now_ms) const;

 private:
  void announce(const std::string& line) { outbox_.push_back(line); }
  void note(const std::string& what);
  void after_change();  // compares the present state with the last announced one
  void output_off_now();
  void output_on_now();
  bool derived_flag(bool alarm, int position) const;

  UpsConfig cfg_;
  uint64_t now_ = 0;
  int input_v10_ = 0, input_hz10_ = 0;
  double capacity_ = 100.0;
  bool output_on_ = true;
  bool forced_on_[2][kSfLast + 1] = {};
  // Last state announced, to see edges.
  bool was_mains_ok_ = true, was_low_ = false, was_alarm_ = false;
  int min_in_ = 0, max_in_ = 0, peak_load_ = 0;
  // Stop sequence.
  int power_down_ = 0;
  int after_stop_ = kAfterStopNone;
  int restart_minutes_ = -1;
  bool cut_pending_ = false;
  uint64_t cut_at_ = 0;
  bool restart_pending_ = false;  // a timed restart ("AXUP")
  uint64_t restart_at_ = 0;
  uint64_t cut_time_ = 0;     // when the output went off through a stop
  bool waiting_mains_ = false;  // restart when the mains is back
  // Battery test.
  bool testing_ = false;
  uint64_t test_end_ = 0;
  bool ts_waiting_ = false;   // "Ts" came while the test ran
  std::string test_result_;   // last result, "" before the first test
  std::string forced_test_result_;
  int settings_[16] = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string clock_;
  int buzzer_ = 9;
  bool protocol_switched_ = false;
  int switch_requests_ = 0;
  int mains_failures_ = 0, cuts_ = 0, tests_ = 0;
  std::deque<std::string> history_;
  std::vector<std::string> outbox_;
};
