// The simulated UPS: a small state machine driven by elapsed time and by what the operator and
// the service do.
#include "sim/ups_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kHistoryMax = 20;

}  // namespace

UpsModel::UpsModel(const UpsConfig& config, uint64_t now_ms) : cfg_(config), now_(now_ms) {
  capacity_ = std::clamp(cfg_.capacity, 0.0, 100.0);
  input_v10_ = cfg_.rated_volts * 10;
  input_hz10_ = cfg_.rated_hz * 10;
  // The extremes start at the initial input, and the was_* fields below start from the initial
  // state, so the first after_change announces nothing about the starting state.
  min_in_ = max_in_ = input_v10_;
  peak_load_ = load10();
  was_mains_ok_ = mains_ok();
  was_low_ = capacity_ <= cfg_.low_percent;
  was_alarm_ = false;
}

std::vector<std::string> UpsModel::take_unsolicited() {
  std::vector<std::string> out;
  out.swap(outbox_);
  return out;
}

void UpsModel::note(const std::string& what) {
  // Each note is stamped with the clock the service last set, or twelve zeros before any was set.
  history_.push_back((clock_.empty() ? std::string("000000000000") : clock_) + " " + what);
  while (history_.size() > kHistoryMax) history_.pop_front();
}

// Integer arithmetic: a 100 V rating gives 88 and 127 V, a 200 V rating 176 and 254 V.
int UpsModel::lower_limit_volts() const { return cfg_.rated_volts * 88 / 100; }
int UpsModel::upper_limit_volts() const { return cfg_.rated_volts * 127 / 100; }

bool UpsModel::mains_ok() const {
  // Voltage is compared in tenths; frequency must lie within 3.0 Hz of the rating, so 47.0 to 53.0
  // Hz at 50 Hz.
  if (input_v10_ < lower_limit_volts() * 10 || input_v10_ > upper_limit_volts() * 10) return false;
  return std::abs(input_hz10_ - cfg_.rated_hz * 10) <= 30;
}

int UpsModel::output_volts10() const { return output_on_ ? cfg_.rated_volts * 10 : 0; }
int UpsModel::output_hz10() const { return output_on_ ? cfg_.rated_hz * 10 : 0; }

int UpsModel::output_amps10() const {
  if (!output_on_) return 0;
  // With the defaults, 35 * 1000 / 100 / 10 = 35, that is 3.5 A; integer division truncates.
  return cfg_.load_percent * cfg_.rated_va / cfg_.rated_volts / 10;
}

int UpsModel::battery_volts100() const {
  // A 24 V battery: float charge on mains, falling with the charge on battery.
  if (mains_ok()) return capacity_ >= 99.5 ? 2730 : 2700;
  // From 20.00 V empty to 25.00 V full; 40 percent gives 2000 + 200 = 2200, that is 22.00 V.
  return 2000 + int(500 * capacity_ / 100);
}

// Positions not listed in the switch are on only when forced.
bool UpsModel::derived_flag(bool alarm, int position) const {
  if (alarm) return false;  // alarms are faults the operator injects
  switch (position) {
    case kSfInputLow: return input_v10_ < lower_limit_volts() * 10;
    case kSfInputHigh: return input_v10_ > upper_limit_volts() * 10;
    case kSfBatteryLow: return capacity_ <= cfg_.low_percent;
    case kSfBatteryTemp: return cfg_.battery_temp_c > cfg_.temp_high_c;
    case kSfOverload: return output_on_ && cfg_.load_percent > 100;
    case kSfInputFreq:
      // Without voltage there is no frequency to judge.
      return input_v10_ >= lower_limit_volts() * 10 &&
             std::abs(input_hz10_ - cfg_.rated_hz * 10) > 30;
    default: return false;
  }
}

bool UpsModel::flag(bool alarm, int position) const {
  // Forcing only adds: a derived flag stays on even when its forced state is off.
  return forced_on_[alarm ? 1 : 0][position] || derived_flag(alarm, position);
}

std::string UpsModel::status_flags() const {
  std::string s;
  // Character 0 is position 3, so the string has 11 characters; alarm_flags gives 10.
  for (int p = 3; p <= kSfLast; ++p) s += flag(false, p) ? '1' : '0';
  return s;
}

std::string UpsModel::alarm_flags() const {
  std::string s;
  for (int p = 3; p <= kAfLast; ++p) s += flag(true, p) ? '1' : '0';
  return s;
}

int UpsModel::force_flag(bool alarm, int position, bool on) {
  if (position < 3 || position > (alarm ? kAfLast : kSfLast)) return EINVAL;
  forced_on_[alarm ? 1 : 0][position] = on;
  // Runs at once so a forced alarm is announced without waiting for the next advance.
  after_change();
  return 0;
}

