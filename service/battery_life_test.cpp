// The battery life check against a pseudo-terminal standing in for the UPS, and the measurement
// thresholds as the replies of the UPS write them into the registry.
#include "service/battery_life.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "service/binary_log.h"
#include "service/event_dispatch.h"
#include "service/fake_ups_line.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/ups_poll.h"
#include "service/ups_transport.h"

namespace {

constexpr const char* kUpsKey = "SOFTWARE\\Kanbel\\OrviPro\\Ups";

// The UPS answers "Ro" and "Rs" as a case says.
class FakeUps : public FakeUpsLine {
 public:
  FakeUps(const char* ro, const char* rs) {
    respond([ro, rs](const std::string& command) -> std::string {
      const char* reply = command == "Ro" ? ro : command == "Rs" ? rs : nullptr;
      return reply != nullptr ? reply : "";
    });
  }
};

// The values of "Ups" as name -> value; empty when the key does not exist.
std::map<std::string, int32_t> ups_values() {
  std::map<std::string, int32_t> out;
  RegKey key = nullptr;
  if (reg_open_key(reg_root(), kUpsKey, &key) != 0) return out;
  std::vector<RegValueInfo> values;
  reg_enum_values(key, &values);
  for (const RegValueInfo& v : values) {
    uint32_t word = 0;
    if (v.type == kRegDword && reg_get_dword(key, v.name.c_str(), &word) == 0) {
      out[v.name] = static_cast<int32_t>(word);
    }
  }
  reg_close_key(key);
  return out;
}

void clear_ups_key() { reg_delete_tree(reg_root(), kUpsKey); }

// Puts a folder where the registry file belongs, so that every registry write fails.
class BrokenRegistry {
 public:
  BrokenRegistry() : path_(path_registry_file()) {
    std::filesystem::rename(path_, path_ + ".aside");
    std::filesystem::create_directory(path_);
  }
  ~BrokenRegistry() {
    std::filesystem::remove(path_);
    std::filesystem::rename(path_ + ".aside", path_);
  }

 private:
  std::string path_;
};

class BatteryLife : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    reg_close_key(product);
    dispatch_set_network_probe([] { return 1; });
    dispatch_init();
    EventSetting table[kOrviEventSlots] = {};
    for (int i = 0; i < kOrviEventSlots; ++i) table[i].number = i + 1;
    dispatch_set_event_table(table, kOrviEventSlots);
    binary_log_set_sources(&sources_);
    data_log_ = root_ / "data.log";
    binary_log_configure(kDataLog, true, 100, data_log_);
    ASSERT_EQ(InitOrvisafeLog((root_ / "orvisafe.log").c_str(), 1 << 20), 1);
    memset(&upsparams, 0, sizeof upsparams);
    shared_store(idportG, intptr_t(0));
    load_thresholds();
    threshold_flags_reset();
  }
  void TearDown() override {
    end_orvisafe_log();
    binary_log_configure(kDataLog, false, 100, "");
    binary_log_set_sources(nullptr);
    dispatch_set_network_probe(nullptr);
  }

  uint32_t events_raised() {
    uint32_t work = 0, mess = 0;
    notify_counters(&work, &mess);
    return work;
  }
  // The event code of the newest data-log record, or -1 when there is none.
  int last_data_record_ecode() {
    std::ifstream f(data_log_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < kLogHeaderSize + kDataRecordSize) return -1;
    DataLogRecord rec;
    memcpy(&rec, bytes.data() + bytes.size() - kDataRecordSize, sizeof rec);
    return rec.ecode;
  }

  TestRoot root_;
  std::string data_log_;
  LogSources sources_ = {fill_data_log_inputs, nullptr, nullptr};
};

}  // namespace

