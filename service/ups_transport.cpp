// The serial transport of the UPS link. USB has its own transport; until it exists the USB port
// number opens nothing, so the link reports the port as unusable.
#include "service/ups_transport.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/serial.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/trace.h"
#include "service/ups_poll.h"

intptr_t idportG = 0;
int32_t ActivePortNo = 0;
int32_t ProtocolSwitchFlag = 0;

namespace {

constexpr int kAccumulatorSize = 1024;
constexpr int kSilentReads = 40;

char g_acc[kAccumulatorSize];
int g_acc_fill = 0;
int g_empty_reads = 0;       // serial
int g_last_input_error = 0;  // so that each kind of error reaches the program log once
uint64_t g_last_output = 0;
bool g_output_before = false;
uint32_t g_logged_once = 0;  // one bit per open failure text already in the program log
std::atomic<bool> g_port_change{false};
std::atomic<int32_t> g_old_port{0};

int fd_of(intptr_t handle) { return int(handle - 1); }
intptr_t handle_of(int fd) { return intptr_t(fd) + 1; }

// A failure text: to the program log the first time, to the trace every time.
void open_failure(uint32_t bit, const char* text) {
  trace("%s", text);
  if ((g_logged_once & bit) == 0) {
    g_logged_once |= bit;
    orvilog("%s", text);
  }
}

bool trace_send() { return (shared_load(DebugData[0]) & 0x5) != 0; }
bool trace_recv() { return (shared_load(DebugData[0]) & 0x3) != 0; }

// Writes one frame to the serial port within 1000 ms. Returns 1, or 0 when it did not go out.
int WriteCommStr(intptr_t handle, const char* frame, int length) {
  if (length <= 0) return 1;
  size_t written = 0;
  int rc = serial_write(fd_of(handle), frame, size_t(length), 1000, &written);
  if (rc == ETIMEDOUT) return 0;
  if (rc == EIO || rc == ENXIO || rc == EBADF || rc == ENODEV) {
    // The port has gone (a USB adapter pulled out, the other end closed).
    trace("WriteCommStr ErrCode=ERROR_ACCESS_DENIED\n");
    ups_close(handle, 21);
    return 0;
  }
  return 1;
}

// Reads what is waiting, at most `max` bytes. Returns the count, or a negative error.
int ReadCommBlock(intptr_t handle, char* buf, int max) {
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

intptr_t ups_open(const char* device, intptr_t current) {
  char line[160];
  snprintf(line, sizeof line, "ups_open PORTNO=%d, NowIdport=%d\n", int(shared_load(ActivePortNo)), int(current));
  open_failure(1u << 5, line);
  if (shared_load(ActivePortNo) == -1) return 0;  // no USB transport in this build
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
  return handle_of(fd);
}

int ups_close(intptr_t handle, int tag) {
  trace("ups_close( %d, %d )\n", int(handle), tag);
  if (g_port_change) trace("ups_close OldPort = %d\n", int(g_old_port.load()));
  if (handle == 0) {
    g_port_change = false;
    return 1;
  }
  int fd = fd_of(handle);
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
  trace("ups_close:Close 1\n");
  return 1;
}

void ups_output(intptr_t handle, const char* command) {
  if (handle == 0) return;
  std::lock_guard<std::mutex> lock(ups_output_lock());
  uint64_t now = clock_tick_count64();
  if (g_output_before && now - g_last_output < 100) {
    uint32_t rest = uint32_t(100 - (now - g_last_output));
    trace("ups_output Sleep(%d)\n", int(rest));
    clock_sleep_ms(rest);
  }
  char frame[260];
  ups_frame(command, frame, sizeof frame);
  if (trace_send()) trace("send=[%s]\n", command);
  WriteCommStr(handle, frame, int(strlen(frame)));
  g_last_output = clock_tick_count64();
  g_output_before = true;
}

int ups_input(intptr_t handle, char* line) {
  line[0] = '\0';
  if (handle == 0) {
    g_last_input_error = 0;
    return -1;
  }
  char block[kAccumulatorSize];
  int n = ReadCommBlock(handle, block, kAccumulatorSize);
  if (n < 0) {
    if (n == -5) return -5;
    trace("ups_input 232C = %d\n", n);
    if (g_last_input_error != n) orvilog("ups_input 232C error %d\n", n);
    g_last_input_error = n;
    return -4;
  }
  if (g_acc_fill + n >= kAccumulatorSize) g_acc_fill = 0;  // an over-long line is dropped
  memcpy(g_acc + g_acc_fill, block, size_t(n));
  g_acc_fill += n;
  // The line to hand out: the oldest complete one, unless a mains or stop message of the UPS waits
  // behind replies to our queries. One line is handled per poll round, so a queue of replies would
  // otherwise hold a mains failure back for several rounds.
  int start = 0, len = -1;
  for (int at = 0; at < g_acc_fill;) {
    char* cr = static_cast<char*>(memchr(g_acc + at, '\r', size_t(g_acc_fill - at)));
    if (cr == nullptr) break;
    int l = int(cr - (g_acc + at));
    if (len < 0) {
      start = at;
      len = l;
    }
    if (l >= 4 && (memcmp(g_acc + at, "AXWI", 4) == 0 || memcmp(g_acc + at, "AXEI", 4) == 0)) {
      start = at;
      len = l;
      break;
    }
    at += l + 1;
  }
  if (len < 0) return 0;
  memcpy(line, g_acc + start, size_t(len));
  line[len] = '\0';
  memmove(g_acc + start, g_acc + start + len + 1, size_t(g_acc_fill - (start + len + 1)));
  g_acc_fill -= len + 1;
  if (trace_recv()) trace("recv=[%s]\n", line);
  return len;
}

void ups_clear(int tag) {
  trace("ups_clear( %d )\n", tag);
  g_acc_fill = 0;
}

void ups_Dummy_input(intptr_t handle) {
  g_acc_fill = 0;
  char line[kAccumulatorSize];
  int len;
  while ((len = ups_input(handle, line)) > 0) {
    trace("ups_Dummy_input (%d) len = %d\n", int(handle), len);
    clock_sleep_ms(50);
  }
}
