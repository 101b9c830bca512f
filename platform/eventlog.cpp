// System log entries as BSD syslog datagrams on the local log socket.
#include "platform/eventlog.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr int kFacilityDaemon = 3;

int syslog_severity(EventLogSeverity s) {
  switch (s) {
    case kEvError: return 3;    // err
    case kEvWarning: return 4;  // warning
    default: return 6;          // info
  }
}

}  // namespace

EventLogSeverity evlog_severity_of(uint32_t message_id) {
  uint32_t top = message_id >> 16;
  if (top >= 0xC000) return kEvError;
  if (top >= 0x8000) return kEvWarning;
  return kEvInformation;
}

int evlog_report(const char* source, EventLogSeverity severity, const char* text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  SystemTime now;
  clock_local_time(&now);
  int month = now.wMonth >= 1 && now.wMonth <= 12 ? now.wMonth - 1 : 0;
  char head[128];
  // The day is padded with a blank ("Jan  5"), as classic syslog readers expect.
  snprintf(head, sizeof head, "<%d>%s %2u %02u:%02u:%02u %s[%ld]: ",
           kFacilityDaemon * 8 + syslog_severity(severity), kMonths[month], unsigned(now.wDay),
           unsigned(now.wHour), unsigned(now.wMinute), unsigned(now.wSecond),
           source != nullptr && *source != '\0' ? source : "OrviPro", long(getpid()));
  std::string entry = head + text_cp932_to_utf8(text != nullptr ? text : "");

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = path_system("/dev/log");
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  path.copy(addr.sun_path, path.size());

  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int rc = 0;
  ssize_t n;
  while ((n = sendto(fd, entry.data(), entry.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) < 0 &&
         errno == EINTR) {
  }
  if (n < 0) rc = errno;  // no log daemon, or its queue is full: the entry is dropped
  close(fd);
  return rc;
}
