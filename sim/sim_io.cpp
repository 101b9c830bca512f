// The operating-system calls of the simulator.
#include "sim/sim_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"

namespace {

// Points at the caller's stop flag once simio_catch_stop_signals has run; before that a stop
// signal changes nothing.
std::atomic<bool>* g_stop = nullptr;

void on_stop_signal(int) {
  if (g_stop != nullptr) g_stop->store(true, std::memory_order_relaxed);
}

int unix_address(const std::string& path, sockaddr_un* addr) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The length check leaves room for the terminating zero that memset put in sun_path; an empty
  // path is refused with the same code.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return ENAMETOOLONG;
  memcpy(addr->sun_path, path.c_str(), path.size());
  return 0;
}

// Waits for `events` on fd until the absolute tick `deadline`. After a signal or an early poll
// return the remaining time is recomputed, so the limit holds across interruptions; hang-up or
// error also counts as ready, leaving the caller's read or write to report it.
int wait_one(int fd, short events, uint64_t deadline) {
  for (;;) {
    uint64_t now = clock_tick_count64();
    if (now >= deadline) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, int(deadline - now));
    if (r < 0 && errno != EINTR) return errno;
    if (r > 0) return 0;
  }
}

}  // namespace

int simio_pty_open(SimPty* pty) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return errno;
  const char* name = nullptr;
  if (grantpt(m) != 0 || unlockpt(m) != 0 || (name = ptsname(m)) == nullptr) {
    // errno is saved before close, which may change it.
    int e = errno;
    close(m);
    return e;
  }
  // ptsname's result is copied at once, as a later call may overwrite it.
  std::string slave = name;
  int s = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    int e = errno;
    close(m);
    return e;
  }
  // Raw from the start: no echo of what the UPS sends, no CR/LF translation.
  termios t{};
  if (tcgetattr(s, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    tcsetattr(s, TCSANOW, &t);
  }
  // A non-blocking master lets simio_read return at once with nothing instead of stalling the
  // serving loop.
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  pty->master = m;
  pty->keep = s;
  pty->slave = slave;
  return 0;
}

void simio_pty_close(SimPty* pty) {
  if (pty->master >= 0) close(pty->master);
  if (pty->keep >= 0) close(pty->keep);
  pty->master = pty->keep = -1;
}

int simio_hidraw_add(const std::string& root, const std::string& name, uint16_t vendor,
                     uint16_t product, const std::string& slave) {
  simio_hidraw_remove(root, name);
  std::error_code ec;
  std::string dir = root + "/sys/class/hidraw/" + name + "/device";
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.value();
  std::filesystem::create_directories(root + "/dev", ec);
  if (ec) return ec.value();
  char text[160];
  snprintf(text, sizeof text,
           "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\nHID_NAME=OrviSim UPS\nHID_PHYS=upssim\n",
           unsigned(vendor), unsigned(product));
  std::string tmp = dir + "/.uevent.tmp";
  // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  size_t len = strlen(text);
  bool ok = write(fd, text, len) == ssize_t(len);
  close(fd);
  // The node first, the entry last: whoever lists the entry can open the node.
  std::filesystem::create_symlink(slave, root + "/dev/" + name, ec);
  if (!ok || ec) {
    unlink(tmp.c_str());
    // A short write gives EIO, since a partial write sets no errno.
    return ok ? ec.value() : EIO;
  }
  // rename swaps the name in one step, so a reader of the directory sees either no uevent or the
  // whole text.
  if (rename(tmp.c_str(), (dir + "/uevent").c_str()) != 0) return errno;
  return 0;
}

void simio_hidraw_remove(const std::string& root, const std::string& name) {
  std::error_code ec;
  std::filesystem::remove_all(root + "/sys/class/hidraw/" + name, ec);
  std::filesystem::remove(root + "/dev/" + name, ec);
}

