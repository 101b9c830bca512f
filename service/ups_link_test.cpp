// The UPS link against a pseudo-terminal standing in for the UPS: framing, line assembly, the
// battery types and the exchanges that need more than one reply.
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "service/fake_ups_line.h"
#include "service/service_state.h"
#include "service/status_analysis.h"
#include "service/ups_poll.h"
#include "service/ups_protocol.h"
#include "service/ups_transport.h"

namespace {

using FakeLine = FakeUpsLine;

// Calls ups_input until a line or `tries` empty reads.
int next_line(intptr_t h, char* line, int tries = 50) {
  for (int i = 0; i < tries; ++i) {
    int n = ups_input(h, line);
    if (n != 0) return n;
    clock_sleep_ms(5);
  }
  return 0;
}

}  // namespace

TEST(UpsProtocol, FramingAndCheckValues) {
  struct Row {
    const char* command;
    const char* frame;
  } rows[] = {
      {"AXUA", "AXUA2F\r"},  // 0x41+0x58+0x55+0x41 = 303 -> 0x2F
      {"MG", "MG\r"},
      {"LV", "LV\r"},
      {"AXIS2612060121314", nullptr},  // checked below: two upper-case digits
  };
  for (const Row& r : rows) {
    char frame[260];
    ups_frame(r.command, frame, sizeof frame);
    if (r.frame != nullptr) {
      EXPECT_STREQ(frame, r.frame) << r.command;
    } else {
      std::string f = frame;
      ASSERT_EQ(f.size(), strlen(r.command) + 3);
      char want[3];
      snprintf(want, sizeof want, "%02X", ups_check_value(r.command, int(strlen(r.command))));
      EXPECT_EQ(f.substr(f.size() - 3, 2), want);
    }
  }
}

TEST(UpsProtocol, BatteryTypes) {
  struct Row {
    const char* type;
    uint16_t life;
    uint32_t constant;
  } rows[] = {
      {"M  ", 3, 27360},  {"ML ", 5, 49260},  {"ML7", 7, 71160},   {"ML8", 8, 82125},
      {"MLA", 10, 104010}, {"MLS", 13, 136860}, {"MSL", 13, 136860}, {"ML9", 9, 93075},
      {"MLB", 11, 114975}, {"ML0", 5, 49275}, {"MLZ", 5, 49275},     {"XYZ", 5, 49260},
  };
  for (const Row& r : rows) {
    uint16_t life = 0;
    uint32_t constant = 0;
    battery_type_values(r.type, &life, &constant);
    EXPECT_EQ(life, r.life) << r.type;
    EXPECT_EQ(constant, r.constant) << r.type;
  }
}

// A port opened anew starts empty: half a line and whole lines of the device before it never run
// into what the new one says.
TEST(UpsTransport, APortOpenedAnewKeepsNothingOfTheOneBefore) {
  TestRoot root;
  char line[1024];
  {
    FakeLine before;
    ups_clear(0);
    before.send("Ro120\rRo1");
    EXPECT_EQ(next_line(before.handle(), line), 5);
    EXPECT_EQ(next_line(before.handle(), line, 5), 0);
  }
  FakeLine after;
  after.send("Ro000\r");
  EXPECT_EQ(next_line(after.handle(), line), 5);
  EXPECT_STREQ(line, "Ro000");
}

