// For tests: the UPS end of a pseudo-terminal that the service's UPS link has open as COM1. A test
// sends what the UPS would send, reads what the service sent, or lets a responder thread answer
// each command the way a case needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/registry.h"
#include "service/service_state.h"
#include "service/ups_transport.h"

class FakeUpsLine {
 public:
  FakeUpsLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(master_);
    unlockpt(master_);
    // The port map names the first device it lists as COM1: an entry left by an earlier line of
    // this process may name a pseudo-terminal another process has since been given.
    RegKey k = nullptr;
    reg_create_key(reg_root(), "HARDWARE\\DEVICEMAP\\SERIALCOMM", &k);
    std::vector<RegValueInfo> entries;
    reg_enum_values(k, &entries);
    for (const RegValueInfo& e : entries) {
      if (e.data == "COM1") reg_delete_value(k, e.name.c_str());
    }
    reg_set_string(k, ptsname(master_), "COM1");
    reg_close_key(k);
    ActivePortNo = 1;
    handle_ = ups_open("\\\\.\\COM1", 0);
    shared_store(idportG, handle_);
  }
  ~FakeUpsLine() {
    stop();
    ups_close(handle_, 99);
    if (master_ >= 0) close(master_);
  }
  FakeUpsLine(const FakeUpsLine&) = delete;
  FakeUpsLine& operator=(const FakeUpsLine&) = delete;

  intptr_t handle() const { return handle_; }

  // What the UPS sends.
  void send(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  // What the service sent since the last call (only while no responder runs).
  std::string received() {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }

  // Answers every command (the frame without its CR) with what `answer` returns; "" answers
  // nothing. Runs until stop() or the end of the object.
  void respond(std::function<std::string(const std::string& command)> answer) {
    stop();
    done_ = false;
    responder_ = std::thread([this, answer] {
      std::string pending;
      while (!done_.load()) {
        pending += received();
        size_t cr;
        while ((cr = pending.find('\r')) != std::string::npos) {
          std::string command = pending.substr(0, cr);
          pending.erase(0, cr + 1);
          {
            std::lock_guard<std::mutex> lock(lock_);
            asked_ += command + " ";
          }
          std::string reply = answer(command);
          if (!reply.empty()) send(reply + "\r");
        }
        clock_sleep_ms(5);
      }
    });
  }

  void stop() {
    done_ = true;
    if (responder_.joinable()) responder_.join();
  }

  // The UPS end goes away, as a USB adapter pulled out: writes to the port then fail.
  void hang_up() {
    stop();
    close(master_);
    master_ = -1;
  }

  // The commands the responder saw, each followed by a blank.
  std::string asked() {
    std::lock_guard<std::mutex> lock(lock_);
    return asked_;
  }

 private:
  int master_ = -1;
  intptr_t handle_ = 0;
  std::thread responder_;
  std::atomic<bool> done_{true};
  std::mutex lock_;
  std::string asked_;
};
