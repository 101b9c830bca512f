// HID devices on hidraw.
#include "platform/hid.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

// A uevent file is small; a larger one is not a uevent file.
constexpr size_t kUeventMax = 4096;

bool read_small_file(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  char buf[kUeventMax];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n < 0) return false;
  text->assign(buf, size_t(n));
  return true;
}

bool hex_field(const std::string& s, uint32_t* value) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + uint32_t(d);
  }
  *value = v;
  return true;
}

// hidraw2 before hidraw10.
bool name_order(const HidDeviceInfo& a, const HidDeviceInfo& b) {
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// Milliseconds left until `deadline`, never negative.
int left_ms(uint64_t deadline) {
  uint64_t now = clock_tick_count64();
  return now >= deadline ? 0 : int(deadline - now);
}

// Waits for `events` on fd. Returns 0 ready, ETIMEDOUT, or an errno value.
int wait_fd(int fd, short events, int timeout_ms) {
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, timeout_ms);
    if (rc > 0) return 0;  // ready, or an error/hang-up the next read or write reports
    if (rc == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

bool hid_parse_uevent(const std::string& text, uint16_t* vendor, uint16_t* product) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 7, "HID_ID=") != 0) continue;
    // HID_ID=<bus>:<vendor>:<product>, each hexadecimal.
    std::string rest = line.substr(7);
    size_t c1 = rest.find(':');
    size_t c2 = c1 == std::string::npos ? c1 : rest.find(':', c1 + 1);
    if (c2 == std::string::npos) return false;
    uint32_t bus, v, p;
    if (!hex_field(rest.substr(0, c1), &bus) || !hex_field(rest.substr(c1 + 1, c2 - c1 - 1), &v) ||
        !hex_field(rest.substr(c2 + 1), &p) || v > 0xFFFF || p > 0xFFFF) {
      return false;
    }
    *vendor = uint16_t(v);
    *product = uint16_t(p);
    return true;
  }
  return false;
}

int hid_list(std::vector<HidDeviceInfo>* devices) {
  devices->clear();
  std::string cls = path_system("/sys/class/hidraw");
  DIR* d = opendir(cls.c_str());
  if (d == nullptr) return errno == 0 ? ENOENT : errno;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("hidraw", 0) != 0 || name.size() == 6) continue;
    if (name.find_first_not_of("0123456789", 6) != std::string::npos) continue;
    std::string text;
    HidDeviceInfo info;
    if (!read_small_file(cls + "/" + name + "/device/uevent", &text)) continue;
    if (!hid_parse_uevent(text, &info.vendor, &info.product)) continue;
    info.name = name;
    info.node = path_system("/dev/" + name);
    devices->push_back(info);
  }
  closedir(d);
  std::sort(devices->begin(), devices->end(), name_order);
  return 0;
}

bool hid_present(uint16_t vendor, uint16_t product) {
  std::vector<HidDeviceInfo> list;
  if (hid_list(&list) != 0) return false;
  for (const HidDeviceInfo& h : list) {
    if (h.vendor == vendor && h.product == product) return true;
  }
  return false;
}

int hid_open(const std::string& node, int* fd) {
  *fd = -1;
  int f = open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (f < 0) return errno;
  struct stat st;
  if (fstat(f, &st) != 0 || !S_ISCHR(st.st_mode)) {
    // A file or FIFO put where the device node belongs is not a device.
    close(f);
    return ENODEV;
  }
  if (isatty(f)) {
    // The stand-in device: a pseudo-terminal that must pass every byte unchanged.
    termios t;
    if (tcgetattr(f, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(f, TCSANOW, &t);
    }
  }
  *fd = f;
  return 0;
}

int hid_write_report(int fd, const void* report, size_t size, uint32_t timeout_ms) {
  uint64_t deadline = clock_tick_count64() + timeout_ms;
  const char* p = static_cast<const char*>(report);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return errno;
    int rc = wait_fd(fd, POLLOUT, left_ms(deadline));
    if (rc != 0) return rc;
  }
  return 0;
}

int hid_read_report(int fd, void* report, size_t size, uint32_t timeout_ms, size_t* got) {
  *got = 0;
  uint64_t deadline = clock_tick_count64() + timeout_ms;
  // A hidraw node gives one whole report per read; a terminal gives bytes as they come.
  bool stream = isatty(fd) != 0;
  char* p = static_cast<char*>(report);
  size_t done = 0;
  for (;;) {
    ssize_t n = read(fd, p + done, size - done);
    if (n > 0) {
      done += size_t(n);
      if (!stream || done == size) {
        *got = done;
        return 0;
      }
      continue;
    }
    if (n == 0) return ENODEV;  // end of file: the device is gone
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return errno;
    int rc = wait_fd(fd, POLLIN, left_ms(deadline));
    if (rc == ETIMEDOUT && done > 0) {
      // Part of a report and no more: the rest is not coming. What came is dropped so that the
      // next read starts at a report boundary again.
      return EBADMSG;
    }
    if (rc != 0) return rc;
  }
}

int hid_close(int fd) {
  if (fd < 0) return EBADF;
  return close(fd) == 0 ? 0 : errno;
}
