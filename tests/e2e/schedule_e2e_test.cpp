// The daily timetable end to end: the service runs on a clock that libfaketime sets a few seconds
// before the day's stop time, so the scheduled stop comes without waiting for it. The UPS is told to
// start again at the next day's start time.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// The sanitizers replace the clock functions themselves; libfaketime preloaded on top of them hangs
// (AddressSanitizer at start: "Unexpected recursive calls to clock_gettime()") or misreports
// (ThreadSanitizer). The release build runs this test; the schedule logic itself is tested on a
// test clock in schedule_test.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif
#else
constexpr bool kSanitizer = false;
#endif

}  // namespace

TEST(ScheduleE2E, DailyStopTimeShutsDownAndAsksTheUpsForTheNextStart) {
  if (access(kFakeTime, R_OK) != 0) GTEST_SKIP() << "libfaketime is not installed";
  if (kSanitizer) GTEST_SKIP() << "libfaketime does not run under a sanitizer";
  setenv("LANG", "C", 1);
  UpsRig rig;
  Installed& inst = rig.inst;
  inst.set("Daily", "ENABLEEVERY", "1");
  inst.set("Daily", "START", std::to_string(9 << 16));  // 09:00
  inst.set("Daily", "END", std::to_string(18 << 16));   // 18:00
  inst.set("Shutdown", "DELAY2", "2");
  inst.set("Shutdown", "DELAY3", "60");
  // A Monday, fifteen seconds before the stop; the tick count stays real.
  rig.start({}, {std::string("LD_PRELOAD=") + kFakeTime, "FAKETIME=@2026-12-14 17:59:45",
                 "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC"});
  ASSERT_TRUE(wait_until([&] { return rig.identified(); }, 15000)) << slurp(inst.program_log());
  EXPECT_EQ(rig.wait_service(60000), 0) << slurp(inst.program_log());
  EXPECT_EQ(count_events(inst.event_log(), 6), 1);  // the schedule says stop
  EXPECT_EQ(count_events(inst.event_log(), 33), 1);  // the UPS stop after a shutdown for a reason
  EXPECT_EQ(slurp(inst.path("run/orvipro/power.log")), "shutdown 0\n");
  // From 18:00 plus the 60 s stop lead to 09:00 the next day: 899 whole minutes.
  std::vector<std::string> sent;
  bool on = false;
  for (const Frame& f : read_frames(rig.frames())) {
    on = on || f.text.rfind("PAPd", 0) == 0;
    if (on) sent.push_back(f.text);
  }
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[1].substr(0, 5), "AXUF1");
  EXPECT_EQ(sent[2].substr(0, 4), "AXUP");
  int minutes = atoi(sent[2].substr(4, 5).c_str());
  EXPECT_GE(minutes, 898);
  EXPECT_LE(minutes, 899);
  EXPECT_EQ(sent[3].substr(0, 8), "AXDR0060");
}
