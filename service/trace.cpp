// The developer trace.
#include "service/trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/root_file.h"
#include "platform/serial.h"

namespace {

// Guards every global below except t_silent; emit, trace_configure, trace_set_file_prefix and
// trace_close each hold it for the whole call.
std::mutex g_lock;
int g_target = 0;         // setting
std::string g_folder;     // setting
uint32_t g_switch1 = 0;   // setting
std::string g_prefix = "OrviPSv";
// Set to the target even when opening fails, so a port or file that cannot be opened is not
// retried on every call, only after the target changes.
int g_applied = 0;        // target the output was opened for
int g_fd = -1;
bool g_is_serial = false;
// Per thread, so silencing one thread never affects the others and needs no lock.
thread_local bool t_silent = false;

void close_output() {
  if (g_fd >= 0) {
    if (g_is_serial) {
      serial_close(g_fd);
    } else {
      close(g_fd);
    }
  }
  g_fd = -1;
  g_is_serial = false;
}

void open_output() {
  close_output();
  g_applied = g_target;
  if (g_target > 0) {
    std::string device;
    char name[32];
    // Target 7 gives the name "\\.\COM7", which serial_port_device maps to a device path; an
    // unmapped name leaves the trace off.
    snprintf(name, sizeof name, "\\\\.\\COM%d", g_target);
    if (serial_port_device(name, &device) != 0) return;
    SerialSettings s;
    s.baud = 115200;
    s.xonxoff_output = true;
    int fd = -1;
    if (serial_open(device, s, &fd) != 0) return;  // stays off until the setting changes
    serial_set_dtr(fd, false);
    serial_set_rts(fd, false);
    g_fd = fd;
    g_is_serial = true;
    return;
  }
  // Only negative targets reach the file branch below.
  if (g_target == 0) return;
  struct stat st;
  bool is_dir = !g_folder.empty() && stat(g_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // A non-empty folder setting that is not an existing directory is a file path, appended to
  // without a time-stamped name.
  if (!g_folder.empty() && !is_dir) {
    g_fd = rf_open(g_folder, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (g_fd < 0) g_fd = -1;
    return;
  }
  std::string dir = g_folder.empty() ? path_temp_dir() : g_folder;
  // Makes sure the file name is joined to the folder with exactly one slash.
  if (dir.back() != '/') dir += '/';
  SystemTime t;
  clock_local_time(&t);
  char file[64];
  snprintf(file, sizeof file, "%s%04d%02d%02d%02d%02d%02d.log", g_prefix.c_str(), t.wYear,
           t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  // A new file only: the temporary folder is shared and the name can be guessed, so a file or
  // link put there in advance is never written through; the name then gets a random part.
  g_fd = rf_open(dir + file, O_WRONLY | O_CREAT | O_EXCL, 0644);
  // rf_open returns a negative errno. For example, "OrviPSv20261212134205.log" loses its
  // 4-character ".log" and becomes "OrviPSv20261212134205-XXXXXX.log"; mkostemps with suffix
  // length 4 fills in the X's.
  if (g_fd == -EEXIST) {
    std::string unique = dir + std::string(file, strlen(file) - 4) + "-XXXXXX.log";
    g_fd = rf_folder_safety(unique) >= 0 ? mkostemps(unique.data(), 4, O_CLOEXEC) : -1;
    // Gives the random-named file the same 0644 mode as the normal file.
    if (g_fd >= 0) fchmod(g_fd, 0644);
  }
  if (g_fd < 0) g_fd = -1;
}

void write_all(const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(g_fd, s.data() + off, s.size() - off);
    if (n > 0) {
      off += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (g_is_serial && n < 0 && errno == EAGAIN) {
      size_t w = 0;
      serial_write(g_fd, s.data() + off, s.size() - off, 1000, &w);
      return;
    } else {
      return;  // write failures are ignored
    }
  }
}

__attribute__((format(printf, 2, 0))) void emit(bool mark, const char* fmt, va_list ap) {
  if (t_silent) return;
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_target != g_applied || (g_fd < 0 && g_target != 0 && g_applied == 0)) open_output();
  if (g_fd < 0) return;
  char text[1001];
  // Longer messages are cut to 1000 characters.
  vsnprintf(text, sizeof text, fmt, ap);
  SystemTime t;
  clock_local_time(&t);
  char prefix[32] = "";
  // A mark prefix takes precedence over the switch bits, and bit 16 takes precedence over bit 32.
  if (mark) {
    snprintf(prefix, sizeof prefix, "[%2d:%02d:%02d]::", t.wHour, t.wMinute, t.wSecond);
  } else if (g_switch1 & 16) {
    snprintf(prefix, sizeof prefix, "[%2d:%02d:%02d]:", t.wHour, t.wMinute, t.wSecond);
  } else if (g_switch1 & 32) {
    snprintf(prefix, sizeof prefix, "[%2d:%02d:%02d.%03d]:", t.wHour, t.wMinute, t.wSecond,
             t.wMilliseconds);
  }
  std::string out = prefix;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') out += '\r';
    out += *p;
  }
  write_all(out);
}

}  // namespace

void trace_configure(int target, const char* folder, uint32_t switch1) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_target = target;
  g_folder = folder != nullptr ? folder : "";
  g_switch1 = switch1;
}

void trace_set_file_prefix(const char* prefix) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_prefix = prefix != nullptr ? prefix : "";
}

void trace_silence_thread(bool on) { t_silent = on; }

void trace(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(false, fmt, ap);
  va_end(ap);
}

void trace_mark(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(true, fmt, ap);
  va_end(ap);
}

void trace_close() {
  std::lock_guard<std::mutex> lock(g_lock);
  close_output();
  // Resetting the target keeps later trace calls off until trace_configure is called again.
  g_applied = 0;
  g_target = 0;
}
