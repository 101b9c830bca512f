// The worker threads of the service, each a function that runs until `quit` becomes true.
#pragma once

#include "service/quit_signal.h"

#include <atomic>

#include "service/ups_poll.h"

void pipe_thread(const QuitSignal& quit);
void con_thread(const QuitSignal& quit);
void http_thread(const QuitSignal& quit);

// pipe_thread holds still while the service is paused.
void pipe_thread_suspend(bool suspend);
