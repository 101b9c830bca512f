// Worker threads whose work arrives with later parts of the service: they start with the others,
// so that the start-up order and its failure handling are already in place, and wait.
#include "service/workers.h"

#include "platform/clock.h"

namespace {

std::atomic<bool> g_pipe_suspended{false};

void idle(const std::atomic<bool>& quit) {
  while (!quit.load()) clock_sleep_ms(100);
}

}  // namespace

void con_thread(const std::atomic<bool>& quit) { idle(quit); }
void http_thread(const std::atomic<bool>& quit) { idle(quit); }

void pipe_thread(const std::atomic<bool>& quit) {
  while (!quit.load()) {
    clock_sleep_ms(100);
    if (g_pipe_suspended.load()) continue;
  }
}

void pipe_thread_suspend(bool suspend) { g_pipe_suspended = suspend; }
