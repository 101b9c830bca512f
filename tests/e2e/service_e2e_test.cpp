// The service OrviProSv run for real under a temporary root: start-up, stop, its records and logs,
// pop-ups and user commands, bad settings, and a restart through OrviReboot and the supervisor.
#include <gtest/gtest.h>

#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "service/event_dispatch.h"
#include "resources/orviloc.h"
#include "support/orvictl.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

const std::string kBin = ORVI_BIN_DIR;

std::string end_text(int reason) {
  char text[256] = "";
  load_orvi_string(uint32_t(160 + reason), text, sizeof text);
  return text;
}

bool status_is(uint32_t state, uint32_t* exit_code = nullptr) {
  ServiceStatusReport s{};
  int pid = 0;
  if (svc_read_status("OrviPro", &s, &pid) != 0) return false;
  if (exit_code != nullptr) *exit_code = s.win32ExitCode;
  return s.currentState == state;
}

class ServiceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  pid_t start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {inst_.env(), "LANG=C"};
    env.insert(env.end(), extra.begin(), extra.end());
    return spawn(kBin + "/OrviProSv", {}, env, inst_.path("service.out"));
  }
  Installed inst_;
};

}  // namespace

TEST_F(ServiceE2E, StartsReportsAndStopsInOrder) {
  DatagramSink syslog(inst_.path("dev/log"));
  DatagramSink notify(inst_.path("notify.sock"));
  pid_t pid = start({"NOTIFY_SOCKET=" + inst_.path("notify.sock")});
  ASSERT_TRUE(wait_until([] { return status_is(kSvcRunning); }, 10000)) << slurp(inst_.path("service.out"));

  // The supervisor heard the three start-pending steps before the service said it was ready (the
  // status file may be written a moment before the readiness datagram arrives).
  std::string heard;
  wait_until([&] {
    heard.clear();
    for (const std::string& m : notify.messages()) heard += m + "|";
    return heard.find("READY=1") != std::string::npos;
  }, 5000);
  size_t ready = heard.find("READY=1");
  ASSERT_NE(ready, std::string::npos) << heard;
  for (const char* step : {"Starting (step 1)", "Starting (step 2)", "Starting (step 3)"}) {
    size_t at = heard.find(step);
    EXPECT_TRUE(at != std::string::npos && at < ready) << step << " in " << heard;
  }

  EXPECT_TRUE(wait_until([&] { return has_event(inst_.event_log(), 1, "Ver.7.02.03"); }, 5000));
  EXPECT_TRUE(wait_until([&] { return syslog.any_contains("Ver.7.02.03"); }, 5000));
  EXPECT_TRUE(syslog.any_contains("OrviPro["));
  EXPECT_TRUE(wait_until([&] {
    std::string log = slurp(inst_.program_log());
    size_t sep = log.find("------------------------------\n");
    return sep != std::string::npos && log.find("|OrviSafePro Start\r\n", sep) == sep + 31 + 17;
  }, 5000)) << slurp(inst_.program_log());

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
  uint32_t code = 99;
  EXPECT_TRUE(status_is(kSvcStopped, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(has_event(inst_.event_log(), 35, end_text(0)));
  EXPECT_NE(slurp(inst_.program_log()).find("OrviSafePro End (0)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(inst_.path("reboot-args")));  // a stop restarts nothing
  EXPECT_TRUE(notify.any_contains("STOPPING=1"));
}

TEST_F(ServiceE2E, PauseInterrogateContinueKeepsTheStatusServerServing) {
  pid_t pid = start();
  ASSERT_TRUE(wait_until([] { return status_is(kSvcRunning); }, 10000)) << slurp(inst_.path("service.out"));
  // No UPS here: the status server answers with an empty snapshot (0), a failed call is -1.
  uint8_t snap[kSnapshotSize];
  ASSERT_TRUE(wait_until([&] { return status_call(snap, kStatusWaitNetlib) == 0; }, 5000));

  kill(pid, SIGUSR1);  // pause
  ASSERT_TRUE(wait_until([] { return status_is(kSvcPaused); }, 5000));
  EXPECT_TRUE(wait_until([&] { return status_call(snap, kStatusWaitNetlib) == -1; }, 2000));
  kill(pid, SIGHUP);  // interrogate: the answer is still paused
  usleep(300 * 1000);
  EXPECT_TRUE(status_is(kSvcPaused));
  EXPECT_EQ(status_call(snap, kStatusWaitNetlib), -1);
  kill(pid, SIGUSR2);  // continue
  EXPECT_TRUE(wait_until([] { return status_is(kSvcRunning); }, 5000));
  EXPECT_TRUE(wait_until([&] { return status_call(snap, kStatusWaitNetlib) == 0; }, 2000));
  // An interrogation of a running service changes nothing either.
  kill(pid, SIGHUP);
  usleep(300 * 1000);
  EXPECT_TRUE(status_is(kSvcRunning));

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

TEST_F(ServiceE2E, ASystemShutdownReportsTheServiceStopping) {
  pid_t pid = start();
  ASSERT_TRUE(wait_until([] { return status_is(kSvcRunning); }, 10000)) << slurp(inst_.path("service.out"));
  sigval v{};
  v.sival_int = 5 << 16;  // the shutdown control
  ASSERT_EQ(sigqueue(pid, SIGRTMIN, v), 0);
  // The service ends (reason 3) and says so on the way: stop pending (for the second or more its
  // orderly end takes), not running.
  EXPECT_TRUE(wait_until([] { return status_is(kSvcStopPending); }, 3000));
  EXPECT_EQ(wait_exit(pid, 10000), 0);
  EXPECT_TRUE(has_event(inst_.event_log(), 35, end_text(3)));
}

TEST_F(ServiceE2E, AWorkerThatCannotStartEndsTheServiceWithStatus11) {
  pid_t pid = start({"ORVIPRO_FAIL_THREAD=notify_thread"});
  EXPECT_EQ(wait_exit(pid, 10000), 11);
  uint32_t code = 0;
  EXPECT_TRUE(status_is(kSvcStopped, &code));
  EXPECT_EQ(code, 11u);
  EXPECT_TRUE(has_event(inst_.event_log(), 35, end_text(0)));
  EXPECT_NE(slurp(inst_.program_log()).find("OrviSafePro End (11)"), std::string::npos);
}

TEST_F(ServiceE2E, AControlHandlerThatCannotBeRegisteredStillEndsInOrder) {
  pid_t pid = start({"ORVIPRO_FAIL_THREAD=service_ctrl"});
  EXPECT_EQ(wait_exit(pid, 10000), 1);
  uint32_t code = 0;
  EXPECT_TRUE(status_is(kSvcStopped, &code));
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(has_event(inst_.event_log(), 35, end_text(0)));
  EXPECT_EQ(count_events(inst_.event_log(), 1), 0);  // it never started
  EXPECT_NE(slurp(inst_.program_log()).find("OrviSafePro End (1)"), std::string::npos);
}

TEST_F(ServiceE2E, PopupsReachTerminalsAndCommandsRunInTheirFolder) {
  Terminal reader, stuck;
  // The second terminal never reads: fill it so that a blocking write would hang the service.
  int slave = open(("/dev/" + stuck.line).c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  std::string junk(4096, 'j');
  while (write(slave, junk.data(), junk.size()) > 0) {
  }
  write_utmp(inst_.path("run/utmp"), {stuck.line, reader.line});
  std::string work = inst_.path("work");
  std::filesystem::create_directories(work);
  inst_.set("Event00", "ENABLEPOPUP", "1");
  inst_.set("Event00", "ENABLEEXEC", "1");
  inst_.set("Event00", "COMMAND", "touch started-by-event");
  inst_.set("Event00", "PATH", work + "/");
  inst_.set("Event34", "ENABLEEXEC", "1");  // event 35, the service end
  inst_.set("Event34", "COMMAND", "/no/such/program at-end");

  pid_t pid = start();
  ASSERT_TRUE(wait_until([] { return status_is(kSvcRunning); }, 10000));
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(work + "/started-by-event"); }, 5000));
  char name[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(1, name);
  std::string shown;
  EXPECT_TRUE(wait_until([&] {
    shown += reader.read_all();
    return shown.find(name) != std::string::npos && shown.find("Ver.7.02.03") != std::string::npos;
  }, 10000)) << shown;

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);  // the full terminal held nothing up
  std::string log = slurp(inst_.program_log());
  EXPECT_NE(log.find("execute_command : [/no/such/program at-end] ret = 0"), std::string::npos) << log;
  EXPECT_NE(log.find("OrviSafePro End (0)"), std::string::npos);
  close(slave);
}

TEST_F(ServiceE2E, MissingRegistryRunsOnDefaultsAndSaysSo) {
  std::filesystem::remove(inst_.path("etc/orvipro/registry.reg"));
  DatagramSink syslog(inst_.path("dev/log"));
  pid_t pid = start();
  ASSERT_TRUE(wait_until([] { return status_is(kSvcRunning); }, 10000));
  std::string fallback = inst_.path("var/lib/orvipro/orvisafelog.log");
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
  EXPECT_NE(slurp(fallback).find("running on defaults"), std::string::npos) << slurp(fallback);
  EXPECT_TRUE(syslog.any_contains("running on defaults"));
}

TEST_F(ServiceE2E, LastEventsSurviveARestart) {
  // A UPS port that opens but never answers: no link event comes for the first seconds.
  Terminal silent_ups;
  RegKey k = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(), "HARDWARE\\DEVICEMAP\\SERIALCOMM", &k), 0);
  reg_set_string(k, ("/dev/" + silent_ups.line).c_str(), "COM1");
  reg_close_key(k);
  inst_.set("Ups", "PORTNO", "1");
  auto starts = [&] {
    int n = 0;
    for (const EventRecord& r : read_event_log(inst_.event_log())) n += r.ecode == 1;
    return n;
  };
  pid_t pid = start();
  ASSERT_TRUE(wait_until([&] { return starts() == 1; }, 10000));
  kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid, 10000), 0);
  // The second run is killed right after its start event: its block holds that event and the
  // end and start of the first run, read back from the registry at its start.
  pid = start();
  ASSERT_TRUE(wait_until([&] { return starts() == 2; }, 10000));
  // The block is written by a thread of its own, a moment after the event log line.
  LastEventBlock b{};
  wait_until([&] { return load_work_event_reg(nullptr, &b) == 0 && b.ecode[0] == 1; }, 5000);
  kill(pid, SIGKILL);
  wait_exit(pid, 5000);
  ASSERT_EQ(load_work_event_reg(nullptr, &b), 0);
  EXPECT_EQ(b.ecode[0], 1);
  EXPECT_EQ(b.ecode[1], 35);
  EXPECT_EQ(std::string(b.text[1]), end_text(0));
  EXPECT_EQ(b.ecode[2], 1);
  EXPECT_STREQ(b.text[2], "Ver.7.02.03");
}

