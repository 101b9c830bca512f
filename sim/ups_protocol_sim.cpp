// Command table of the simulated UPS: one handler per command, replies formatted from the model.
#include "sim/ups_protocol_sim.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "ddd.d" style fields: `int_digits` digits, a point, one decimal, from a value in tenths.
std::string tenths(int value10, int int_digits) {
  if (value10 < 0) value10 = 0;
  char buf[32];
  snprintf(buf, sizeof buf, "%0*d.%d", int_digits, value10 / 10, value10 % 10);
  return buf;
}

std::string digits(int value, int width) {
  char buf[32];
  snprintf(buf, sizeof buf, "%0*d", width, value < 0 ? 0 : value);
  return buf;
}

// Text cut or padded with blanks to exactly `width` characters.
std::string fixed(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

// True when `s` ends with exactly `count` characters from `from` on, each between `lo` and `hi`.
bool chars_in(const std::string& s, size_t from, size_t count, char lo, char hi) {
  if (s.size() != from + count) return false;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] < lo || s[i] > hi) return false;
  }
  return true;
}

bool all_digits(const std::string& s, size_t from, size_t count) {
  return chars_in(s, from, count, '0', '9');
}

// Setting-block values: '0' to '?' stand for 0 to 15.
bool setting_chars(const std::string& s, size_t from, size_t count) {
  return chars_in(s, from, count, '0', '?');
}

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the framing writes
}

// A dump block: the lines, then the end line "<cmd>ED".
void block(const char* cmd, const std::vector<std::string>& lines, std::vector<std::string>* out) {
  for (size_t i = 0; i < lines.size(); ++i) {
    out->push_back(cmd + digits(int(i + 1), 2) + " " + lines[i]);
  }
  out->push_back(std::string(cmd) + "ED");
}

int answer_ax(UpsModel* m, const ProtocolQuirks& q, const std::string& cmd, uint64_t now,
              std::vector<std::string>* out) {
  if (starts(cmd, "AXIS")) {
    if (!all_digits(cmd, 4, 13)) return kFrameUnknown;
    m->identify(cmd.substr(4));
    if (q.axis_off) return kFrameTaken;
    const UpsConfig& c = m->config();
    if (q.ff) {
      out->push_back("AXIM" + std::string(10, '\xFF'));
    } else {
      out->push_back("AXIM" + fixed(c.protocol_level, 3) + fixed(c.second_field, 3) +
                     fixed(c.serial.size() > 4 ? c.serial.substr(c.serial.size() - 4) : c.serial, 4));
    }
    return kFrameTaken;
  }
  if (cmd.size() == 5 && starts(cmd, "AXUF") && cmd[4] >= '0' && cmd[4] <= '2') {
    m->set_after_stop(cmd[4] - '0');
    out->push_back("AXUG");
    return kFrameTaken;
  }
  if (starts(cmd, "AXUP") && all_digits(cmd, 4, 5)) {
    m->set_restart_minutes(atoi(cmd.c_str() + 4), now);
    out->push_back("AXUR");
    return kFrameTaken;
  }
  if (starts(cmd, "AXDR") && all_digits(cmd, 4, 4)) {
    m->schedule_stop(atoi(cmd.c_str() + 4), now);
    // Acknowledged at once; the same word comes again when the output is cut.
    out->push_back("AXDA");
    return kFrameTaken;
  }
  if (cmd == "AXTQ") {
    // Capacity and load in tenths, battery voltage in hundredths, temperature in tenths.
    std::string line = "AXTA" + digits(m->capacity10(), 4) + digits(m->load10(), 4) +
                       digits(m->battery_volts100(), 4) + digits(m->battery_temp_c() * 10, 4);
    char check[4];
    snprintf(check, sizeof check, "%02X", sim_check_value(line));
    out->push_back(line + check);
    return kFrameTaken;
  }
  if (cmd == "AXUA") {
    out->push_back("AXUA");
    return kFrameTaken;
  }
  return kFrameUnknown;
}