void UpsModel::set_input(int volts10, int hz10) {
  input_v10_ = std::max(volts10, 0);
  input_hz10_ = std::max(hz10, 0);
  min_in_ = std::min(min_in_, input_v10_);
  max_in_ = std::max(max_in_, input_v10_);
  after_change();
}

void UpsModel::mains_nominal() { set_input(cfg_.rated_volts * 10, cfg_.rated_hz * 10); }

void UpsModel::set_capacity(double percent) {
  capacity_ = std::clamp(percent, 0.0, 100.0);
  after_change();
}

int UpsModel::take_lowest_input() {
  int v = min_in_;
  min_in_ = input_v10_;
  return v;
}

int UpsModel::take_highest_input() {
  int v = max_in_;
  max_in_ = input_v10_;
  return v;
}

int UpsModel::take_peak_load10() {
  int v = std::max(peak_load_, load10());
  peak_load_ = load10();
  return v;
}

void UpsModel::after_change() {
  // Only edges are announced: each condition is compared with its last seen value.
  bool ok = mains_ok();
  if (ok != was_mains_ok_) {
    was_mains_ok_ = ok;
    announce(ok ? "AXWIACON" : "AXWIACOF");
    note(ok ? "mains restored" : "mains failure");
    if (!ok) ++mains_failures_;
    // Losing the mains ends a running test with TQ and answers a waiting Ts with it.
    if (!ok && testing_) {
      // The test needs the mains to fall back on; losing it ends the test at once.
      testing_ = false;
      test_result_ = "TQ";
      note("battery test interrupted");
      if (ts_waiting_) announce("TsTQ");
      ts_waiting_ = false;
    }
  }
  bool low = capacity_ <= cfg_.low_percent;
  // Announced only on falling through the mark; staying low says nothing again.
  if (low && !was_low_) {
    announce("AXEIBATT");
    note("battery low");
  }
  was_low_ = low;
  bool alarm = alarm_flags().find('1') != std::string::npos;
  // One announcement per rise; more alarms while one is up do not repeat it.
  if (alarm && !was_alarm_) {
    announce("AXEICIRC");
    note("internal fault " + alarm_flags());
  }
  was_alarm_ = alarm;
  peak_load_ = std::max(peak_load_, load10());
}

void UpsModel::output_off_now() {
  // A pending stop is dropped even when the output is already off; cuts counts only real
  // transitions.
  cut_pending_ = false;
  if (!output_on_) return;
  output_on_ = false;
  ++cuts_;
  note("output off");
}

void UpsModel::output_on_now() {
  restart_pending_ = false;
  waiting_mains_ = false;
  if (output_on_) return;
  output_on_ = true;
  // The UPS says that its output is up again.
  announce("AXUA");
  note("output on");
}

void UpsModel::cut_output() {
  output_off_now();
  // With both restart paths cleared, advance leaves the output off until restore_output or a new
  // AXUP.
  restart_pending_ = false;
  waiting_mains_ = false;
  cut_time_ = now_;
}

void UpsModel::restore_output() { output_on_now(); }

void UpsModel::set_restart_minutes(int minutes, uint64_t now_ms) {
  restart_minutes_ = std::max(minutes, 0);
  // With the output on or a stop pending, the minutes are only stored for the timed mode of the
  // stop. Example: 3 minutes at 60000 ms per minute schedules the restart 180000 ms on.
  if (!output_on_ && !cut_pending_) {
    restart_pending_ = true;
    restart_at_ = now_ms + uint64_t(restart_minutes_) * cfg_.minute_ms;
    waiting_mains_ = false;
  }
}

void UpsModel::schedule_stop(int seconds, uint64_t now_ms) {
  cut_pending_ = true;
  // A negative lead cuts at the next advance; a new call replaces an earlier cut time.
  cut_at_ = now_ms + uint64_t(std::max(seconds, 0)) * 1000;
  note("stop in " + std::to_string(seconds) + " s");
}

bool UpsModel::start_battery_test(uint64_t now_ms) {
  if (!mains_ok() || testing_ || !output_on_) return false;
  testing_ = true;
  test_end_ = now_ms + cfg_.test_ms;
  ts_waiting_ = false;
  ++tests_;
  note("battery test");
  return true;
}

bool UpsModel::battery_test_result(std::string* result) {
  if (testing_) {
    // advance announces the result when the test ends, since the question is remembered here.
    ts_waiting_ = true;
    return false;
  }
  // A result is always given, so the asking side never waits for a test that was never run.
  *result = test_result_.empty() ? "TQ" : test_result_;
  return true;
}

void UpsModel::set_settings(const int digits[16]) {
  for (int i = 0; i < 16; ++i) settings_[i] = digits[i];
}