TEST(Thresholds, PresetsComeBeforeTheRegistryValues) {
  TestRoot root;
  ThresholdSetting t;
  memset(&t, 0x55, sizeof t);
  preset_thresholds(&t);
  const int32_t want[] = {900, 1100, 0, 1300, 0, 1000, 0, 1300, 1130, 1500, 0, 1700, 0,
                          400, -100, 900, 900, 1100, 1300, 0, 500, 1000, 0, 1000, 6, 3};
  static_assert(sizeof want == sizeof t);
  EXPECT_EQ(memcmp(&t, want, sizeof want), 0);

  // No "Ups" key: the presets are kept as they are.
  EXPECT_EQ(load_thresholds(), 1);
  ThresholdSetting kept;
  kept_thresholds(&kept);
  EXPECT_EQ(memcmp(&kept, want, sizeof want), 0);

  // Values present in the registry replace their presets, and only those.
  RegKey key = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(), kUpsKey, &key), 0);
  reg_set_dword(key, "LIFE_ERROR", 5);
  reg_set_dword(key, "VIN_MIN", 700);
  reg_close_key(key);
  EXPECT_EQ(load_thresholds(), 0);
  kept_thresholds(&kept);
  EXPECT_EQ(kept.LIFE_ERROR, 5);
  EXPECT_EQ(kept.VIN_MIN, 700);
  EXPECT_EQ(kept.VIN_MAX, 1300);
  EXPECT_EQ(kept.LIFE_WARN, 6);
}

TEST_F(BatteryLife, RemainingLifeAndItsEvents) {
  struct Case {
    const char* name;
    int32_t record;     // "Br"; -1 not answered
    uint32_t constant;  // life constant of the battery type
    uint16_t design;    // design life, years
    const char* ro;     // the UPS's answer to "Ro"; null: none
    const char* rs;
    int32_t life_error; // LIFE_ERROR in the registry; 0: the preset 3
    int want_percent;
    int want_life;
    int want_event;     // 0 none
    const char* want_log;
  } cases[] = {
      // With "Br": the life constant less the record.
      {"new ML battery", 0, 49260, 5, nullptr, nullptr, 0, 1000, 49260, 0, "BattryLife=54 months"},
      {"LIFE_ERROR months left", 46524, 49260, 5, nullptr, nullptr, 0, 55, 2736, 12,
       "BattryLife=3 months"},
      {"one unit more than LIFE_ERROR months", 46523, 49260, 5, nullptr, nullptr, 0, 55, 2737, 0,
       "BattryLife=3 months"},
      {"LIFE_ERROR 4 from the registry", 46260, 49260, 5, nullptr, nullptr, 4, 60, 3000, 12,
       "BattryLife=3 months"},
      {"life used up", 49260, 49260, 5, nullptr, nullptr, 0, 0, 0, 13, "BattryLife=0 months"},
      {"beyond its life", 50172, 49260, 5, nullptr, nullptr, 0, 0, -912, 13,
       "BattryLife=-1 months"},
      {"no life constant", 100, 0, 5, nullptr, nullptr, 0, -1, 0, 0, "BattryLife=No Support"},
      // Without "Br": the smaller of "Ro" and "Rs" of the design life.
      {"Ro and Rs", -1, 49260, 5, "Ro085", "Rs090", 0, 850, 41310, 0, "BattryLife=45 months"},
      {"Rs the smaller", -1, 0, 7, "Ro050", "Rs033", 0, 330, 23166, 0,
       "BattryLife=25 months"},
      {"within LIFE_ERROR by Ro", -1, 0, 3, "Ro010", "Rs090", 0, 100, 2700, 12,
       "BattryLife=2 months"},
      {"above 100 is 100", -1, 0, 5, "Ro120", "Rs150", 0, 1000, 48600, 0, "BattryLife=53 months"},
      {"Ro 0", -1, 0, 5, "Ro000", "Rs050", 0, 0, 0, 13, "BattryLife=0 months"},
      {"Rs not answered", -1, 0, 5, "Ro085", nullptr, 0, -1, 0, 0, "BattryLife=No Support"},
      {"Ro without its digits", -1, 0, 5, "Ro", "Rs090", 0, -1, 0, 0, "BattryLife=No Support"},
      {"no design life", -1, 0, 0, "Ro085", "Rs090", 0, -1, 0, 0, "BattryLife=No Support"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.life_error != 0) {
      RegKey key = nullptr;
      ASSERT_EQ(reg_create_key(reg_root(), kUpsKey, &key), 0);
      reg_set_dword(key, "LIFE_ERROR", uint32_t(c.life_error));
      reg_close_key(key);
    }
    load_thresholds();
    FakeUps ups(c.ro, c.rs);
    upsparams.battRecord = c.record;
    upsparams.lifeConstant = c.constant;
    upsparams.designLife = c.design;
    upsparams.ecode = 34;
    uint32_t before = events_raised();
    size_t log_before = orvilog_content().size();

    // The hourly check only computes.
    life_check(0, 0);
    EXPECT_EQ(upsparams.remainingPercent, c.want_percent);
    EXPECT_EQ(upsparams.remainingLife, c.want_life);
    EXPECT_EQ(events_raised(), before);
    EXPECT_EQ(orvilog_content().size(), log_before);

    // The daily check raises the event, with its data-log record, and logs the life.
    upsparams.remainingPercent = 7;
    life_check(0, 1);
    EXPECT_EQ(upsparams.remainingPercent, c.want_percent);
    EXPECT_EQ(upsparams.remainingLife, c.want_life);
    if (c.want_event != 0) {
      EXPECT_EQ(events_raised(), before + 1);
      EXPECT_EQ(last_event_block().ecode[0], c.want_event);
      EXPECT_EQ(upsparams.ecode, c.want_event);
      EXPECT_EQ(last_data_record_ecode(), c.want_event);
    } else {
      EXPECT_EQ(events_raised(), before);
      EXPECT_EQ(upsparams.ecode, 34);
    }
    std::string logged = orvilog_content().substr(log_before);
    EXPECT_NE(logged.find(std::string(c.want_log) + "\r\n"), std::string::npos) << logged;

    // The UPS is asked for "Ro" and "Rs" only when it did not answer "Br".
    EXPECT_EQ(ups.asked().find("Ro") != std::string::npos, c.record < 0) << ups.asked();
    clear_ups_key();
  }
}

