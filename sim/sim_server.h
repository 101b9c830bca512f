// The serving loop of upssim: reads frames from the pseudo-terminal, answers them through the
// simulator, writes what is due, runs the scenario steps at their times and the command lines of
// the control socket.
//
// Control channel: a client connects, sends one command line ending in '\n', and reads the reply
// until the server closes: a first line "OK" or "ERROR", then the command's text.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/scenario.h"
#include "sim/sim_core.h"
#include "sim/sim_io.h"

// Serves until *stop becomes true or the command "quit" comes. `start_ms` is the tick count the
// scenario times count from (the one `sim` was made with); `listen_fd` may be -1 (no control
// channel). Returns 0 or an errno value of the line. Runs in the calling thread.
int sim_serve(UpsSim* sim, const SimPty& pty, int listen_fd, const std::vector<ScenarioStep>& steps,
              uint64_t start_ms, const std::atomic<bool>* stop);

// Checks every step of a scenario by running it on a scratch simulator. Returns 0, or EINVAL with
// *bad_line and *why set for the first step that would fail.
int sim_check_scenario(const UpsConfig& config, const std::vector<ScenarioStep>& steps,
                       int* bad_line, std::string* why);
