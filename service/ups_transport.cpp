// The transport of the UPS link: the serial line here, the USB device through ups_usb.cpp; the
// reply lines of both are assembled and handed out here.
#include "service/ups_transport.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/wakeup.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/trace.h"
#include "service/ups_poll.h"
#include "service/ups_usb.h"

intptr_t idportG = 0;
int32_t ActivePortNo = 0;
int32_t ProtocolSwitchFlag = 0;

namespace {

constexpr int kAccumulatorSize = 1024;
constexpr int kSilentReads = 40;
constexpr int kUsbSilentReads = 50;
// Complete lines waiting to be taken. The polling loop takes every waiting line each round, so
// this only grows while an exchange waits for its reply and holds the other lines back; a UPS that
// babbles beyond it loses its oldest lines (said once in the program log).
constexpr size_t kMaxWaitingLines = 256;

// The line being received (bytes after the last carriage return), and the complete lines not yet
// handed out, oldest first: lines leave in the order the UPS sent them.
char g_acc[kAccumulatorSize];
int g_acc_fill = 0;
std::deque<std::string> g_lines;
std::atomic<bool> g_lines_dropped_logged{false};

// Where an exchange sends the lines that are not its reply (see ups_set_line_sink).
UpsLineSink g_sink = nullptr;
bool g_sink_on = false;
bool g_in_sink = false;

// A write found the port gone on a thread that does not own the link: the owner closes it.
std::atomic<bool> g_port_gone{false};
int g_empty_reads = 0;       // serial
int g_usb_empty_reads = 0;
std::atomic<int> g_usb_open_error{0};  // the error code of the last USB open
int g_last_input_error = 0;  // so that each kind of error reaches the program log once
uint64_t g_last_output = 0;
bool g_output_before = false;
// One bit per open failure text already in the program log (the control thread opens ports too).
std::atomic<uint32_t> g_logged_once{0};
std::atomic<bool> g_port_change{false};
std::atomic<int32_t> g_old_port{0};

int fd_of(intptr_t handle) { return int(handle - 1); }
intptr_t handle_of(int fd) { return intptr_t(fd) + 1; }

// A failure text: to the program log the first time, to the trace every time.
void open_failure(uint32_t bit, const char* text) {
  trace("%s", text);
  if ((g_logged_once.fetch_or(bit) & bit) == 0) orvilog("%s", text);
}

bool usb_port() { return shared_load(ActivePortNo) == -1; }

bool trace_send() { return (shared_load(DebugData[0]) & 0x5) != 0; }
bool trace_recv() { return (shared_load(DebugData[0]) & 0x3) != 0; }

// Writes one frame to the serial port within 1000 ms. Returns 1, or 0 when it did not go out.
int WriteCommStr(intptr_t handle, const char* frame, int length) {
  if (length <= 0) return 1;
  size_t written = 0;
  int rc = serial_write(fd_of(handle), frame, size_t(length), 1000, &written);
  if (rc == ETIMEDOUT) return 0;
  if (rc == EIO || rc == ENXIO || rc == EBADF || rc == ENODEV) {
    // The port has gone (a USB adapter pulled out, the other end closed). Only the polling thread
    // closes the port: a close from the control thread would free the descriptor number under the
    // polling thread, and the next open anywhere in the process could take it over.
    trace("WriteCommStr ErrCode=ERROR_ACCESS_DENIED\n");
    g_port_gone = true;
    return 0;
  }
  return 1;
}

// Reads what is waiting, at most `max` bytes. Returns the count, or a negative error. A read that
// finds nothing counts towards the silent line only when `count_empty` (a read of the poll round;
// a read because input was signalled may find a hang-up instead).
int ReadCommBlock(intptr_t handle, char* buf, int max, bool count_empty = true) {
  size_t waiting = 0;
  int rc = serial_bytes_waiting(fd_of(handle), &waiting);
  if (rc != 0) {
    trace("ReadCommBlock 2\n");
    if (rc == EBADF) return -1;
    trace("ReadCommBlock 3\n");
    return -4;
  }
  int want = waiting < size_t(max) ? int(waiting) : max;
  if (want == 0) {
    if (!count_empty) return 0;
    ++g_empty_reads;
    if (g_empty_reads < kSilentReads) return 0;
    if (g_empty_reads == kSilentReads) ups_connection_lost(4, "Connection out.");
    shared_store(upsbase.wcode, char(254));
    trace("ReadCommBlock 5: ReadNoReadCnt = %d\n", g_empty_reads);
    return -5;
  }
  size_t got = 0;
  rc = serial_read(fd_of(handle), buf, size_t(want), 1000, &got);
  if (rc != 0) {
    trace("ReadCommBlock ErrCode=%d\n", rc);
    got = 0;
  }
  if (got > 0 && buf[got - 1] == '\r') g_empty_reads = 0;
  return int(got);
}

// Adds received bytes: each carriage return ends a line, which joins the waiting lines.
void take_bytes(const char* block, int n) {
  for (int i = 0; i < n; ++i) {
    if (block[i] != '\r') {
      // A line longer than the accumulator is dropped rather than written past it.
      if (g_acc_fill + 1 >= kAccumulatorSize) g_acc_fill = 0;
      g_acc[g_acc_fill++] = block[i];
      continue;
    }
    if (g_lines.size() >= kMaxWaitingLines) {
      g_lines.pop_front();
      if (!g_lines_dropped_logged.exchange(true)) {
        orvilog("ups_input: more than %d lines waiting, the oldest are dropped\n",
                int(kMaxWaitingLines));
      }
    }
    g_lines.emplace_back(g_acc, size_t(g_acc_fill));
    g_acc_fill = 0;
  }
}

// Collects what the USB device has waiting into the lines. Returns the byte count, or a negative
// result of ups_input.
int read_usb(intptr_t handle) {
  char block[kAccumulatorSize];
  int n = GetUSBUPS(handle, block, sizeof block);
  if (n == -1) {
    // Not the open device: closed already, nothing of it to close again.
    trace("ups_input USB = %d\n", n);
    return -1;
  }
  if (n == 0) {
    ++g_usb_empty_reads;
    if (g_usb_empty_reads < kUsbSilentReads) return 0;
    if (g_usb_empty_reads == kUsbSilentReads) ups_connection_lost(5, "Connection out.");
    shared_store(upsbase.wcode, char(254));
    if (g_last_input_error != -5) orvilog("ups_input USB error %d\n", -5);
    g_last_input_error = -5;
    return -5;
  }
  if (n < 0) {
    // The device failed a transfer: it is closed, and the start that follows is a quiet one.
    ups_close(handle, 22);
    USBerrorFlag = 1;
    trace("ups_input USB = %d\n", n);
    if (g_last_input_error != -3) orvilog("ups_input USB error %d\n", n);
    g_last_input_error = -3;
    return -3;
  }
  g_usb_empty_reads = 0;
  if (shared_load(upsparams.ecode) == 3) {
    shared_store(upsparams.ecode, uint16_t(0));
    shared_store(upsbase.wcode, char(0));
    trace("EVENT_ACON 40\n");
  }
  if (static_cast<unsigned char>(shared_load(upsbase.wcode)) == 254) {
    shared_store(upsbase.wcode, char(0));
    trace("EVENT_ACON 41\n");
  }
  take_bytes(block, n);
  return n;
}

// Reads what the port has waiting into the lines. Returns the byte count, or a negative result
// of ups_input.
int read_port(intptr_t handle, bool count_empty = true) {
  if (usb_port()) return read_usb(handle);
  char block[kAccumulatorSize];
  int n = ReadCommBlock(handle, block, kAccumulatorSize, count_empty);
  if (n < 0) {
    if (n == -5) return -5;
    trace("ups_input 232C = %d\n", n);
    if (g_last_input_error != n) orvilog("ups_input 232C error %d\n", n);
    g_last_input_error = n;
    return -4;
  }
  take_bytes(block, n);
  return n;
}

// Hands out the waiting line at `at`.
int hand_out(std::deque<std::string>::iterator at, char* line) {
  size_t len = at->size();
  memcpy(line, at->data(), len);
  line[len] = '\0';
  g_lines.erase(at);
  if (trace_recv()) trace("recv=[%s]\n", line);
  return int(len);
}

bool starts_with(const std::string& text, const char* prefix, size_t plen) {
  return text.size() >= plen && text.compare(0, plen, prefix, plen) == 0;
}

}  // namespace

