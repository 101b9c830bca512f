/*
 * Tests the event log. One test checks how severity is picked from the top bits of a message
 * identifier. Another binds a datagram socket of its own at the test root's dev/log and checks
 * each entry's exact text, using a fixed clock and UTC. A third shows that entries are dropped,
 * with an error, when nobody listens or the queue is full.
 */
#include "platform/eventlog.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/test_root.h"

namespace {

TEST(EventLog, SeverityFromTheTopBitsOfTheIdentifier) {
  struct {
    uint32_t id;
    EventLogSeverity severity;
  } rows[] = {
      {0x00000000, kEvInformation}, {0x400003E8, kEvInformation}, {0x7FFFFFFF, kEvInformation},
      {0x80000000, kEvWarning},     {0x800007D1, kEvWarning},     {0xBFFFFFFF, kEvWarning},
      {0xC0000000, kEvError},       {0xC00003F2, kEvError},       {0xFFFFFFFF, kEvError},
  };
  // The rows sit on each side of the 0x8000 and 0xC000 limits in the upper 16 bits.
  for (const auto& r : rows) EXPECT_EQ(evlog_severity_of(r.id), r.severity) << std::hex << r.id;
}

// A log socket of the test's own at <root>/dev/log.
struct LogSocket {
  int fd = -1;
  explicit LogSocket(const TestRoot& root) {
    std::filesystem::create_directories(root / "dev");
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = root / "dev/log";
    // Copying at most sizeof sun_path - 1 bytes keeps the zero byte that the zeroed struct already
    // holds at the end.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~LogSocket() { close(fd); }
  std::string receive() {
    // The five-second receive timeout makes a missing datagram fail the comparison with "" instead
    // of hanging the test.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }
};

int64_t fixed_now_ms() { return 1709622489000; }  // 2024-03-05 07:08:09 UTC

TEST(EventLog, ClassicSyslogDatagramAtTheRootsLogSocket) {
  TestRoot root;
  LogSocket log(root);
  const char* old_tz = getenv("TZ");
  std::string saved_tz = old_tz != nullptr ? old_tz : "";
  // With TZ at UTC0 and tzset run again, the local time of the fixed clock matches the expected
  // timestamp on any host.
  setenv("TZ", "UTC0", 1);
  tzset();
  ClockSource fixed{fixed_now_ms, nullptr, nullptr};
  clock_set_source(&fixed);
  std::string pid = std::to_string(getpid());
  struct {
    EventLogSeverity severity;
    const char* pri;
  } rows[] = {{kEvError, "<27>"}, {kEvWarning, "<28>"}, {kEvInformation, "<30>"}};
  for (const auto& r : rows) {
    // CP932 停電 goes out as UTF-8.
    EXPECT_EQ(evlog_report("OrviPro", r.severity, "\x92\xe2\x93\x64 AC"), 0);
    EXPECT_EQ(log.receive(),
              std::string(r.pri) + "Mar  5 07:08:09 OrviPro[" + pid + "]: 停電 AC");
  }
  // The clock source and TZ are put back, so later tests see the real time and the caller's zone.
  clock_set_source(nullptr);
  if (old_tz != nullptr) setenv("TZ", saved_tz.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(EventLog, MissingOrFullLogSocketDropsTheEntry) {
  TestRoot root;
  // No socket is bound yet at the root's dev/log, so the send must fail and report a non-zero
  // errno.
  EXPECT_NE(evlog_report("OrviPro", kEvError, "nobody listens"), 0);
  LogSocket log(root);
  // Nobody reads: the socket's queue fills, and every send after that fails at once.
  int rc = 0;
  // The sends do not block, so once the unread queue is full a send fails with EAGAIN. The cap of
  // 100000 stops the loop if that never happens.
  for (int i = 0; i < 100000 && rc == 0; ++i) rc = evlog_report("OrviPro", kEvInformation, "x");
  EXPECT_EQ(rc, EAGAIN);
}

}  // namespace
