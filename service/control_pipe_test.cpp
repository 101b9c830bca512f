// The two pipe servers as their clients see them: real sockets under a test root, the server
// threads running in this process.
#include <cstring>
#include <chrono>
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/named_pipe.h"
#include "platform/test_root.h"
#include "platform/thread.h"
#include "service/control_commands.h"
#include "service/control_pipe.h"
#include "service/pipe_test_support.h"
#include "service/service_state.h"
#include "service/shared_word.h"
#include "service/status_pipe.h"
#include "service/ups_transport.h"
#include "support/orvictl.h"

namespace {

int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

class Pipes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "run/orvipro");
    memset(&upsbase, 0, sizeof upsbase);
    memset(&upsstatus, 0, sizeof upsstatus);
    memset(&upsparams, 0, sizeof upsparams);
    snprintf(profiles.dlog_fname, sizeof profiles.dlog_fname, "/data/datalog.dat");
    ASSERT_EQ(control_pipe_create(), 0);
    ASSERT_EQ(status_.start("pipe_thread", kSmallStack, [this] { pipe_thread(quit_); }), 0);
    ASSERT_EQ(control_.start("con_thread", kMediumStack, [this] { con_thread(quit_); }), 0);
    // The status socket appears once its thread runs.
    for (int i = 0; i < 200 && !std::filesystem::exists(pipe_path(kStatusPipeName)); ++i) usleep(5000);
  }
  void TearDown() override {
    quit_.raise();
    status_.join();
    control_.join();
    control_pipe_close();
    shared_store(idportG, 0);
  }

  // A status call with `request` as it stands; returns the reply size, or -1 when none came.
  static int status_raw(const void* request, size_t size, uint8_t* reply) {
    size_t got = 0;
    int rc = pipe_call(kStatusPipeName, request, size, reply, kSnapshotSize, &got, 1000);
    return rc == 0 ? int(got) : -1;
  }

  TestRoot root_;
  QuitSignal quit_;
  NamedThread status_, control_;
};

TEST_F(Pipes, StatusSnapshotIsLaidOutForItsClients) {
  // The server threads read these as they run: written the way the polling thread writes them.
  shared_store(idportG, 7);  // the link is open
  shared_store(upsparams.vin, 65535);
  shared_store(upsparams.fin, 600);
  shared_store(upsparams.oc, 65535);
  shared_store(upsbase.wcode, 'N');
  uint8_t snap[kSnapshotSize];
  ASSERT_EQ(status_call(snap, kStatusWaitNetlib), int(kSnapshotSize));
  uint32_t size;
  memcpy(&size, snap, 4);
  EXPECT_EQ(size, 1532u);
  uint16_t mark, vin, fin;
  uint32_t oc;
  memcpy(&mark, snap + 792, 2);
  memcpy(&vin, snap + 1022, 2);
  memcpy(&fin, snap + 1028, 2);
  memcpy(&oc, snap + 1052, 4);
  EXPECT_EQ(mark, 300);
  EXPECT_EQ(vin, 0);
  EXPECT_EQ(fin, 600);
  EXPECT_EQ(oc, 0u);
  EXPECT_EQ(snap[854], 'N');
  EXPECT_STREQ(reinterpret_cast<const char*>(snap + 265), "/data/datalog.dat");
  EXPECT_NE(std::string(reinterpret_cast<const char*>(snap + 4)).find("control_test"),
            std::string::npos);
  // The live record itself is left as it was.
  EXPECT_EQ(upsparams.vin, 65535);
}

