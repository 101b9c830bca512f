// The simulated UPS's USB interface.
#include "sim/usb_device.h"

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "sim/sim_core.h"

namespace {

// The UPS side keeps at most this much unfetched: a host that never asks loses the oldest bytes,
// as the interface's buffer would.
constexpr size_t kPendingMax = 4096;
// The longest text a report carries: a 64-byte written report minus its report-number and length
// bytes.
constexpr size_t kTextMax = 62;

// Splits on whitespace, so runs of spaces or tabs count as one separator, and an all-blank line
// yields no words.
std::vector<std::string> split_words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

}  // namespace

std::string UsbDevice::answer(const std::string& text) {
  // The report is zero-filled to the read-report size, so bytes past the text stay zero. Text
  // longer than 62 bytes is cut: a 70-byte text gives length 62 and its first 62 bytes.
  std::string r(kSimUsbReadReport, '\0');
  size_t n = text.size() < kTextMax ? text.size() : kTextMax;
  r[0] = char(0x3F);
  r[1] = char(n);
  r.replace(2, n, text.substr(0, n));
  return r;
}

void UsbDevice::queue_output(const std::string& bytes) {
  pending_ += bytes;
  // Keeps only the newest 4096 bytes. With 4000 waiting and 200 more queued, the first 104 are
  // dropped.
  if (pending_.size() > kPendingMax) pending_.erase(0, pending_.size() - kPendingMax);
}

std::vector<std::string> UsbDevice::on_report(const std::string& report, UpsSim* sim, uint64_t now_ms) {
  // Counted before any check, so malformed reports also show in usb_reports.
  ++reports_;
  std::vector<std::string> out;
  if (report.size() < 2 || static_cast<unsigned char>(report[0]) != 0x3F) return out;
  size_t len = static_cast<unsigned char>(report[1]);
  // The length byte must fit both the 62-byte limit and the bytes actually received. Otherwise the
  // report is ignored and gets no answer.
  if (len > kTextMax || len + 2 > report.size()) return out;
  std::string text = report.substr(2, len);
  if (text.empty()) return out;
  switch (text[0]) {
    case 'R':
      // Carriage returns can fall anywhere across reports. frame_ carries a partial frame from one
      // "R" report to the next, and the carriage return itself is never passed to the simulator.
      for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\r') {
          sim->on_frame(frame_, now_ms);
          frame_.clear();
        } else if (frame_.size() < 1024) {
          frame_ += text[i];
        } else {
          // Once a frame reaches 1024 bytes without a carriage return, it is discarded together
          // with the byte that would have grown it. The bytes after that start a new frame.
          frame_.clear();
        }
      }
      return out;  // a command gets no report of its own
    case 'Q': {
      // One byte of the answer goes to the leading "Q", so each poll carries at most 61 queued
      // bytes.
      size_t n = pending_.size() < kTextMax - 1 ? pending_.size() : kTextMax - 1;
      if (answers_) out.push_back(answer("Q" + pending_.substr(0, n)));
      // While answers are off, the bytes stay queued, so nothing is lost while the host's reads
      // time out.
      if (answers_) pending_.erase(0, n);
      return out;
    }
    case 'M':
      if (answers_) out.push_back(answer(wrong_mode_ ? "M1" : "M0"));
      return out;
    case 'C':
      // Only the exact five-character form is accepted: its fourth character becomes the mode, and
      // any other form gets no answer.
      if (text.size() == 5 && text.compare(0, 3, "C01") == 0 && text[4] == '0') {
        mode_ = text[3] - '0';
        if (answers_) out.push_back(answer(std::string("C") + text[3]));
      }
      return out;
    case 'I': {
      char id[8];
      // Through command, id_ has at most two digits, so "I" plus two digits fits the eight-byte
      // buffer.
      snprintf(id, sizeof id, "I%02d", id_);
      if (answers_) out.push_back(answer(id));
      return out;
    }
    default:
      return out;
  }
}

bool UsbDevice::is_usb_command(const std::string& line) {
  std::vector<std::string> w = split_words(line);
  return !w.empty() && w[0] == "usb";
}

int UsbDevice::command(const std::string& words, std::string* out) {
  out->clear();
  std::vector<std::string> w = split_words(words);
  auto bad = [&](const char* why) {
    *out = std::string(why) + "\n";
    return EINVAL;
  };
  if (w.size() < 2 || w[0] != "usb") return bad("usb: expected mode, answer, unplug, plug, id or status");
  const std::string& what = w[1];
  if (what == "mode" && w.size() == 3 && (w[2] == "wrong" || w[2] == "right")) {
    wrong_mode_ = w[2] == "wrong";
  } else if (what == "answer" && w.size() == 3 && (w[2] == "off" || w[2] == "on")) {
    answers_ = w[2] == "on";
  } else if (what == "unplug" && w.size() == 2) {
    // Unplugging also drops unfetched output and any half-received frame, so a replug starts with
    // neither. mode_ is kept.
    plugged_ = false;
    pending_.clear();
    frame_.clear();
  } else if (what == "plug" && w.size() == 2) {
    plugged_ = true;
  } else if (what == "id" && w.size() == 3 && w[2].size() <= 2 &&
             w[2].find_first_not_of("0123456789") == std::string::npos && !w[2].empty()) {
    // The checks above limit the value to 0..99, so stoi gets only digits here.
    id_ = std::stoi(w[2]);
  } else if (what == "status" && w.size() == 2) {
    std::ostringstream s;
    // The bools print as 0 or 1.
    s << "usb_plugged=" << plugged_ << "\nusb_mode=" << mode_ << "\nusb_wrong_mode=" << wrong_mode_
      << "\nusb_answers=" << answers_ << "\nusb_reports=" << reports_ << "\nusb_pending=" << pending_.size()
      << "\n";
    *out = s.str();
  } else {
    return bad("usb: expected mode wrong|right, answer off|on, unplug, plug, id NN or status");
  }
  return 0;
}