void UpsModel::advance(uint64_t now_ms) {
  // Time never runs backwards, and a minute_ms of 0 counts as 1. Example: 30000 ms at 60000 ms per
  // minute is 0.5 minute, so a drain of 10 takes 5 percent.
  if (now_ms < now_) now_ms = now_;
  double minutes = double(now_ms - now_) / double(cfg_.minute_ms ? cfg_.minute_ms : 1);
  now_ = now_ms;

  // The battery drains while feeding the output without mains or during a test, charges on mains
  // otherwise, and holds with no output and no mains.
  if (output_on_ && (!mains_ok() || testing_)) {
    capacity_ = std::max(0.0, capacity_ - cfg_.drain_per_min * minutes);
  } else if (mains_ok()) {
    capacity_ = std::min(100.0, capacity_ + cfg_.charge_per_min * minutes);
  }

  if (testing_ && now_ >= test_end_) {
    testing_ = false;
    // A forced result wins; otherwise below 50 percent gives CT, else NM.
    test_result_ = !forced_test_result_.empty() ? forced_test_result_
                   : capacity_ < 50.0           ? "CT"
                                                : "NM";
    note("battery test " + test_result_);
    if (ts_waiting_) announce("Ts" + test_result_);
    ts_waiting_ = false;
  }

  if (cut_pending_ && now_ >= cut_at_) {
    // The stop lead has run out: say so, then drop the output.
    announce("AXDA");
    output_off_now();
    cut_time_ = now_;
    // Timed mode restarts after restart_minutes_, off mode stays off, and any other mode, unset
    // included, waits for the mains.
    if (after_stop_ == kAfterStopTimed) {
      restart_pending_ = true;
      restart_at_ = now_ + uint64_t(std::max(restart_minutes_, 0)) * cfg_.minute_ms;
    } else if (after_stop_ != kAfterStopOff) {
      waiting_mains_ = true;
    }
  }

  // Checked after the drain, so the step that empties the battery also turns the output off.
  if (output_on_ && !mains_ok() && capacity_ <= 0.0) {
    // Battery exhausted: the UPS goes off and comes back with the mains.
    output_off_now();
    note("battery empty");
    cut_time_ = now_;
    waiting_mains_ = true;
  }

  if (restart_pending_ && now_ >= restart_at_) output_on_now();
  // Back on with the mains, but only after the output has been off for a twelfth of a minute, so
  // that the load sees a real power cycle even when the mains never went away.
  if (waiting_mains_ && mains_ok() && now_ - cut_time_ >= cfg_.minute_ms / 12) output_on_now();

  // Runs last so edges from this step's charge and output changes are announced in the same call.
  after_change();
}

int64_t UpsModel::ms_to_cut(uint64_t now_ms) const {
  if (!cut_pending_) return -1;
  // 0 when the time has passed but advance has not yet acted on it.
  return cut_at_ > now_ms ? int64_t(cut_at_ - now_ms) : 0;
}

int64_t UpsModel::ms_to_restart(uint64_t now_ms) const {
  if (!restart_pending_) return -1;
  return restart_at_ > now_ms ? int64_t(restart_at_ - now_ms) : 0;
}

// Readings reflect the last advance; only the two timers are computed from now_ms.
std::string UpsModel::describe(uint64_t now_ms) const {
  char buf[2048];
  std::string settings;
  for (int d : settings_) settings += char('0' + d);  // as the "XXDS" reply shows it
  const char* test = testing_ ? "running" : test_result_.empty() ? "none" : test_result_.c_str();
  snprintf(buf, sizeof buf,
           "mains=%s\ninput_volts=%.1f\ninput_hz=%.1f\noutput=%s\noutput_volts=%.1f\n"
           "output_hz=%.1f\noutput_amps=%.1f\nload=%d\ncapacity=%.1f\nlow_mark=%.1f\n"
           "drain_per_min=%.1f\nbattery_volts=%.2f\nbattery_temp=%d\nSf=%s\nSF=%s\n"
           "after_stop=%d\nrestart_minutes=%d\npower_down=%d\ncut_in_ms=%lld\nrestart_in_ms=%lld\n"
           "waiting_mains=%d\nbattery_test=%s\nbuzzer=%d\nclock=%s\nsettings=%s\n"
           "protocol_switched=%d\nmains_failures=%d\ncuts=%d\ntests=%d\n",
           mains_ok() ? "on" : "off", input_v10_ / 10.0, input_hz10_ / 10.0,
           output_on_ ? "on" : "off", output_volts10() / 10.0, output_hz10() / 10.0,
           output_amps10() / 10.0, cfg_.load_percent, capacity_, cfg_.low_percent,
           cfg_.drain_per_min, battery_volts100() / 100.0, cfg_.battery_temp_c,
           status_flags().c_str(), alarm_flags().c_str(), after_stop_, restart_minutes_,
           power_down_, (long long)ms_to_cut(now_ms), (long long)ms_to_restart(now_ms),
           waiting_mains_ ? 1 : 0, test, buzzer_, clock_.c_str(), settings.c_str(),
           protocol_switched_ ? 1 : 0, mains_failures_, cuts_, tests_);
  return buf;
}
