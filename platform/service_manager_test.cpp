#include "platform/service_manager.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "platform/service_host.h"
#include "platform/test_root.h"
#include "platform/testdata/fake_service.h"

namespace {

// A temporary root with the supervisor found through ORVIPRO_SUPERVISOR (the tests do not lie
// beside it). Every service a test created is stopped before the root goes away.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ORVIPRO_SUPERVISOR", ORVI_SUPERVISOR_PATH, 1); }
  void TearDown() override {
    for (auto& name : created_) {
      svcm_control(name.c_str(), kCtrlStop);
      wait_until([&] { return !supervisor_running(name); });
    }
    unsetenv("ORVIPRO_SUPERVISOR");
  }

  int create(const std::string& name, const std::string& args = "", uint32_t restart_sec = 10) {
    ServiceConfig c;
    c.name = name;
    c.display_name = name + " test service";
    c.command_line = std::string(ORVI_FAKE_SERVICE_PATH) + " " + name + args;
    c.restart_sec = restart_sec;
    int rc = svcm_create(c);
    if (rc == 0) created_.push_back(name);
    return rc;
  }

  // True while a supervisor holds the pid file of `name` (its pid is in it).
  bool supervisor_running(const std::string& name) {
    std::ifstream f(root_ / ("run/orvipro/" + name + ".supervisor.pid"));
    int pid = 0;
    return (f >> pid) && pid > 0 && kill(pid, 0) == 0;
  }

  std::string file(const std::string& rel) {
    std::ifstream f(root_ / rel);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  TestRoot root_;
  std::vector<std::string> created_;
};

TEST_F(ServiceManagerTest, LocalBackEndWhileRootIsSet) {
  EXPECT_STREQ(svcm_backend_name(), "local");
}

// Create, start, control, stop and delete one service, checking the state and the errors on the
// way; the controls must reach the service's handler with their codes.
TEST_F(ServiceManagerTest, RoundTripWithControls) {
  const std::string name = "Fake";
  uint32_t state = 0;
  EXPECT_EQ(svcm_exists(name.c_str()), ENOENT);
  EXPECT_EQ(svcm_query(name.c_str(), &state), ENOENT);
  EXPECT_EQ(svcm_start(name.c_str()), ENOENT);
  ASSERT_EQ(create(name), 0);
  EXPECT_EQ(create(name), EEXIST);
  EXPECT_EQ(svcm_exists(name.c_str()), 0);
  EXPECT_NE(file("etc/orvipro/services/Fake.service").find("RestartSec=10\n"), std::string::npos);
  ASSERT_EQ(svcm_query(name.c_str(), &state), 0);
  EXPECT_EQ(state, uint32_t(kSvcStopped));
  EXPECT_EQ(svcm_control(name.c_str(), kCtrlPause), ESRCH);

  ASSERT_EQ(svcm_start(name.c_str()), 0);
  ASSERT_EQ(svcm_query(name.c_str(), &state), 0);
  EXPECT_TRUE(state == kSvcStartPending || state == kSvcRunning) << state;
  ASSERT_TRUE(wait_state(name, kSvcRunning));
  EXPECT_EQ(svcm_start(name.c_str()), EALREADY);
  EXPECT_TRUE(supervisor_running(name));

  struct Row {
    uint32_t control, event_type;
    const char* logged;
    uint32_t state_after;
  };
  const Row rows[] = {
      {kCtrlPause, 0, "control 2 0", kSvcPaused},
      {kCtrlContinue, 0, "control 3 0", kSvcRunning},
      {kCtrlInterrogate, 0, "control 4 0", kSvcRunning},
      {kCtrlPowerEvent, kPowerSuspend, "control 13 4", kSvcRunning},
      {kCtrlPowerEvent, kPowerResumeSuspend, "control 13 7", kSvcRunning},
      {kCtrlPowerEvent, kPowerResumeAutomatic, "control 13 18", kSvcRunning},
      {200, 0xBEEF, "control 200 48879", kSvcRunning},
  };
  size_t seen = 0;
  for (const Row& r : rows) {
    ASSERT_EQ(svcm_control(name.c_str(), r.control, r.event_type), 0) << r.logged;
    ASSERT_TRUE(wait_until([&] { return fake_log_count(name, "control") > seen; })) << r.logged;
    EXPECT_EQ(fake_log(name, "control").back(), r.logged);
    ++seen;
    EXPECT_TRUE(wait_state(name, r.state_after)) << r.logged;
  }

  ASSERT_EQ(svcm_control(name.c_str(), kCtrlStop), 0);
  ASSERT_TRUE(wait_state(name, kSvcStopped));
  ASSERT_TRUE(wait_until([&] { return !supervisor_running(name); }));
  EXPECT_EQ(fake_log(name, "control").back(), "control 1 0");
  EXPECT_EQ(fake_log_count(name, "start"), 1u);
  EXPECT_EQ(fake_log_count(name, "end"), 1u);
  EXPECT_EQ(svcm_control(name.c_str(), kCtrlStop), ESRCH);
  EXPECT_NE(file("run/orvipro/Fake.supervisor.log").find("stop requested"), std::string::npos);

  EXPECT_EQ(svcm_delete(name.c_str()), 0);
  EXPECT_EQ(svcm_exists(name.c_str()), ENOENT);
  EXPECT_EQ(svcm_delete(name.c_str()), ENOENT);
  EXPECT_EQ(svcm_start(name.c_str()), ENOENT);
}

// A SIGRTMIN without a queued value carries no control and must not reach the handler; a shutdown
// control queued with it ends the service like a stop, and the supervisor does not restart it.
TEST_F(ServiceManagerTest, QueuedControlsOnlyAndShutdownEndsService) {
  const std::string name = "Queue";
  ASSERT_EQ(create(name), 0);
  ASSERT_EQ(svcm_start(name.c_str()), 0);
  ASSERT_TRUE(wait_state(name, kSvcRunning));
  ServiceStatusReport s;
  int pid = 0;
  ASSERT_EQ(svc_read_status(name.c_str(), &s, &pid), 0);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGRTMIN), 0);
  ASSERT_EQ(svcm_control(name.c_str(), kCtrlShutdown), 0);
  ASSERT_TRUE(wait_state(name, kSvcStopped));
  ASSERT_TRUE(wait_until([&] { return !supervisor_running(name); }));
  std::vector<std::string> expected{"control 5 0"};
  EXPECT_EQ(fake_log(name, "control"), expected);
  EXPECT_EQ(fake_log_count(name, "start"), 1u);
}

