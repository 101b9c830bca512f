// OrviProSv on port -1 against upssim's USB device (a hidraw stand-in under the test root): the
// identification and status cycle over reports, a mains failure down to the dry-run shutdown, the
// device pulled out and plugged back, a device in the wrong mode, and CONTROL_SCANUSB.
#include <gtest/gtest.h>

#include <algorithm>

#include "resources/orviloc.h"
#include "service/ups_records.h"
#include "support/orvictl.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

class UsbE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    rig_.usb = true;
    rig_.short_delays("3");
  }
  void up(const std::vector<std::string>& sim_args = {}) {
    rig_.start(sim_args);
    ASSERT_TRUE(wait_until([&] { return rig_.identified(); }, 15000)) << slurp(inst_.program_log());
  }
  int scan_usb() {
    ControlFrame f = control_frame(CONTROL_SCANUSB, kSenderWeb);
    return control_call(&f);  // the result word: 1 or 0
  }
  std::vector<std::string> frame_texts() {
    std::vector<std::string> out;
    for (const Frame& f : read_frames(rig_.frames())) out.push_back(f.text);
    return out;
  }

  UpsRig rig_;
  Installed& inst_ = rig_.inst;
};

}  // namespace

TEST_F(UsbE2E, IdentifiesAndPollsOverReports) {
  up();
  EXPECT_EQ(count_events(inst_.event_log(), 34, "OrviSim"), 1);
  ASSERT_TRUE(wait_until([&] {
    std::vector<std::string> t = frame_texts();
    return std::find(t.begin(), t.end(), "PH") != t.end();
  }, 30000));
  std::vector<std::string> t = frame_texts();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0].substr(0, 4), "AXIS");
  for (const char* q : {"LV", "LF", "OF", "Sf", "SF", "AXTQ3E"}) {
    EXPECT_NE(std::find(t.begin(), t.end(), q), t.end()) << q;
  }
  EXPECT_EQ(scan_usb(), 1) << slurp(inst_.program_log()) << slurp(inst_.path("service.out"));
  // The device was asked for its mode and set to mode 0.
  ASSERT_EQ(rig_.ctl({"status"}), 0);
  EXPECT_NE(slurp(inst_.path("upsctl.out")).find("usb_mode=0"), std::string::npos);
}

