// The worker threads of the service, each a function that runs until `quit` becomes true.
#pragma once

#include "service/quit_signal.h"

#include "service/control_pipe.h"
#include "service/status_pipe.h"
#include "service/ups_poll.h"

void http_thread(const QuitSignal& quit);
