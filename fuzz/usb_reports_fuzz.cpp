// Feeds arbitrary read reports from a stand-in USB device through GetUSBUPS and the line assembly,
// and arbitrary text through the uevent id parser. Whatever the device sends (any length byte, any
// bytes), the service must not crash, read or write past a buffer, or hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "fuzz/fuzz_root.h"
#include "platform/clock.h"
#include "platform/hid.h"
#include "service/fake_usb_device.h"
#include "service/service_state.h"
#include "service/ups_transport.h"
#include "service/ups_usb.h"

namespace {
FakeUsbDevice* g_dev = nullptr;
intptr_t g_port = 0;
std::mutex g_lock;
std::deque<std::string> g_reports;  // answers to the next "Q" requests

// A clock whose sleeps only move it on: the 50 ms between two "Q" requests cost no time here.
uint64_t g_tick = 1000;
uint64_t tick_ms() { return g_tick; }
void sleep_ms(uint32_t ms) { g_tick += ms; }
const ClockSource kClock = {nullptr, tick_ms, sleep_ms};

bool answer(const std::string& req, std::string* out) {
  if (req == "M") return *out = FakeUsbDevice::report("M0"), true;
  if (req.rfind("C01", 0) == 0) return *out = FakeUsbDevice::report("C0"), true;
  if (req != "Q") return false;
  std::lock_guard<std::mutex> l(g_lock);
  if (g_reports.empty()) {
    *out = FakeUsbDevice::report("Q");
  } else {
    *out = g_reports.front();
    g_reports.pop_front();
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& root = fuzz_make_root();
  clock_set_source(&kClock);
  usb_set_failure_pause(0);
  ActivePortNo = -1;
  g_dev = new FakeUsbDevice(root);  // kept for the whole run
  g_dev->respond(answer);
  g_port = ups_open("", 0);
  shared_store(idportG, g_port);
  return g_port != 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) != 0) {
    uint16_t v, p;
    hid_parse_uevent(std::string(reinterpret_cast<const char*>(data + 1), size - 1), &v, &p);
    return 0;
  }
  ++data;
  --size;
  if (size > 40 * 65) size = 40 * 65;
  {
    std::lock_guard<std::mutex> l(g_lock);
    for (size_t at = 0; at < size; at += 65) {
      std::string r(65, '\0');
      memcpy(r.data(), data + at, size - at < 65 ? size - at : 65);
      g_reports.push_back(r);
    }
  }
  char line[1024];
  for (int calls = 0; calls < 64; ++calls) {
    int n = ups_input(g_port, line);
    if (n < 0) break;
    if (n >= 1024 || line[n] != '\0') abort();
    if (n == 0 && !ups_line_waiting()) {
      std::lock_guard<std::mutex> l(g_lock);
      if (g_reports.empty()) break;
    }
  }
  {
    std::lock_guard<std::mutex> l(g_lock);
    g_reports.clear();
  }
  ups_clear(0);
  return 0;
}
