// Runs the real OrviReboot against fake services under the local supervisor, in a temporary root.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "platform/test_root.h"
#include "platform/testdata/fake_service.h"

namespace {

class OrviRebootTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ORVIPRO_SUPERVISOR", ORVI_SUPERVISOR_PATH, 1); }
  void TearDown() override {
    for (auto& name : created_) {
      svcm_control(name.c_str(), kCtrlStop);
      wait_state(name, kSvcStopped);
    }
    unsetenv("ORVIPRO_SUPERVISOR");
  }

  void create(const std::string& name, const std::string& args = "") {
    ServiceConfig c;
    c.name = name;
    c.command_line = std::string(ORVI_FAKE_SERVICE_PATH) + " " + name + args;
    ASSERT_EQ(svcm_create(c), 0);
    created_.push_back(name);
  }

  // Runs OrviReboot with `args` and returns its exit status. The tool finds the supervisor beside
  // itself, as an installed one does.
  int reboot(const std::string& args) {
    std::string cmd = std::string("env -u ORVIPRO_SUPERVISOR '") + ORVI_REBOOT_PATH + "' " + args;
    return std::system(cmd.c_str());
  }

  TestRoot root_;
  std::vector<std::string> created_;
};

TEST_F(OrviRebootTest, WithoutModeDoesNothing) {
  create("OrviPro");
  for (const char* args : {"", "OrviPro", "-x OrviPro", "-sx OrviPro", "-S OrviPro", "--s OrviPro"}) {
    EXPECT_EQ(reboot(args), 0) << args;
    EXPECT_EQ(query_state("OrviPro"), uint32_t(kSvcStopped)) << args;
  }
  EXPECT_EQ(fake_log_count("OrviPro", "start"), 0u);
}

// The service ends by itself within the ten rounds: it gets no stop control and is started again
// a second after it stopped. No name means OrviPro.
TEST_F(OrviRebootTest, ServiceThatStopsIsStartedAgain) {
  create("OrviPro", " --first-run-ends-after 1500");
  ASSERT_EQ(svcm_start("OrviPro"), 0);
  ASSERT_TRUE(wait_state("OrviPro", kSvcRunning));
  EXPECT_EQ(reboot("-s"), 0);
  ASSERT_TRUE(wait_state("OrviPro", kSvcRunning));
  EXPECT_EQ(fake_log_count("OrviPro", "start"), 2u);
  EXPECT_EQ(fake_log_count("OrviPro", "control"), 0u);
  EXPECT_GE(fake_log_time("OrviPro", "start", 1) - fake_log_time("OrviPro", "end", 0), 1000);
}

// A service still running after ten rounds gets the stop control, then is started again.
TEST_F(OrviRebootTest, ServiceThatKeepsRunningGetsStopControl) {
  create("OrviPro");
  ASSERT_EQ(svcm_start("OrviPro"), 0);
  ASSERT_TRUE(wait_state("OrviPro", kSvcRunning));
  EXPECT_EQ(reboot("-s OrviPro"), 0);
  ASSERT_TRUE(wait_state("OrviPro", kSvcRunning));
  std::vector<std::string> controls{"control 1 0"};
  EXPECT_EQ(fake_log("OrviPro", "control"), controls);
  EXPECT_EQ(fake_log_count("OrviPro", "start"), 2u);
  EXPECT_GE(fake_log_time("OrviPro", "end", 0) - fake_log_time("OrviPro", "start", 0), 10000);
}

// "-t5 MyService" restarts MyService with a five-second pause and leaves OrviPro alone.
TEST_F(OrviRebootTest, WaitAndNameFromArguments) {
  create("OrviPro");
  create("MyService", " --first-run-ends-after 0");
  ASSERT_EQ(svcm_start("MyService"), 0);
  EXPECT_EQ(reboot("-t5 MyService"), 0);
  ASSERT_TRUE(wait_state("MyService", kSvcRunning));
  EXPECT_EQ(fake_log_count("MyService", "start"), 2u);
  EXPECT_GE(fake_log_time("MyService", "start", 1) - fake_log_time("MyService", "end", 0), 5000);
  EXPECT_EQ(query_state("OrviPro"), uint32_t(kSvcStopped));
}

}  // namespace
