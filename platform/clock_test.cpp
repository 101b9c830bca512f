/*
 * Installs a fixed clock and checks that seconds, the local date fields, the round trip through
 * clock_from_local and the 32-bit tick all come from it, then that removing it restores the real
 * clock.
 */
#include "platform/clock.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {
int64_t fixed_ms() { return 1700000000123; }  // 2023-11-14 22:13:20.123 UTC
uint64_t fixed_tick() { return (1ull << 32) + 5; }
}  // namespace

TEST(Clock, InjectedSourceDrivesEveryReading) {
  // With TZ set to UTC, local time equals UTC, so the expected fields hold on any machine.
  setenv("TZ", "UTC", 1);
  tzset();
  ClockSource src{fixed_ms, fixed_tick, nullptr};
  clock_set_source(&src);
  SystemTime t;
  clock_local_time(&t);
  EXPECT_EQ(clock_now(), 1700000000);
  EXPECT_EQ(t.wYear, 2023);
  EXPECT_EQ(t.wMonth, 11);
  EXPECT_EQ(t.wDay, 14);
  EXPECT_EQ(t.wDayOfWeek, 2);  // a Tuesday
  EXPECT_EQ(t.wHour, 22);
  EXPECT_EQ(t.wMinute, 13);
  EXPECT_EQ(t.wSecond, 20);
  EXPECT_EQ(t.wMilliseconds, 123);
  EXPECT_EQ(clock_from_local(t), 1700000000);
  EXPECT_EQ(clock_tick_count(), 5u);  // wraps at 2^32 like the Windows tick count
  clock_set_source(nullptr);
  EXPECT_GT(clock_now(), 1700000000);
}
