// The status thread and control requests: see service_client.h.
#include "web/service_client.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/wakeup.h"
#include "service/ups_records.h"

namespace {

struct Copies {
  std::mutex lock;
  uint8_t image[kSnapshotSize] = {};
  std::atomic<int32_t> poll_counter{0};
  std::atomic<int32_t> ecode{-1};
  std::atomic<int> last_ok{0};
  std::atomic<bool> enabled_told{false};
  int32_t seen_web = -1, seen_trace = -1;  // the status thread's own
  // A page that must show the state after its own request asks for a poll now and waits for it.
  int soon = wakeup_open();
  std::mutex counter_lock;
  std::condition_variable counter_moved;
} g;

void set_counter(int32_t value) {
  {
    std::lock_guard<std::mutex> l(g.counter_lock);
    g.poll_counter = value;
  }
  g.counter_moved.notify_all();
}

// The four blocks of an accepted reply that the web server keeps.
constexpr struct {
  size_t offset, length;
} kBlocks[] = {{788, 124}, {912, 80}, {1008, 252}, {1260, 272}};

template <typename T>
void put(uint8_t* image, size_t offset, T value) {
  memcpy(image + offset, &value, sizeof value);
}

template <typename T>
T get(const uint8_t* image, size_t offset) {
  T v;
  memcpy(&v, image + offset, sizeof v);
  return v;
}

// The fields a page must not show while there is no data (or no link to the UPS).
void clear_measurements(uint8_t* image) {
  put<uint32_t>(image, 856, 0);
  put<uint32_t>(image, 860, 0);
  for (size_t off : {1022, 1028, 1048, 1058}) put<uint16_t>(image, off, 0);
  put<uint32_t>(image, 1052, 0);
  put<uint32_t>(image, 1184, 0);
  put<int32_t>(image, 1080, 0);
  put<int32_t>(image, 1084, -1);
}

void no_data(uint8_t letter, int32_t ecode) {
  {
    std::lock_guard<std::mutex> l(g.lock);
    clear_measurements(g.image);
    g.image[854] = letter;
    put<uint16_t>(g.image, 1012, uint16_t(ecode));
  }
  g.ecode = ecode;
  g.last_ok = 0;
  set_counter(-1);
}

}  // namespace

void status_copy(uint8_t (&out)[kSnapshotSize]) {
  std::lock_guard<std::mutex> l(g.lock);
  memcpy(out, g.image, kSnapshotSize);
}

int32_t status_poll_counter() { return g.poll_counter.load(); }
int status_last_poll_ok() { return g.last_ok.load(); }
int32_t status_ecode() { return g.ecode.load(); }

void status_reset() {
  std::lock_guard<std::mutex> l(g.lock);
  memset(g.image, 0, sizeof g.image);
  put<uint16_t>(g.image, 1012, 0xFFFF);
  g.poll_counter = 0;
  g.ecode = -1;
  g.last_ok = 0;
  g.enabled_told = false;
  g.seen_web = g.seen_trace = -1;
}

void status_take_reply(int rc, const uint8_t (&reply)[kSnapshotSize], const StatusHooks& hooks) {
  if (rc == -3) return;  // busy: the previous snapshot stays
  if (rc == 0) return no_data(0, -2);
  if (rc == -2) {
    no_data(1, -3);
    if (hooks.quit) hooks.quit();
    return;
  }
  if (rc != int(kSnapshotSize)) return no_data(1, -1);

  uint8_t letter = reply[854];
  int32_t http_enable = get<int32_t>(reply, 864);
  int32_t chg_web = get<int32_t>(reply, 876);
  int32_t chg_trace = get<int32_t>(reply, 880);
  int32_t ecode;
  {
    std::lock_guard<std::mutex> l(g.lock);
    for (auto& b : kBlocks) memcpy(g.image + b.offset, reply + b.offset, b.length);
    if (letter == 254) {
      clear_measurements(g.image);
      put<uint16_t>(g.image, 1012, 3);
    }
    ecode = int16_t(get<uint16_t>(g.image, 1012));
  }
  g.ecode = ecode;
  g.last_ok = 1;
  if (letter == 250 || http_enable <= 0) {
    if (hooks.quit) hooks.quit();
  } else if (!g.enabled_told.exchange(true)) {
    if (hooks.enabled) hooks.enabled();
  }
  if (chg_web != g.seen_web) {
    g.seen_web = chg_web;
    if (hooks.web_settings) hooks.web_settings();
  }
  if (chg_trace != g.seen_trace) {
    g.seen_trace = chg_trace;
    if (hooks.trace_settings) hooks.trace_settings();
  }
  int32_t c = g.poll_counter.load();
  set_counter(c < 0 ? 1 : c + 1);
}

void status_poll_soon() {
  if (g.soon >= 0) wakeup_raise(g.soon);
}

bool status_wait_poll(int32_t seen, int ms) {
  std::unique_lock<std::mutex> l(g.counter_lock);
  return g.counter_moved.wait_for(l, std::chrono::milliseconds(ms),
                                  [seen] { return g.poll_counter.load() != seen; });
}

void status_poll(const StatusHooks& hooks) {
  uint8_t reply[kSnapshotSize];
  int rc = status_call(reply, kStatusWaitWeb, kStatusReplyDeadlineMs);
  status_take_reply(rc, reply, hooks);
}

void status_thread(int stop_fd, const StatusHooks& hooks) {
  // The first poll comes at once: the server thread opens the port only after a reply says the web
  // server is wanted, so waiting a period first would keep a restarted web server away that long.
  if (wakeup_wait_input(-1, stop_fd, 0) != 0) return;
  do {
    if (g.soon >= 0) wakeup_clear(g.soon);
    status_poll(hooks);
  } while (wakeup_wait_input(g.soon, stop_fd, int(kStatusPollMs)) != 2);
}

int32_t SendControl(uint16_t command, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
                    const void* data) {
  ControlFrame f = control_frame(command, kSenderWeb);
  f.p1 = p1;
  f.p2 = p2;
  f.p3 = p3;
  f.p4 = p4;
  if (data) memcpy(f.data, data, sizeof f.data);
  return control_call(&f);
}
