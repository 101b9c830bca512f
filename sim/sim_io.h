// Everything upssim and upsctl ask of the operating system, in one place: the pseudo-terminal the
// simulated UPS sits behind, the Unix socket of the control channel, waiting, and signals.
//
// The simulator is a stand-in for hardware, so it makes its own device node; the rest of sim/ stays
// free of OS calls. Results are 0 or an errno value unless stated. Callable from any thread, but a
// descriptor belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The pseudo-terminal: upssim reads and writes the master; the service opens the slave by its path.
// upssim keeps a descriptor of the slave open itself, so that the line survives while the service
// closes and reopens the port. A pseudo-terminal carries no parity: the even parity of the
// protocol switch cannot be seen from here, only the switch's commands.
struct SimPty {
  int master = -1;
  int keep = -1;  // upssim's own slave descriptor
  std::string slave;
};

// Creates the pseudo-terminal, with the slave in raw mode and the master not blocking.
int simio_pty_open(SimPty* pty);
void simio_pty_close(SimPty* pty);

// The stand-in for a hidraw device: <root>/sys/class/hidraw/<name>/device/uevent carrying the ids
// ("HID_ID=0003:0000VVVV:0000PPPP") and <root>/dev/<name> a link to the pseudo-terminal's slave.
// The entry is removed first when it exists; `root` is the test or demonstration root.
int simio_hidraw_add(const std::string& root, const std::string& name, uint16_t vendor,
                     uint16_t product, const std::string& slave);
// Takes the entry and the node away again, as an unplugged device vanishes.
void simio_hidraw_remove(const std::string& root, const std::string& name);

// Waits at most `timeout_ms` (-1: no limit) until one of `fds` can be read; (*ready)[i] tells which.
// Returns 0 (also on time-out and on a signal) or an errno value.
int simio_wait(const std::vector<int>& fds, int timeout_ms, std::vector<bool>* ready);

// Reads what is there without waiting; *got = 0 when nothing is.
int simio_read(int fd, void* buf, size_t max, size_t* got);

// Writes all of `data` within `timeout_ms`.
int simio_write_all(int fd, const void* data, size_t size, uint32_t timeout_ms);

void simio_close(int fd);

// The control socket: a Unix stream socket at `path` (a stale one is replaced), mode 0600.
int simio_listen(const std::string& path, int* fd);
void simio_unlink(const std::string& path);
int simio_accept(int listen_fd, int* fd);

// Reads one line ending in '\n' (not kept) within `timeout_ms`.
int simio_read_line(int fd, uint32_t timeout_ms, std::string* line);

// Client side: connects to `path`, sends `line` and a '\n', and reads the reply until the server
// closes. ENOENT or ECONNREFUSED when no simulator listens there.
int simio_request(const std::string& path, const std::string& line, uint32_t timeout_ms,
                  std::string* reply);

// SIGTERM, SIGINT and SIGHUP set *stop; SIGPIPE is ignored.
void simio_catch_stop_signals(std::atomic<bool>* stop);
