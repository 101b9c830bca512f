// Threads with a name and a stack of a chosen size, on pthreads.
#include "platform/thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits.h>
#include <new>
#include <utility>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// True in sanitized builds (GCC's macros here, Clang's __has_feature below); start() then ignores
// the requested stack size and keeps the default.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Start {
  char name[16];
  std::function<void()> run;
};

// Owns the Start block: it moves the function out and frees the block before running it, so the
// block is not kept for the thread's lifetime.
void* thread_main(void* arg) {
  Start* s = static_cast<Start*>(arg);
  pthread_setname_np(pthread_self(), s->name);
  std::function<void()> run = std::move(s->run);
  delete s;
  run();
  return nullptr;
}

}  // namespace

// Takes over the handle and leaves other not joinable, so only one object ever joins the thread.
NamedThread::NamedThread(NamedThread&& other) noexcept
    : thread_(other.thread_), started_(std::exchange(other.started_, false)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = other.thread_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

int NamedThread::start(const char* name, size_t stack_size, std::function<void()> run) {
  if (started_) return EBUSY;
  Start* s = new (std::nothrow) Start;
  if (s == nullptr) return ENOMEM;
  // Cut to 15 bytes plus the terminator, the Linux limit for a thread name.
  snprintf(s->name, sizeof s->name, "%s", name != nullptr ? name : "");
  s->run = std::move(run);
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    delete s;
    return rc;
  }
  if (stack_size > 0 && !kSanitized) {
    // pthread_attr_setstacksize rejects sizes below the minimum, so smaller requests are raised to
    // it.
    if (stack_size < size_t(PTHREAD_STACK_MIN)) stack_size = size_t(PTHREAD_STACK_MIN);
    rc = pthread_attr_setstacksize(&attr, stack_size);
  }
  if (rc == 0) rc = pthread_create(&thread_, &attr, thread_main, s);
  pthread_attr_destroy(&attr);
  // The new thread never got s, so it is freed here; started_ stays false.
  if (rc != 0) {
    delete s;
    return rc;
  }
  started_ = true;
  return 0;
}

void NamedThread::join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

void thread_set_name(const char* name) {
  char buf[16];
  snprintf(buf, sizeof buf, "%s", name != nullptr ? name : "");
  pthread_setname_np(pthread_self(), buf);
}