TEST(UpsTransport, LinesAreAssembledFromWhateverArrives) {
  TestRoot root;
  FakeLine ups;
  ASSERT_NE(ups.handle(), 0);
  char line[1024];
  ups_clear(0);
  // A reply in pieces comes out once, when its carriage return has come.
  ups.send("LV10");
  EXPECT_EQ(next_line(ups.handle(), line, 5), 0);
  ups.send("0.5\r");
  EXPECT_EQ(next_line(ups.handle(), line), 7);
  EXPECT_STREQ(line, "LV100.5");
  // Two replies in one block are returned by two calls; a bare CR is a line of length 0.
  ups.send("OF60.0\rBP100.0\r\r");
  EXPECT_EQ(next_line(ups.handle(), line), 6);
  EXPECT_STREQ(line, "OF60.0");
  EXPECT_EQ(ups_input(ups.handle(), line), 7);
  EXPECT_STREQ(line, "BP100.0");
  EXPECT_EQ(ups_input(ups.handle(), line), 0);
  EXPECT_STREQ(line, "");
  // Lines leave in the order they came: a mains message never overtakes the replies before it.
  ups.send("LF50.0\rOF50.0\rAXWIACOF\r");
  EXPECT_EQ(next_line(ups.handle(), line), 6);
  EXPECT_STREQ(line, "LF50.0");
  EXPECT_TRUE(ups_line_waiting());
  EXPECT_EQ(ups_input(ups.handle(), line), 6);
  EXPECT_STREQ(line, "OF50.0");
  EXPECT_EQ(ups_input(ups.handle(), line), 8);
  EXPECT_STREQ(line, "AXWIACOF");
  EXPECT_FALSE(ups_line_waiting());
  // A line longer than the accumulator is dropped rather than written past it.
  ups.send(std::string(1500, 'x'));
  for (int i = 0; i < 20; ++i) next_line(ups.handle(), line, 1);
  ups.send("\rOV100.0\r");
  int n;
  while ((n = next_line(ups.handle(), line)) > 0 && strcmp(line, "OV100.0") != 0) {
    EXPECT_LT(n, 1024);
  }
  EXPECT_STREQ(line, "OV100.0");

  // What the service sends: framed, and at least 100 ms apart.
  ups.received();
  uint64_t t0 = clock_tick_count64();
  ups_output(ups.handle(), "AXUA");
  ups_output(ups.handle(), "MG");
  EXPECT_GE(clock_tick_count64() - t0, 100u);
  clock_sleep_ms(20);
  EXPECT_EQ(ups.received(), "AXUA2F\rMG\r");
}

TEST(UpsTransport, SilentLineIsLostOnceAfterFortyEmptyReads) {
  TestRoot root;
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  reg_close_key(product);
  FakeLine ups;
  char line[1024];
  ups_clear(0);
  shared_store(upsparams.commError, uint16_t(0));
  for (int i = 1; i < 40; ++i) ASSERT_EQ(ups_input(ups.handle(), line), 0) << i;
  EXPECT_EQ(ups_input(ups.handle(), line), -5);  // the 40th: lost, event 3 "Connection out."
  EXPECT_EQ(shared_load(upsparams.commError), 4);
  EXPECT_EQ(static_cast<unsigned char>(shared_load(upsbase.wcode)), 254);
  shared_store(upsparams.commError, uint16_t(0));
  EXPECT_EQ(ups_input(ups.handle(), line), -5);  // the 41st only reports it
  EXPECT_EQ(shared_load(upsparams.commError), 0);
  // A line ending in CR starts the count again.
  ups.send("LV100.0\r");
  clock_sleep_ms(20);
  EXPECT_GT(next_line(ups.handle(), line), 0);
  for (int i = 1; i < 40; ++i) ASSERT_GE(ups_input(ups.handle(), line), 0) << i;
}

TEST(UpsProtocol, SettingBlockNeedsTwoIdenticalReplies) {
  TestRoot root;
  FakeLine ups;
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // one per XXDS asked
    int want_state;
  } cases[] = {
      {"two equal replies", {"XXDS0123456789012345", "XXDS0123456789012345"}, 2},
      {"one good reply is not enough", {"XXDS0123456789012345", "XXDS9999999999999999",
                                         "XXDS0000000000000000", "XXDS1111111111111111",
                                         "XXDS2222222222222222"}, 3},
      {"short replies never count", {"XXDS012345", "XXDS012345", "XXDS012345", "XXDS012345",
                                     "XXDS012345"}, 3},
  };
  for (const Case& c : cases) {
    size_t next = 0;
    ups.respond([&](const std::string& command) -> std::string {
      if (command != "XXDS" || next >= c.replies.size()) return "";
      return c.replies[next++];
    });
    ups_requests.settingRead = 1;
    ups_setting_read(ups.handle());
    ups.stop();
    EXPECT_EQ(ups_requests.settingRead.load(), c.want_state) << c.name;
    if (c.want_state == 2) {
      EXPECT_EQ(upsparams.setting[9], 9) << c.name;
    }
  }
}

