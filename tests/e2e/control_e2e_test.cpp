// The control and status pipes end to end: OrviProSv polls the UPS simulator, and the real
// shutdown command tool (or a client in this test) steers it.
#include <gtest/gtest.h>

#include <algorithm>

#include "resources/orviloc.h"
#include "service/ups_records.h"
#include "support/orvictl.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

std::string text_of(uint32_t id) {
  char text[256] = "";
  load_orvi_string(id, text, sizeof text);
  return text;
}

class ControlE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    rig_.short_delays("600");
  }
  // Normal state, and the output voltage has been read once.
  void up() {
    ASSERT_TRUE(rig_.start_normal({}, [&] { return output_volts() != 0; }))
        << slurp(inst_.program_log());
  }
  // The output voltage in the status snapshot, -1 without one.
  int output_volts() {
    uint8_t snap[kSnapshotSize];
    uint16_t vout = 0;
    if (status_call(snap, kStatusWaitNetlib) != int(kSnapshotSize)) return -1;
    memcpy(&vout, snap + 1184, 2);
    return vout;
  }
  // Runs the shutdown command tool; returns its exit code, its output in `out`.
  int down(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string file = inst_.path("down.out");
    std::filesystem::remove(file);
    int rc = wait_exit(spawn(std::string(ORVI_BIN_DIR) + "/OrviProDownU", args,
                             {inst_.env(), "LANG=C"}, file),
                       30000);
    if (out != nullptr) *out = slurp(file);
    return rc;
  }
  std::string power_log() { return slurp(inst_.path("run/orvipro/power.log")); }

  UpsRig rig_;
  Installed& inst_ = rig_.inst;
};

}  // namespace

TEST_F(ControlE2E, ShutdownToolOrdersARestartInThirtyMinutes) {
  up();
  uint8_t snap[kSnapshotSize];
  ASSERT_EQ(status_call(snap, kStatusWaitWeb), int(kSnapshotSize));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(snap + 526)), inst_.event_log());

  EXPECT_EQ(down({"/m1", "/u30", "/d20"}), 0);
  EXPECT_EQ(rig_.wait_service(30000), 0);
  EXPECT_TRUE(has_event(inst_.event_log(), 5, text_of(403)));
  std::vector<std::string> stop = frames_from(rig_.frames(), "PAPd");
  ASSERT_GE(stop.size(), 4u);
  EXPECT_EQ(stop[0], "PAPd020");
  EXPECT_EQ(stop[1].substr(0, 5), "AXUF1");
  EXPECT_EQ(stop[2].substr(0, 9), "AXUP00030");
  EXPECT_EQ(stop[3].substr(0, 8), "AXDR0020");
  EXPECT_EQ(power_log(), "shutdown 0\n");
}

TEST_F(ControlE2E, ShutdownToolSkipsThePowerFailureWaitAndThenTheShutdownWait) {
  inst_.set("Shutdown", "DELAY2", "600");
  up();
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  ASSERT_TRUE(wait_until([&] { return count_events(inst_.event_log(), 14) > 0; }, 10000));
  clock_sleep_ms(1000);
  EXPECT_EQ(down({"/m5", "/w100"}), 0);
  ASSERT_TRUE(wait_until([&] { return count_events(inst_.event_log(), 7) > 0; }, 10000));
  EXPECT_EQ(down({"/m6"}), 0);
  EXPECT_EQ(rig_.wait_service(20000), 0);
  EXPECT_EQ(count_events(inst_.event_log(), 8), 1);
  EXPECT_EQ(power_log(), "shutdown 0\n");
}

TEST_F(ControlE2E, ShutdownToolReportsAStoppedUpsAndAStoppedService) {
  up();
  ASSERT_EQ(rig_.ctl({"cut"}), 0);
  ASSERT_TRUE(wait_until([&] { return output_volts() == 0; }, 15000));
  std::string out;
  EXPECT_EQ(down({"/m0"}, &out), 4);
  EXPECT_EQ(out, "UPS has already stopped.\n");
  EXPECT_EQ(count_events(inst_.event_log(), 5), 0);

  kill(rig_.service, SIGTERM);
  EXPECT_EQ(rig_.wait_service(10000), 0);
  EXPECT_EQ(down({"/m0"}, &out), 2);
  EXPECT_EQ(out, "Service program has stopped.\n");
}

TEST_F(ControlE2E, RestartRequestEndsTheServiceAndStartsTheRestartTool) {
  up();
  ControlFrame f = control_frame(CONTROL_SERV_EXIT, kSenderWeb);
  f.p1 = 1;
  EXPECT_EQ(control_call(&f), 0);
  EXPECT_EQ(rig_.wait_service(15000), 0);
  EXPECT_TRUE(has_event(inst_.event_log(), 35, text_of(164)));
  EXPECT_TRUE(wait_until([&] { return slurp(inst_.path("reboot-args")) == "-t2 OrviPro\n"; }, 5000));
  EXPECT_NE(slurp(inst_.program_log()).find("CONTROL_SERV_EXIT(3) StopMode=1(0)"), std::string::npos);
}

TEST_F(ControlE2E, SettingBlockWriteStoresValuesUpToFifteenAndReadsThemBack) {
  up();
  // The hexadecimal digits 1 to F and 0, one value each, most significant first.
  ControlFrame f = control_frame(CONTROL_XXDS_SET, kSenderWeb);
  f.p1 = 0x12345678;
  f.p2 = 0x9ABCDEF0;
  EXPECT_EQ(control_call(&f), 2);
  // Sent once and taken at once: 10 to 15 travel as ':' to '?'.
  std::vector<std::string> sent = frames_from(rig_.frames(), "PAXXDS");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], "PAXXDS123456789:;<=>?0");
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const std::string& s) { return s.rfind("PAXXDS", 0) == 0; }),
            1);

  // Read back from the UPS: the block the UPS stored is the block asked for.
  f = control_frame(CONTROL_XXDS_READ, kSenderWeb);
  EXPECT_EQ(control_call(&f), 2);
  uint8_t snap[kSnapshotSize];
  ASSERT_EQ(status_call(snap, kStatusWaitNetlib), int(kSnapshotSize));
  const uint8_t* block = snap + kSnapParams + offsetof(UpsParams, setting);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], (i + 1) % 16) << i;
}
