// The control pipe: one command frame in, the same frame with its result out, one client at a time.
//
// The socket is created during service start (its failure fails the start) and served by
// con_thread, which runs the command processor for each frame. Only the administrator and members
// of the group `orvipro` may connect; the user id of each client is logged with its command.
#pragma once

#include "service/quit_signal.h"

// Creates the control socket. Returns 0, or the error when it cannot be created.
int control_pipe_create();

// Closes and removes the control socket (the very end of the service).
void control_pipe_close();

// The server thread. Returns when `quit` becomes true.
void con_thread(const QuitSignal& quit);
