// The HTTP server against hostile clients on loopback: a burst of half requests, a head that
// trickles, a crowd that takes every connection, where it listens, and who owns a client's socket.
// Every wait has a deadline; none of them measures speed.
#include "platform/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "platform/tcp_peer.h"
#include "platform/wakeup.h"
#include "tests/e2e/web_http_client.h"

namespace {

// A server answering "ok" on a free port, run on a thread of its own.
struct Server {
  explicit Server(HttpServerOptions o = HttpServerOptions()) {
    o.port = 0;
    int err = 0;
    server = http_server_open(o, [this](const HttpRequestFacts& f, HttpResponse* r) {
      last_uid = f.peer_uid;
      ++answered;
      r->shape = HttpResponse::kBody;
      r->body = "ok";
    }, &err);
    EXPECT_NE(server, nullptr) << err;
    port = server ? http_server_port(server) : 0;
    stop = wakeup_open();
    if (server) thread = std::thread([this] { http_server_run(server, stop); });
  }
  ~Server() {
    wakeup_raise(stop);
    if (thread.joinable()) thread.join();
    http_server_close(server);
    wakeup_close(stop);
  }
  webtest::Reply get(const char* from = "127.0.0.1") { return webtest::request(port, "GET", "/x", "", from); }
  // True when a request is answered within `ms` (tried again on a failed connection).
  bool answers_within(int ms, const char* from = "127.0.0.1") {
    const uint64_t end = clock_tick_count64() + uint64_t(ms);
    do {
      if (get(from).status == 200) return true;
    } while (clock_tick_count64() < end);
    return false;
  }
  HttpServer* server = nullptr;
  int port = 0, stop = -1;
  std::thread thread;
  std::atomic<int64_t> last_uid{-2};
  std::atomic<int> answered{0};
};

// True when the connection is closed by the server within `ms` (whatever it answered first).
bool closed_within(int fd, int ms) {
  const uint64_t end = clock_tick_count64() + uint64_t(ms);
  char buf[512];
  for (;;) {
    int64_t left = int64_t(end) - int64_t(clock_tick_count64());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

TEST(HttpServer, AnswersAgainAfterABurstOfHalfRequests) {
  Server s;
  // Connect, send half a head, close: many times, from four addresses, as fast as it goes.
  std::vector<std::thread> burst;
  for (int a = 2; a <= 5; ++a)
    burst.emplace_back([&s, a] {
      const std::string from = "127.0.0." + std::to_string(a);
      for (int i = 0; i < 500; ++i) {
        int fd = webtest::connect_from(s.port, from.c_str());
        if (fd < 0) continue;
        webtest::send_all(fd, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
        close(fd);
      }
    });
  for (auto& t : burst) t.join();
  EXPECT_TRUE(s.answers_within(3000));
  EXPECT_TRUE(s.answers_within(3000, "127.0.0.2"));
}

TEST(HttpServer, AHeadMustArriveWholeHoweverSlowly) {
  HttpServerOptions o;
  o.head_timeout_s = 1;
  Server s(o);
  int fd = webtest::connect_from(s.port);
  ASSERT_GE(fd, 0);
  // One byte every 100 ms keeps the connection busy, never idle.
  const std::string head = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a');
  bool closed = false;
  for (size_t i = 0; i < head.size() && !closed; ++i) {
    if (send(fd, &head[i], 1, MSG_NOSIGNAL) != 1) break;
    closed = closed_within(fd, 100);
  }
  EXPECT_TRUE(closed || closed_within(fd, 3000));
  close(fd);
  EXPECT_EQ(s.answered.load(), 0);
  // A kept connection's next head has the same limit.
  fd = webtest::connect_from(s.port);
  ASSERT_TRUE(webtest::send_all(fd, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(webtest::read_reply(fd).status, 200);
  EXPECT_TRUE(closed_within(fd, 4000));
  close(fd);
}

TEST(HttpServer, ACrowdLeavesConnectionsForLoopback) {
  HttpServerOptions o;
  o.head_timeout_s = 60;
  o.idle_timeout_s = 60;
  Server s(o);
  // Eight idle connections from each of four other addresses: as many as the limits let in.
  std::vector<int> crowd;
  for (int a = 2; a <= 6; ++a)
    for (int i = 0; i < 8; ++i) {
      int fd = webtest::connect_from(s.port, ("127.0.0." + std::to_string(a)).c_str());
      if (fd >= 0) crowd.push_back(fd);
    }
  EXPECT_TRUE(s.answers_within(3000));
  for (int fd : crowd) close(fd);
  EXPECT_TRUE(s.answers_within(3000, "127.0.0.2"));
}

// The local address of the listening socket on `port`, from the kernel's table ("" when none).
std::string listening_address(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[16];
  snprintf(want, sizeof want, ":%04X", unsigned(port));
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state;
    f >> sl >> local >> remote >> state;
    if (state == "0A" && local.size() == 13 && local.substr(8) == want) return local.substr(0, 8);
  }
  return "";
}

TEST(HttpServer, ListensOnLoopbackOnlyWhenAsked) {
  {
    Server s;
    EXPECT_EQ(listening_address(s.port), "00000000");
  }
  HttpServerOptions o;
  o.loopback_only = true;
  Server s(o);
  EXPECT_EQ(listening_address(s.port), "0100007F");
  EXPECT_TRUE(s.answers_within(3000));
}

TEST(HttpServer, KnowsWhoOwnsALoopbackClient) {
  Server s;
  ASSERT_EQ(s.get().status, 200);
  EXPECT_EQ(s.last_uid.load(), int64_t(getuid()));
  if (getuid() != 0) GTEST_SKIP() << "another user's client needs root";
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    _exit(webtest::request(s.port, "GET", "/x").status == 200 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(s.last_uid.load(), 65534);
}

TEST(TcpPeer, TheTableOfTheKernel) {
  // 127.0.0.1:40000 -> 127.0.0.1:38900 owned by 1000; the server's end; a listener.
  const char* table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:97F4 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
      "   1: 0100007F:97F4 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
      "   2: 0100007F:9C40 0100007F:97F4 01 00000000:00000000 00:00000000 00000000  1000        0 3 1\n";
  uid_t uid = 0;
  EXPECT_TRUE(tcp_peer_uid_from_table(table, 0x0100007F, 40000, 0x0100007F, 38900, &uid));
  EXPECT_EQ(uid, 1000u);
  EXPECT_FALSE(tcp_peer_uid_from_table(table, 0x0100007F, 40001, 0x0100007F, 38900, &uid));
  EXPECT_FALSE(tcp_peer_uid_from_table("garbage\n\n   0: zz", 0x0100007F, 40000, 0x0100007F, 38900, &uid));
  EXPECT_FALSE(tcp_peer_uid(0x0100007F, 1, 0x0100007F, 2, &uid));  // no such connection
}

}  // namespace
