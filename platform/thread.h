// Threads with a name and a stack of a chosen size.
//
// Stands in for CreateThread with its stack size. std::thread gives every thread the default 8 MB
// stack and no name; a service that runs for years wants its small threads small, and each one
// named (pthread_setname_np) so that top, /proc/<pid>/task/*/comm and the idle-cost benchmark show
// which thread does what. Under the sanitizers, whose stacks are much larger, the default size is
// kept. A thread object is used by one thread at a time; the functions may be called from any.
#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Joins a thread still running: the owner must have asked it to end.
  ~NamedThread() { join(); }

  // Starts `run` on a new thread named `name` (cut to 15 bytes) with a stack of `stack_size`
  // bytes (0: the default). Returns 0 or an errno value (then nothing runs).
  int start(const char* name, size_t stack_size, std::function<void()> run);

  bool joinable() const { return started_; }
  void join();

 private:
  pthread_t thread_{};
  bool started_ = false;
};

// Names the calling thread (cut to 15 bytes).
void thread_set_name(const char* name);

// Stack sizes for the service's threads: a thread that only waits and copies small records, and
// one that also formats lines, reads settings or starts programs.
constexpr size_t kSmallStack = 128 * 1024;
constexpr size_t kMediumStack = 512 * 1024;
