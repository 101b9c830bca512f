// Worker threads whose work arrives with later parts of the service: they start with the others,
// so that the start-up order and its failure handling are already in place, and wait.
#include "service/workers.h"

#include "platform/clock.h"

namespace {

std::atomic<bool> g_pipe_suspended{false};

void idle(const QuitSignal& quit) { quit.wait(); }

}  // namespace

void con_thread(const QuitSignal& quit) { idle(quit); }
void http_thread(const QuitSignal& quit) { idle(quit); }

void pipe_thread(const QuitSignal& quit) { idle(quit); }

void pipe_thread_suspend(bool suspend) { g_pipe_suspended = suspend; }
