// The worker threads of the service, each a function that runs until `quit` becomes true.
#pragma once

#include <atomic>

#include "service/ups_poll.h"

void pipe_thread(const std::atomic<bool>& quit);
void con_thread(const std::atomic<bool>& quit);
void http_thread(const std::atomic<bool>& quit);

// pipe_thread holds still while the service is paused.
void pipe_thread_suspend(bool suspend);
