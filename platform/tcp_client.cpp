// TCP client connections: name resolution, a connect with a time limit, and sends and receives
// bounded by socket time-outs.
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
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
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int rc = 0;
  if (connect(fd, addr, len) != 0) {
    rc = errno;
    if (rc == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      while ((n = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
      }
      if (n == 0) {
        rc = ETIMEDOUT;
      } else if (n < 0) {
        rc = errno;
      } else {
        int error = 0;
        socklen_t elen = sizeof error;
        rc = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) != 0 ? errno : error;
      }
    }
  }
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
  if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 ||
      list == nullptr) {
    return kTcpNoName;
  }
  int result = kTcpNoSocket;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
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

int tcp_connect_address(const std::string& address, int port, int connect_ms, int* fd) {
  *fd = -1;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) return kTcpNoConnect;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return kTcpNoSocket;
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
    if (n == 0) return ECONNRESET;
    if (errno != EINTR) return errno;
  }
}

void tcp_close(int fd) {
  if (fd >= 0) close(fd);
}
