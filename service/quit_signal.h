// The signal that tells the service's worker threads to end.
//
// Workers sleep on it instead of polling a flag: a thread that has nothing to do until the service
// ends costs nothing while it waits, and every sleep ends at once when the signal is raised.
// Callable from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/wakeup.h"

class QuitSignal {
 public:
  QuitSignal() : fd_(wakeup_open()) {}
  ~QuitSignal() { wakeup_close(fd_); }
  QuitSignal(const QuitSignal&) = delete;
  QuitSignal& operator=(const QuitSignal&) = delete;

  // Raises the signal and wakes every sleeper.
  void raise() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      raised_.store(true);
    }
    wakeup_raise(fd_);
    cv_.notify_all();
  }

  // A descriptor that becomes readable when the signal is raised, for threads that wait in poll()
  // on their own I/O as well (-1 when none could be made: such a thread then has to use a time-out).
  int fd() const { return fd_; }

  bool raised() const { return raised_.load(); }

  // Sleeps `ms` milliseconds or until the signal is raised. Returns true when it was raised.
  bool sleep_for(uint32_t ms) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return raised_.load(); });
  }

  // Waits until the signal is raised.
  void wait() const {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return raised_.load(); });
  }

 private:
  int fd_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> raised_{false};
};