unsigned ups_check_value(const char* text, int length) {
  uint16_t sum = 0;
  for (int i = 0; i < length; ++i) sum = uint16_t(sum + static_cast<unsigned char>(text[i]));
  return sum & 0xFF;
}

void ups_frame(const char* command, char* frame, int size) {
  int len = int(strlen(command));
  if (len >= 2 && command[0] == 'A' && command[1] == 'X') {
    snprintf(frame, size_t(size), "%s%02X\r", command, ups_check_value(command, len));
  } else {
    snprintf(frame, size_t(size), "%s\r", command);
  }
}

std::mutex& ups_output_lock() {
  static std::mutex lock;
  return lock;
}

void ups_request_port_change(int32_t old_port) {
  g_old_port = old_port;
  g_port_change = true;
}

// A port opened anew starts with nothing waiting: bytes of an earlier device, a half line among
// them, must not run into the first line of this one.
static void forget_earlier_input() {
  g_acc_fill = 0;
  g_lines.clear();
}

intptr_t ups_open(const char* device, intptr_t current) {
  char line[160];
  snprintf(line, sizeof line, "ups_open PORTNO=%d, NowIdport=%d\n", int(shared_load(ActivePortNo)), int(current));
  open_failure(1u << 5, line);
  if (usb_port()) {
    int error = 0;
    intptr_t handle = GetUSBHandle(0, shared_load(ProtocolSwitchFlag) != 0 ? 2 : 0, &error);
    g_usb_open_error = error;
    if (handle == 0 && error == 3 && shared_load(upsparams.commError) != 3) {
      // A device that is there but will not talk our protocol: said once, until it changes.
      ups_connection_lost(3, "USB Mode error.");
    }
    if (handle != 0) {
      g_usb_empty_reads = 0;
      forget_earlier_input();
    }
    return handle;
  }
  std::string path;
  int rc = serial_port_device(device, &path);
  SerialSettings s;
  s.baud = 2400;
  s.parity = shared_load(ProtocolSwitchFlag) != 0 ? 'E' : 'N';
  int fd = -1;
  if (rc == 0) rc = serial_open(path, s, &fd);
  if (rc != 0) {
    snprintf(line, sizeof line, "ups_open:Close 2 [%s]\n", device);
    open_failure(1u << 1, line);
    return 0;
  }
  serial_set_dtr(fd, true);
  g_empty_reads = 0;
  forget_earlier_input();
  return handle_of(fd);
}

