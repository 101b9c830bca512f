// The status, measurement, identity, log-page and event-name keys against a prepared snapshot: a
// table per family with the number and the text of each key, the indexed forms, the escaping and
// the no-data states.
#include "web/template_keys.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/test_root.h"
#include "platform/text.h"
#include "resources/orviloc.h"
#include "service/event_dispatch.h"
#include "service/ups_records.h"
#include "web/form_handlers.h"
#include "web/log_view.h"
#include "web/service_client.h"

namespace {

constexpr int32_t kText = int32_t(0x80000000u);

std::string u(const char* utf8) { return text_utf8_to_cp932(utf8); }

std::string resource(uint32_t id) {
  char buf[256] = "";
  load_orvi_string(id, buf, sizeof buf);
  return buf;
}

std::string status_text(int letter) {
  char buf[256] = "";
  get_status_string(letter, buf, sizeof buf);
  return buf;
}

std::string event_name(int n) {
  char buf[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(n, buf);
  return buf;
}

struct Snapshot {
  UpsBase base{};
  UpsStatus status{};
  UpsParams params{};
  LastEventBlock events{};
  // Hands the snapshot to the status thread's copy as an accepted reply.
  void take() {
    uint8_t s[kSnapshotSize] = {};
    base.HttpEnable = 1;
    memcpy(s + kSnapBase, &base, sizeof base);
    memcpy(s + kSnapStatus, &status, sizeof status);
    memcpy(s + kSnapParams, &params, sizeof params);
    memcpy(s + 1260, &events, sizeof events);
    status_take_reply(int(kSnapshotSize), s, StatusHooks{});
  }
};

Snapshot normal() {
  Snapshot s;
  s.base.wcode = 'N';
  s.base.vbatt = 2712;
  s.base.tempKelvin10 = 2982;
  strcpy(s.base.ups_sno_show, "A1234");
  strcpy(s.base.farm_ver_show, "1.20");
  s.params.vin = 1005;
  s.params.vout = 1000;
  s.params.load = 235;
  s.params.cbatt = 1000;
  s.params.fin = 600;
  s.params.fout = 601;
  s.params.lp = 412;
  s.params.ratedIn = 100;
  s.params.designLife = 5;
  strcpy(s.params.modelName, "BU100SW <b>");
  return s;
}

struct KeyCase {
  const char* key;
  int32_t number;
  std::string text;
};

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    SetNameIniFile((root.path() + "/OrviPro.ini").c_str());
    status_reset();
    web_request_state() = WebRequestState{};
    form_state() = FormState{};
  }
  void check(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
      SCOPED_TRACE(c.key);
      std::string text;
      int32_t number = 0;
      ASSERT_TRUE(GetKeyString(engine, c.key, &text, &number));
      EXPECT_EQ(number, c.number);
      EXPECT_EQ(text, c.text);
    }
  }
  TestRoot root;
  TemplateEngine engine;
};

TEST_F(Keys, StatusFamily) {
  Snapshot s = normal();
  s.take();
  engine.SsIx = 7;
  web_request_state().local = true;
  check({{"SsIx", 7, "7"},          {"SsIx2", 7, "07"},       {"SsYes", 1, "1"},
         {"SsInVolt", 1, "1"},      {"SsOutVolt", 0, "0"},    {"SsDownWatch", 0, "0"},
         {"SsDownUPS", 1, "1"},     {"SsService", 1, "1"},    {"SsLocalURL", 1, "1"},
         {"SsRemoteURL", 0, "0"},   {"SsAccess", 1, "1"},     {"SsLogin", 1, "1"},
         {"SsStatusIcon", kText, "blue"},
         {"SsStatusStr", kText, status_text('N')},
         {"SsBattTest", 1, "1"},    {"SsBattTestRt", kText, ""}});
  keys_page_start();
  check({{"SsSn", 1, "1"}, {"SsSn", 2, "2"}});

  // A mains failure counting down.
  s.base.wcode = 'F';
  s.status.acOffLeft = 30500;
  s.params.vout = 0;
  s.params.ecode = 2;
  s.take();
  check({{"SsDownWatch", 1, "1"},
         {"SsDownUPS", 2, "2"},
         {"SsOutVolt", 1, "1"},
         {"SsStatusIcon", kText, "red"},
         {"SsStatusStr", kText, status_text('F') + ":" + resource(124) + " 30" + resource(129)}});
  // Output off without a failure; an event of its own names the state.
  s.base.wcode = 'N';
  s.params.ecode = 21;
  s.take();
  check({{"SsDownWatch", 4, "4"}, {"SsDownUPS", 3, "3"}, {"SsStatusStr", kText, event_name(21)}});

  // The no-data states and the logged-off request.
  status_take_reply(0, {}, StatusHooks{});
  check({{"SsStatusIcon", kText, "yellow"}, {"SsService", 2, "2"}});
  status_take_reply(-2, {}, StatusHooks{});
  check({{"SsStatusIcon", kText, "gray"}, {"SsService", 0, "0"}});
  web_request_state().gate = 2;
  check({{"SsStatusStr", kText, u("ログオフ")}, {"SsStatusIcon", kText, "yellow"}, {"SsLogin", 0, "0"}});
}

