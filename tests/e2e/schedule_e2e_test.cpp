// The daily timetable and the calendar end to end: the service runs on a clock that libfaketime
// sets a few seconds before the day's stop time, so the scheduled stop comes without waiting for it.
// The UPS is told to start again at the next start time. The calendar's files are made by Holidex
// from a text file, as an administrator would make them.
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

// The frames the service sent the UPS from its stop sequence on ("PAPd" first).
std::vector<std::string> sent_from_stop(const std::string& frames) {
  std::vector<std::string> sent;
  bool on = false;
  for (const Frame& f : read_frames(frames)) {
    on = on || f.text.rfind("PAPd", 0) == 0;
    if (on) sent.push_back(f.text);
  }
  return sent;
}

}  // namespace

// The service on the simulated UPS with a timetable of 09:00 to 18:00 every day, a 2 s shutdown and
// a 60 s stop lead; each test starts it on a clock of its own.
class ScheduleE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kFakeTime, R_OK) != 0) GTEST_SKIP() << "libfaketime is not installed";
    if (kSanitizer) GTEST_SKIP() << "libfaketime does not run under a sanitizer";
    setenv("LANG", "C", 1);
    inst.set("Daily", "ENABLEEVERY", "1");
    inst.set("Daily", "START", std::to_string(9 << 16));  // 09:00
    inst.set("Daily", "END", std::to_string(18 << 16));   // 18:00
    inst.set("Shutdown", "DELAY2", "2");
    inst.set("Shutdown", "DELAY3", "60");
  }

  UpsRig rig;
  Installed& inst = rig.inst;
};

TEST_F(ScheduleE2E, DailyStopTimeShutsDownAndAsksTheUpsForTheNextStart) {
  // A Monday, fifteen seconds before the stop; the tick count stays real.
  rig.start({}, {std::string("LD_PRELOAD=") + kFakeTime, "FAKETIME=@2026-12-14 17:59:45",
                 "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC"});
  ASSERT_TRUE(wait_until([&] { return rig.identified(); }, 15000)) << slurp(inst.program_log());
  EXPECT_EQ(rig.wait_service(60000), 0) << slurp(inst.program_log());
  EXPECT_EQ(count_events(inst.event_log(), 6), 1);  // the schedule says stop
  EXPECT_EQ(count_events(inst.event_log(), 33), 1);  // the UPS stop after a shutdown for a reason
  EXPECT_EQ(slurp(inst.path("run/orvipro/power.log")), "shutdown 0\n");
  // From 18:00 plus the 60 s stop lead to 09:00 the next day: 899 whole minutes.
  const std::vector<std::string> sent = sent_from_stop(rig.frames());
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[1].substr(0, 5), "AXUF1");
  EXPECT_EQ(sent[2].substr(0, 4), "AXUP");
  int minutes = atoi(sent[2].substr(4, 5).c_str());
  EXPECT_GE(minutes, 898);
  EXPECT_LE(minutes, 899);
  EXPECT_EQ(sent[3].substr(0, 8), "AXDR0060");
}

// A calendar made by Holidex overrides the timetable: the service stops at the calendar's stop time
// (17:00, not the timetable's 18:00), skips the next day that the calendar marks as without schedule
// (where the timetable would start at 09:00), and asks the UPS to start at the start time of the day
// after, 07:30.
TEST_F(ScheduleE2E, HolidexCalendarStopsAndStartsTheUpsOnItsDays) {
  // A Monday, fifteen seconds before the calendar's stop; the tick count stays real. Holidex runs on
  // the same clock, so that 2026 is its first year whatever the real date.
  const std::vector<std::string> clock = {std::string("LD_PRELOAD=") + kFakeTime,
                                          "FAKETIME=@2026-12-14 16:59:45",
                                          "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC"};
  const std::string orders = inst.path("holidays.txt");
  std::ofstream(orders) << "; the week of the 14th\n"
                        << "2026/12/14,17:00,DOWN\n"
                        << "2026/12/15,00:00,X\n"
                        << "2026/12/16,07:30,UP\n";
  const std::string data = inst.path("var/lib/orvipro");
  pid_t holidex = spawn(std::string(ORVI_BIN_DIR) + "/Holidex", {orders, data}, clock, inst.path("holidex.out"));
  ASSERT_EQ(wait_exit(holidex, 10000), 0) << slurp(inst.path("holidex.out"));
  ASSERT_TRUE(std::filesystem::exists(data + "/cal2026.dat"));

  rig.start({}, clock);
  ASSERT_TRUE(wait_until([&] { return rig.identified(); }, 15000)) << slurp(inst.program_log());
  EXPECT_EQ(rig.wait_service(60000), 0) << slurp(inst.program_log());
  EXPECT_EQ(count_events(inst.event_log(), 6), 1);   // the schedule says stop
  EXPECT_EQ(count_events(inst.event_log(), 33), 1);  // the UPS stop after a shutdown for a reason
  EXPECT_EQ(slurp(inst.path("run/orvipro/power.log")), "shutdown 0\n");
  // From 17:00 plus the 60 s stop lead to 07:30 two days later: 2309 whole minutes.
  const std::vector<std::string> sent = sent_from_stop(rig.frames());
  ASSERT_GE(sent.size(), 3u) << slurp(rig.frames());
  ASSERT_EQ(sent[2].substr(0, 4), "AXUP");
  const int minutes = atoi(sent[2].substr(4, 5).c_str());
  EXPECT_GE(minutes, 2308);
  EXPECT_LE(minutes, 2309);
}
