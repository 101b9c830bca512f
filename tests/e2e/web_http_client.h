// A small HTTP/1.1 client for the web server's tests and benchmark: one request on a new connection
// (or on a kept one), from a chosen loopback source address, with a deadline on every wait.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"

namespace webtest {

struct Reply {
  int status = 0;        // 0: no reply (connection closed or time-out)
  std::string status_line;
  std::string head;      // the header lines
  std::string body;      // de-chunked
  bool closed = false;   // the server closed the connection after the reply
  std::string header(const std::string& name) const {
    size_t at = 0;
    while ((at = head.find(name + ": ", at)) != std::string::npos) {
      if (at == 0 || head[at - 1] == '\n') {
        size_t end = head.find("\r\n", at);
        return head.substr(at + name.size() + 2, end - at - name.size() - 2);
      }
      ++at;
    }
    return "";
  }
};

// Connects to 127.0.0.1:`port` from `source` (another loopback address makes a remote client).
inline int connect_from(int port, const char* source = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The source port is chosen at connect time, for the whole address pair: many short connections
  // from one source address would otherwise run out of ports held in TIME_WAIT.
  int one = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, source, &src.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(fd);
    return -1;
  }
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// Reads one reply from `fd` within `ms`.
inline Reply read_reply(int fd, int ms = 5000) {
  Reply r;
  std::string buf;
  uint64_t deadline = clock_tick_count64() + uint64_t(ms);
  auto fill = [&]() {
    int64_t left = int64_t(deadline) - int64_t(clock_tick_count64());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) return false;
    char tmp[16384];
    ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) {
      r.closed = true;
      return false;
    }
    buf.append(tmp, size_t(n));
    return true;
  };
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return r;
  std::string head = buf.substr(0, end + 2);
  buf.erase(0, end + 4);
  size_t eol = head.find("\r\n");
  r.status_line = head.substr(0, eol);
  r.head = head.substr(eol + 2);
  if (r.status_line.size() >= 12) r.status = atoi(r.status_line.c_str() + 9);
  if (r.header("Transfer-Encoding") == "chunked") {
    for (;;) {
      size_t le;
      while ((le = buf.find("\r\n")) == std::string::npos)
        if (!fill()) return r;
      size_t size = strtoul(buf.c_str(), nullptr, 16);
      buf.erase(0, le + 2);
      while (buf.size() < size + 2)
        if (!fill()) return r;
      r.body += buf.substr(0, size);
      buf.erase(0, size + 2);
      if (size == 0) break;
    }
  } else if (!r.header("Content-Length").empty()) {
    size_t len = strtoul(r.header("Content-Length").c_str(), nullptr, 10);
    while (buf.size() < len)
      if (!fill()) return r;
    r.body = buf.substr(0, len);
  } else {
    while (fill()) {
    }
    r.body = buf;
  }
  if (r.header("Connection") == "close") r.closed = true;
  return r;
}

// One request on a new connection.
inline Reply request(int port, const std::string& verb, const std::string& target,
                     const std::string& extra_headers = "", const char* source = "127.0.0.1",
                     const std::string& body = "") {
  int fd = connect_from(port, source);
  if (fd < 0) return Reply();
  // The Host a browser would send, unless the test gives one of its own.
  std::string host = extra_headers.find("Host:") == std::string::npos
                         ? "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
                         : "";
  std::string req = verb + " " + target + " HTTP/1.1\r\n" + host + extra_headers;
  if (!body.empty() || verb == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  Reply r;
  if (send_all(fd, req)) r = read_reply(fd);
  close(fd);
  return r;
}

}  // namespace webtest