// What the page says of each answer to the start of a battery test.
TEST_F(Keys, BatteryTestAnswersWithoutWaiting) {
  const std::string unsupported = u("この機種ではバッテリテストはサポートしていません。");
  const struct {
    int32_t reply;
    int32_t supported;
    std::string text;
  } rows[] = {
      {1, 0, unsupported},
      {-1, 0, unsupported},
      {2, 1, u("バッテリテストは既に実行中です。")},
      {-2, 1, u("サービスプログラムに通知できませんでした")},
      {3, 1, resource(4134)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reply);
    form_state().batt_reply = r.reply;
    check({{"SsBattTest", r.supported, std::to_string(r.supported)}, {"SsBattTestRt", kText, r.text}});
  }
  // Started, but the service is absent: the first answer (-2) ends the wait as a failure, once.
  form_state().batt_reply = 0;
  form_state().batt_started = true;
  check({{"SsBattTestRt", kText, resource(4134)}, {"SsBattTestRt", kText, ""}});
}

TEST_F(Keys, CurrentValues) {
  Snapshot s = normal();
  s.events.ecode[0] = 2;
  s.events.time[0] = SystemTime{2026, 12, 0, 13, 5, 6, 7, 0};
  strcpy(s.events.text[0], "x<y");
  s.events.ecode[1] = 3;
  s.events.time[1] = SystemTime{2026, 12, 0, 12, 23, 59, 0, 0};
  s.take();
  check({{"CtInVolt", 100, "100.5"},     {"CtOutVolt", 100, "100.0"},   {"CtPowerP", 23, "23.5"},
         {"CtBattCap", 100, "100.0"},    {"CtInHertz", 60, "60.0"},     {"CtOutHertz", 60, "60.1"},
         {"CtPowerW", 41, "41.2"},       {"CtBattVolt", 27, "27.1"},    {"CtBattTemp", 25, "25.0"},
         {"CtInVoltU", 0, "0"},          {"CtOutVoltU", 0, "0"},        {"CtPowerPU", 0, "0"},
         {"CtBattTempU", 0, "0"},        {"CtBattVoltU", 0, "0"},       {"CtBattCapU", 0, "0"},
         {"CtInVoltLow", 50, "50"},      {"CtInVoltHigh", 140, "140"},  {"CtBattLfMin", 0, "0"},
         {"CtBattLfMax", 54, "54"},      {"CtBattLfCrt", 0, "0"},       {"CtBattLfCrtU", 2, "2"},
         {"CtLastEvent", kText,
          "2026/12/13 05:06:07       " + event_name(2) + "[x&lt;y]\n2026/12/12 23:59:00       " +
              event_name(3) + "\n\n"}});

  // Alarms from the status and alarm flag digits (index 0 is the line's third character), a
  // 200-volt unit, measurements that are not there, a cold battery, a long battery life.
  s.params.statusFlags[10] = 1;  // input frequency
  s.params.statusFlags[4] = 1;   // overload
  s.params.statusFlags[3] = 1;   // battery temperature
  s.params.statusFlags[6] = 1;   // battery voltage high
  s.params.statusFlags[2] = 1;   // battery low
  s.params.alarmFlags[0] = 1;    // output voltage
  s.params.ratedIn = 200;
  s.params.vin = 65535;
  s.params.cbatt = 65535;
  s.base.tempKelvin10 = 2700;
  s.params.remainingLife = 912 * 40 + 1;
  s.take();
  check({{"CtInVoltU", 1, "1"},       {"CtOutVoltU", 1, "1"},          {"CtPowerPU", 1, "1"},
         {"CtBattTempU", 1, "1"},     {"CtBattVoltU", 1, "1"},         {"CtBattCapU", 1, "1"},
         {"CtInVoltLow", 100, "100"}, {"CtInVoltHigh", 280, "280"},    {"CtInVolt", 0, "0.0"},
         {"CtBattCap", 0, "0.0"},     {"CtBattTemp", 0, "0.0"},        {"CtBattLfCrt", 41, "41"},
         {"CtBattLfCrtU", 0, "0"}});

  // A few tenths below zero show signed; no design life known gives a gauge maximum of 0; without
  // thresholds in the settings the service's presets (6 and 3 months) judge the battery life.
  s.base.tempKelvin10 = 2727;
  s.params.designLife = 0;
  s.params.remainingLife = 912 * 5;
  s.take();
  check({{"CtBattTemp", 0, "-0.5"}, {"CtBattLfMax", 0, "0"}, {"CtBattLfCrt", 5, "5"},
         {"CtBattLfCrtU", 1, "1"}});
  s.params.remainingLife = 912 * 3;
  s.take();
  check({{"CtBattLfCrtU", 2, "2"}});
}