namespace {

// The analysis as ups_thread runs it: mains present and confirmed, a long mains-failure wait.
void start_analysis() {
  init_ups_proc();
  memcpy(upsbase.protocol, "777", 4);
  profiles.delay1 = 600;
  profiles.recoverHoldSec = 1;
  for (const char* l : {"", "LV100.0", "Sf00000000000", "Sf00000000000"}) {
    ups_loop(0, l, 0, int(strlen(l)));
  }
}

std::vector<std::string> g_sunk;
void record_line(intptr_t port, const char* line, int len) {
  g_sunk.emplace_back(line, size_t(len));
  ups_loop(port, line, 0, len);
}

}  // namespace

// The flapping mains: the UPS confirms the failure ("Sf" with the failure flag, twice, because the
// analysis asks twice), then reports the restoration. Handled in the order sent, the stale flag
// lines cannot bring the failure back after "AXWIACON".
TEST(UpsPoll, StaleFlagLinesBeforeTheRestorationCannotBringBackTheFailure) {
  TestRoot root;
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  reg_close_key(product);
  FakeLine ups;
  start_analysis();
  ASSERT_EQ(analysis_state(), 2);
  ups_loop(ups.handle(), "AXWIACOF", 0, 8);
  ASSERT_EQ(analysis_state(), 3);
  ups.received();
  ups_clear(0);
  ups.send("Sf10000000000\rSf10000000000\rAXWIACON\r");
  clock_sleep_ms(20);
  char line[1024];
  std::vector<std::string> order;
  int len;
  while ((len = ups_input(ups.handle(), line)) > 0 || ups_line_waiting()) {
    order.emplace_back(line, size_t(len));
    ups_loop(ups.handle(), line, 0, len);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Sf10000000000", "Sf10000000000", "AXWIACON"}));
  EXPECT_EQ(analysis_state(), 2) << "a stale failure flag was taken for the present state";
  EXPECT_EQ(shared_load(upsparams.ecode), 15);
}

// An exchange waiting for its reply leaves the other lines in their order: while the polling loop
// runs they reach the analysis at once, before the reply is taken; otherwise they wait.
TEST(UpsPoll, LinesAnExchangeMeetsReachTheAnalysisInOrder) {
  TestRoot root;
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  reg_close_key(product);
  FakeLine ups;
  start_analysis();
  ups_clear(0);
  g_sunk.clear();
  ups_set_line_sink(record_line);
  ups_lines_to_sink(true);
  ups.respond([](const std::string& command) -> std::string {
    if (command != "XXDS") return "";
    return "AXWIACOF\rLV100.0\rXXDS0123456789012345\rOV100.0";
  });
  char reply[1024];
  EXPECT_EQ(get_upsdata(ups.handle(), reply, "XXDS", "XXDS"), 20);
  EXPECT_STREQ(reply, "XXDS0123456789012345");
  EXPECT_EQ(g_sunk, (std::vector<std::string>{"AXWIACOF", "LV100.0"}));
  EXPECT_EQ(analysis_state(), 3) << "the mains failure met during the exchange was lost";
  // The line after the reply is left for the polling loop.
  char line[1024];
  EXPECT_GT(next_line(ups.handle(), line), 0);
  EXPECT_STREQ(line, "OV100.0");

  // With the sink off (identification), lines wait instead.
  ups_lines_to_sink(false);
  g_sunk.clear();
  ups.respond([](const std::string& command) -> std::string {
    return command == "RN" ? "AXWIACON\rRNMODEL" : "";
  });
  ups_clear(0);
  EXPECT_GT(get_upsdata(ups.handle(), reply, "RN", "RN"), 0);
  EXPECT_TRUE(g_sunk.empty());
  ups.stop();
  ups_set_line_sink(nullptr);
}

// A write that finds the port gone, from a thread that does not own the link, leaves the port to
// the polling thread: closing it there would free the descriptor under the polling thread.
TEST(UpsTransport, AWriteToAGonePortLeavesTheCloseToThePollingThread) {
  TestRoot root;
  FakeLine ups;
  intptr_t port = ups.handle();
  ASSERT_NE(port, 0);
  // A handle that is no longer the open port is never written to.
  shared_store(idportG, port + 100);
  ups_output(port, "TL");
  clock_sleep_ms(20);
  EXPECT_EQ(ups.received(), "");
  shared_store(idportG, port);
  ups.hang_up();
  std::thread control([port] { ups_output(port, "TL"); });
  control.join();
  EXPECT_EQ(shared_load(idportG), port);
  EXPECT_TRUE(ups_port_gone());
}

// The dump goes to the file the settings name; root never writes it through a link put there.
TEST(UpsProtocol, DumpWritesItsFileButNeverThroughALink) {
  TestRoot root;
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  reg_close_key(product);
  FakeLine ups;
  ups.respond([](const std::string& command) -> std::string {
    if (command == "AG" || command == "CG" || command == "MG") return command + "01 x\r" + command + "ED";
    return "";
  });
  std::string dump = root.path() + "/dump.txt";
  std::string ini = root.path() + "/orvipro.ini";
  RegKey install = nullptr;
  reg_create_key(OpenOrviRegRootKey(), "SOFTWARE\\Kanbel\\OrviPro\\install", &install);
  reg_set_string(install, "Profile", ini.c_str());
  reg_close_key(install);
  ASSERT_EQ(load_IniFile_reg(nullptr), 0);
  SetNameIniFile(ini.c_str());
  ASSERT_EQ(save_filename_reg(nullptr, dump.c_str()), 1);
  ups_requests.dump = 1;
  ups_agmgcg(ups.handle());
  EXPECT_EQ(ups_requests.dump.load(), 2);
  std::string written = read_file(dump);
  EXPECT_NE(written.find("AG01 x\nAGED\nCG01 x\nCGED\nMG01 x\nMGED\n"), std::string::npos) << written;

  std::string victim = root.path() + "/victim";
  write_file(victim, "keep");
  unlink(dump.c_str());
  ASSERT_EQ(symlink(victim.c_str(), dump.c_str()), 0);
  ups_requests.dump = 1;
  ups_agmgcg(ups.handle());
  EXPECT_EQ(ups_requests.dump.load(), 3);
  EXPECT_EQ(read_file(victim), "keep");
  ups.stop();
}

TEST(UpsPoll, MeasurementReplies) {
  TestRoot root;  // "LV" and "Rt" replies write the measurement thresholds to the registry
  struct Row {
    const char* line;
    const void* field;
    int size;
    uint32_t want;
  } rows[] = {
      {"LV100.5", &upsparams.vin, 2, 1005},     {"LF60.0", &upsparams.fin, 2, 600},
      {"OF50.1", &upsparams.fout, 2, 501},      {"OC0012.3", &upsparams.oc, 4, 123},
      {"BP100.0", &upsparams.cbatt, 2, 1000},   {"OV101.0", &upsparams.vout, 2, 1010},
      {"OV101.0", &upsbase.voutCopy, 2, 1010},  {"Op045.5", &upsparams.load, 2, 455},
      {"Op045.5", &upsbase.loadCopy, 2, 455},   {"Bv027.3", &upsbase.vbatt, 2, 2730},
      {"Bc025", &upsbase.tempKelvin10, 2, 2982}, {"Rt 100 100", &upsparams.ratedIn, 2, 100},
      {"BF0306", &upsparams.battMonths, 4, 42}, {"Br00FF", &upsparams.battRecord, 4, 255},
      {"LVabc", &upsparams.vin, 2, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(parse_measurement(r.line, int(strlen(r.line))), 1) << r.line;
    uint32_t got = 0;
    memcpy(&got, r.field, size_t(r.size));
    EXPECT_EQ(got, r.want) << r.line;
  }
  EXPECT_EQ(parse_measurement("ZZ123", 5), 0);
}
