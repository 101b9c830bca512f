// Serial ports with termios, found through the SERIALCOMM map of the registry.
#include "platform/serial.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/report.h"
#include "platform/text.h"

namespace {

// The values of this key are named by device path and hold COM names as text.
constexpr const char* kMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

std::atomic<bool> g_modem_reported{false};

// "\\.\COM3", "COM3" -> 3; 0 when not a port name.
int port_number(const char* name) {
  if (name == nullptr) return 0;
  const char* p = name;
  if (strncmp(p, "\\\\.\\", 4) == 0) p += 4;
  if (strncasecmp(p, "COM", 3) != 0) return 0;
  p += 3;
  // The first digit must be 1–9, the number at most 255 and nothing may follow: "COM0", "COM256"
  // and "COM3x" give 0, while "com12" gives 12.
  if (*p < '1' || *p > '9') return 0;
  int n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > 255) return 0;
  }
  return *p == '\0' ? n : 0;
}

speed_t speed_of(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // B0 marks an unsupported rate, which serial_configure turns into EINVAL.
    default: return B0;
  }
}

int modem_line(int fd, int bit, bool on) {
  // TIOCMBIS sets and TIOCMBIC clears the lines in the bit mask, which is passed by pointer.
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return 0;
  if (errno == ENOTTY || errno == EINVAL) {
    // A pseudo-terminal has no modem lines; the UPS link works without them.
    if (!g_modem_reported.exchange(true)) {
      report_line("serial: the port has no modem lines (a pseudo-terminal?); DTR/RTS left alone");
    }
    return 0;
  }
  return errno;
}

// Serial devices of this machine in a stable order: ttyS with a real UART, then ttyUSB, ttyACM.
std::vector<std::string> machine_ports() {
  std::vector<std::string> found;
  std::string sys = path_system("/sys/class/tty");
  DIR* d = opendir(sys.c_str());
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    bool usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
    bool uart = name.rfind("ttyS", 0) == 0;
    if (!usb && !uart) continue;
    if (uart) {
      // Legacy ttyS nodes without a device behind them have no driver link; skip them.
      std::string drv = sys + "/" + name + "/device/driver";
      if (access(drv.c_str(), F_OK) != 0) continue;
    }
    found.push_back(name);
  }
  closedir(d);
  // Ports sort by kind and then by number, so ttyS2 comes before ttyS10, which plain string order
  // would reverse.
  auto rank = [](const std::string& n) {
    int kind = n.rfind("ttyS", 0) == 0 ? 0 : n.rfind("ttyUSB", 0) == 0 ? 1 : 2;
    size_t digits = n.find_first_of("0123456789");
    int num = digits == std::string::npos ? 0 : atoi(n.c_str() + digits);
    return std::pair<int, int>(kind, num);
  };
  std::sort(found.begin(), found.end(),
            [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  return found;
}

}  // namespace

// The map is built only when the key is absent, so an existing map is never rewritten. Ports get
// COM1, COM2 and so on in machine_ports order, each stored as a value named by its /dev path.
int serial_fill_port_map() {
  RegKey k = nullptr;
  if (reg_open_key(reg_root(), kMapKey, &k) == 0) {
    reg_close_key(k);
    return 0;
  }
  std::vector<std::string> ports = machine_ports();
  // With no ports found the key is not created, so the next call looks again.
  if (ports.empty()) return 0;
  if (reg_create_key(reg_root(), kMapKey, &k) != 0) return 0;
  int n = 0;
  for (const std::string& p : ports) {
    std::string com = "COM" + std::to_string(++n);
    reg_set_string(k, ("/dev/" + p).c_str(), com.c_str());
  }
  reg_close_key(k);
  // Returns how many entries were written, or 0 when nothing was done.
  return n;
}

int serial_port_device(const char* port_name, std::string* device) {
  device->clear();
  int n = port_number(port_name);
  if (n == 0) return EINVAL;
  serial_fill_port_map();
  RegKey k = nullptr;
  if (reg_open_key(reg_root(), kMapKey, &k) != 0) return ENOENT;
  std::vector<RegValueInfo> values;
  reg_enum_values(k, &values);
  reg_close_key(k);
  for (const RegValueInfo& v : values) {
    // The match is on the data (the COM name); the device comes from the value's name.
    if ((v.type == kRegSz || v.type == kRegExpandSz) && port_number(v.data.c_str()) == n) {
      // Device paths in the map are system paths: a test root moves them too, unless the entry
      // already points inside the root (a pseudo-terminal a test opened).
      std::string root = path_root();
      *device = (root.empty() || v.name.rfind(root + "/", 0) == 0 || v.name.rfind("/dev/pts/", 0) == 0)
                    ? v.name
                    : path_system(v.name);
      return 0;
    }
  }
  return ENOENT;
}

