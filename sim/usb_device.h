// The simulated UPS's USB interface: the HID device that wraps the UPS's serial protocol in
// reports. Pure logic, no I/O; not thread-safe.
//
// Written reports (64 bytes: 0x3F, length, text) carry one request:
//   "R" + bytes   bytes for the UPS; every carriage return ends a frame, handed to the simulator
//   "Q"           answered "Q" + up to 61 bytes the UPS has sent; "Q" alone when nothing waits
//   "M"           answered "M0" ("M1" with `usb mode wrong`)
//   "C01%d0"      the mode to work in; answered "C" and the mode digit
//   "I%02d"       answered "I" and the device's two-digit identity
// Answers are read reports of 65 bytes: report number 0x3F, length, text.
//
// Faults, set by the command words "usb ...": a wrong mode answer, no answers at all (the host's
// reads time out), and the device unplugged and plugged back (the server takes the node away).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class UpsSim;

constexpr int kSimUsbWriteReport = 64;
constexpr int kSimUsbReadReport = 65;

class UsbDevice {
 public:
  // One report written by the host. Returns the answer reports (none or one).
  std::vector<std::string> on_report(const std::string& report, UpsSim* sim, uint64_t now_ms);

  // Bytes the UPS puts on its line, kept until the host asks with "Q".
  void queue_output(const std::string& bytes);

  // "usb mode wrong|right", "usb answer off|on", "usb unplug", "usb plug", "usb id NN",
  // "usb status". Returns 0 or EINVAL (then *out says why). `words` start with "usb".
  int command(const std::string& words, std::string* out);

  // True when `line` is one of the words above (for the control channel and scenario files).
  static bool is_usb_command(const std::string& line);

  bool plugged() const { return plugged_; }
  int mode() const { return mode_; }
  size_t reports_seen() const { return reports_; }

  // A read report with `text`.
  static std::string answer(const std::string& text);

 private:
  std::string pending_;  // UPS bytes not yet fetched
  std::string frame_;    // bytes of the frame being received
  bool wrong_mode_ = false;
  bool answers_ = true;
  bool plugged_ = true;
  int mode_ = -1;
  int id_ = 0;
  size_t reports_ = 0;
};
