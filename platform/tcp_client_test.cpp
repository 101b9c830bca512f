#include "platform/tcp_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/reserved_port.h"

namespace {

// A listening socket on a free port of the loopback address.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

TEST(TcpClient, ExchangesLinesAndSeesTheCloseAndTheTimeLimit) {
  Listener l;
  std::thread server([&] {
    int c = accept(l.fd, nullptr, nullptr);
    const char hello[] = "+OK ready\r\n";
    send(c, hello, sizeof hello - 1, 0);
    char buf[64];
    ssize_t n = recv(c, buf, sizeof buf, 0);
    send(c, buf, size_t(n > 0 ? n : 0), 0);  // echo
    usleep(400 * 1000);                       // silent longer than the client's limit
    close(c);
  });
  int fd = -1;
  ASSERT_EQ(tcp_connect("localhost", l.port, 200, &fd), kTcpOk);
  char buf[256];
  size_t got = 0;
  ASSERT_EQ(tcp_recv_some(fd, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "+OK ready\r\n");
  ASSERT_EQ(tcp_send_all(fd, "USER x\n", 7), 0);
  ASSERT_EQ(tcp_recv_some(fd, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "USER x\n");
  EXPECT_EQ(tcp_recv_some(fd, buf, sizeof buf, &got), EAGAIN);
  server.join();
  EXPECT_EQ(tcp_recv_some(fd, buf, sizeof buf, &got), ECONNRESET);
  EXPECT_EQ(got, 0u);
  tcp_close(fd);
}

TEST(TcpClient, FailuresToConnect) {
  const int port = reserved_port();  // nobody listens on it, and nobody can start to
  ASSERT_NE(port, 0);
  int fd = 123;
  EXPECT_EQ(tcp_connect("127.0.0.1", port, 1000, &fd), kTcpNoConnect);
  EXPECT_EQ(fd, -1);
  // (Only names that need no name server: tests send nothing off this machine.)
  EXPECT_EQ(tcp_connect("", port, 1000, &fd), kTcpNoName);
}

TEST(TcpClient, ResolvesNamesToIpv4Addresses) {
  // (Only names that need no name server, as above.)
  std::vector<uint32_t> got;
  EXPECT_EQ(tcp_resolve_ipv4("localhost", 3000, &got), kTcpOk);
  EXPECT_NE(std::find(got.begin(), got.end(), 0x7f000001u), got.end());
  EXPECT_EQ(tcp_resolve_ipv4("127.0.0.9", 3000, &got), kTcpOk);
  EXPECT_EQ(got, std::vector<uint32_t>{0x7f000009u});
  EXPECT_EQ(tcp_resolve_ipv4("", 3000, &got), kTcpNoName);
  EXPECT_TRUE(got.empty());
}

}  // namespace
