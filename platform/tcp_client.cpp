// TCP client connections: name resolution, a connect with a time limit, and sends and receives
// bounded by socket time-outs.
#include "platform/tcp_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Connects `fd` to `addr` within `timeout_ms`: a non-blocking connect, a wait for it to complete,
// and the socket back to blocking. Returns 0 or an errno value.
int connect_within(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  // The original flags are kept so that, after a successful connect, the socket returns to exactly
  // the mode it had before, normally blocking.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int rc = 0;
  if (connect(fd, addr, len) != 0) {
    rc = errno;
    if (rc == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      // A signal restarts the poll with the whole timeout_ms again rather than with what was left.
      while ((n = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
      }
      if (n == 0) {
        rc = ETIMEDOUT;
      } else if (n < 0) {
        rc = errno;
      } else {
        int error = 0;
        socklen_t elen = sizeof error;
        // A writable socket only means the attempt finished; SO_ERROR tells whether it succeeded
        // (0) or why it failed, such as ECONNREFUSED.
        rc = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) != 0 ? errno : error;
      }
    }
  }
  // After a failed connect the socket is left non-blocking; every caller closes it then.
  if (rc == 0 && fcntl(fd, F_SETFL, flags) != 0) rc = errno;
  return rc;
}

}  // namespace

int tcp_connect(const std::string& host, int port, int timeout_ms, int* fd) {
  *fd = -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  // An empty host and a failed lookup both give kTcpNoName; getaddrinfo is never called with an
  // empty name.
  if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 ||
      list == nullptr) {
    return kTcpNoName;
  }
  // Stays kTcpNoSocket only when no address got a socket; once one connect has failed, the result
  // is kTcpNoConnect unless a later address connects.
  int result = kTcpNoSocket;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    // For example 2500 ms gives {2 s, 500000 µs}; these limits then bound each later send and
    // receive on the socket.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect_within(s, a->ai_addr, a->ai_addrlen, timeout_ms) == 0) {
      *fd = s;
      result = kTcpOk;
      break;
    }
    close(s);
    result = kTcpNoConnect;
  }
  freeaddrinfo(list);
  return result;
}

namespace {

// One asynchronous lookup. It is owned by the caller until the resolver is done with it; a lookup
// that cannot be cancelled in time is left to the resolver and never freed (a few bytes per
// name server that does not answer).
struct Lookup {
  // request.ar_name points into this string, so the Lookup lives on the heap and is not moved
  // while the resolver may still read it.
  std::string name;
  addrinfo hints{};
  gaicb request{};
};

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int tcp_resolve_ipv4(const std::string& host, int timeout_ms, std::vector<uint32_t>* out) {
  out->clear();
  if (host.empty()) return kTcpNoName;
  in_addr direct{};
  if (inet_pton(AF_INET, host.c_str(), &direct) == 1) {
    out->push_back(ntohl(direct.s_addr));
    return kTcpOk;
  }
  Lookup* l = new Lookup;
  l->name = host;
  l->hints.ai_family = AF_INET;
  l->hints.ai_socktype = SOCK_STREAM;
  l->request.ar_name = l->name.c_str();
  l->request.ar_request = &l->hints;
  gaicb* list[1] = {&l->request};
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    delete l;
    return kTcpNoName;
  }
  // A negative time limit counts as 0: the state is checked once and the lookup is then cancelled.
  const int64_t deadline = monotonic_ms() + std::max(timeout_ms, 0);
  int rc = gai_error(&l->request);
  while (rc == EAI_INPROGRESS) {
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    // The wait is what remains until the deadline, e.g. 1250 ms gives {1 s, 250000000 ns}.
    timespec wait{time_t(left / 1000), long(left % 1000) * 1000000L};
    gai_suspend(list, 1, &wait);
    rc = gai_error(&l->request);
  }
  if (rc == EAI_INPROGRESS) {
    gai_cancel(&l->request);
    rc = gai_error(&l->request);
    // Returning without delete is deliberate: the resolver may still write into `l`.
    if (rc == EAI_INPROGRESS) return kTcpNoName;  // still running: the resolver keeps `l`
  }
  if (rc == 0) {
    for (addrinfo* a = l->request.ar_result; a != nullptr; a = a->ai_next) {
      // The same address can come back once per protocol or socket type; each address is kept
      // once, in the resolver's order.
      if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
      const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
      if (std::find(out->begin(), out->end(), ip) == out->end()) out->push_back(ip);
    }
  }
  if (l->request.ar_result != nullptr) freeaddrinfo(l->request.ar_result);
  delete l;
  return out->empty() ? kTcpNoName : kTcpOk;
}

int tcp_connect_address(const std::string& address, int port, int connect_ms, int* fd) {
  *fd = -1;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(uint16_t(port));
  // Only a numeric IPv4 address is accepted; anything else fails before a socket is made.
  if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) return kTcpNoConnect;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return kTcpNoSocket;
  // Unlike tcp_connect, no send or receive time-outs are set here; tcp_set_timeouts sets them.
  if (connect_within(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin, connect_ms) != 0) {
    close(s);
    return kTcpNoConnect;
  }
  *fd = s;
  return kTcpOk;
}

int tcp_set_timeouts(int fd, int timeout_ms) {
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return errno;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  return 0;
}

int tcp_send_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a peer that has gone into EPIPE instead of SIGPIPE; a send time-out
    // returns its errno even when part was already sent.
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= size_t(n);
  }
  return 0;
}

int tcp_recv_some(int fd, void* buf, size_t size, size_t* got) {
  *got = 0;
  for (;;) {
    ssize_t n = recv(fd, buf, size, 0);
    if (n > 0) {
      *got = size_t(n);
      return 0;
    }
    // An orderly close by the peer is reported as ECONNRESET, so a 0 return always has *got > 0.
    if (n == 0) return ECONNRESET;
    if (errno != EINTR) return errno;
  }
}

void tcp_close(int fd) {
  // Negative descriptors, such as the -1 left by a failed connect, are ignored.
  if (fd >= 0) close(fd);
}
