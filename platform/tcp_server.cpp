// One-request TCP connections served by one thread with poll, with a cap on connections and a
// deadline on every request.
#include "platform/tcp_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Connections the kernel completes before they are accepted: a burst of silent clients from
// someone else must not fill the queue so that a real sender's connection is refused.
constexpr int kBacklog = 128;
constexpr int kAcceptPauseMs = 100;  // out of descriptors: wait this long before accepting again

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Connection {
  int fd = -1;
  int64_t deadline = 0;
  uint32_t peer_ip = 0;
  std::vector<uint8_t> data;
};

}  // namespace

struct TcpServer {
  TcpServerOptions options;
  int listen_fd = -1;
  int port = 0;
  std::vector<Connection> connections;  // oldest first
};

bool tcp_parse_ipv4(const std::string& text, uint32_t* out) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

TcpServer* tcp_server_open(const TcpServerOptions& options, int* err) {
  *err = 0;
  uint32_t ip = 0;
  if (!tcp_parse_ipv4(options.address, &ip) || options.port < 0 || options.port > 65535 ||
      options.max_connections == 0 || options.max_request == 0) {
    *err = EINVAL;
    return nullptr;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *err = errno;
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(uint16_t(options.port));
  sin.sin_addr.s_addr = htonl(ip);
  socklen_t len = sizeof sin;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, kBacklog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    *err = errno;
    close(fd);
    return nullptr;
  }
  TcpServer* s = new TcpServer;
  s->options = options;
  s->listen_fd = fd;
  s->port = ntohs(sin.sin_port);
  return s;
}

int tcp_server_port(TcpServer* server) { return server != nullptr ? server->port : 0; }

namespace {

void drop(TcpServer* s, size_t i) {
  close(s->connections[i].fd);
  s->connections.erase(s->connections.begin() + long(i));
}

// Takes every waiting connection; the oldest open ones make room when the cap is reached.
// Returns 0, or an errno value of accept that calls for a pause (EMFILE, ENFILE, ENOBUFS, ENOMEM).
int accept_all(TcpServer* s) {
  for (;;) {
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    int fd = accept4(s->listen_fd, reinterpret_cast<sockaddr*>(&sin), &len,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM ||
          errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {
        return errno;
      }
      continue;  // interrupted, or an error of that one connection (aborted, network errors)
    }
    while (s->connections.size() >= s->options.max_connections) drop(s, 0);
    Connection c;
    c.fd = fd;
    c.deadline = monotonic_ms() + s->options.request_limit_ms;
    c.peer_ip = ntohl(sin.sin_addr.s_addr);
    s->connections.push_back(std::move(c));
  }
}

// Hands a finished request to the handler and sends its reply without waiting.
void finish(TcpServer* s, size_t i, TcpRequestEnd end, const TcpRequestHandler& handler) {
  Connection& c = s->connections[i];
  if (!c.data.empty()) {
    TcpRequest r;
    r.data = c.data.data();
    r.size = c.data.size();
    r.end = end;
    r.peer_ip = c.peer_ip;
    in_addr a{};
    a.s_addr = htonl(c.peer_ip);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    r.peer = text;
    std::string reply;
    handler(r, &reply);
    if (!reply.empty()) {
      ssize_t n;
      while ((n = send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 &&
             errno == EINTR) {
      }
    }
  }
  drop(s, i);
}

// Reads what has arrived on connection `i`. Returns true when the connection was finished.
bool read_some(TcpServer* s, size_t i, const TcpRequestSize& size_of,
               const TcpRequestHandler& handler) {
  Connection& c = s->connections[i];
  const size_t cap = s->options.max_request;
  // Only as much as the request needs is read, so that what a client sends after it stays out.
  size_t have = c.data.size();
  size_t want = size_of(c.data.data(), have);
  if (want > cap || want <= have) want = cap;
  c.data.resize(want);
  ssize_t n;
  while ((n = recv(c.fd, c.data.data() + have, want - have, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    c.data.resize(have);
    return false;
  }
  if (n <= 0) {
    c.data.resize(have);
    finish(s, i, kTcpRequestClosed, handler);
    return true;
  }
  c.data.resize(have + size_t(n));
  if (c.data.size() >= cap || size_of(c.data.data(), c.data.size()) <= c.data.size()) {
    finish(s, i, kTcpRequestWhole, handler);
    return true;
  }
  return false;
}

}  // namespace

int tcp_server_run(TcpServer* s, int stop_fd, const TcpRequestSize& size_of,
                   const TcpRequestHandler& handler) {
  if (s == nullptr) return EINVAL;
  int64_t accept_again = 0;
  std::vector<pollfd> fds;
  for (;;) {
    int64_t now = monotonic_ms();
    // Requests whose time is up end here, with what they brought.
    for (size_t i = 0; i < s->connections.size();) {
      if (s->connections[i].deadline <= now) {
        finish(s, i, kTcpRequestTimedOut, handler);
      } else {
        ++i;
      }
    }
    int64_t wait = -1;
    for (const Connection& c : s->connections) {
      if (wait < 0 || c.deadline - now < wait) wait = c.deadline - now;
    }
    const bool accepting = now >= accept_again;
    if (!accepting && (wait < 0 || accept_again - now < wait)) wait = accept_again - now;

    fds.clear();
    fds.push_back({stop_fd, POLLIN, 0});
    fds.push_back({accepting ? s->listen_fd : -1, POLLIN, 0});
    for (const Connection& c : s->connections) fds.push_back({c.fd, POLLIN, 0});
    int n = poll(fds.data(), nfds_t(fds.size()), int(wait));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (fds[0].revents != 0) return 0;
    // Connections first (in the order they were polled), then the newcomers, so that a flood of
    // connects never pushes out a request that has already arrived.
    size_t i = 0;
    for (size_t k = 2; k < fds.size(); ++k) {
      if (fds[k].revents == 0) {
        ++i;
        continue;
      }
      if (!read_some(s, i, size_of, handler)) ++i;
    }
    if (fds[1].revents != 0) {
      int rc = accept_all(s);
      if (rc == EMFILE || rc == ENFILE || rc == ENOBUFS || rc == ENOMEM) {
        accept_again = monotonic_ms() + kAcceptPauseMs;
      } else if (rc != 0) {
        return rc;
      }
    }
  }
}

void tcp_server_close(TcpServer* s) {
  if (s == nullptr) return;
  for (Connection& c : s->connections) close(c.fd);
  if (s->listen_fd >= 0) close(s->listen_fd);
  delete s;
}
