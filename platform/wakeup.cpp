// Wake-ups on eventfd.
#include "platform/wakeup.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/clock.h"

// Non-blocking, so clearing a wake-up that is not raised returns at once.
int wakeup_open() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void wakeup_raise(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);  // EAGAIN only when the counter is already huge
  (void)n;
}

void wakeup_clear(int fd) {
  if (fd < 0) return;
  uint64_t v = 0;
  // One read resets the eventfd counter to 0, however many raises came before it.
  ssize_t n = read(fd, &v, sizeof v);
  (void)n;
}

void wakeup_close(int fd) {
  if (fd >= 0) close(fd);
}

int wakeup_wait_input(int fd, int wake, int timeout_ms) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  uint64_t deadline = timeout_ms < 0 ? 0 : clock_tick_count64() + uint64_t(timeout_ms);
  for (;;) {
    int left = timeout_ms;
    if (timeout_ms >= 0) {
      uint64_t now = clock_tick_count64();
      // The time left is recomputed from a fixed deadline, so a poll restarted after EINTR does
      // not wait the full time-out again.
      left = now >= deadline ? 0 : int(deadline - now);
    }
    int r = poll(p, 2, left);  // a negative descriptor is skipped by poll
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    // When both are ready, the wake-up wins and 2 is returned.
    if (p[1].revents != 0) return 2;
    return 1;
  }
}
