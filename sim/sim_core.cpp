// The simulator's core: frames in, replies and announcements out, operator commands, frame record.
#include "sim/sim_core.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/clock.h"

namespace {

// alarm picks the alarm flags over the status flags; position is the value handed to force_flag.
struct FlagName {
  const char* name;
  bool alarm;
  int position;
};

// Names for the flags an operator may force; "Sf<n>" and "SF<n>" work as well.
constexpr FlagName kFlagNames[] = {
    {"inlow", false, kSfInputLow},        {"inhigh", false, kSfInputHigh},
    {"batlow", false, kSfBatteryLow},     {"battemp", false, kSfBatteryTemp},
    {"overload", false, kSfOverload},     {"bvlow", false, kSfBatteryVoltLow},
    {"bvhigh", false, kSfBatteryVoltHigh}, {"starttest", false, kSfStartTest},
    {"periodictest", false, kSfPeriodicTest}, {"fan", false, kSfFan},
    {"infreq", false, kSfInputFreq},      {"outvolt", true, kAfOutputVolt},
    {"ctrlpower", true, kAfControlPower}, {"inttemp", true, kAfInternalTemp},
    {"arrester", true, kAfArrester},      {"chargelow", true, kAfBatteryVoltLow},
    {"chargehigh", true, kAfBatteryVoltHigh}, {"starttestfail", true, kAfStartTest},
    {"periodictestfail", true, kAfPeriodicTest}, {"fanfail", true, kAfFan},
    {"pfc", true, kAfPfc},
};

bool find_flag(const std::string& name, bool* alarm, int* position) {
  for (const FlagName& f : kFlagNames) {
    if (name == f.name) {
      *alarm = f.alarm;
      *position = f.position;
      return true;
    }
  }
  // Any other name may be Sf or SF plus a decimal number: "SF3" gives alarm position 3, "Sf3x" is
  // refused; the range is left to force_flag, whose nonzero result the alarm command reports as
  // out of range.
  if (name.size() > 2 && (name.rfind("Sf", 0) == 0 || name.rfind("SF", 0) == 0)) {
    char* end = nullptr;
    long p = strtol(name.c_str() + 2, &end, 10);
    if (*end != '\0') return false;
    *alarm = name[1] == 'F';
    *position = int(p);
    return true;
  }
  return false;
}

// A number argument; false when `text` is not entirely a number.
bool number(const std::string& text, double* value) {
  // Checked first because strtod on an empty string consumes nothing and leaves end at the
  // terminator, which would pass as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  *value = strtod(text.c_str(), &end);
  return *end == '\0';
}

// "on"/"off" -> 1/0, anything else -> -1.
int on_off(const std::string& word) { return word == "on" ? 1 : word == "off" ? 0 : -1; }

std::string printable(const std::string& frame) {
  std::string out;
  for (unsigned char c : frame) {
    // Bytes outside printable ASCII, and the backslash itself, become \xHH, so a record line stays
    // one line and escapes are unambiguous: CR prints as \x0D.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

UpsSim::UpsSim(const UpsConfig& config, uint64_t start_ms)
    : model_(config, start_ms), start_ms_(start_ms) {}

UpsSim::~UpsSim() {
  if (record_ != nullptr) fclose(record_);
}

int UpsSim::open_record(const std::string& path) {
  FILE* f = fopen(path.c_str(), "a");
  if (f == nullptr) return errno;
  // The old record is closed only once the new file has opened, so a failed open keeps recording
  // to it.
  if (record_ != nullptr) fclose(record_);
  record_ = f;
  return 0;
}

std::string UpsSim::record_line(const std::string& frame, uint64_t now_ms) const {
  // A time before the start counts as 0; 12345 ms after the start prints as 12.345, followed by
  // the local wall-clock time with milliseconds.
  uint64_t since = now_ms >= start_ms_ ? now_ms - start_ms_ : 0;
  int64_t wall = clock_now_ms();
  SystemTime t{};
  clock_to_local(wall / 1000, &t);
  char buf[96];
  snprintf(buf, sizeof buf, "%llu.%03llu %04u-%02u-%02uT%02u:%02u:%02u.%03lld ",
           (unsigned long long)(since / 1000), (unsigned long long)(since % 1000), t.wYear,
           t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, (long long)(wall % 1000));
  return buf + printable(frame);
}

int UpsSim::on_frame(const std::string& frame, uint64_t now_ms) {
  std::string line = record_line(frame, now_ms);
  // Every record line also stays in memory for the frames command.
  frames_.push_back(line);
  if (record_ != nullptr) {
    fprintf(record_, "%s\n", line.c_str());
    // Flushed per frame so the file is complete while the simulator runs.
    fflush(record_);
  }
  // The frame is recorded before the model runs, so even a frame that sim_answer rejects is in the
  // record.
  model_.advance(now_ms);
  flush_unsolicited(now_ms);  // what happened before the frame goes out first
  std::vector<std::string> replies;
  int verdict = sim_answer(&model_, quirks_, frame, now_ms, &replies);
  // Bad checks and unknown frames are counted for the status command; the verdict is returned as
  // well.
  if (verdict == kFrameBadCheck) ++bad_checks_;
  if (verdict == kFrameUnknown) ++unknown_;
  for (const std::string& r : replies) shaper_.send_line(r, now_ms);
  // A second flush sends announcements the frame itself caused after the replies.
  flush_unsolicited(now_ms);
  return verdict;
}

void UpsSim::flush_unsolicited(uint64_t now_ms) {
  for (const std::string& line : model_.take_unsolicited()) shaper_.send_line(line, now_ms);
}

// Lets time pass without a frame, so announcements still go out when the host is quiet.
void UpsSim::tick(uint64_t now_ms) {
  model_.advance(now_ms);
  flush_unsolicited(now_ms);
}

// Each command first advances the model to now_ms so its change takes effect from then on; a
// rejected command returns EINVAL with a one-line message in *out.
int UpsSim::command(const std::string& text, uint64_t now_ms, std::string* out) {
  out->clear();
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  auto bad = [&](const char* why) {
    *out = std::string(why) + "\n";
    return EINVAL;
  };
  if (w.empty()) return bad("empty command");
  model_.advance(now_ms);
  const std::string& cmd = w[0];
  const std::string arg = w.size() > 1 ? w[1] : "";
  const UpsConfig& c = model_.config();
  double v = 0;
  int rc = 0;

  if (cmd == "mains" && w.size() == 2) {
    // Voltages and frequencies go in tenths: at 230 V and 50 Hz, low is 1840 (80 %), high 230 *
    // 135 / 10 = 3105 (135 %) and freq 550, that is 55.0 Hz.
    if (arg == "off") model_.set_input(0, 0);
    else if (arg == "on") model_.mains_nominal();
    else if (arg == "low") model_.set_input(c.rated_volts * 8, c.rated_hz * 10);
    else if (arg == "high") model_.set_input(c.rated_volts * 135 / 10, c.rated_hz * 10);
    else if (arg == "freq") model_.set_input(c.rated_volts * 10, c.rated_hz * 10 + 50);
    else return bad("mains off|on|low|high|freq");
  } else if (cmd == "input" && (w.size() == 2 || w.size() == 3)) {
    double hz = c.rated_hz;
    if (!number(arg, &v) || (w.size() == 3 && !number(w[2], &hz))) return bad("input VOLTS [HZ]");
    // Rounded to tenths: input 229.96 gives 2300, the frequency defaulting to the rated one.
    model_.set_input(int(v * 10 + 0.5), int(hz * 10 + 0.5));
  } else if (cmd == "battery" && w.size() == 2) {
    // One percent below low_percent puts the capacity just under the low mark.
    if (arg == "low") model_.set_capacity(c.low_percent - 1);
    else if (arg == "normal") model_.set_capacity(100);
    else if (number(arg, &v) && v >= 0 && v <= 100) model_.set_capacity(v);
    else return bad("battery low|normal|PERCENT");
  } else if (cmd == "lowmark" && w.size() == 2 && number(arg, &v) && v >= 0 && v <= 100) {
    model_.set_battery_low_mark(v);
  } else if (cmd == "drain" && w.size() == 2 && number(arg, &v) && v >= 0) {
    model_.set_drain(v);
  } else if (cmd == "load" && w.size() == 2 && number(arg, &v) && v >= 0 && v <= 200) {
    model_.set_load(int(v));
  } else if (cmd == "temp" && w.size() == 2 && number(arg, &v) && v >= 0 && v <= 999) {
    model_.set_battery_temp(int(v));
  } else if (cmd == "cut" && w.size() == 1) {
    model_.cut_output();
  } else if (cmd == "restore" && w.size() == 1) {
    model_.restore_output();
  } else if (cmd == "silent" && w.size() == 2 && on_off(arg) >= 0) {
    shaper_.set_silent(on_off(arg) == 1);
  } else if (cmd == "garbage" && w.size() <= 2) {
    double n = 24;
    // The default burst is 24 bytes; a count must lie in 1..1000 and is truncated, so 2.9 sends 2.
    if (w.size() == 2 && (!number(arg, &n) || n < 1 || n > 1000)) return bad("garbage [BYTES]");
    shaper_.send_garbage(size_t(n), now_ms);
  } else if ((cmd == "split" || cmd == "double") && (w.size() == 2 || w.size() == 3) &&
             on_off(arg) >= 0) {
    // Defaults are 150 ms between split pieces and 1000 ms of holding; off always stores 0,
    // whatever pause was given.
    double ms = cmd == "split" ? 150 : 1000;
    if (w.size() == 3 && (!number(w[2], &ms) || ms < 1 || ms > 60000)) return bad("PAUSE_MS 1..60000");
    uint32_t value = on_off(arg) == 1 ? uint32_t(ms) : 0;
    if (cmd == "split") shaper_.set_split(value);
    else shaper_.set_double(value, now_ms);
  } else if (cmd == "axis" && w.size() == 2 && on_off(arg) >= 0) {
    // axis and br keep negated flags: on clears axis_off and br_off, while ff is stored as given.
    quirks_.axis_off = on_off(arg) == 0;
  } else if (cmd == "ff" && w.size() == 2 && on_off(arg) >= 0) {
    quirks_.ff = on_off(arg) == 1;
  } else if (cmd == "br" && w.size() == 2 && on_off(arg) >= 0) {
    quirks_.br_off = on_off(arg) == 0;
  } else if (cmd == "alarm" && w.size() == 3 && on_off(w[2]) >= 0) {
    bool alarm = false;
    int pos = 0;
    if (!find_flag(arg, &alarm, &pos)) return bad("unknown flag");
    rc = model_.force_flag(alarm, pos, on_off(w[2]) == 1);
    if (rc != 0) return bad("flag position out of range");
  } else if (cmd == "testresult" && w.size() == 2 &&
             (arg == "NM" || arg == "CT" || arg == "TQ" || arg == "auto")) {
    // auto is passed on as an empty string.
    model_.set_test_result(arg == "auto" ? "" : arg);
  } else if (cmd == "send" && w.size() >= 2) {
    // The rest of the line as it was typed, one blank between words.
    size_t p = text.find_first_not_of(" \t");
    // The line starts at the first nonblank after the command word and keeps its own spacing:
    // "send  AB  C" sends "AB  C", trailing CR and LF removed.
    p = text.find_first_not_of(" \t", text.find_first_of(" \t", p));
    std::string line = text.substr(p);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Sent lines skip sim_answer but still pass through the shaper's faults.
    shaper_.send_line(line, now_ms);
  } else if (cmd == "status" && w.size() == 1) {
    *out = model_.describe(now_ms);
    char buf[160];
    snprintf(buf, sizeof buf, "silent=%d\nsplit_ms=%u\ndouble_ms=%u\naxis=%s\nff=%s\nframes=%zu\n"
             "bad_checks=%d\nunknown=%d\n",
             shaper_.silent() ? 1 : 0, shaper_.split_ms(), shaper_.double_ms(),
             quirks_.axis_off ? "off" : "on", quirks_.ff ? "on" : "off", frames_.size(),
             bad_checks_, unknown_);
    *out += buf;
    return 0;
  } else if (cmd == "frames" && w.size() == 1) {
    for (const std::string& f : frames_) *out += f + "\n";
    return 0;
  } else if (cmd == "quit" && w.size() == 1) {
    // quit only sets quit_.
    quit_ = true;
  } else {
    return bad("unknown command or bad arguments");
  }
  // Flushing here sends at once whatever announcements the change produced.
  flush_unsolicited(now_ms);
  return 0;
}
