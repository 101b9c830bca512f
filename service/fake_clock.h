// For tests and fuzz targets: a clock that stands still until it is moved. A sleep moves it on by
// the time asked instead of waiting, so code that paces itself with sleeps runs in no time and the
// same way every run. Install it with clock_set_source(&fake_clock::kSource); not for use by
// several threads at once.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace fake_clock {

// Milliseconds of the tick count; the calendar clock runs along with it.
inline uint64_t& tick() {
  static uint64_t t = 1000;
  return t;
}
inline int64_t now_ms() { return 1797082925000 + int64_t(tick()); }
inline uint64_t tick_ms() { return tick(); }
inline void sleep_ms(uint32_t ms) { tick() += ms; }

inline const ClockSource kSource = {now_ms, tick_ms, sleep_ms};

}  // namespace fake_clock