// A failed run is started again after RestartSec; a run that ends by itself with exit code 0 is not.
TEST_F(ServiceManagerTest, RestartsOnlyAfterFailure) {
  ASSERT_EQ(create("Crash", " --fail-first", 1), 0);
  ASSERT_EQ(create("Done", " --first-run-ends-after 0", 1), 0);
  ASSERT_EQ(svcm_start("Crash"), 0);
  ASSERT_EQ(svcm_start("Done"), 0);
  ASSERT_TRUE(wait_until([&] { return fake_log_count("Crash", "start") == 2; }));
  EXPECT_TRUE(wait_state("Crash", kSvcRunning));
  EXPECT_GE(fake_log_time("Crash", "start", 1) - fake_log_time("Crash", "end", 0), 1000);

  ASSERT_TRUE(wait_until([&] { return !supervisor_running("Done"); }));
  EXPECT_EQ(query_state("Done"), uint32_t(kSvcStopped));
  EXPECT_EQ(fake_log_count("Done", "start"), 1u);
  EXPECT_EQ(file("run/orvipro/Done.status").rfind("state=1 ", 0), 0u);
}

// While the supervisor waits to restart a failed service, the service counts as stopped: a start
// brings it up at once, and a stop cancels the restart.
TEST_F(ServiceManagerTest, StartAndStopDuringRestartDelay) {
  ASSERT_EQ(create("Slow", " --fail-first", 600), 0);
  ASSERT_EQ(svcm_start("Slow"), 0);
  ASSERT_TRUE(wait_until([&] { return fake_log_count("Slow", "end") == 1; }));
  ASSERT_TRUE(wait_state("Slow", kSvcStopped));
  EXPECT_TRUE(supervisor_running("Slow"));
  EXPECT_EQ(file("run/orvipro/Slow.status"),
            "state=1 checkpoint=0 waithint=0 exitcode=1067 specific=0 pid=0\n");
  ASSERT_EQ(svcm_start("Slow"), 0);
  ASSERT_TRUE(wait_state("Slow", kSvcRunning));
  EXPECT_EQ(fake_log_count("Slow", "start"), 2u);

  ASSERT_EQ(create("Again", " --fail-first", 600), 0);
  ASSERT_EQ(svcm_start("Again"), 0);
  ASSERT_TRUE(wait_until([&] { return fake_log_count("Again", "end") == 1; }));
  ASSERT_TRUE(wait_state("Again", kSvcStopped));
  ASSERT_EQ(svcm_control("Again", kCtrlStop), 0);
  ASSERT_TRUE(wait_until([&] { return !supervisor_running("Again"); }));
  EXPECT_EQ(fake_log_count("Again", "start"), 1u);
}

// Files left by processes that are gone are not believed: no state is taken from them and no
// process they name is signalled (here the pid is the test's own, which a signal would kill).
TEST_F(ServiceManagerTest, StaleFilesAreNotBelieved) {
  ASSERT_EQ(create("Stale"), 0);
  std::filesystem::create_directories(root_ / "run/orvipro");
  std::ofstream(root_ / "run/orvipro/Stale.supervisor.pid") << getpid() << "\n";
  std::ofstream(root_ / "run/orvipro/Stale.status")
      << "state=4 checkpoint=0 waithint=0 exitcode=0 specific=0 pid=" << getpid() << "\n";
  EXPECT_EQ(query_state("Stale"), uint32_t(kSvcStopped));
  EXPECT_EQ(svcm_control("Stale", kCtrlPause), ESRCH);
  EXPECT_EQ(svcm_control("Stale", kCtrlStop), ESRCH);
  ASSERT_EQ(svcm_start("Stale"), 0);
  EXPECT_TRUE(wait_state("Stale", kSvcRunning));
}

TEST_F(ServiceManagerTest, RejectsBadEntriesAndMissingPrograms) {
  ServiceConfig c;
  c.command_line = "/bin/true";
  for (const char* bad : {"", "a/b", "..", "two words", "line\nbreak"}) {
    c.name = bad;
    EXPECT_EQ(svcm_create(c), EINVAL) << bad;
  }
  c.name = "Quote";
  c.command_line = "/bin/true \"unterminated";
  ASSERT_EQ(svcm_create(c), 0);
  created_.push_back(c.name);
  EXPECT_EQ(svcm_start("Quote"), EINVAL);
  EXPECT_EQ(svcm_set_command_line("Quote", "/nonexistent/program --flag"), 0);
  EXPECT_NE(file("etc/orvipro/services/Quote.service").find("ExecStart=/nonexistent/program --flag\n"),
            std::string::npos);
  EXPECT_EQ(svcm_start("Quote"), ENOENT);
  EXPECT_EQ(query_state("Quote"), uint32_t(kSvcStopped));
  EXPECT_EQ(svcm_set_command_line("Nobody", "/bin/true"), ENOENT);
}

}  // namespace