int ups_close(intptr_t handle, int tag) {
  trace("ups_close( %d, %d )\n", int(handle), tag);
  if (g_port_change) trace("ups_close OldPort = %d\n", int(g_old_port.load()));
  if (handle == 0) {
    g_port_change = false;
    return 1;
  }
  bool usb = g_port_change ? g_old_port.load() == -1 : usb_port();
  int fd = fd_of(handle);
  // Under the output lock: a control-thread write in flight finishes before the descriptor goes.
  std::lock_guard<std::mutex> lock(ups_output_lock());
  if (usb) {
    if (CloseUSB(handle, 11) == 0) return 0;
    if (shared_load(idportG) == handle) shared_store(idportG, intptr_t(0));
    shared_store(upsbase.wcode, char(254));
    g_port_change = false;
    g_port_gone = false;
    trace("ups_close:Close 1\n");
    return 1;
  }
  serial_set_dtr(fd, false);
  serial_purge(fd);
  int rc = serial_close(fd);
  if (rc != 0) {
    char line[80];
    snprintf(line, sizeof line, "ups_close CloseHandle. error = %d\n", rc);
    open_failure(1u << 6, line);
    return 0;
  }
  if (shared_load(idportG) == handle) shared_store(idportG, intptr_t(0));
  shared_store(upsbase.wcode, char(254));
  g_port_change = false;
  g_port_gone = false;
  trace("ups_close:Close 1\n");
  return 1;
}