TEST_F(UsbE2E, MainsFailureShutsDownOverUsb) {
  up();
  clock_sleep_ms(1500);
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  EXPECT_EQ(rig_.wait_service(30000), 0) << slurp(inst_.program_log());
  std::vector<int> ev;
  for (const EventRecord& r : read_event_log(inst_.event_log())) ev.push_back(r.ecode);
  auto at = [&](int e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
  ASSERT_LT(size_t(at(14)), ev.size());
  EXPECT_LT(at(14), at(7));
  EXPECT_LT(at(7), at(8));
  EXPECT_EQ(slurp(inst_.path("run/orvipro/power.log")), "shutdown 0\n");
  std::vector<std::string> stop = frames_from(rig_.frames(), "PAPd");
  ASSERT_GE(stop.size(), 3u);
  EXPECT_EQ(stop[2].substr(0, 8), "AXDR0030");
}

TEST_F(UsbE2E, UnpluggedDeviceIsReportedOnceAndComesBackQuietly) {
  up();
  ASSERT_EQ(rig_.ctl({"usb", "unplug"}), 0);
  ASSERT_TRUE(wait_until([&] { return count_events(inst_.event_log(), 3, "Open error.") == 1; }, 20000))
      << slurp(inst_.program_log());
  EXPECT_EQ(scan_usb(), 0);
  clock_sleep_ms(3000);  // further attempts while it is away raise nothing new
  EXPECT_EQ(count_events(inst_.event_log(), 3, "Open error."), 1);
  ASSERT_EQ(rig_.ctl({"usb", "plug"}), 0);
  // Identified again: the status cycle resumes, but a start after a transfer failure raises no
  // second event 34.
  size_t axis_before = frames_from(rig_.frames(), "AXIS").size();
  ASSERT_TRUE(wait_until([&] { return frames_from(rig_.frames(), "AXIS").size() > axis_before; }, 20000));
  ASSERT_TRUE(wait_until([&] {
    uint8_t snap[kSnapshotSize];
    return status_call(snap, kStatusWaitNetlib) == int(kSnapshotSize) && snap[854] == 'N';
  }, 20000));
  EXPECT_EQ(count_events(inst_.event_log(), 34), 1);
  EXPECT_EQ(scan_usb(), 1);
}

// The device stops answering, comes back, and is pulled out while the service identifies it
// again: the failed transfer closes the device, and from then on nothing is written with its old
// handle and nothing is closed a second time before the service tries to open it anew.
TEST_F(UsbE2E, DevicePulledOutDuringTheIdentificationIsLeftAtOnce) {
  up();
  const std::string trace = inst_.path("trace.txt");
  auto cantcon_after = [&](size_t from) {
    return wait_until([&] { return slurp(trace).find("start_ups CANTCON", from) != std::string::npos; }, 60000);
  };
  ASSERT_EQ(rig_.ctl({"usb", "answer", "off"}), 0);
  ASSERT_TRUE(cantcon_after(0)) << slurp(inst_.program_log());
  const size_t axis_before = frames_from(rig_.frames(), "AXIS").size();
  ASSERT_EQ(rig_.ctl({"usb", "answer", "on"}), 0);
  ASSERT_TRUE(wait_until([&] { return frames_from(rig_.frames(), "AXIS").size() > axis_before; }, 20000));
  clock_sleep_ms(600);
  const size_t unplugged = slurp(trace).size();
  ASSERT_EQ(rig_.ctl({"usb", "unplug"}), 0);
  ASSERT_TRUE(cantcon_after(unplugged)) << slurp(inst_.program_log());
  const std::string after = slurp(trace).substr(unplugged);
  const size_t closed = after.find("CloseUSB. Good");
  ASSERT_NE(closed, std::string::npos) << after;
  const std::string then = after.substr(closed, after.find("start_ups CANTCON", closed) - closed);
  EXPECT_EQ(then.find("USB Send err"), std::string::npos) << then;
  EXPECT_EQ(then.find("CloseUSB. Error"), std::string::npos) << then;
  EXPECT_EQ(then.find("CloseUSB. Good", 1), std::string::npos) << then;
}

TEST_F(UsbE2E, SilentUpsBehindTheDeviceIsConnectionOutOnce) {
  up();
  ASSERT_EQ(rig_.ctl({"silent", "on"}), 0);
  ASSERT_TRUE(wait_until([&] {
    return count_events(inst_.event_log(), 3, "Connection out.") == 1;
  }, 30000)) << slurp(inst_.program_log());
  ASSERT_EQ(rig_.ctl({"silent", "off"}), 0);
  EXPECT_TRUE(wait_until([&] { return rig_.identified(2); }, 20000)) << slurp(inst_.program_log());
  EXPECT_EQ(count_events(inst_.event_log(), 3, "Connection out."), 1);
}

TEST_F(UsbE2E, WrongModeAnswerIsAUsbModeErrorOnce) {
  std::ofstream(inst_.path("wrong-mode.txt")) << "0 usb mode wrong\n";
  rig_.start({"--scenario", inst_.path("wrong-mode.txt")});
  ASSERT_TRUE(wait_until([&] {
    return count_events(inst_.event_log(), 3, "USB Mode error.") == 1;
  }, 15000)) << slurp(inst_.program_log());
  clock_sleep_ms(4000);
  EXPECT_EQ(count_events(inst_.event_log(), 3, "USB Mode error."), 1);
  EXPECT_EQ(count_events(inst_.event_log(), 3, "Open error."), 0);
  EXPECT_FALSE(rig_.identified());
  EXPECT_EQ(scan_usb(), 1);  // attached, though not usable
  ASSERT_EQ(rig_.ctl({"usb", "mode", "right"}), 0);
  EXPECT_TRUE(wait_until([&] { return rig_.identified(); }, 15000));
}
