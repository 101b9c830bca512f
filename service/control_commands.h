// The command processor of the control pipe: what the service does for each command code.
//
// Most commands tell the service that a group of settings was saved in the configuration store, so
// the group is taken over; others leave a request for the polling thread (stop the UPS, tests,
// reads and writes of the UPS's setting block), query a value, or end or restart the service. The
// result goes into the frame's result word.
#pragma once

#include <cstdint>
#include <functional>

#include "config/orvireg.h"
#include "support/orvictl.h"

class QuitSignal;

// While `quit` is raised, commands that wait for the polling thread stop waiting (the service is
// ending). Null: never.
void control_commands_set_quit(const QuitSignal* quit);

// Writes one line of a command to the trace and to the program log. Callable from any thread.
void control_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Runs the command of `frame` and sets its result word; unknown codes do nothing and leave 0.
// Runs in the control thread, one command at a time.
void set_control_state(ControlFrame* frame);

// A command whose work takes long (a mail run) answers later, from another thread, so that other
// clients of the control pipe never wait for it. The control server offers a late reply before it
// runs a frame (control_offer_late_reply, for the calling thread, nullptr to withdraw it); a command
// takes it with control_take_late_reply() and later calls it exactly once with its answered frame.
// The server answers a frame itself only when the offer was not taken. Without an offer (nullptr)
// commands answer at once, in the calling thread.
using ControlLateReply = std::function<void(const ControlFrame& frame)>;
using ControlLateReplyOffer = std::function<ControlLateReply()>;
void control_offer_late_reply(ControlLateReplyOffer offer);
ControlLateReply control_take_late_reply();