void ups_output(intptr_t handle, const char* command) {
  if (handle == 0) return;
  std::lock_guard<std::mutex> lock(ups_output_lock());
  // A handle taken before the port was closed must not reach whatever now has its number.
  if (handle != shared_load(idportG)) return;
  uint64_t now = clock_tick_count64();
  if (g_output_before && now - g_last_output < 100) {
    uint32_t rest = uint32_t(100 - (now - g_last_output));
    trace("ups_output Sleep(%d)\n", int(rest));
    clock_sleep_ms(rest);
  }
  char frame[260];
  ups_frame(command, frame, sizeof frame);
  if (trace_send()) trace("send=[%s]\n", command);
  if (usb_port()) {
    SendUSB(handle, frame);
  } else {
    WriteCommStr(handle, frame, int(strlen(frame)));
  }
  g_last_output = clock_tick_count64();
  g_output_before = true;
}

int ups_input(intptr_t handle, char* line) {
  line[0] = '\0';
  if (handle == 0) {
    g_last_input_error = 0;
    return -1;
  }
  // Lines already complete leave first, oldest first, before anything more is read.
  if (g_lines.empty()) {
    int n = read_port(handle);
    if (n < 0) return n;
    if (g_lines.empty()) return 0;
  }
  return hand_out(g_lines.begin(), line);
}

bool ups_line_waiting() { return !g_lines.empty(); }

int ups_receive(intptr_t handle) {
  if (handle == 0) return -1;
  return read_port(handle, false);
}

int ups_input_reply(intptr_t handle, char* line, const char* prefix) {
  line[0] = '\0';
  if (handle == 0) {
    g_last_input_error = 0;
    return -1;
  }
  int n = read_port(handle);
  if (n < 0) return n;
  size_t plen = strlen(prefix);
  for (auto at = g_lines.begin(); at != g_lines.end();) {
    if (starts_with(*at, prefix, plen)) return hand_out(at, line);
    if (at == g_lines.begin() && g_sink_on && g_sink != nullptr && !g_in_sink) {
      // A line the UPS sent before the reply: it goes to the analysis now, in its turn.
      char other[kAccumulatorSize];
      int len = hand_out(at, other);
      g_in_sink = true;
      g_sink(handle, other, len);
      g_in_sink = false;
      at = g_lines.begin();  // the sink may have taken lines of its own
      continue;
    }
    ++at;  // held for whoever reads lines next
  }
  return 0;
}

void ups_drop_replies(const char* prefix, int tag) {
  if (!g_sink_on) {
    ups_clear(tag);
    return;
  }
  trace("ups_clear( %d )\n", tag);
  size_t plen = strlen(prefix);
  for (auto at = g_lines.begin(); at != g_lines.end();) {
    at = starts_with(*at, prefix, plen) ? g_lines.erase(at) : at + 1;
  }
}

void ups_set_line_sink(UpsLineSink sink) { g_sink = sink; }

bool ups_sink_hold(bool hold) {
  bool was = g_in_sink;
  g_in_sink = hold;
  return was;
}

void ups_lines_to_sink(bool on) { g_sink_on = on; }

bool ups_lines_to_sink_on() { return g_sink_on; }

int ups_wait_input(intptr_t handle, int wake_fd, int timeout_ms) {
  if (handle == 0 || usb_port()) {
    // The USB device speaks only when asked ("Q" in each round), so there is nothing to wait for
    // on it between rounds.
    return wakeup_wait_input(-1, wake_fd, timeout_ms);
  }
  return wakeup_wait_input(fd_of(handle), wake_fd, timeout_ms);
}

bool ups_port_gone() { return g_port_gone.load(); }

void ups_clear(int tag) {
  trace("ups_clear( %d )\n", tag);
  g_acc_fill = 0;
  g_lines.clear();
}

void ups_Dummy_input(intptr_t handle) {
  g_acc_fill = 0;
  g_lines.clear();
  char line[kAccumulatorSize];
  int len;
  while ((len = ups_input(handle, line)) > 0) {
    trace("ups_Dummy_input (%d) len = %d\n", int(handle), len);
    clock_sleep_ms(50);
  }
}

int ups_usb_open_error() { return g_usb_open_error.load(); }
