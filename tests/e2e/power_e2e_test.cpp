// Power events end to end: OrviProSv polls the UPS simulator, the mains fails or the battery runs
// low, and the service counts down, tells the UPS how to stop and takes the computer down (a dry run
// under the test root).
#include <gtest/gtest.h>

#include <algorithm>

#include "resources/orviloc.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

std::string end_text(int reason) {
  char text[256] = "";
  load_orvi_string(uint32_t(160 + reason), text, sizeof text);
  return text;
}

std::vector<int> event_numbers(const std::string& log) {
  std::vector<int> out;
  for (const EventRecord& r : read_event_log(log)) out.push_back(r.ecode);
  return out;
}

class PowerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    rig_.short_delays("3");
  }
  void up() {
    rig_.start();
    ASSERT_TRUE(wait_until([&] { return rig_.identified(); }, 15000)) << slurp(inst_.program_log());
    // Polling has confirmed the normal state.
    ASSERT_TRUE(wait_until([&] { return slurp(inst_.path("trace.txt")).find("wcode = 'N'") != std::string::npos ||
                                        count_events(inst_.event_log(), 34) > 0; }, 5000));
    clock_sleep_ms(1500);
  }
  std::string power_log() { return slurp(inst_.path("run/orvipro/power.log")); }

  UpsRig rig_;
  Installed& inst_ = rig_.inst;
};

}  // namespace

