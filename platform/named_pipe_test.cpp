/*
 * Tests drive the pipe functions end to end inside a TestRoot, whose run/orvipro folder holds the
 * sockets. They cover single calls served by a helper thread, peeked and unread requests, missing,
 * busy and stale pipes, cut messages, PipeServer's held connections with their per-user share,
 * wake-ups, refusal and deadlines, a reply that never comes, and socket creation. Each test opens
 * its own listening socket and ends with pipe_server_close, which also removes the socket file.
 */
#include "platform/named_pipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/pipe_test_client.h"
#include "platform/test_root.h"

namespace {

// Serves one client: checks the request, answers with `reply`.
std::thread serve_once(int listen_fd, std::vector<char> reply, size_t* got_request, uid_t* peer) {
  // The lambda copies `reply` and the two result pointers, so the caller must keep `got_request`
  // and `peer` alive until join; a failed accept leaves both untouched.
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

  // A position-dependent byte pattern lets the memcmp below catch reordered or shifted bytes, not
  // only a wrong length.
  std::vector<char> snapshot(1532);
  for (size_t i = 0; i < snapshot.size(); ++i) snapshot[i] = char(i * 7);
  size_t got_request = 0;
  // A value no real uid here has, so the check below proves pipe_server_accept wrote the peer's
  // uid.
  uid_t peer = 12345;
  std::thread t = serve_once(server, snapshot, &got_request, &peer);
  char request[80] = "Kgdv Suztwgun bqlnybk";
  std::vector<char> reply(2000);
  size_t reply_size = 0;
  // The 100 ms bounds only the connect; the reply wait falls back to kPipeReplyWaitMs.
  EXPECT_EQ(pipe_call("orvisafepro", request, sizeof request, reply.data(), reply.size(), &reply_size, 100), 0);
  t.join();
  // The whole 80-byte array is sent, zero bytes after the text included.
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
    // The 16-byte buffer gets the first 16 bytes, while MSG_TRUNC makes `whole` report the full
    // 80.
    EXPECT_EQ(pipe_peek_message(client, buf, sizeof buf, &whole, 5000), 0);
    EXPECT_EQ(whole, 80u);
    EXPECT_EQ(memcmp(buf, "Kgdv Suztwgun bq", 16), 0);
    pipe_close(client);
  });
  // Closing with the message unread resets the client's connection, so its read fails and
  // pipe_call reports kPipeFailed.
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
  // No socket file exists, so connect fails with ENOENT and the call maps that to kPipeNotFound.
  EXPECT_EQ(pipe_call("orviconpro", request, sizeof request, reply, sizeof reply, &size, 1), kPipeNotFound);

  int server = -1;
  // user_group_id fails for this group, so the chown is skipped and the open still succeeds.
  ASSERT_EQ(pipe_server_open("orviconpro", 0660, "no-such-group-here", &server), 0);
  struct stat st;
  ASSERT_EQ(stat((root / "run/orvipro/orviconpro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // Nobody accepts: once the queue is full, a client with a short wait finds the pipe busy.
  std::vector<int> queued;
  // The server listens with a backlog of 32 and never accepts, so one of these nonblocking
  // connects fails before 64 are queued.
  for (int i = 0; i < 64; ++i) {
    int fd = connect_to("orviconpro", SOCK_NONBLOCK);
    if (fd < 0) break;
    queued.push_back(fd);
  }
  EXPECT_LT(queued.size(), 64u);
  // With the queue full, connect keeps failing with EAGAIN until the 5 ms deadline passes.
  EXPECT_EQ(pipe_call("orviconpro", request, sizeof request, reply, sizeof reply, &size, 5), kPipeBusy);
  for (int fd : queued) close(fd);

  // A socket file left behind by a service that died: no service.
  pipe_close(server);
  // The file remains after pipe_close, but connect is refused (ECONNREFUSED), which also means no
  // service.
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
  // recvmsg fills all 152 bytes of the 500 sent and flags MSG_TRUNC.
  EXPECT_EQ(pipe_read_message(fd, buf, sizeof buf, &got, 5000), EMSGSIZE);
  EXPECT_EQ(got, 152u);
  pipe_write_message(fd, "ok", 2);
  pipe_close(fd);
  client.join();
  int none = -1;
  // The client made a single connection, so nothing else waits and the 10 ms accept times out.
  EXPECT_EQ(pipe_server_accept(server, 10, &none, nullptr), ETIMEDOUT);
  pipe_server_close("orviconpro", server);
}

namespace {

// True when the server has closed `fd` (end of stream or reset), without waiting.
bool closed_by_server(int fd) {
  char c;
  // MSG_DONTWAIT: EAGAIN means the connection is still open with nothing to read; 0 or any other
  // error means it was closed.
  ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

TEST(NamedPipe, ServerHoldsManyConnectionsAndServesTheOneThatSpeaks) {
  TestRoot root;
  int listen_fd = -1;
  ASSERT_EQ(pipe_server_open("orvisafepro", 0666, nullptr, &listen_fd), 0);
  // A 5000 ms request wait, 3 connections per user id, 16 in all.
  PipeServer server({5000, 3, 16});
  std::vector<int> silent;
  for (int i = 0; i < 2; ++i) silent.push_back(connect_to("orvisafepro"));
  int speaker = connect_to("orvisafepro");
  ASSERT_GE(speaker, 0);
  ASSERT_EQ(send(speaker, "hello", 5, 0), 5);
  PipeRequest req;
  // The first poll finds only the listening socket ready, and take_new accepts all three. The next
  // poll sees the speaker's message.
  ASSERT_EQ(server.next(listen_fd, -1, -1, false, 2000, &req), 0);
  EXPECT_EQ(req.uid, getuid());
  char buf[16];
  size_t got = 0;
  ASSERT_EQ(pipe_read_message(req.fd, buf, sizeof buf, &got, 0), 0);
  EXPECT_EQ(std::string(buf, got), "hello");
  pipe_write_message(req.fd, "ok", 2);
  pipe_close(req.fd);
  EXPECT_EQ(recv(speaker, buf, sizeof buf, 0), 2);
  EXPECT_EQ(server.held(), 2u);

  // One user id holds at most its share (three here): of two more, the second is closed at once.
  int over1 = connect_to("orvisafepro"), over2 = connect_to("orvisafepro");
  // over1 brings this uid to three held, so over2 is closed on accept. Nothing speaks, and the 100
  // ms limit ends the wait.
  EXPECT_EQ(server.next(listen_fd, -1, -1, false, 100, &req), kPipeWoken);
  EXPECT_EQ(server.held(), 3u);
  EXPECT_TRUE(closed_by_server(over2));
  EXPECT_FALSE(closed_by_server(silent[0]));

  // A raised wake-up ends the wait at once; refusing closes every connection held and new.
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  uint64_t one = 1;
  ASSERT_EQ(write(wake, &one, sizeof one), ssize_t(sizeof one));
  // Wake-ups are checked before the listening socket, so this returns at once.
  EXPECT_EQ(server.next(listen_fd, -1, wake, false, -1, &req), kPipeWoken);
  int late = connect_to("orvisafepro");
  // The wake-up is cleared first: otherwise take_new's check would see it and leave `late` in the
  // queue instead of closing it.
  ASSERT_EQ(read(wake, &one, sizeof one), ssize_t(sizeof one));
  EXPECT_EQ(server.next(listen_fd, wake, -1, true, 100, &req), kPipeWoken);
  EXPECT_EQ(server.held(), 0u);
  for (int fd : {silent[0], silent[1], over1, late}) EXPECT_TRUE(closed_by_server(fd));
  for (int fd : {silent[0], silent[1], speaker, over1, over2, late}) close(fd);
  close(wake);
  pipe_server_close("orvisafepro", listen_fd);
}

TEST(NamedPipe, ConnectionsThatSayNothingAreClosedAtTheirDeadline) {
  TestRoot root;
  int listen_fd = -1;
  ASSERT_EQ(pipe_server_open("orviconpro", 0660, nullptr, &listen_fd), 0);
  PipeServer server({50, 8, 16});
  int fd = connect_to("orviconpro");
  ASSERT_GE(fd, 0);
  PipeRequest req;
  // No periodic time-out is needed: the wait ends by itself when the deadline passes.
  EXPECT_EQ(server.next(listen_fd, -1, -1, false, 20, &req), kPipeWoken);
  EXPECT_EQ(server.held(), 1u);
  usleep(100 * 1000);
  // Its deadline passed during the sleep, so the sweep before the poll drops it. The zero wait
  // then ends in kPipeWoken.
  EXPECT_EQ(server.next(listen_fd, -1, -1, false, 0, &req), kPipeWoken);
  EXPECT_EQ(server.held(), 0u);
  EXPECT_TRUE(closed_by_server(fd));
  close(fd);
  pipe_server_close("orviconpro", listen_fd);
}

TEST(NamedPipe, ACallGivesUpWhenNoReplyComes) {
  TestRoot root;
  int listen_fd = -1;
  ASSERT_EQ(pipe_server_open("orviconpro", 0660, nullptr, &listen_fd), 0);
  // The server takes the request and never answers.
  int held = -1;
  // The server accepts and never reads or answers, so the 100 ms reply wait runs out.
  std::thread t([&] { pipe_server_accept(listen_fd, 5000, &held, nullptr); });
  char request[152] = {}, reply[152];
  size_t size = 0;
  EXPECT_EQ(pipe_call("orviconpro", request, sizeof request, reply, sizeof reply, &size, 1000, 100),
            kPipeFailed);
  t.join();
  pipe_close(held);
  pipe_server_close("orviconpro", listen_fd);
}

TEST(NamedPipe, SocketIsMadeWithoutTouchingTheUmaskOrLeavingFolders) {
  TestRoot root;
  mode_t mine = umask(0022);
  int listen_fd = -1;
  ASSERT_EQ(pipe_server_open("orvisafepro", 0666, nullptr, &listen_fd), 0);
  // Restoring returns the mask in force during the open, proving it stayed 0022.
  EXPECT_EQ(umask(mine), 0022u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root / "run/orvipro")) {
    names.push_back(e.path().filename().string());
  }
  // Only the socket is left: the temporary .bind- folder was removed after the rename.
  EXPECT_EQ(names, std::vector<std::string>{"orvisafepro"});
  pipe_server_close("orvisafepro", listen_fd);
}
