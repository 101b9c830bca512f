// The serving loop of upssim.
#include "sim/sim_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"

namespace {

constexpr int kTickMs = 100;            // the model runs at least this often
constexpr size_t kFrameMax = 1024;      // a longer line without CR is dropped
constexpr uint32_t kWriteLimitMs = 1000;

// Serves one control client on the loop's own thread, taking up to a second to read and a second
// to write while the line waits. A client that sends no full line gets no reply, only the close.
void answer_client(UpsSim* sim, int fd, uint64_t now) {
  std::string line, out;
  if (simio_read_line(fd, 1000, &line) == 0) {
    int rc = sim->command(line, now, &out);
    std::string reply = (rc == 0 ? "OK\n" : "ERROR\n") + out;
    simio_write_all(fd, reply.data(), reply.size(), kWriteLimitMs);
  }
  simio_close(fd);
}

}  // namespace

int sim_serve(UpsSim* sim, const SimPty& pty, int listen_fd, const std::vector<ScenarioStep>& steps,
              uint64_t start_ms, const std::atomic<bool>* stop) {
  std::string acc;
  size_t next_step = 0;
  std::vector<int> fds{pty.master};
  if (listen_fd >= 0) fds.push_back(listen_fd);
  std::vector<bool> ready;
  while (!stop->load(std::memory_order_relaxed) && !sim->quit_requested()) {
    uint64_t now = clock_tick_count64();
    // Runs due steps in list order and stops at the first step not yet due, so a step listed after
    // a later one waits for it. A failing step is reported and serving goes on.
    for (; next_step < steps.size() && start_ms + steps[next_step].at_ms <= now; ++next_step) {
      std::string out;
      if (sim->command(steps[next_step].words, now, &out) != 0) {
        fprintf(stderr, "upssim: scenario line %d: %s", steps[next_step].line, out.c_str());
      }
    }
    // The model advances before output is taken, so what this tick announces goes out in this same
    // pass.
    sim->tick(now);
    for (const std::string& chunk : sim->take_output(now)) {
      // A line nobody reads fills up; the UPS does not care and goes on.
      simio_write_all(pty.master, chunk.data(), chunk.size(), kWriteLimitMs);
    }
    if (sim->quit_requested()) break;

    // Example: output due in 30 ms and a step due in 250 ms give a 30 ms wait; an overdue step
    // gives 0.
    int64_t wait = kTickMs;
    int64_t due = sim->next_output(now);
    if (due >= 0) wait = std::min(wait, due);
    if (next_step < steps.size()) {
      uint64_t at = start_ms + steps[next_step].at_ms;
      wait = std::min<int64_t>(wait, at > now ? int64_t(at - now) : 0);
    }
    if (int rc = simio_wait(fds, int(wait), &ready); rc != 0) return rc;
    now = clock_tick_count64();

    if (ready[0]) {
      char buf[1024];
      size_t got = 0;
      int rc = simio_read(pty.master, buf, sizeof buf, &got);
      if (rc != 0 || got == 0) {
        clock_sleep_ms(10);  // nothing there after all; do not spin
      }
      for (size_t i = 0; i < got; ++i) {
        // A frame ends at CR only; acc carries a partial frame across reads, and once it holds
        // kFrameMax bytes the next other byte discards it.
        if (buf[i] == '\r') {
          sim->on_frame(acc, now);
          acc.clear();
        } else if (acc.size() < kFrameMax) {
          acc += buf[i];
        } else {
          acc.clear();
        }
      }
    }
    if (fds.size() > 1 && ready[1]) {
      int client = -1;
      if (simio_accept(listen_fd, &client) == 0) answer_client(sim, client, now);
    }
  }
  // Whatever is still queued goes out before the UPS "leaves".
  for (const std::string& chunk : sim->take_output(UINT64_MAX)) {
    simio_write_all(pty.master, chunk.data(), chunk.size(), kWriteLimitMs);
  }
  return 0;
}

int sim_check_scenario(const UpsConfig& config, const std::vector<ScenarioStep>& steps,
                       int* bad_line, std::string* why) {
  // Starts at tick 0 and runs each step with its own at_ms as now, so each step is checked in the
  // state the earlier ones left.
  UpsSim scratch(config, 0);
  for (const ScenarioStep& s : steps) {
    if (scratch.command(s.words, s.at_ms, why) != 0) {
      *bad_line = s.line;
      return EINVAL;
    }
  }
  *bad_line = 0;
  why->clear();
  return 0;
}