int answer_plain(UpsModel* m, const ProtocolQuirks& q, const std::string& cmd, uint64_t now,
                 std::vector<std::string>* out) {
  const UpsConfig& c = m->config();
  // Two-letter queries first.
  if (cmd == "RB") {
    if (!q.ff) out->push_back("RB" + fixed(c.serial, 6));
  } else if (cmd == "RF") {
    if (!q.ff) out->push_back("RF" + fixed(c.firmware, 4));
  } else if (cmd == "BT") {
    out->push_back("BT" + fixed(c.battery_type, 3));
  } else if (cmd == "RN") {
    out->push_back("RN" + (q.ff ? std::string(16, '\xFF') : fixed(c.model_name, 16)));
  } else if (cmd == "EA") {
    out->push_back("EA" + digits(c.extra_attribute, 2));
  } else if (cmd == "BF") {
    out->push_back("BF" + digits(c.battery_years, 2) + digits(c.battery_months, 2));
  } else if (cmd == "Ro" || cmd == "Rs") {
    // Remaining battery life in percent: what the charge allows, and the wear (none here).
    int pct = cmd == "Ro" ? (m->capacity10() + 5) / 10 : 100;
    out->push_back(cmd + digits(pct, 3));
  } else if (cmd == "Br") {
    if (q.br_off) return kFrameTaken;
    char buf[16];
    snprintf(buf, sizeof buf, "Br00%04X", unsigned(c.battery_record) & 0xFFFFu);
    out->push_back(buf);
  } else if (cmd == "TT") {
    out->push_back("TT");
  } else if (cmd == "LV") {
    out->push_back("LV" + tenths(m->input_volts10(), 3));
  } else if (cmd == "LF") {
    out->push_back("LF" + tenths(m->input_hz10(), 2));
  } else if (cmd == "OF") {
    out->push_back("OF" + tenths(m->output_hz10(), 2));
  } else if (cmd == "OC") {
    out->push_back("OC" + tenths(m->output_amps10(), 4));
  } else if (cmd == "BP") {
    out->push_back("BP" + tenths(m->capacity10(), 3));
  } else if (cmd == "OV") {
    out->push_back("OV" + tenths(m->output_volts10(), 3));
  } else if (cmd == "Op") {
    out->push_back("Op" + tenths(m->load10(), 3));
  } else if (cmd == "OL") {
    out->push_back("OL" + tenths(m->load10(), 3));
  } else if (cmd == "Lp") {
    out->push_back("Lp" + tenths(m->take_peak_load10(), 3));
  } else if (cmd == "Bv") {
    out->push_back("Bv" + tenths(m->battery_volts100() / 10, 3));
  } else if (cmd == "Bc") {
    out->push_back("Bc" + digits(m->battery_temp_c(), 3));
  } else if (cmd == "Sf") {
    out->push_back("Sf" + m->status_flags());
  } else if (cmd == "SF") {
    out->push_back("SF" + m->alarm_flags());
  } else if (cmd == "LL") {
    out->push_back("LL" + tenths(m->take_lowest_input(), 3));
  } else if (cmd == "LH") {
    out->push_back("LH" + tenths(m->take_highest_input(), 3));
  } else if (cmd == "PL") {
    out->push_back("PL" + digits(m->lower_limit_volts(), 3));
  } else if (cmd == "PH") {
    out->push_back("PH" + digits(m->upper_limit_volts(), 3));
  } else if (cmd == "PB") {
    out->push_back("PB" + digits(c.temp_high_c, 2));
  } else if (cmd == "Rt") {
    out->push_back("Rt " + digits(c.rated_volts, 3) + " " + digits(c.rated_volts, 3));
  } else if (cmd == "TL" || cmd == "TZ") {
    // Lamp and buzzer tests: the UPS just does them.
  } else if (cmd == "TB") {
    if (m->start_battery_test(now)) out->push_back("TB");
  } else if (cmd == "Ts") {
    std::string result;
    if (m->battery_test_result(&result)) out->push_back("Ts" + result);
  } else if (cmd == "AG") {
    std::vector<std::string> lines(m->history().begin(), m->history().end());
    block("AG", lines, out);
  } else if (cmd == "CG") {
    block("CG",
          {"MAINSFAIL " + digits(m->mains_failures(), 4), "OUTPUTOFF " + digits(m->cuts(), 4),
           "BATTTEST " + digits(m->tests(), 4)},
          out);
  } else if (cmd == "MG") {
    block("MG",
          {"IN " + tenths(m->input_volts10(), 3) + "V " + tenths(m->input_hz10(), 2) + "Hz",
           "OUT " + tenths(m->output_volts10(), 3) + "V " + tenths(m->output_hz10(), 2) + "Hz " +
               tenths(m->output_amps10(), 4) + "A",
           "BAT " + tenths(m->capacity10(), 3) + "% " + tenths(m->battery_volts100() / 10, 3) +
               "V " + digits(m->battery_temp_c(), 3) + "C"},
          out);
  } else if (cmd == "XXDS") {
    std::string s;
    for (int i = 0; i < 16; ++i) s += char('0' + m->settings()[i]);
    out->push_back("XXDS" + s);
  } else if (cmd == "AK") {
    m->note_switch_request();
  } else if (cmd.empty()) {
    // The second carriage return after "AK".
  } else if (cmd == "PAZF0") {
    m->switch_protocol();
    out->push_back("ZF0");
  } else if (starts(cmd, "PAPZ") && all_digits(cmd, 4, 1)) {
    m->set_buzzer(cmd[4] - '0');
    out->push_back("PZ" + cmd.substr(4));
  } else if (starts(cmd, "PACM") && all_digits(cmd, 4, 12)) {
    m->set_clock(cmd.substr(4));
  } else if (starts(cmd, "PAPd") && all_digits(cmd, 4, 3)) {
    m->set_power_down(atoi(cmd.c_str() + 4));
    out->push_back("Pd" + cmd.substr(4));
  } else if (starts(cmd, "PAXXDS")) {
    // Only a block of 16 values is taken, each one character from '0' to '?' (0 to 15, the
    // characters the block is read back with); anything else leaves the block as it was, and the
    // reply shows the unchanged block so that the writer sees the mismatch.
    if (setting_chars(cmd, 6, 16)) {
      int d[16];
      for (int i = 0; i < 16; ++i) d[i] = cmd[6 + i] - '0';
      m->set_settings(d);
    }
    std::string s;
    for (int i = 0; i < 16; ++i) s += char('0' + m->settings()[i]);
    out->push_back("XXDS" + s);
  } else {
    return kFrameUnknown;
  }
  return kFrameTaken;
}

}  // namespace

int sim_check_value(const std::string& text) {
  unsigned sum = 0;
  for (unsigned char ch : text) sum = (sum + ch) & 0xFFFFu;
  return int(sum & 0xFFu);
}

int sim_answer(UpsModel* model, const ProtocolQuirks& quirks, const std::string& frame,
               uint64_t now_ms, std::vector<std::string>* replies) {
  if (starts(frame, "AX")) {
    if (frame.size() < 6) return kFrameBadCheck;
    int hi = hex_digit(frame[frame.size() - 2]), lo = hex_digit(frame[frame.size() - 1]);
    std::string cmd = frame.substr(0, frame.size() - 2);
    if (hi < 0 || lo < 0 || hi * 16 + lo != sim_check_value(cmd)) return kFrameBadCheck;
    int verdict = answer_ax(model, quirks, cmd, now_ms, replies);
    model->advance(now_ms);  // an "AXDR0000" cuts at once
    return verdict;
  }
  int verdict = answer_plain(model, quirks, frame, now_ms, replies);
  model->advance(now_ms);
  return verdict;
}
