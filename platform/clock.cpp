// Local time and the tick count, with a seam for tests.
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

// The installed test clock; null, or a null member, means the real clock for that reading.
std::atomic<const ClockSource*> g_source{nullptr};

// Wall-clock milliseconds since 1970; nanoseconds are truncated, not rounded.
int64_t real_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t real_tick_ms() {
  timespec ts;
  // CLOCK_BOOTTIME keeps counting while the machine sleeps, as the Windows tick count does.
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

}  // namespace

void clock_set_source(const ClockSource* source) { g_source.store(source); }

int64_t clock_now_ms() {
  const ClockSource* s = g_source.load();
  return (s != nullptr && s->now_ms != nullptr) ? s->now_ms() : real_now_ms();
}

int64_t clock_now() {
  int64_t ms = clock_now_ms();
  // Rounds toward minus infinity: -1 ms gives -((1 + 999) / 1000) = -1, the second it falls in,
  // where plain division would give 0.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Milliseconds are left zero here; clock_local_time fills them afterwards.
void clock_to_local(int64_t seconds, SystemTime* out) {
  time_t t = time_t(seconds);
  tm lt{};
  localtime_r(&t, &lt);
  out->wYear = uint16_t(lt.tm_year + 1900);
  out->wMonth = uint16_t(lt.tm_mon + 1);
  out->wDayOfWeek = uint16_t(lt.tm_wday);
  out->wDay = uint16_t(lt.tm_mday);
  out->wHour = uint16_t(lt.tm_hour);
  out->wMinute = uint16_t(lt.tm_min);
  out->wSecond = uint16_t(lt.tm_sec);
  out->wMilliseconds = 0;
}

int64_t clock_from_local(const SystemTime& local) {
  tm lt{};
  lt.tm_year = local.wYear - 1900;
  lt.tm_mon = local.wMonth - 1;
  lt.tm_mday = local.wDay;
  lt.tm_hour = local.wHour;
  lt.tm_min = local.wMinute;
  lt.tm_sec = local.wSecond;
  // tm_isdst -1 lets mktime decide whether daylight saving applies on that date.
  lt.tm_isdst = -1;
  return int64_t(mktime(&lt));
}

void clock_local_time(SystemTime* out) {
  int64_t ms = clock_now_ms();
  clock_to_local(ms / 1000, out);
  out->wMilliseconds = uint16_t(ms % 1000);
}

uint64_t clock_tick_count64() {
  const ClockSource* s = g_source.load();
  return (s != nullptr && s->tick_ms != nullptr) ? s->tick_ms() : real_tick_ms();
}

// Keeps the low 32 bits: a tick of 2^32 + 5 reads as 5.
uint32_t clock_tick_count() { return uint32_t(clock_tick_count64()); }

void clock_sleep_ms(uint32_t ms) {
  const ClockSource* s = g_source.load();
  if (s != nullptr && s->sleep_ms != nullptr) {
    s->sleep_ms(ms);
    return;
  }
  // nanosleep writes the time left into ts when a signal interrupts it, so the loop sleeps only
  // the rest.
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