int serial_configure(int fd, const SerialSettings& s) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return errno;
  cfmakeraw(&t);
  speed_t sp = speed_of(s.baud);
  // The rate is checked before tcsetattr, so a bad rate leaves the port as it was.
  if (sp == B0) return EINVAL;
  cfsetispeed(&t, sp);
  cfsetospeed(&t, sp);
  t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  // Any data_bits other than 7 gives 8.
  switch (s.data_bits) {
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~tcflag_t(INPCK | IXON | IXOFF | IXANY);
  if (s.parity == 'E' || s.parity == 'O') {
    t.c_cflag |= PARENB;
    if (s.parity == 'O') t.c_cflag |= PARODD;
    t.c_iflag |= INPCK;
  }
  if (s.xonxoff_output) t.c_iflag |= IXON;
  // With VMIN and VTIME at 0, read returns at once with whatever is there; serial_read does its
  // waiting with poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
  return 0;
}

int serial_open(const std::string& device, const SerialSettings& settings, int* fd) {
  *fd = -1;
  // O_NONBLOCK stays set after the open, so serial_read and serial_write handle EAGAIN themselves.
  int f = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return errno;
  if (settings.exclusive) {
    // Not shared: a second opener (another copy of the service) is refused.
    if (flock(f, LOCK_EX | LOCK_NB) != 0) {
      int e = errno == EWOULDBLOCK ? EBUSY : errno;
      close(f);
      return e;
    }
  }
  int rc = serial_configure(f, settings);
  if (rc != 0) {
    close(f);
    return rc;
  }
  *fd = f;
  return 0;
}

int serial_bytes_waiting(int fd, size_t* count) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return errno;
  *count = n > 0 ? size_t(n) : 0;
  return 0;
}

int serial_read(int fd, void* buf, size_t max, uint32_t timeout_ms, size_t* got) {
  *got = 0;
  if (max == 0) return 0;
  pollfd p{fd, POLLIN, 0};
  int r;
  // On EINTR, poll is retried with the full timeout again.
  while ((r = poll(&p, 1, int(timeout_ms))) < 0 && errno == EINTR) {
  }
  if (r < 0) return errno;
  // A timeout is not an error: the result is 0 with *got left at 0.
  if (r == 0) return 0;
  if (p.revents & (POLLERR | POLLNVAL)) return EIO;
  ssize_t n = read(fd, buf, max);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return 0;
    return errno;
  }
  // A zero-byte read counts as a hangup only when poll also set POLLHUP; otherwise 0 bytes are
  // returned.
  if (n == 0 && (p.revents & POLLHUP)) return EIO;  // the other end has gone
  *got = size_t(n);
  return 0;
}

int serial_write(int fd, const void* data, size_t size, uint32_t timeout_ms, size_t* written) {
  *written = 0;
  const char* p = static_cast<const char*>(data);
  // One deadline covers the whole buffer. With timeout 0, a first write that takes nothing returns
  // ETIMEDOUT at once.
  uint64_t deadline = clock_tick_count64() + timeout_ms;
  while (*written < size) {
    ssize_t n = write(fd, p + *written, size - *written);
    if (n > 0) {
      *written += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;
    uint64_t now = clock_tick_count64();
    if (now >= deadline) return ETIMEDOUT;
    pollfd pf{fd, POLLOUT, 0};
    // Poll's result is not checked; the loop simply tries the write again and tests the deadline.
    poll(&pf, 1, int(deadline - now));
  }
  return 0;
}

int serial_set_dtr(int fd, bool on) { return modem_line(fd, TIOCM_DTR, on); }
int serial_set_rts(int fd, bool on) { return modem_line(fd, TIOCM_RTS, on); }

int serial_purge(int fd) { return tcflush(fd, TCIOFLUSH) == 0 ? 0 : errno; }

int serial_close(int fd) { return close(fd) == 0 ? 0 : errno; }
