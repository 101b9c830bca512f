// Tests of the UPS simulator over a real pseudo-terminal, opened the way the service opens its
// port, under a temporary ORVIPRO_ROOT. Most tests run the simulator's loop in a thread of the test;
// the last ones start the upssim and upsctl programs themselves.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/test_root.h"
#include "sim/scenario.h"
#include "sim/sim_core.h"
#include "sim/sim_io.h"
#include "sim/sim_server.h"

namespace {

// The service's framing, written out here on its own so that a fault in the simulator's check
// value cannot hide behind the same code.
std::string frame(const std::string& cmd) {
  if (cmd.rfind("AX", 0) != 0) return cmd + "\r";
  unsigned sum = 0;
  for (unsigned char c : cmd) sum += c;
  char check[3];
  snprintf(check, sizeof check, "%02X", sum & 0xFF);
  return cmd + check + "\r";
}

UpsConfig quick_ups() {
  UpsConfig c;
  c.minute_ms = 600;  // a UPS minute of 0.6 s
  c.test_ms = 300;
  return c;
}

// A simulator served in a thread, and the port opened on its pseudo-terminal.
class UpsSimLive : public ::testing::Test {
 protected:
  void start(const UpsConfig& config = quick_ups(), std::vector<ScenarioStep> steps = {}) {
    control_ = root_ / "run-upssim.sock";
    record_ = root_ / "frames.txt";
    start_ms_ = clock_tick_count64();
    sim_ = std::make_unique<UpsSim>(config, start_ms_);
    ASSERT_EQ(sim_->open_record(record_), 0);
    ASSERT_EQ(simio_pty_open(&pty_), 0);
    ASSERT_EQ(simio_listen(control_, &listen_fd_), 0);
    steps_ = std::move(steps);
    server_ = std::thread([this] { sim_serve(sim_.get(), pty_, listen_fd_, steps_, start_ms_, &stop_); });
    ASSERT_EQ(serial_open(pty_.slave, SerialSettings{}, &port_), 0);
  }
  void TearDown() override {
    stop_ = true;
    if (server_.joinable()) server_.join();
    if (port_ >= 0) serial_close(port_);
    simio_close(listen_fd_);
    simio_pty_close(&pty_);
  }

  void send(const std::string& cmd) { send_raw(frame(cmd)); }
  void send_raw(const std::string& bytes) {
    size_t written = 0;
    ASSERT_EQ(serial_write(port_, bytes.data(), bytes.size(), 1000, &written), 0);
  }
  // The next line from the UPS, without its CR; "<none>" when none came within `ms`.
  std::string line(uint32_t ms = 1500) {
    uint64_t deadline = clock_tick_count64() + ms;
    for (;;) {
      size_t cr = pending_.find('\r');
      if (cr != std::string::npos) {
        std::string l = pending_.substr(0, cr);
        pending_.erase(0, cr + 1);
        return l;
      }
      uint64_t now = clock_tick_count64();
      if (now >= deadline) return "<none>";
      char buf[256];
      size_t got = 0;
      serial_read(port_, buf, sizeof buf, uint32_t(deadline - now), &got);
      pending_.append(buf, got);
      reads_ += got > 0 ? 1 : 0;
    }
  }
  std::string ask(const std::string& cmd) {
    send(cmd);
    return line();
  }
  // Runs a upsctl command line over the control socket; returns the whole reply.
  std::string ctl(const std::string& words) {
    std::string reply;
    EXPECT_EQ(simio_request(control_, words, 2000, &reply), 0);
    return reply;
  }
  std::string status_value(const std::string& key) {
    std::string s = ctl("status");
    size_t at = s.find("\n" + key + "=");
    if (at == std::string::npos) return "<missing>";
    at += key.size() + 2;
    return s.substr(at, s.find('\n', at) - at);
  }