TEST_F(PowerE2E, MainsFailureCountsDownStopsTheUpsAndShutsDown) {
  up();
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  EXPECT_EQ(rig_.wait_service(30000), 0);
  std::vector<int> ev = event_numbers(inst_.event_log());
  auto at = [&](int e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
  ASSERT_LT(size_t(at(14)), ev.size());
  EXPECT_LT(at(14), at(7));
  EXPECT_LT(at(7), at(8));
  EXPECT_LT(at(8), at(35));
  EXPECT_TRUE(has_event(inst_.event_log(), 35, end_text(1)));
  EXPECT_EQ(power_log(), "shutdown 0\n");
  std::vector<std::string> stop = frames_from(rig_.frames(), "PAPd");
  ASSERT_GE(stop.size(), 3u);
  EXPECT_EQ(stop[0], "PAPd020");
  EXPECT_EQ(stop[1].substr(0, 5), "AXUF1");
  EXPECT_EQ(stop[2].substr(0, 8), "AXDR0030");
  EXPECT_FALSE(std::filesystem::exists(inst_.path("reboot-args")));
}

TEST_F(PowerE2E, MainsBackDuringTheWaitRestoresWithoutShutdown) {
  inst_.set("Shutdown", "DELAY1", "30");
  up();
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  ASSERT_TRUE(wait_until([&] { return count_events(inst_.event_log(), 14) == 1; }, 5000));
  ASSERT_EQ(rig_.ctl({"mains", "on"}), 0);
  ASSERT_TRUE(wait_until([&] { return count_events(inst_.event_log(), 15) == 1; }, 5000));
  // 'R' while the restoration is held, then 'N' when the hold ends.
  EXPECT_TRUE(wait_until([&] {
    return slurp(inst_.path("trace.txt")).find("wcode = 'N'; 6") != std::string::npos;
  }, 8000));
  EXPECT_EQ(count_events(inst_.event_log(), 7), 0);
  EXPECT_EQ(power_log(), "");
}

TEST_F(PowerE2E, BatteryLowOnBatteryStartsTheShutdownAtOnce) {
  inst_.set("Shutdown", "DELAY1", "600");
  up();
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  ASSERT_TRUE(wait_until([&] { return count_events(inst_.event_log(), 14) == 1; }, 5000));
  ASSERT_EQ(rig_.ctl({"battery", "low"}), 0);
  // Event 16, and the event written just after it.
  std::vector<int> ev;
  ASSERT_TRUE(wait_until([&] {
    ev = event_numbers(inst_.event_log());
    auto at = std::find(ev.begin(), ev.end(), 16);
    return at != ev.end() && at + 1 != ev.end();
  }, 15000));
  auto low = std::find(ev.begin(), ev.end(), 16);
  ASSERT_NE(low + 1, ev.end());
  EXPECT_EQ(*(low + 1), 7);  // the shutdown wait starts right away, long before delay1
  EXPECT_EQ(rig_.wait_service(30000), 0);
  EXPECT_EQ(power_log(), "shutdown 0\n");
}

TEST_F(PowerE2E, BatteryLowFlagWithMainsPresentRaisesNothing) {
  up();
  ASSERT_EQ(rig_.ctl({"battery", "low"}), 0);
  clock_sleep_ms(12000);  // more than a whole status cycle
  EXPECT_EQ(count_events(inst_.event_log(), 16), 0);
  EXPECT_EQ(count_events(inst_.event_log(), 7), 0);
}

TEST_F(PowerE2E, HibernationStartsTheRestartTool) {
  inst_.set("Shutdown", "SHUTDOWN_MODE", "1");
  up();
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  EXPECT_EQ(rig_.wait_service(30000), 0);
  EXPECT_EQ(power_log(), "hibernate 2\n");
  EXPECT_TRUE(has_event(inst_.event_log(), 35, end_text(5)));
  EXPECT_TRUE(wait_until([&] { return slurp(inst_.path("reboot-args")) == "-s OrviPro\n"; }, 5000));
}

TEST_F(PowerE2E, NoUpsStopMeansNoCommandAndAnImmediateShutdown) {
  inst_.set("Shutdown", "UPSSTOP", "1");
  up();
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  EXPECT_EQ(rig_.wait_service(30000), 0);
  EXPECT_EQ(power_log(), "shutdown 0\n");
  for (const Frame& f : read_frames(rig_.frames())) {
    EXPECT_NE(f.text.substr(0, 4), "AXDR");
    EXPECT_NE(f.text.substr(0, 4), "AXUF");
    EXPECT_NE(f.text.substr(0, 4), "PAPd");
  }
  EXPECT_TRUE(has_event(inst_.event_log(), 8, ""));
  EXPECT_TRUE(has_event(inst_.event_log(), 35, end_text(1)));
}

// A flapping mains: the failure, about a second later the restoration, then a few seconds of
// normal mains, thirty times. The simulated UPS holds each reply until the next line and writes
// both at once, so replies confirming the failure arrive together with the restoration that
// follows them. Each cycle must give exactly one event 14 and one event 15, in turn. The failure
// is one of frequency, whose flag raises no input-voltage event: an event 17 or 18 could only come
// from a stale flag line taken for the present.
TEST_F(PowerE2E, FlappingMainsGivesOneFailureAndOneRestorationPerCycle) {
  inst_.set("Shutdown", "DELAY1", "600");
  up();
  ASSERT_EQ(rig_.ctl({"double", "on", "700"}), 0);
  constexpr int kCycles = 30;
  for (int i = 0; i < kCycles; ++i) {
    ASSERT_EQ(rig_.ctl({"mains", "freq"}), 0);
    clock_sleep_ms(600 + uint32_t(i % 5) * 100);
    ASSERT_EQ(rig_.ctl({"mains", "on"}), 0);
    clock_sleep_ms(3500);
  }
  clock_sleep_ms(2000);
  std::vector<int> ev = event_numbers(inst_.event_log());
  std::vector<int> mains;
  for (int e : ev) {
    if (e == 14 || e == 15) mains.push_back(e);
    EXPECT_TRUE(e != 17 && e != 18) << "an input-voltage event " << e;
  }
  ASSERT_EQ(mains.size(), size_t(2 * kCycles));
  for (size_t i = 0; i < mains.size(); ++i) EXPECT_EQ(mains[i], i % 2 == 0 ? 14 : 15) << i;
}