TEST_F(Pipes, StatusRequestIsMatchedUpToItsTerminator) {
  shared_store(idportG, 7);
  uint8_t reply[kSnapshotSize];
  char request[100] = {};
  memcpy(request, kStatusRequestText, sizeof kStatusRequestText);
  memcpy(request + sizeof kStatusRequestText, "trailing bytes", 14);
  EXPECT_EQ(status_raw(request, sizeof request, reply), int(kSnapshotSize));
  // The text without its terminator, and other texts, get no reply at all.
  EXPECT_EQ(status_raw(kStatusRequestText, 21, reply), -1);
  EXPECT_EQ(status_raw("Kgdv Suztwgun bqlnybX", 22, reply), -1);
  // While the UPS link is closed the answer is a message of length zero.
  shared_store(idportG, 0);
  EXPECT_EQ(status_raw(request, sizeof request, reply), 0);
  uint8_t snap[kSnapshotSize];
  EXPECT_EQ(status_call(snap, kStatusWaitWeb), 0);
}

TEST_F(Pipes, ControlFramesComeBackWithTheirResult) {
  ControlFrame f = control_frame(4, kSenderWeb);
  f.p1 = 11;
  EXPECT_EQ(control_call(&f), 0);
  EXPECT_EQ(f.code, 4);
  EXPECT_EQ(f.p1, 11u);
  // A frame whose first four bytes are zero is returned as it came, sender id included.
  ControlFrame zero = control_frame(0, kSenderWeb);
  zero.p2 = 5;
  EXPECT_EQ(control_call(&zero), int32_t(kSenderWeb));
  EXPECT_EQ(zero.p2, 5u);
  shared_store(upsparams.extraAttribute, 77);
  ControlFrame ea = control_frame(CONTROL_GETEA, kSenderWeb);
  EXPECT_EQ(control_call(&ea), 77);
}

TEST_F(Pipes, AClientThatSaysNothingDelaysNobody) {
  // The first client connects and waits before it sends its frame; the second is answered
  // meanwhile, and the first still is when its frame comes within its time.
  int first = connect_to(kControlPipeName);
  ASSERT_GE(first, 0);
  ControlFrame g = control_frame(CONTROL_GETREADY, kSenderWeb);
  EXPECT_EQ(control_call(&g), 0);
  ControlFrame f = control_frame(4, kSenderDownTool);
  ASSERT_EQ(send(first, &f, sizeof f, 0), ssize_t(sizeof f));
  ControlFrame back;
  EXPECT_EQ(recv(first, &back, sizeof back, 0), ssize_t(sizeof back));
  close(first);
}

TEST_F(Pipes, IdleConnectionsOfAnotherUserDelayNoStatusCall) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hold connections as another user (nobody)";
  shared_store(idportG, 7);
  // nobody must reach the socket through the test root.
  for (const std::string& dir : {root_.path(), root_ / "run", root_ / "run/orvipro"}) {
    chmod(dir.c_str(), 0755);
  }
  IdleHolder holder(50);
  ASSERT_TRUE(holder.ok());
  // The web server's call: 1 ms for the pipe. Each must be answered at once, however the other
  // user's connections come and go; the bound is generous so that a busy machine passes (the
  // real figure is in bench/pipe_bench.cpp).
  uint8_t snap[kSnapshotSize];
  for (int i = 0; i < 30; ++i) {
    auto start = std::chrono::steady_clock::now();
    int rc = status_call(snap, kStatusWaitWeb);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(rc, int(kSnapshotSize)) << "call " << i;
    EXPECT_LT(ms, 500) << "call " << i;
    usleep(20 * 1000);
  }
}

TEST_F(Pipes, IdleServersSleepUntilCalledOrStopped) {
  // Without calls neither server thread wakes up (they used to look at the stop flag four times a
  // second); a call and the stop still reach them at once.
  // Each thread names itself once it runs.
  long status0 = -1, control0 = -1;
  for (int i = 0; i < 400 && (status0 < 0 || control0 < 0); ++i) {
    usleep(5000);
    status0 = thread_switches("pipe_thread");
    control0 = thread_switches("con_thread");
  }
  ASSERT_GE(status0, 0);
  ASSERT_GE(control0, 0);
  // Then both have settled into their wait.
  status0 = settled_thread_switches("pipe_thread", 300);
  control0 = settled_thread_switches("con_thread", 300);
  usleep(1500 * 1000);
  EXPECT_LE(thread_switches("pipe_thread") - status0, 1);
  EXPECT_LE(thread_switches("con_thread") - control0, 1);
  uint8_t snap[kSnapshotSize];
  EXPECT_GE(status_call(snap, kStatusWaitNetlib), 0);
  ControlFrame f = control_frame(CONTROL_GETREADY, kSenderWeb);
  EXPECT_EQ(control_call(&f), 0);
}