int simio_wait(const std::vector<int>& fds, int timeout_ms, std::vector<bool>* ready) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  ready->assign(fds.size(), false);
  int r = poll(p.data(), p.size(), timeout_ms);
  // A signal counts as a time-out with nothing ready, so the caller goes round its loop and can
  // check its stop flag.
  if (r < 0) return errno == EINTR ? 0 : errno;
  for (size_t i = 0; i < p.size(); ++i) (*ready)[i] = (p[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return 0;
}

int simio_read(int fd, void* buf, size_t max, size_t* got) {
  *got = 0;
  ssize_t n = read(fd, buf, max);
  // EAGAIN and EINTR both read as nothing there; end of file also gives *got 0.
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : errno;
  *got = size_t(n);
  return 0;
}

int simio_write_all(int fd, const void* data, size_t size, uint32_t timeout_ms) {
  const char* p = static_cast<const char*>(data);
  // One deadline covers the whole buffer, so a reader that takes a few bytes at a time still gets
  // only timeout_ms in total.
  uint64_t deadline = clock_tick_count64() + timeout_ms;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;
    if (int rc = wait_one(fd, POLLOUT, deadline); rc != 0) return rc;
  }
  return 0;
}

void simio_close(int fd) {
  if (fd >= 0) close(fd);
}

int simio_listen(const std::string& path, int* fd) {
  *fd = -1;
  sockaddr_un addr;
  if (int rc = unix_address(path, &addr); rc != 0) return rc;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  // A leftover socket file at the path would make bind fail; an error here is ignored, as the path
  // may not exist.
  unlink(path.c_str());
  // errno comes from the first call that failed, as || stops there; chmod follows bind because the
  // file exists only once bound.
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(s, 8) != 0) {
    int e = errno;
    close(s);
    return e;
  }
  *fd = s;
  return 0;
}

void simio_unlink(const std::string& path) { unlink(path.c_str()); }

int simio_accept(int listen_fd, int* fd) {
  *fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  return *fd < 0 ? errno : 0;
}

int simio_read_line(int fd, uint32_t timeout_ms, std::string* line) {
  line->clear();
  uint64_t deadline = clock_tick_count64() + timeout_ms;
  char c;
  for (;;) {
    if (int rc = wait_one(fd, POLLIN, deadline); rc != 0) return rc;
    // One byte per read, so nothing after the newline is taken from the socket.
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return line->empty() ? ECONNRESET : 0;
    if (c == '\n') return 0;
    // The check comes before the append, so a line of up to 4097 bytes passes and the next byte
    // gives EMSGSIZE.
    if (line->size() > 4096) return EMSGSIZE;
    *line += c;
  }
}

int simio_request(const std::string& path, const std::string& line, uint32_t timeout_ms,
                  std::string* reply) {
  reply->clear();
  sockaddr_un addr;
  if (int rc = unix_address(path, &addr); rc != 0) return rc;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    close(s);
    return e;
  }
  std::string out = line + "\n";
  int rc = simio_write_all(s, out.data(), out.size(), timeout_ms);
  // The read gets its own full limit after the write, so a request can take up to twice
  // timeout_ms.
  uint64_t deadline = clock_tick_count64() + timeout_ms;
  char buf[4096];
  while (rc == 0) {
    if ((rc = wait_one(s, POLLIN, deadline)) != 0) break;
    ssize_t n = read(s, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = errno;
    // A read of 0 means the server closed, ending the reply with rc 0; a time-out keeps what
    // arrived and returns ETIMEDOUT.
    if (n <= 0) break;
    reply->append(buf, size_t(n));
  }
  close(s);
  return rc;
}

void simio_catch_stop_signals(std::atomic<bool>* stop) {
  g_stop = stop;
  struct sigaction sa {};
  // sa_flags stays 0, so without SA_RESTART a blocking poll is interrupted and the serving loop
  // gets to see the flag.
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A write to a peer that has gone away then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}