TEST_F(BatteryLife, SkipSelectorLeavesTheLifeUnknown) {
  FakeUps ups("Ro085", "Rs090");
  upsparams.battRecord = 49260;  // would be event 13
  upsparams.lifeConstant = 49260;
  upsparams.remainingLife = 500;
  upsparams.remainingPercent = 500;
  uint32_t before = events_raised();
  size_t log_before = orvilog_content().size();
  life_check(1, 1);
  EXPECT_EQ(upsparams.remainingPercent, -1);
  EXPECT_EQ(upsparams.remainingLife, 0);
  EXPECT_EQ(events_raised(), before);
  EXPECT_EQ(orvilog_content().size(), log_before);
  upsparams.battRecord = -1;
  life_check(1, 0);
  clock_sleep_ms(50);
  EXPECT_EQ(ups.asked(), "");
}

// The replies as the polling loop hands them over, and the values they leave in "Ups".
TEST_F(BatteryLife, RepliesWriteTheirThresholds) {
  struct Case {
    const char* reply;
    std::map<std::string, int32_t> want;
  } cases[] = {
      {"Rt 100 100", {{"VIN_MAX", 1500}, {"VIN_HIGH", 1250}, {"VIN_LOW", 850},
                      {"VOUT_MAX", 1500}, {"VOUT_HIGH", 1200}, {"VOUT_LOW", 800}}},
      {"Rt 200 200", {{"VIN_MAX", 3000}, {"VIN_HIGH", 2500}, {"VIN_LOW", 1700},
                      {"VOUT_MAX", 3000}, {"VOUT_HIGH", 2400}, {"VOUT_LOW", 1600}}},
      {"Rt 115 120", {{"VIN_MAX", 1500}, {"VIN_HIGH", 1437}, {"VIN_LOW", 977},
                      {"VOUT_MAX", 1500}, {"VOUT_HIGH", 1440}, {"VOUT_LOW", 960}}},
      {"Rt 230 199", {{"VIN_MAX", 3000}, {"VIN_HIGH", 2875}, {"VIN_LOW", 1955},
                      {"VOUT_MAX", 1500}, {"VOUT_HIGH", 2388}, {"VOUT_LOW", 1592}}},
      {"PL088", {{"VIN_LOW", 906}}},
      {"PL115", {{"VIN_LOW", 1184}}},
      {"PH127", {{"VIN_HIGH", 1231}}},
      {"PB40", {{"TEMP_HIGH", 370}}},
      {"PB00", {{"TEMP_HIGH", -30}}},
      // Replies that do not carry their digits write nothing.
      {"PL", {}},
      {"PL8a8", {}},
      {"PH12", {}},
      {"PB4", {}},
      {"Rt 100", {}},
      {"Rt 1x0 100", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    clear_ups_key();
    EXPECT_EQ(parse_measurement(c.reply, int(strlen(c.reply))), 1);
    EXPECT_EQ(ups_values(), c.want);
  }
}

TEST_F(BatteryLife, FailedWritesAreTriedAgainAtTheNextReply) {
  {
    BrokenRegistry broken;
    EXPECT_NE(set_rated_thresholds(100, 100), 0);
    EXPECT_NE(set_temp_high(40), 0);
    EXPECT_NE(threshold_reply("PL088", 5), 0);
    EXPECT_EQ(vin_low_accepted(), 0);
  }
  EXPECT_EQ(ups_values(), (std::map<std::string, int32_t>{}));
  EXPECT_EQ(threshold_reply("PL088", 5), 0);
  EXPECT_EQ(vin_low_accepted(), 1);
  EXPECT_EQ(ups_values(), (std::map<std::string, int32_t>{{"VIN_LOW", 906}}));
}

// While the rated voltage is unknown the first input voltage gives its class; the thresholds are
// derived from that estimate until that has once worked, and never over later ones.
TEST_F(BatteryLife, RatedEstimateFromTheInputVoltage) {
  auto unknown_rating = [] {
    upsparams.ratedIn = upsparams.ratedOut = 99;
  };
  unknown_rating();
  {
    BrokenRegistry broken;
    parse_measurement("LV230.0", 7);
  }
  EXPECT_EQ(upsparams.ratedIn, 200);
  EXPECT_EQ(ups_values(), (std::map<std::string, int32_t>{}));

  unknown_rating();
  parse_measurement("LV101.5", 7);
  EXPECT_EQ(upsparams.ratedIn, 100);
  EXPECT_EQ(upsparams.ratedOut, 100);
  std::map<std::string, int32_t> class100 = {{"VIN_MAX", 1500}, {"VIN_HIGH", 1250},
                                             {"VIN_LOW", 850},  {"VOUT_MAX", 1500},
                                             {"VOUT_HIGH", 1200}, {"VOUT_LOW", 800}};
  EXPECT_EQ(ups_values(), class100);

  // A known rating is not estimated again, and a later estimate leaves the thresholds alone.
  parse_measurement("LV230.0", 7);
  EXPECT_EQ(upsparams.ratedIn, 100);
  unknown_rating();
  parse_measurement("LV230.0", 7);
  EXPECT_EQ(upsparams.ratedIn, 200);
  EXPECT_EQ(ups_values(), class100);

  // A new start of the loop estimates again.
  init_ups_proc();
  parse_measurement("LV230.0", 7);
  EXPECT_EQ(ups_values()["VIN_MAX"], 3000);
}

// The status cycle asks "PL" and "PH" after "LH" until a "PL" reply has been written.
TEST_F(BatteryLife, AcceptedLowerSettingEndsTheCycleAfterLh) {
  FakeUps ups(nullptr, nullptr);
  for (bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "accepted" : "not accepted");
    init_ups_proc();
    memcpy(upsbase.protocol, "777", 4);
    if (accepted) parse_measurement("PL088", 5);
    EXPECT_EQ(vin_low_accepted(), accepted ? 1 : 0);
    for (int i = 0; i < 64 && status_cycle_position() != 15; ++i) status_cycle_step(ups.handle());
    ASSERT_EQ(status_cycle_position(), 15);
    for (int i = 0; i < 2 && status_cycle_position() == 15; ++i) status_cycle_step(ups.handle());
    EXPECT_EQ(status_cycle_position(), accepted ? 0 : 17);
  }
}
