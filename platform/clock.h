// Local time and the tick count.
//
// Stands in for GetLocalTime, GetTickCount and time(). The record `SystemTime` has the shape and
// field order of the Windows date-time record, because log files and pipe snapshots store it as it
// is (16 bytes, eight 16-bit fields). Tests may install their own clock; everything above the
// platform asks this header for the time, so a schedule can be tested without waiting.
#pragma once

#include <cstdint>
#include <ctime>

struct SystemTime {
  uint16_t wYear;
  uint16_t wMonth;      // 1..12
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;        // 1..31
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(SystemTime) == 16, "SystemTime is stored in files as 16 bytes");

// A replacement clock for tests. Any member may be null: that reading then comes from the real clock.
struct ClockSource {
  int64_t (*now_ms)();        // milliseconds since 1970, UTC
  uint64_t (*tick_ms)();      // milliseconds since an arbitrary start, monotonic
  void (*sleep_ms)(uint32_t ms);  // a sleep that lets the test clock run on instead of waiting
};

// Installs `source` (nullptr restores the real clock). Not meant to race with readers: tests install
// it before starting threads.
void clock_set_source(const ClockSource* source);

// Seconds since 1970 (time()).
int64_t clock_now();

// Milliseconds since 1970.
int64_t clock_now_ms();

// The local date and time now.
void clock_local_time(SystemTime* out);

// Converts seconds since 1970 to local time, and local time (the fields year..second) back.
void clock_to_local(int64_t seconds, SystemTime* out);
int64_t clock_from_local(const SystemTime& local);

// Milliseconds since boot, including time asleep, wrapping at 2^32 (GetTickCount).
uint32_t clock_tick_count();
uint64_t clock_tick_count64();

// Sleeps `ms` milliseconds.
void clock_sleep_ms(uint32_t ms);