TEST_F(ServiceE2E, OrviRebootRestartsTheServiceUnderTheSupervisor) {
  ServiceConfig cfg;
  cfg.name = "OrviPro";
  cfg.command_line = kBin + "/OrviProSv";
  ASSERT_EQ(svcm_create(cfg), 0);
  ASSERT_EQ(svcm_start("OrviPro"), 0);
  int first = 0;
  ASSERT_TRUE(wait_until([&] {
    ServiceStatusReport s{};
    return svc_read_status("OrviPro", &s, &first) == 0 && s.currentState == kSvcRunning;
  }, 10000));
  // What a service ending for a restart does: start the tool, then end.
  pid_t tool = spawn(kBin + "/OrviReboot", {"-t2", "OrviPro"}, {inst_.env()}, inst_.path("reboot.out"));
  ASSERT_EQ(svcm_control("OrviPro", kCtrlStop), 0);
  EXPECT_EQ(wait_exit(tool, 30000), 0);
  int second = 0;
  EXPECT_TRUE(wait_until([&] {
    ServiceStatusReport s{};
    return svc_read_status("OrviPro", &s, &second) == 0 && s.currentState == kSvcRunning &&
           second != first;
  }, 10000));
  EXPECT_EQ(svcm_control("OrviPro", kCtrlStop), 0);
  uint32_t state = 0;
  EXPECT_TRUE(wait_until([&] { return svcm_query("OrviPro", &state) == 0 && state == kSvcStopped; },
                         10000));
  svcm_delete("OrviPro");
}
