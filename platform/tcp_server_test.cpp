#include "platform/tcp_server.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/tcp_client.h"
#include "platform/wakeup.h"

namespace {

// A server on a free loopback port, run on a thread of its own. A request's first byte gives its
// whole length; the reply is "ok:" and the request's length, its end and the peer.
class Served {
 public:
  explicit Served(TcpServerOptions o) {
    o.address = "127.0.0.1";
    int err = 0;
    server_ = tcp_server_open(o, &err);
    EXPECT_NE(server_, nullptr) << err;
    stop_ = wakeup_open();
    thread_ = std::thread([this] {
      rc_ = tcp_server_run(
          server_, stop_, [](const uint8_t* d, size_t n) { return n == 0 ? 1 : size_t(d[0]); },
          [this](const TcpRequest& r, std::string* reply) {
            std::lock_guard<std::mutex> lock(mu_);
            seen_.push_back(r.size * 10 + size_t(r.end));
            *reply = "ok:" + std::to_string(r.size) + ":" + std::to_string(int(r.end)) + ":" + r.peer;
          });
    });
  }
  ~Served() { stop(); }
  int stop() {
    if (thread_.joinable()) {
      wakeup_raise(stop_);
      thread_.join();
      tcp_server_close(server_);
      wakeup_close(stop_);
    }
    return rc_;
  }
  int port() { return tcp_server_port(server_); }
  // size * 10 + end of every request handled so far.
  std::vector<size_t> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  int connect() {
    int fd = -1;
    EXPECT_EQ(tcp_connect_address("127.0.0.1", port(), 1000, &fd), kTcpOk);
    tcp_set_timeouts(fd, 3000);
    return fd;
  }
  // Sends `request` on a new connection and returns the reply ("" when none came).
  std::string ask(const std::string& request, bool close_write = false) {
    int fd = connect();
    EXPECT_EQ(tcp_send_all(fd, request.data(), request.size()), 0);
    if (close_write) shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[256];
    size_t got = 0;
    while (tcp_recv_some(fd, buf, sizeof buf, &got) == 0) reply.append(buf, got);
    tcp_close(fd);
    return reply;
  }

 private:
  TcpServer* server_ = nullptr;
  int stop_ = -1;
  int rc_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::vector<size_t> seen_;
};

TcpServerOptions options(unsigned max_connections, int limit_ms, size_t max_request) {
  TcpServerOptions o;
  o.max_connections = max_connections;
  o.request_limit_ms = limit_ms;
  o.max_request = max_request;
  return o;
}

TEST(TcpServer, OneRequestPerConnectionWholeClosedOrCut) {
  Served s(options(4, 3000, 8));
  EXPECT_EQ(s.ask(std::string("\x05" "abcd", 5)), "ok:5:0:127.0.0.1");
  // Bytes past the request's own length are never read as part of it.
  EXPECT_EQ(s.ask(std::string("\x03" "abcdef", 7)), "ok:3:0:127.0.0.1");
  // The client closes its side early: what arrived is handed over, and the reply still goes out.
  EXPECT_EQ(s.ask(std::string("\x09" "ab", 3), true), "ok:3:1:127.0.0.1");
  // Never more than max_request bytes of a request that claims more.
  EXPECT_EQ(s.ask(std::string("\xff" "0123456789", 11)), "ok:8:0:127.0.0.1");
  // A connection that brings nothing is closed without a call.
  int fd = s.connect();
  shutdown(fd, SHUT_WR);
  char c;
  size_t got = 0;
  EXPECT_NE(tcp_recv_some(fd, &c, 1, &got), 0);
  tcp_close(fd);
  EXPECT_EQ(s.seen().size(), 4u);
  EXPECT_EQ(s.stop(), 0);
}

TEST(TcpServer, SilentClientsNeitherHoldTheServerNorLockOthersOut) {
  Served s(options(3, 1000, 16));
  // More silent connections than the cap, one of them with half a request.
  std::vector<int> silent;
  for (int i = 0; i < 5; ++i) silent.push_back(s.connect());
  tcp_send_all(silent.back(), "\x06" "ab", 3);
  clock_sleep_ms(50);
  // A real request is served, though every slot was taken, and before any silent one is given up.
  EXPECT_EQ(s.ask(std::string("\x02" "x", 2)), "ok:2:0:127.0.0.1");
  // The half request ends at its deadline with what it brought, and gets the reply then.
  std::string reply;
  char buf[64];
  size_t got = 0;
  while (tcp_recv_some(silent.back(), buf, sizeof buf, &got) == 0) reply.append(buf, got);
  EXPECT_EQ(reply, "ok:3:2:127.0.0.1");
  // The first ones were pushed out (closed) when the cap was reached.
  EXPECT_NE(tcp_recv_some(silent[0], buf, sizeof buf, &got), 0);
  for (int fd : silent) tcp_close(fd);
  EXPECT_EQ(s.seen(), (std::vector<size_t>{20, 32}));
}

TEST(TcpServer, RefusesWhatItCannotServe) {
  struct Row {
    const char* address;
    int port;
  } const rows[] = {{"localhost", 0}, {"127.0.0", 0}, {"", 0}, {"127.0.0.1", 70000}, {"127.0.0.1", -1}};
  for (const Row& r : rows) {
    TcpServerOptions o;
    o.address = r.address;
    o.port = r.port;
    int err = 0;
    EXPECT_EQ(tcp_server_open(o, &err), nullptr) << r.address << ":" << r.port;
    EXPECT_EQ(err, EINVAL);
  }
  TcpServerOptions o;
  o.address = "127.0.0.1";
  int err = 0;
  TcpServer* a = tcp_server_open(o, &err);
  ASSERT_NE(a, nullptr);
  o.port = tcp_server_port(a);
  EXPECT_EQ(tcp_server_open(o, &err), nullptr);
  EXPECT_EQ(err, EADDRINUSE);
  tcp_server_close(a);
}

}  // namespace
