// OrviProSv against the UPS simulator: identification, the status cycle and its pacing, a silent
// line and its return, a UPS that does not identify, and the data log.
#include <gtest/gtest.h>

#include <sstream>

#include "resources/orviloc.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

class UpsLinkE2E : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LANG", "C", 1); }
  void start(const std::vector<std::string>& sim_args = {}) { rig_.start(sim_args); }
  void ctl(const std::vector<std::string>& words) { ASSERT_EQ(rig_.ctl(words), 0); }
  std::string frames() const { return rig_.frames(); }
  bool identified(int times = 1) { return rig_.identified(times); }

  UpsRig rig_;
  Installed& inst_ = rig_.inst;
};

}  // namespace

TEST_F(UpsLinkE2E, IdentifiesThenPollsTheStatusCycleInOrder) {
  start();
  ASSERT_TRUE(wait_until([&] { return identified(); }, 15000)) << slurp(inst_.program_log());
  EXPECT_EQ(count_events(inst_.event_log(), 34, "OrviSim"), 1);
  // One full status cycle after the identification.
  ASSERT_TRUE(wait_until([&] {
    int ph = 0;
    for (const Frame& f : read_frames(frames())) ph += f.text == "PH";
    return ph >= 1;
  }, 30000));
  std::vector<Frame> got = read_frames(frames());
  std::vector<std::string> texts;
  for (const Frame& f : got) texts.push_back(f.text.substr(0, f.text.rfind("AXIS", 0) == 0 ? 4 : std::string::npos));
  std::vector<std::string> want = {"AXIS", "RB", "RF", "BT", "RN", "EA", "BF", "LV", "Br", "LV",
                                   "TT",   "PAPZ0", "PACM"};
  std::vector<std::string> cycle = {"LV", "LF", "OF", "OC", "BP", "OV", "Bv", "Bc",
                                    "Op", "Sf", "SF", "AXTQ3E", "LL", "LH", "PL", "PH"};
  ASSERT_GE(texts.size(), want.size() + cycle.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(texts[i].substr(0, want[i].size()), want[i]) << i;
  // The status cycle in its order; the analysis may put its own queries in between (a flag line
  // is asked again until two equal ones confirm it).
  std::vector<const Frame*> steps;
  size_t next = 0;
  for (size_t i = want.size(); i < got.size() && next < cycle.size(); ++i) {
    if (texts[i] == cycle[next]) {
      steps.push_back(&got[i]);
      ++next;
    }
  }
  EXPECT_EQ(next, cycle.size());
  // Commands at least 100 ms apart; status queries one every second round of 260 ms. The times
  // are when the simulator read each frame, so a little scheduling jitter is allowed for.
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_GE(got[i].at - got[i - 1].at, 0.085) << got[i - 1].text << " -> " << got[i].text;
  }
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_GE(steps[i]->at - steps[i - 1]->at, 0.45) << steps[i]->text;
  }
}

TEST_F(UpsLinkE2E, SilentLineIsReportedOnceAndItsReturnIdentifiesAgain) {
  start();
  ASSERT_TRUE(wait_until([&] { return identified(); }, 15000));
  ctl({"silent", "on"});
  ASSERT_TRUE(wait_until([&] {
    return count_events(inst_.event_log(), 3, "Connection out.") == 1;
  }, 30000)) << slurp(inst_.program_log());
  ctl({"silent", "off"});
  EXPECT_TRUE(wait_until([&] { return identified(2); }, 20000)) << slurp(inst_.program_log());
  EXPECT_EQ(count_events(inst_.event_log(), 3, "Connection out."), 1);
}

TEST_F(UpsLinkE2E, UnansweredIdentificationIsAnIllegalAnswerOnce) {
  std::ofstream(inst_.path("no-axis.txt")) << "0 axis off\n";
  start({"--scenario", inst_.path("no-axis.txt")});
  ASSERT_TRUE(wait_until([&] {
    return count_events(inst_.event_log(), 3, "Illegal Answer.") == 1;
  }, 15000)) << slurp(inst_.program_log());
  clock_sleep_ms(4000);  // further failed attempts raise nothing new
  EXPECT_EQ(count_events(inst_.event_log(), 3, "Illegal Answer."), 1);
  EXPECT_FALSE(identified());
  ctl({"axis", "on"});
  EXPECT_TRUE(wait_until([&] { return identified(); }, 15000));
}

TEST_F(UpsLinkE2E, DataLogRecordsCarryTheMeasurementsEveryInterval) {
  inst_.set("Log", "LOG_INTERVAL", "10");
  start({"--load", "45", "--hz", "60"});
  ctl({"input", "101.5", "60"});
  ASSERT_TRUE(wait_until([&] { return identified(); }, 15000));
  std::string path = inst_.path("var/lib/orvipro/datalog.dat");
  ASSERT_TRUE(wait_until([&] { return slurp(path).size() >= 32 + 3 * 96; }, 40000));
  std::string f = slurp(path);
  auto u16 = [&](size_t rec, size_t off) {
    uint16_t v;
    memcpy(&v, f.data() + 32 + rec * 96 + off, 2);
    return v;
  };
  auto stamp = [&](size_t rec) {
    SystemTime t;
    memcpy(&t, f.data() + 32 + rec * 96 + 12, sizeof t);
    return clock_from_local(t);
  };
  EXPECT_EQ(u16(0, 40), 34);  // the record of the identification
  int64_t gap = stamp(2) - stamp(1);
  EXPECT_GE(gap, 10);
  EXPECT_LE(gap, 12);
  EXPECT_EQ(u16(2, 42), 1015);  // input voltage
  EXPECT_EQ(u16(2, 48), 600);   // input frequency
  EXPECT_EQ(u16(2, 34), 450);   // load
  EXPECT_EQ(u16(2, 74), 450);   // load as kept with the live measurements
  EXPECT_EQ(static_cast<char>(u16(2, 28)), 'N');  // confirmed normal
}