// SsUpsComm: 0 while the UPS sends nothing, so the page can say so instead of reading the zeroed
// output voltage as a stopped output.
TEST_F(Keys, UpsCommunication) {
  Snapshot s = normal();
  s.take();
  check({{"SsUpsComm", 1, "1"}});
  s.base.wcode = char(254);
  s.take();
  check({{"SsUpsComm", 0, "0"}, {"SsDownWatch", 4, "4"}, {"SsService", 2, "2"}});
  status_take_reply(0, {}, StatusHooks{});
  check({{"SsUpsComm", 0, "0"}});
}

TEST_F(Keys, IdentityEscapedAndProduct) {
  Snapshot id = normal();
  id.base.idLevel = '4';
  id.take();
  check({{"UpUpsType", kText, "BU100SW"},
         {"UpUpsSilial", kText, "S/N.A1234"},
         {"UpUpsVirson", kText, "Ver.1.20"},
         {"UpOrviName", kText, "OrviSafe Pro"},
         {"UpOrviVer", kText, "Ver.7.02.00"},
         {"UpOrviModel", kText, "Model: ORVW-MK1AA"}});
  Snapshot s = normal();
  strcpy(s.params.modelName, "<i>&\"x");
  s.take();
  check({{"UpUpsType", kText, "&lt;i&gt;&amp;&quot;x"}});
  // The version only for the protocol levels below '5', and not before an identification.
  for (char level : {'5', '7', char(0xFF), '\0'}) {
    s.base.idLevel = level;
    s.take();
    check({{"UpUpsVirson", kText, ""}});
  }
}

TEST_F(Keys, LogPageAndEventNames) {
  LogPageState& st = log_page_state();
  st = LogPageState{};
  st.records = 2500;
  st.page = 2;
  st.save = 1;
  st.result = 2;
  st.file_url = "DataLog.csv";
  check({{"LgLogLine", 2499, "2499"}, {"LgLogPage", 2, "2"},   {"LgLogSave", 1, "1"},
         {"LgLogSave", 0, "0"},       {"LgLogResult", 2, "2"},     {"LgLogResult", 2, "2"},
         {"LgFileURL", kText, "DataLog.csv"},
         {"LgLogPages", 3, "3"},      {"LgLogPrev", 1, "1"},   {"LgLogNext", 3, "3"}});
  st.records = 0;
  st.page = 1;
  check({{"LgLogLine", 1, "1"}, {"LgLogPages", 0, "0"}, {"LgLogNext", 0, "0"}, {"LgLogPrev", 0, "0"}});

  engine.SsIx = 12;
  check({{"EvStrings[2]", kText, event_name(2)},
         {"EvStrings[SsIx]", kText, event_name(12)},
         {"EvStrings[42]", kText, event_name(42)}});
  // Outside the table, malformed, or no key at all: unknown.
  for (const char* bad : {"EvStrings[43]", "EvStrings[-1]", "EvStrings[x]", "EvStrings[2",
                          "EvStrings", "EvStrings[1][2][3]", "XxFoo", "S", "", "SsNoSuch"}) {
    std::string text;
    int32_t number;
    EXPECT_FALSE(GetKeyString(engine, bad, &text, &number)) << bad;
  }
}

TEST(KeyIndex, Forms) {
  TemplateEngine e;
  e.SsIx = 4;
  const struct {
    const char* key;
    int count, first, second;
  } cases[] = {{"A", 0, 0, 0},         {"A[3]", 1, 3, 0},      {"A[SsIx]", 1, 4, 0},
               {"A[SsIx][2]", 2, 4, 2}, {"A[1][2]", 2, 1, 2},  {"A[]", -1, 0, 0},
               {"A[1]x", -1, 0, 0},     {"A[2][SsIx]", -1, 0, 0}, {"A[1234567890]", -1, 0, 0}};
  for (const auto& c : cases) {
    int a = 0, b = 0;
    EXPECT_EQ(template_key_index(e, c.key, &a, &b), c.count) << c.key;
    if (c.count > 0) {
      EXPECT_EQ(a, c.first) << c.key;
      EXPECT_EQ(b, c.second) << c.key;
    }
  }
}

}  // namespace