TEST_F(Pipes, WhilePausedCallersAreTurnedAwayAtOnce) {
  shared_store(idportG, 7);
  uint8_t snap[kSnapshotSize];
  ASSERT_EQ(status_call(snap, kStatusWaitNetlib), int(kSnapshotSize));
  pipe_thread_suspend(true);
  // No caller waits for an answer that does not come: each call fails well before its reply
  // deadline.
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(status_call(snap, kStatusWaitNetlib), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, kStatusReplyWaitMs / 2);
  }
  pipe_thread_suspend(false);
  EXPECT_EQ(status_call(snap, kStatusWaitNetlib), int(kSnapshotSize));
}

TEST_F(Pipes, BadClientsGetNothingWrongAndServingGoesOn) {
  shared_store(idportG, 7);
  uint8_t warm[kSnapshotSize];
  ASSERT_EQ(status_call(warm, kStatusWaitNetlib), int(kSnapshotSize));
  usleep(50 * 1000);  // the server closes its end just after the reply
  int before = open_descriptors();
  std::mt19937 rng(42);
  uint8_t junk[400];
  for (uint8_t& b : junk) b = uint8_t(rng());
  for (size_t size : {size_t(1), size_t(24), size_t(151), size_t(153), size_t(400)}) {
    SCOPED_TRACE(size);
    // A control frame of the wrong length is neither run nor answered.
    int fd = connect_to(kControlPipeName);
    ASSERT_GE(fd, 0);
    send(fd, junk, size, 0);
    uint8_t reply[400];
    EXPECT_LE(recv(fd, reply, sizeof reply, 0), 0);
    close(fd);
    // Random bytes to the status pipe get no reply.
    EXPECT_EQ(status_raw(junk, size, reply), -1);
  }
  // A client that connects and says nothing is dropped after a while.
  int silent = connect_to(kControlPipeName);
  ASSERT_GE(silent, 0);
  uint8_t reply[152];
  EXPECT_LE(recv(silent, reply, sizeof reply, 0), 0);
  close(silent);
  // Clients that leave before their reply is written.
  for (bool status : {false, true}) {
    int fd = connect_to(status ? kStatusPipeName : kControlPipeName);
    ASSERT_GE(fd, 0);
    char request[152] = {};
    if (status) {
      memcpy(request, kStatusRequestText, sizeof kStatusRequestText);
    } else {
      request[0] = CONTROL_GETREADY;
    }
    send(fd, request, status ? kStatusRequestSize : sizeof request, 0);
    close(fd);
  }
  usleep(100 * 1000);
  // Both servers still answer, and nothing was left open.
  ControlFrame f = control_frame(CONTROL_GETREADY, kSenderWeb);
  EXPECT_EQ(control_call(&f), 0);
  uint8_t snap[kSnapshotSize];
  EXPECT_EQ(status_call(snap, kStatusWaitNetlib), int(kSnapshotSize));
  for (int i = 0; i < 100 && open_descriptors() != before; ++i) usleep(10 * 1000);
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Pipes, ControlSocketIsForTheOwnerAndItsGroupOnly) {
  auto perms = std::filesystem::status(pipe_path(kControlPipeName)).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::group_write);
  auto status = std::filesystem::status(pipe_path(kStatusPipeName)).permissions();
  EXPECT_EQ(status & std::filesystem::perms::others_write, std::filesystem::perms::others_write);
}

}  // namespace
