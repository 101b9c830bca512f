// The serving loop of upssim in USB mode.
#include "sim/usb_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "sim/sim_io.h"

namespace {

// Each pass waits at most this long, so ticks and due scenario steps still run when nothing else
// wakes the loop.
constexpr int kTickMs = 50;
constexpr uint32_t kWriteLimitMs = 1000;

// The pseudo-terminal behind the node while the device is plugged in.
struct Plug {
  SimPty pty;
  std::string acc;  // bytes of the report being received
};

// If adding the node fails, the terminal just opened is closed again, so a failed plug leaves
// nothing open.
int plug_in(const UsbStandIn& where, Plug* p) {
  p->acc.clear();
  if (int rc = simio_pty_open(&p->pty); rc != 0) return rc;
  if (int rc = simio_hidraw_add(where.root, where.name, where.vendor, where.product, p->pty.slave);
      rc != 0) {
    simio_pty_close(&p->pty);
    return rc;
  }
  return 0;
}

void pull_out(const UsbStandIn& where, Plug* p) {
  simio_hidraw_remove(where.root, where.name);
  // Closing both ends hangs the terminal up: the service's reads and writes fail from now on.
  simio_pty_close(&p->pty);
  p->acc.clear();
}

}  // namespace

int sim_usb_command(UpsSim* sim, UsbDevice* dev, const std::string& line, uint64_t now_ms,
                    std::string* out) {
  // Lines starting with the word "usb" go to the device; every other line goes to the simulator.
  if (UsbDevice::is_usb_command(line)) return dev->command(line, out);
  int rc = sim->command(line, now_ms, out);
  // A successful, non-empty reply to a line beginning with "status" gets the device's status
  // appended, so a single status request shows both.
  if (rc == 0 && out->empty() == false && line.rfind("status", 0) == 0) {
    std::string more;
    dev->command("usb status", &more);
    *out += more;
  }
  return rc;
}

int sim_serve_usb(UpsSim* sim, UsbDevice* dev, const UsbStandIn& where, int listen_fd,
                  const std::vector<ScenarioStep>& steps, uint64_t start_ms,
                  const std::atomic<bool>* stop, const std::function<void()>& ready_cb) {
  Plug plug;
  // told makes ready_cb run once, after the first pass has set up the node when the device starts
  // plugged.
  bool told = false;
  // plugged records whether the node and terminal exist. Comparing it with dev->plugged() each
  // pass turns "usb plug" and "usb unplug" into node creation and removal.
  bool plugged = false;
  size_t next_step = 0;
  std::vector<bool> ready;
  int result = 0;
  while (!stop->load(std::memory_order_relaxed) && !sim->quit_requested()) {
    uint64_t now = clock_tick_count64();
    // Every step whose time has come runs in order before the tick. A failing step is reported
    // with its scenario line and does not stop the loop.
    for (; next_step < steps.size() && start_ms + steps[next_step].at_ms <= now; ++next_step) {
      std::string out;
      if (sim_usb_command(sim, dev, steps[next_step].words, now, &out) != 0) {
        fprintf(stderr, "upssim: scenario line %d: %s", steps[next_step].line, out.c_str());
      }
    }
    if (dev->plugged() != plugged) {
      if (dev->plugged()) {
        if (int rc = plug_in(where, &plug); rc != 0) {
          result = rc;
          break;
        }
        fprintf(stderr, "upssim: USB device %s plugged in (%s)\n", where.name.c_str(),
                plug.pty.slave.c_str());
      } else {
        pull_out(where, &plug);
        fprintf(stderr, "upssim: USB device %s unplugged\n", where.name.c_str());
      }
      plugged = dev->plugged();
    }
    if (!told) {
      told = true;
      if (ready_cb) ready_cb();
    }
    sim->tick(now);
    for (const std::string& chunk : sim->take_output(now)) {
      // While unplugged, UPS output is discarded rather than queued.
      if (plugged) dev->queue_output(chunk);
    }
    if (sim->quit_requested()) break;

    // The wait is the soonest of the tick, the simulator's next due output and the next scenario
    // step. A step already due gives zero; output due in 20 ms and a step in 5 ms give 5.
    int64_t wait = kTickMs;
    int64_t due = sim->next_output(now);
    if (due >= 0) wait = std::min(wait, due);
    if (next_step < steps.size()) {
      uint64_t at = start_ms + steps[next_step].at_ms;
      wait = std::min<int64_t>(wait, at > now ? int64_t(at - now) : 0);
    }
    std::vector<int> fds;
    // The order fixes the indexes in ready: the terminal master first when plugged, then the
    // listener. The index at follows this order.
    if (plugged) fds.push_back(plug.pty.master);
    if (listen_fd >= 0) fds.push_back(listen_fd);
    if (int rc = simio_wait(fds, int(wait), &ready); rc != 0) {
      result = rc;
      break;
    }
    now = clock_tick_count64();
    size_t at = 0;
    if (plugged && ready[at++]) {
      char buf[1024];
      size_t got = 0;
      int rc = simio_read(plug.pty.master, buf, sizeof buf, &got);
      if (rc != 0 || got == 0) clock_sleep_ms(10);  // nothing there after all; do not spin
      plug.acc.append(buf, got);
      // Host writes may arrive split or joined. acc collects bytes until whole 64-byte reports can
      // be cut off, keeping any remainder: 150 bytes give two reports and leave 22.
      while (plug.acc.size() >= size_t(kSimUsbWriteReport)) {
        std::string report = plug.acc.substr(0, kSimUsbWriteReport);
        plug.acc.erase(0, kSimUsbWriteReport);
        for (const std::string& a : dev->on_report(report, sim, now)) {
          // Answers go back through the same master, each write bounded by the one-second limit.
          simio_write_all(plug.pty.master, a.data(), a.size(), kWriteLimitMs);
        }
      }
    }
    if (listen_fd >= 0 && ready[at]) {
      int client = -1;
      if (simio_accept(listen_fd, &client) == 0) {
        std::string line, out;
        // One command per connection. A line is read within 1000 ms and answered with OK or ERROR
        // followed by the command's output, then the client is closed.
        if (simio_read_line(client, 1000, &line) == 0) {
          int rc = sim_usb_command(sim, dev, line, now, &out);
          std::string reply = (rc == 0 ? "OK\n" : "ERROR\n") + out;
          simio_write_all(client, reply.data(), reply.size(), kWriteLimitMs);
        }
        simio_close(client);
      }
    }
  }
  // The node is removed on every exit from the loop, including a wait error.
  if (plugged) pull_out(where, &plug);
  return result;
}