  TestRoot root_;
  std::string control_, record_;
  uint64_t start_ms_ = 0;
  std::unique_ptr<UpsSim> sim_;
  SimPty pty_;
  int listen_fd_ = -1;
  std::vector<ScenarioStep> steps_;
  std::atomic<bool> stop_{false};
  std::thread server_;
  int port_ = -1;
  std::string pending_;
  int reads_ = 0;
};

TEST(UpsSimFraming, CheckValueIsLowByteOfSum) {
  EXPECT_EQ(sim_check_value("AXUA"), 0x2F);
  EXPECT_EQ(frame("AXUA"), "AXUA2F\r");
  EXPECT_EQ(frame("MG"), "MG\r");
}

TEST_F(UpsSimLive, AnswersTheCommandTable) {
  start();
  struct Row {
    const char* command;
    const char* reply;  // regular expression over the whole line
  };
  const Row rows[] = {
      {"AXIS2406156123045", "AXIM5021001234"},
      {"RB", "RB001234"},
      {"RF", "RF0502"},
      {"BT", "BTML "},
      {"RN", "RNOrviSim 1000    "},
      {"EA", "EA00"},
      {"BF", "BF0206"},
      {"Br", "Br0001F4"},
      {"Ro", "Ro100"},
      {"Rs", "Rs100"},
      {"TT", "TT"},
      {"PAPZ9", "PZ9"},
      {"LV", "LV100\\.0"},
      {"LF", "LF50\\.0"},
      {"OF", "OF50\\.0"},
      {"OC", "OC0003\\.5"},
      {"BP", "BP100\\.0"},
      {"OV", "OV100\\.0"},
      {"Op", "Op035\\.0"},
      {"Bv", "Bv027\\.3"},
      {"Bc", "Bc025"},
      {"Sf", "Sf00000000000"},
      {"SF", "SF0000000000"},
      {"AXTQ", "AXTA1000035027300250[0-9A-F]{2}"},
      {"LL", "LL100\\.0"},
      {"LH", "LH100\\.0"},
      {"PL", "PL088"},
      {"PH", "PH127"},
      {"PB", "PB40"},
      {"Rt", "Rt 100 100"},
      {"Lp", "Lp035\\.0"},
      {"OL", "OL035\\.0"},
      {"XXDS", "XXDS3000100000000000"},
      {"PAXXDS0123456789012345", "XXDS0123456789012345"},
      {"PAXXDS01234", "XXDS0123456789012345"},  // malformed: block unchanged
      {"PAXXDS0123456789:;<=>?", "XXDS0123456789:;<=>\\?"},  // 10 to 15
      {"XXDS", "XXDS0123456789:;<=>\\?"},
      {"PAXXDS0123456789:;<=>@", "XXDS0123456789:;<=>\\?"},  // '@' is no value: unchanged
      {"PAPd060", "Pd060"},
      {"AXUF1", "AXUG"},
      {"AXUP00005", "AXUR"},
      {"AXUA", "AXUA"},
      {"PAZF0", "ZF0"},
  };
  for (const Row& r : rows) {
    std::string got = ask(r.command);
    EXPECT_TRUE(std::regex_match(got, std::regex(r.reply))) << r.command << " -> [" << got << "]";
  }
  // The AXTA line carries its own check value over the first 20 characters.
  std::string axta = ask("AXTQ");
  ASSERT_EQ(axta.size(), 22u);
  EXPECT_EQ(frame(axta.substr(0, 20)), axta + "\r");
  EXPECT_EQ(status_value("after_stop"), "1");
  EXPECT_EQ(status_value("restart_minutes"), "5");
  EXPECT_EQ(status_value("power_down"), "60");
  EXPECT_EQ(status_value("clock"), "2406156123045");
}

TEST_F(UpsSimLive, CommandsWithoutReplyAndBadFramesGetNoAnswer) {
  start();
  const std::string silent[] = {
      "AXUA00\r",            // wrong check value
      "AXUA2f\r",            // check value in lower case
      "AXDR12\r",            // no check value at all
      frame("AXIS12"),       // identification without the time
      "QQ\r",                // no such command
      "PACM240615123045\r",  // clock: no reply by design
      "TL\r", "TZ\r",        // lamp and buzzer tests
      "AK\r\r",              // protocol switch request
  };
  for (const std::string& f : silent) send_raw(f);
  // The first line to come back is the answer to the command after them.
  EXPECT_EQ(ask("LV"), "LV100.0");
  EXPECT_EQ(status_value("bad_checks"), "3");
  EXPECT_EQ(status_value("unknown"), "2");
  EXPECT_EQ(status_value("clock"), "240615123045");
}

TEST_F(UpsSimLive, DumpBlocksEndWithED) {
  start();
  ctl("mains off");
  EXPECT_EQ(line(), "AXWIACOF");
  ctl("mains on");
  EXPECT_EQ(line(), "AXWIACON");
  for (const char* cmd : {"AG", "CG", "MG"}) {
    send(cmd);
    int lines = 0;
    for (std::string l = line(); l != "<none>"; l = line(), ++lines) {
      ASSERT_EQ(l.substr(0, 2), cmd) << l;
      if (l == std::string(cmd) + "ED") break;
      ASSERT_NE(l.substr(2, 2), "ED");
    }
    EXPECT_GE(lines, 2) << cmd;
  }
}

TEST_F(UpsSimLive, MainsFailureAnnouncesItselfAndSetsTheFlags) {
  UpsConfig c = quick_ups();
  c.drain_per_min = 50;  // 50 % a (0.6 s) minute: the low mark comes within a second
  c.charge_per_min = 0;
  start(c);
  EXPECT_EQ(ctl("mains off"), "OK\n");
  EXPECT_EQ(line(), "AXWIACOF");
  EXPECT_EQ(ask("Sf").substr(0, 3), "Sf1");  // input voltage low
  EXPECT_EQ(ask("LV"), "LV000.0");
  EXPECT_EQ(ask("OV"), "OV100.0");  // still on battery power
  EXPECT_EQ(line(2000), "AXEIBATT");
  ctl("drain 0");
  EXPECT_EQ(ask("Sf"), "Sf10100000000");  // and battery low
  ctl("mains on");
  EXPECT_EQ(line(), "AXWIACON");
  EXPECT_EQ(ask("Sf"), "Sf00100000000");  // battery still low, mains fine
  EXPECT_EQ(ask("LL"), "LL000.0");         // lowest since last asked
  EXPECT_EQ(ask("LL"), "LL100.0");
}

TEST_F(UpsSimLive, OperatorChangesShowInTheReplies) {
  start();
  struct Row {
    const char* words;
    const char* command;
    const char* reply;
    const char* unsolicited;  // line announced before the reply, "" for none
  };
  const Row rows[] = {
      {"battery 25", "BP", "BP025.0", "AXEIBATT"},
      {"battery normal", "Sf", "Sf00000000000", ""},
      {"load 120", "Sf", "Sf00001000000", ""},
      {"load 50", "Op", "Op050.0", ""},
      {"temp 45", "Sf", "Sf00010000000", ""},
      {"temp 25", "Bc", "Bc025", ""},
      {"mains high", "Sf", "Sf01000000000", "AXWIACOF"},
      {"mains freq", "Sf", "Sf00000000001", ""},
      {"mains on", "LF", "LF50.0", "AXWIACON"},
      {"input 90 60", "LF", "LF60.0", "AXWIACOF"},
      {"mains low", "LV", "LV080.0", ""},
      {"mains on", "LV", "LV100.0", "AXWIACON"},
      {"alarm fan on", "Sf", "Sf00000000010", ""},
      {"alarm fan off", "Sf", "Sf00000000000", ""},
      {"alarm pfc on", "SF", "SF0000000001", "AXEICIRC"},
      {"alarm SF3 on", "SF", "SF1000000001", ""},
      {"alarm SF3 off", "SF", "SF0000000001", ""},
      {"alarm pfc off", "SF", "SF0000000000", ""},
      {"alarm outvolt on", "SF", "SF1000000000", "AXEICIRC"},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(ctl(r.words), "OK\n") << r.words;
    if (*r.unsolicited != '\0') {
      EXPECT_EQ(line(), r.unsolicited) << r.words;
    }
    EXPECT_EQ(ask(r.command), r.reply) << r.words;
  }
  for (const char* bad : {"mains sideways", "battery 101", "alarm nothing on", "alarm SF13 on",
                          "alarm Sf2 on", "split maybe", "load", "frobnicate"}) {
    EXPECT_EQ(ctl(bad).substr(0, 6), "ERROR\n") << bad;
  }
}

TEST_F(UpsSimLive, StopCommandCutsTheOutputAfterItsDelay) {
  start();
  EXPECT_EQ(ask("AXUF0"), "AXUG");
  uint64_t t0 = clock_tick_count64();
  EXPECT_EQ(ask("AXDR0001"), "AXDA");  // acknowledged at once
  EXPECT_EQ(ask("OV"), "OV100.0");      // output still on during the lead
  EXPECT_EQ(line(2500), "AXDA");        // then announced again as the output goes
  EXPECT_GE(clock_tick_count64() - t0, 900u);
  EXPECT_EQ(ask("OV"), "OV000.0");
  EXPECT_EQ(ask("Op"), "Op000.0");
  EXPECT_EQ(status_value("output"), "off");
  EXPECT_EQ(line(800), "<none>");  // mode 0: stays off
  ctl("restore");
  EXPECT_EQ(line(), "AXUA");
  EXPECT_EQ(ask("OV"), "OV100.0");
}

TEST_F(UpsSimLive, OutputComesBackByTheRestartCondition) {
  start();
  // After-stop mode 1: back after the "AXUP" minutes (one UPS minute = 0.6 s here).
  ask("AXUF1");
  ask("AXUP00001");
  ask("AXDR0000");
  EXPECT_EQ(line(), "AXDA");
  EXPECT_EQ(ask("OF"), "OF00.0");
  uint64_t off = clock_tick_count64();
  EXPECT_EQ(line(2000), "AXUA");
  EXPECT_GE(clock_tick_count64() - off, 500u);
  EXPECT_EQ(ask("OF"), "OF50.0");

  // After-stop mode 2: back when the mains returns.
  ask("AXUF2");
  ctl("mains off");
  EXPECT_EQ(line(), "AXWIACOF");
  EXPECT_EQ(ask("AXDR0000"), "AXDA");
  EXPECT_EQ(line(), "AXDA");
  EXPECT_EQ(line(600), "<none>");
  ctl("mains on");
  EXPECT_EQ(line(), "AXWIACON");
  EXPECT_EQ(line(), "AXUA");
  EXPECT_EQ(status_value("output"), "on");

  // A delayed start on its own while the output is off.
  ctl("cut");
  EXPECT_EQ(ask("AXUP00001"), "AXUR");
  EXPECT_EQ(line(2000), "AXUA");
}

TEST_F(UpsSimLive, BatteryTestReportsItsResultWhenItEnds) {
  start();
  struct Row {
    const char* before;  // operator command before the test, "" for none
    const char* during;  // operator command while it runs
    const char* result;
  };
  const Row rows[] = {
      {"", "", "TsNM"},
      {"testresult CT", "", "TsCT"},
      {"testresult auto", "mains off", "TsTQ"},
  };
  for (const Row& r : rows) {
    if (*r.before != '\0') ctl(r.before);
    ctl("mains on");
    pending_.clear();
    line(200);  // a restoration line, if any
    ASSERT_EQ(ask("TB"), "TB") << r.result;
    send("Ts");
    if (*r.during != '\0') {
      ctl(r.during);
      EXPECT_EQ(line(), "AXWIACOF");
    }
    EXPECT_EQ(line(), r.result);
  }
  // No mains: the UPS cannot test and does not answer.
  send("TB");
  EXPECT_EQ(line(600), "<none>");
}

TEST_F(UpsSimLive, SilentAndGarbage) {
  start();
  ctl("silent on");
  send("LV");
  EXPECT_EQ(line(700), "<none>");
  ctl("mains off");  // announcements are swallowed too
  EXPECT_EQ(line(400), "<none>");
  ctl("silent off");
  EXPECT_EQ(ask("LV"), "LV000.0");

  ctl("garbage 40");
  std::string junk = line();
  EXPECT_EQ(junk.size(), 40u);
  EXPECT_FALSE(std::regex_match(junk, std::regex("[A-Za-z]{2}[0-9. ]*")));
  EXPECT_EQ(ask("LF"), "LF00.0");
}

TEST_F(UpsSimLive, SplitRepliesArriveInPieces) {
  start();
  ctl("split on 150");
  reads_ = 0;
  uint64_t t0 = clock_tick_count64();
  EXPECT_EQ(ask("RN"), "RNOrviSim 1000    ");
  EXPECT_GE(reads_, 3);
  EXPECT_GE(clock_tick_count64() - t0, 280u);
  ctl("split off");
  reads_ = 0;
  EXPECT_EQ(ask("RN"), "RNOrviSim 1000    ");
  EXPECT_EQ(reads_, 1);
}

TEST_F(UpsSimLive, DoubleSendsTwoRepliesInOneWrite) {
  start();
  ctl("double on 3000");
  send("LV");
  EXPECT_EQ(line(400), "<none>");  // held back for company
  send("LF");
  char buf[64];
  size_t got = 0;
  ASSERT_EQ(serial_read(port_, buf, sizeof buf, 1500, &got), 0);
  EXPECT_EQ(std::string(buf, got), "LV100.0\rLF50.0\r");
  // Alone, a held reply still goes out when the hold ends.
  ctl("double on 300");
  EXPECT_EQ(ask("OF"), "OF50.0");
  ctl("double off");
  EXPECT_EQ(ask("OV"), "OV100.0");
}

TEST_F(UpsSimLive, IdentificationFaults) {
  start();
  ctl("axis off");
  send("AXIS2406156123045");
  EXPECT_EQ(line(700), "<none>");
  EXPECT_EQ(ask("BT"), "BTML ");
  ctl("axis on");
  EXPECT_EQ(ask("AXIS2406156123045"), "AXIM5021001234");

  ctl("ff on");
  EXPECT_EQ(ask("AXIS2406156123045"), "AXIM" + std::string(10, '\xFF'));
  EXPECT_EQ(ask("RN"), "RN" + std::string(16, '\xFF'));
  send("RB");
  send("RF");
  EXPECT_EQ(ask("EA"), "EA00");  // RB and RF went unanswered
  ctl("ff off");
  EXPECT_EQ(ask("RB"), "RB001234");
}

TEST_F(UpsSimLive, RecordsEveryFrameWithItsTime) {
  start();
  send_raw("AXUA2F\r");
  EXPECT_EQ(line(), "AXUA");
  clock_sleep_ms(200);
  EXPECT_EQ(ask("LV"), "LV100.0");
  EXPECT_EQ(ask("PAZF0"), "ZF0");
  send_raw("AXUA00\r");  // a rejected frame is recorded too
  EXPECT_EQ(ask("AXUA"), "AXUA");

  std::ifstream f(record_);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 5u);
  const std::regex shape(R"((\d+)\.(\d{3}) \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} (.*))");
  const char* want[] = {"AXUA2F", "LV", "PAZF0", "AXUA00", "AXUA2F"};
  std::vector<double> t;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    EXPECT_EQ(m[3].str(), want[i]) << lines[i];
    t.push_back(std::stod(m[1].str() + "." + m[2].str()));
    if (i > 0) {
      EXPECT_GE(t[i], t[i - 1]);
    }
  }
  EXPECT_GE(t[1] - t[0], 0.19);  // the spacing of the frames is kept
  EXPECT_EQ(status_value("protocol_switched"), "1");
  // upsctl frames shows the same lines.
  EXPECT_EQ(ctl("frames"), "OK\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" +
                               lines[3] + "\n" + lines[4] + "\n");
}

