#include "platform/named_pipe.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/test_root.h"

namespace {

// Serves one client: checks the request, answers with `reply`.
std::thread serve_once(int listen_fd, std::vector<char> reply, size_t* got_request, uid_t* peer) {
  return std::thread([=] {
    int client = -1;
    if (pipe_server_accept(listen_fd, 5000, &client, peer) != 0) return;
    char buf[128];
    pipe_read_message(client, buf, sizeof buf, got_request, 5000);
    pipe_write_message(client, reply.data(), reply.size());
    pipe_close(client);
  });
}

}  // namespace

TEST(NamedPipe, OneCallCarriesOneMessageEachWay) {
  TestRoot root;
  int server = -1;
  ASSERT_EQ(pipe_server_open("orvisafepro", 0666, nullptr, &server), 0);
  struct stat st;
  ASSERT_EQ(stat((root / "run/orvipro/orvisafepro").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  std::vector<char> snapshot(1532);
  for (size_t i = 0; i < snapshot.size(); ++i) snapshot[i] = char(i * 7);
  size_t got_request = 0;
  uid_t peer = 12345;
  std::thread t = serve_once(server, snapshot, &got_request, &peer);
  char request[80] = "Kgdv Suztwgun bqlnybk";
  std::vector<char> reply(2000);
  size_t reply_size = 0;
  EXPECT_EQ(pipe_call("orvisafepro", request, sizeof request, reply.data(), reply.size(), &reply_size, 100), 0);
  t.join();
  EXPECT_EQ(got_request, 80u);
  EXPECT_EQ(peer, getuid());
  ASSERT_EQ(reply_size, 1532u);
  EXPECT_EQ(memcmp(reply.data(), snapshot.data(), 1532), 0);

  // A reply of length zero arrives as a message of length zero.
  t = serve_once(server, {}, &got_request, &peer);
  EXPECT_EQ(pipe_call("orvisafepro", request, sizeof request, reply.data(), reply.size(), &reply_size, 100), 0);
  t.join();
  EXPECT_EQ(reply_size, 0u);

  // A request the server looks at and leaves untaken makes the call fail, unlike an empty reply.
  t = std::thread([&] {
    int client = -1;
    if (pipe_server_accept(server, 5000, &client, nullptr) != 0) return;
    char buf[16];
    size_t whole = 0;
    EXPECT_EQ(pipe_peek_message(client, buf, sizeof buf, &whole, 5000), 0);
    EXPECT_EQ(whole, 80u);
    EXPECT_EQ(memcmp(buf, "Kgdv Suztwgun bq", 16), 0);
    pipe_close(client);
  });
  EXPECT_EQ(pipe_call("orvisafepro", request, sizeof request, reply.data(), reply.size(), &reply_size, 100),
            kPipeFailed);
  t.join();
  pipe_server_close("orvisafepro", server);
  EXPECT_NE(access((root / "run/orvipro/orvisafepro").c_str(), F_OK), 0);
}

TEST(NamedPipe, NoServiceBusyAndModes) {
  TestRoot root;
  char request[152] = {}, reply[152];
  size_t size = 0;
  EXPECT_EQ(pipe_call("orviconpro", request, sizeof request, reply, sizeof reply, &size, 1), kPipeNotFound);

  int server = -1;
  ASSERT_EQ(pipe_server_open("orviconpro", 0660, "no-such-group-here", &server), 0);
  struct stat st;
  ASSERT_EQ(stat((root / "run/orvipro/orviconpro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // Nobody accepts: once the queue is full, a client with a short wait finds the pipe busy.
  std::vector<int> queued;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, (root / "run/orvipro/orviconpro").c_str(), sizeof a.sun_path - 1);
  for (int i = 0; i < 64; ++i) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      break;
    }
    queued.push_back(fd);
  }
  EXPECT_LT(queued.size(), 64u);
  EXPECT_EQ(pipe_call("orviconpro", request, sizeof request, reply, sizeof reply, &size, 5), kPipeBusy);
  for (int fd : queued) close(fd);

  // A socket file left behind by a service that died: no service.
  pipe_close(server);
  EXPECT_EQ(pipe_call("orviconpro", request, sizeof request, reply, sizeof reply, &size, 1), kPipeNotFound);
  // A new server replaces the stale file.
  ASSERT_EQ(pipe_server_open("orviconpro", 0660, nullptr, &server), 0);
  pipe_server_close("orviconpro", server);
}

TEST(NamedPipe, OverlongMessageIsCutAndSaidSo) {
  TestRoot root;
  int server = -1;
  ASSERT_EQ(pipe_server_open("orviconpro", 0660, nullptr, &server), 0);
  std::thread client([] {
    std::vector<char> big(500, 'x');
    char reply[16];
    size_t size = 0;
    pipe_call("orviconpro", big.data(), big.size(), reply, sizeof reply, &size, 1000);
  });
  int fd = -1;
  ASSERT_EQ(pipe_server_accept(server, 5000, &fd, nullptr), 0);
  char buf[152];
  size_t got = 0;
  EXPECT_EQ(pipe_read_message(fd, buf, sizeof buf, &got, 5000), EMSGSIZE);
  EXPECT_EQ(got, 152u);
  pipe_write_message(fd, "ok", 2);
  pipe_close(fd);
  client.join();
  int none = -1;
  EXPECT_EQ(pipe_server_accept(server, 10, &none, nullptr), ETIMEDOUT);
  pipe_server_close("orviconpro", server);
}
