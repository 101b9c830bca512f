// For tests: the UPS's USB interface as a hidraw entry under the test root whose node is a link to
// a pseudo-terminal. A responder thread takes each 64-byte report the service writes and answers
// as the case needs (or not at all); the test sees every request text.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/test_root.h"

class FakeUsbDevice {
 public:
  // The answer to one request text: nullopt-like "no answer" when `answer` returns false.
  using Responder = std::function<bool(const std::string& request, std::string* answer)>;

  // `root` is the test root the service looks in.
  FakeUsbDevice(const std::string& root, const std::string& name = "hidraw0",
                const char* hid_id = "0003:00002047:0000093D")
      : root_(root), name_(name) {
    write_file(root + "/sys/class/hidraw/" + name + "/device/uevent",
               std::string("DRIVER=hid-generic\nHID_ID=") + hid_id + "\n");
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(master_);
    unlockpt(master_);
    std::filesystem::create_directories(root + "/dev");
    std::filesystem::create_symlink(ptsname(master_), root + "/dev/" + name);
  }
  ~FakeUsbDevice() {
    stop();
    if (master_ >= 0) close(master_);
  }

  // Answers every report with `r` on a thread of its own.
  void respond(Responder r) {
    stop();
    running_ = true;
    thread_ = std::thread([this, r] { run(r); });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // Pulls the device out: the entry goes, the terminal hangs up.
  void unplug() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(root_ + "/sys/class/hidraw/" + name_, ec);
    std::filesystem::remove(root_ + "/dev/" + name_, ec);
    close(master_);
    master_ = -1;
  }

  // Writes raw bytes to the service (a report, half a report, ...).
  void send_raw(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> l(lock_);
    return requests_;
  }

  // A 65-byte read report with `text` (length byte as given, or the text's length).
  static std::string report(const std::string& text, int length = -1) {
    std::string r(65, '\0');
    r[0] = char(0x3F);
    r[1] = char(length < 0 ? int(text.size()) : length);
    r.replace(2, text.size(), text);
    return r.substr(0, 65);
  }

 private:
  void run(Responder r) {
    std::string acc;
    while (running_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      acc.append(buf, size_t(n));
      while (acc.size() >= 64) {
        std::string rep = acc.substr(0, 64);
        acc.erase(0, 64);
        size_t len = static_cast<unsigned char>(rep[1]);
        std::string text = rep.substr(2, len > 62 ? 62 : len);
        {
          std::lock_guard<std::mutex> l(lock_);
          requests_.push_back(text);
        }
        std::string answer;
        if (r(text, &answer)) send_raw(answer);
      }
    }
  }

  std::string root_, name_;
  int master_ = -1;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> requests_;
};