TEST(UpsSimScenario, ParsesTimedSteps) {
  std::vector<ScenarioStep> steps;
  int bad = -1;
  ASSERT_EQ(scenario_parse("# comment\n\n 2.5 mains off\r\n1 battery 40\n2.5\tsilent on\n", &steps, &bad), 0);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].at_ms, 1000u);
  EXPECT_EQ(steps[0].words, "battery 40");
  EXPECT_EQ(steps[1].words, "mains off");  // same time: file order
  EXPECT_EQ(steps[2].words, "silent on");
  EXPECT_EQ(steps[2].line, 5);
  const char* bad_files[] = {"mains off\n", "1\n", "-1 mains off\n", "1x mains off\n", "x 1\n"};
  for (const char* text : bad_files) {
    EXPECT_EQ(scenario_parse(std::string("0 cut\n") + text, &steps, &bad), EINVAL) << text;
    EXPECT_EQ(bad, 2) << text;
  }
  std::string why;
  ASSERT_EQ(scenario_parse("0 mains off\n3 battery lots\n", &steps, &bad), 0);
  EXPECT_EQ(sim_check_scenario(UpsConfig{}, steps, &bad, &why), EINVAL);
  EXPECT_EQ(bad, 2);
}

TEST_F(UpsSimLive, ScenarioStepsRunAtTheirTimes) {
  std::vector<ScenarioStep> steps;
  int bad = 0;
  ASSERT_EQ(scenario_parse("0.3 mains off\n0.8 send AXEISTOP\n1.2 mains on\n", &steps, &bad), 0);
  start(quick_ups(), steps);
  uint64_t t0 = start_ms_;
  EXPECT_EQ(line(), "AXWIACOF");
  uint64_t t1 = clock_tick_count64();
  EXPECT_EQ(line(), "AXEISTOP");
  EXPECT_EQ(line(), "AXWIACON");
  uint64_t t3 = clock_tick_count64();
  EXPECT_GE(t1 - t0, 280u);
  EXPECT_GE(t3 - t0, 1180u);
  EXPECT_LT(t3 - t1, 1500u);
}

