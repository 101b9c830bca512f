/*
 * Checks status reporting end to end: svc_set_status writes the one-line status file and sends a
 * message to a datagram socket posing as systemd, and svc_read_status parses the file back. A
 * second test feeds svc_read_status malformed files.
 */
#include "platform/service_host.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/test_root.h"

namespace {

// Never called here; registering a name is needed because svc_set_status returns EINVAL while no
// name is known.
uint32_t ignore_controls(uint32_t, uint32_t, void*, void*) { return 0; }

// A datagram socket standing in for systemd's notification socket.
class NotifySink {
 public:
  explicit NotifySink(const std::string& path) : path_(path) {
    // SOCK_NONBLOCK lets next() return "" at once instead of blocking when no datagram came.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A path starting with '/' is the form notify_systemd accepts; from here on every
    // svc_set_status in this process sends to this socket.
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySink() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
  }
  // The next message, or "" when none is waiting.
  std::string next() {
    char buf[512];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }

 private:
  std::string path_;
  int fd_;
};

// The status file follows every report, in its one-line format, and systemd hears of the
// transitions it cares about.
TEST(ServiceHost, StatusReportsReachFileAndSystemd) {
  TestRoot root;
  NotifySink sink(root / "notify");
  // The registered name is process-wide host state; registering another name later in this process
  // would return EINVAL.
  ASSERT_EQ(svc_register_handler("Alpha", ignore_controls, nullptr), 0);
  struct Row {
    uint32_t state, checkpoint, wait_hint, exit_code, specific;
    const char* notify_has;
  };
  // The second start-pending row traces the wait hint: 3000 ms times 1000 gives
  // EXTEND_TIMEOUT_USEC=3000000.
  const Row rows[] = {
      {kSvcStartPending, 1, 3000, 0, 0, "STATUS="},
      {kSvcStartPending, 3, 3000, 0, 0, "EXTEND_TIMEOUT_USEC=3000000"},
      {kSvcRunning, 0, 0, 0, 0, "READY=1"},
      {kSvcPaused, 0, 0, 0, 0, "STATUS=Paused"},
      {kSvcStopPending, 1, 3000, 0, 0, "STOPPING=1"},
      {kSvcStopped, 0, 0, 1067, 12, "STATUS=Stopped"},
  };
  char path[512];
  svc_status_path("Alpha", path, sizeof path);
  EXPECT_EQ(std::string(path), root / "run/orvipro/Alpha.status");
  for (const Row& r : rows) {
    // Every row passes 0x47, yet svc_read_status derives controlsAccepted from the state alone, so
    // start-pending rows read back 0.
    ServiceStatusReport s{16, r.state, 0x47, r.exit_code, r.specific, r.checkpoint, r.wait_hint};
    ASSERT_EQ(svc_set_status(s), 0);
    char want[200];
    snprintf(want, sizeof want, "state=%u checkpoint=%u waithint=%u exitcode=%u specific=%u pid=%d\n",
             r.state, r.checkpoint, r.wait_hint, r.exit_code, r.specific, int(getpid()));
    EXPECT_EQ(read_file(path), want);
    ServiceStatusReport back{};
    int pid = 0;
    ASSERT_EQ(svc_read_status("Alpha", &back, &pid), 0);
    EXPECT_EQ(back.currentState, r.state);
    EXPECT_EQ(back.checkPoint, r.checkpoint);
    EXPECT_EQ(back.waitHint, r.wait_hint);
    EXPECT_EQ(back.win32ExitCode, r.exit_code);
    EXPECT_EQ(back.serviceSpecificExitCode, r.specific);
    EXPECT_EQ(back.controlsAccepted, r.state == kSvcStartPending ? 0u : 0x47u);
    EXPECT_EQ(pid, int(getpid()));
    // Each report sends one datagram, so next() returns this row's message.
    EXPECT_NE(sink.next().find(r.notify_has), std::string::npos) << r.notify_has;
  }
  // Nothing but the status file is left in the runtime folder (no temporary files).
  int files = 0;
  // The file is written under a per-process ".tmp" name and renamed into place; this checks no
  // temporary copy remains.
  for (auto& e : std::filesystem::directory_iterator(root / "run/orvipro")) {
    EXPECT_EQ(e.path().filename(), "Alpha.status");
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(ServiceHost, ReadStatusRejectsWhatDoesNotParse) {
  TestRoot root;
  EXPECT_EQ(svc_read_status("Beta", nullptr, nullptr), ENOENT);
  // In order: empty, too few fields, no pid, state above paused, state below stopped, text after
  // pid, fields out of order.
  const char* bad[] = {
      "",
      "state=4\n",
      "state=4 checkpoint=0 waithint=0 exitcode=0 specific=0\n",
      "state=9 checkpoint=0 waithint=0 exitcode=0 specific=0 pid=1\n",
      "state=0 checkpoint=0 waithint=0 exitcode=0 specific=0 pid=1\n",
      "state=4 checkpoint=0 waithint=0 exitcode=0 specific=0 pid=1 extra\n",
      "checkpoint=0 state=4 waithint=0 exitcode=0 specific=0 pid=1\n",
  };
  for (const char* text : bad) {
    write_file(root / "run/orvipro/Beta.status", text);
    ServiceStatusReport s;
    int pid;
    EXPECT_EQ(svc_read_status("Beta", &s, &pid), EINVAL) << text;
  }
  // No final newline is accepted too: the parse may end at the buffer's terminating '\0'.
  write_file(root / "run/orvipro/Beta.status", "state=7 checkpoint=0 waithint=0 exitcode=0 specific=0 pid=42");
  int pid = 0;
  ServiceStatusReport s{};
  EXPECT_EQ(svc_read_status("Beta", &s, &pid), 0);
  EXPECT_EQ(s.currentState, uint32_t(kSvcPaused));
  EXPECT_EQ(pid, 42);
}

}  // namespace