// --- The programs themselves ---

class UpsSimPrograms : public ::testing::Test {
 protected:
  // Starts upssim with `args`; returns the slave path it printed.
  std::string start_sim(const std::string& args) {
    std::string out = root_ / ("upssim" + std::to_string(++runs_) + ".out");
    pid_ = fork();
    if (pid_ == 0) {
      std::string cmd = std::string("exec ") + ORVI_UPSSIM_PATH + " " + args + " >" + out + " 2>&1";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      std::ifstream f(out);
      std::string first;
      if (std::getline(f, first) && f.good()) return first;
      clock_sleep_ms(50);
    }
    return "";
  }
  // Runs upsctl; returns its exit status and sets *out to what it printed.
  int upsctl(const std::string& args, std::string* out) {
    std::string cmd = std::string(ORVI_UPSCTL_PATH) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    out->clear();
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Waits for upssim to end; returns its exit status, or -1 when it would not.
  int wait_sim() {
    for (int i = 0; i < 100; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      clock_sleep_ms(50);
    }
    return -1;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  TestRoot root_;
  pid_t pid_ = -1;
  int runs_ = 0;
};

TEST_F(UpsSimPrograms, UpssimMapsItsPortAndUpsctlDrivesIt) {
  std::string scenario = root_ / "steps.txt";
  std::ofstream(scenario) << "0.5 battery 60\n";
  std::string record = root_ / "rec.txt";
  std::string slave = start_sim("--com 3 --drain 0 --record " + record + " --scenario " + scenario);
  ASSERT_FALSE(slave.empty());
  std::string device;
  ASSERT_EQ(serial_port_device("COM3", &device), 0);
  EXPECT_EQ(device, slave);

  int port = -1;
  ASSERT_EQ(serial_open(device, SerialSettings{}, &port), 0);
  std::string out;
  EXPECT_EQ(upsctl("mains off", &out), 0) << out;
  EXPECT_EQ(out, "");
  char buf[64];
  size_t got = 0;
  ASSERT_EQ(serial_read(port, buf, sizeof buf, 1500, &got), 0);
  EXPECT_EQ(std::string(buf, got), "AXWIACOF\r");
  size_t written = 0;
  serial_write(port, "LV\r", 3, 1000, &written);
  ASSERT_EQ(serial_read(port, buf, sizeof buf, 1500, &got), 0);
  EXPECT_EQ(std::string(buf, got), "LV000.0\r");
  clock_sleep_ms(600);  // the scenario step has run

  EXPECT_EQ(upsctl("status", &out), 0);
  EXPECT_NE(out.find("mains=off\n"), std::string::npos) << out;
  EXPECT_NE(out.find("capacity=60.0\n"), std::string::npos) << out;
  EXPECT_EQ(upsctl("frames", &out), 0);
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(^\d+\.\d{3} \S+ LV\n$)"))) << out;
  EXPECT_EQ(upsctl("battery lots", &out), 1);
  EXPECT_EQ(upsctl("--control " + root_ / "nothing.sock" + " status", &out), 2);

  EXPECT_EQ(upsctl("quit", &out), 0);
  EXPECT_EQ(wait_sim(), 0);
  serial_close(port);
  EXPECT_EQ(access((root_ / "run/upssim.sock").c_str(), F_OK), -1);  // socket removed
  EXPECT_EQ(serial_port_device("COM3", &device), ENOENT);           // map entry removed
  std::ifstream rec(record);
  std::string first;
  std::getline(rec, first);
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d+\.\d{3} \S+ LV)"))) << first;
}

TEST_F(UpsSimPrograms, RefusesBadStarts) {
  std::string bad = root_ / "bad.txt";
  std::ofstream(bad) << "1 mains off\n2 mains sideways\n";
  EXPECT_EQ(start_sim("--scenario " + bad), "upssim: " + bad + " line 2: mains off|on|low|high|freq");
  EXPECT_EQ(wait_sim(), 2);
  EXPECT_EQ(start_sim("--rated 150"), "upssim: bad value for --rated: 150");
  EXPECT_EQ(wait_sim(), 2);
  // Without a root it may not write the machine's port map.
  std::string root = root_.path();
  unsetenv("ORVIPRO_ROOT");
  std::string first = start_sim("--com 1");
  setenv("ORVIPRO_ROOT", root.c_str(), 1);
  EXPECT_EQ(first, "upssim: --com needs ORVIPRO_ROOT (a test or demonstration folder)");
  EXPECT_EQ(wait_sim(), 2);
}

}  // namespace
