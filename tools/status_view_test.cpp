// The status snapshot as orvipro-status shows it: decoded from a snapshot the service's own
// build_snapshot made, so the two agree on every offset.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/test_root.h"
#include "service/event_dispatch.h"
#include "service/service_state.h"
#include "service/shared_word.h"
#include "service/status_pipe.h"
#include "service/ups_records.h"
#include "service/ups_transport.h"
#include "tools/status_view.h"

namespace {

class StatusViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LANG=C makes the texts taken from the resource library (state meanings, event names) come
    // out in English, which is what the expected strings below assume.
    setenv("LANG", "C", 1);
    // The service's globals are zeroed first, so every field the fixture does not set reaches the
    // snapshot as 0.
    memset(&upsbase, 0, sizeof upsbase);
    memset(&upsstatus, 0, sizeof upsstatus);
    memset(&upsparams, 0, sizeof upsparams);
    upsbase.wcode = 'F';
    memcpy(upsbase.ups_sno_show, "001234", 7);
    memcpy(upsbase.farm_ver_show, "0502", 5);
    upsbase.vbatt = 2735;
    // 2732 + 251 = 2983 tenths of a kelvin, which the text form shows as "25.1 °C" and the JSON
    // form as 25.1.
    upsbase.tempKelvin10 = 2732 + 251;
    upsparams.ecode = 14;
    upsparams.state = 3;
    upsparams.vin = 0;
    upsparams.fin = 65535;  // not measured: the snapshot sends 0
    upsparams.vout = 1001;
    upsparams.fout = 500;
    upsparams.load = 355;
    upsparams.oc = 42;
    upsparams.cbatt = 975;
    memcpy(upsparams.modelName, "OrviSim 1000    ", 17);
    memcpy(upsparams.battType, "ML ", 4);
    upsparams.ratedIn = 100;
    // 99 is the "unknown" rating, so the rated output shows as "-" in the text and null in the
    // JSON.
    upsparams.ratedOut = 99;
    upsparams.battMonths = 26;
    // 2 * 10950 + 3 * 912 = 24636, which the text form shows as "2 years 3 months" after the 81.5
    // % of remainingPercent 815.
    upsparams.remainingLife = 2 * 10950 + 3 * 912;
    upsparams.remainingPercent = 815;
    // With analysis state 3, these two times show as "28 s left (3 s passed)" and as elapsed_ms
    // 2500 and left_ms 27500 in the JSON.
    upsstatus.acOffElapsed = 2500;
    upsstatus.acOffLeft = 27500;
    upsstatus.shutLeft = 1234;  // stale: the analysis is not in the shutdown wait
    upsstatus.battTest = 0;
    snprintf(profiles.dlog_fname, sizeof profiles.dlog_fname, "/data/datalog.dat");
    dispatch_init();
    // The events are pushed oldest first and decode newest first: events[0] is 14, events[1] is 3
    // and events[2] is 34. The nullptr text of event 14 decodes as an empty string.
    push_warning(34, "OrviSim Ver.0502");
    push_warning(3, "Connection out.");
    push_warning(14, nullptr);
    // idportG holds 5 only while build_snapshot runs and is set back to 0 afterwards.
    shared_store(idportG, 5);
    // A fatal failure here ends SetUp, and the test body is then not run.
    ASSERT_TRUE(build_snapshot(raw_));
    shared_store(idportG, 0);
  }
  TestRoot root_;
  uint8_t raw_[kSnapshotSize];
};

TEST_F(StatusViewTest, DecodesWhatTheServiceSends) {
  StatusView v;
  ASSERT_TRUE(status_decode(raw_, &v));
  EXPECT_EQ(v.wcode, 'F');
  EXPECT_EQ(v.ecode, 14);
  EXPECT_EQ(v.vin, 0);
  // A frequency of 65535 in the globals reaches the decoded view as 0.
  EXPECT_EQ(v.fin, 0);
  EXPECT_EQ(v.vout, 1001);
  EXPECT_EQ(v.fout, 500);
  EXPECT_EQ(v.load, 355);
  EXPECT_EQ(v.iout, 42u);
  EXPECT_EQ(v.cbatt, 975);
  EXPECT_EQ(v.vbatt, 2735);
  EXPECT_EQ(v.temp_kelvin10, 2983);
  // The trailing blanks of the model and battery-type fields are trimmed away.
  EXPECT_EQ(v.model, "OrviSim 1000");
  EXPECT_EQ(v.serial, "001234");
  EXPECT_EQ(v.firmware, "0502");
  EXPECT_EQ(v.battery_type, "ML");
  EXPECT_EQ(v.rated_in, 100);
  EXPECT_EQ(v.battery_months, 26);
  EXPECT_EQ(v.life_percent, 815);
  EXPECT_EQ(v.analysis, 3);
  EXPECT_EQ(v.ac_off_left, 27500);
  EXPECT_EQ(v.data_log, "/data/datalog.dat");
  EXPECT_NE(v.taken.wYear, 0);
  int want[3] = {14, 3, 34};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v.events[i].ecode, want[i]) << i;
  EXPECT_EQ(v.events[1].text, "Connection out.");
  EXPECT_EQ(v.events[0].text, "");

  uint8_t bad[kSnapshotSize];
  memcpy(bad, raw_, sizeof bad);
  // Zeroing only the first byte is enough to make the decoder reject the bytes.
  bad[0] = 0;
  EXPECT_FALSE(status_decode(bad, &v));
}

TEST_F(StatusViewTest, TextAndJsonShowEveryPart) {
  StatusView v;
  ASSERT_TRUE(status_decode(raw_, &v));
  std::vector<StatusItem> items = status_items(v, false);
  std::string text = status_text(v, items, false);
  // Labels are padded to the longest one ("Rated output voltage", 20 columns).
  auto row = [](const std::string& label, const std::string& value) {
    // Every label is padded with blanks to 20 columns and followed by " : ", then the value.
    return label + std::string(20 - label.size(), ' ') + " : " + value + "\n";
  };
  for (const std::string& part :
       {row("State", "F (AC blackout)"), row("Input voltage", "0.0 V"),
        row("Output voltage", "100.1 V"), row("Battery voltage", "27.35 V"),
        row("Battery temperature", "25.1 °C"), row("Model", "OrviSim 1000"),
        row("Rated output voltage", "-"), row("Battery in use", "2 years 2 months"),
        row("Battery life left", "81.5 % (2 years 3 months)"),
        row("Mains-failure wait", "28 s left (3 s passed)"), row("Shutdown wait", "-"),
        std::string("[Connection out.]\n")}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  std::string json = status_json(v, items);
  for (const char* part : {"\"state\":\"F\"", "\"event\":14", "\"vin\":0.0", "\"fin\":0.0",
                           "\"vout\":100.1", "\"vbatt\":27.35", "\"temp\":25.1", "\"iout\":4.2",
                           "\"rated_output\":null", "\"battery_life\":81.5",
                           "\"mains_failure_wait\":{\"elapsed_ms\":2500,\"left_ms\":27500}",
                           "\"shutdown_wait\":null", "\"text\":\"Connection out.\"",
                           "\"exit_code\":1}\n"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
  // The JSON object is one line: its only newline is the final character.
  EXPECT_EQ(json.find('\n'), json.size() - 1);
}

TEST_F(StatusViewTest, ExitCodesFollowTheState) {
  StatusView v;
  ASSERT_TRUE(status_decode(raw_, &v));
  struct Row {
    int wcode;
    int want;
  } rows[] = {{'N', 0}, {'S', 0}, {'R', 0}, {'F', 1}, {'B', 1}, {'C', 1},
              {'X', 1}, {'Y', 1}, {250, 1}, {254, 3}};
  for (const Row& r : rows) {
    v.wcode = uint8_t(r.wcode);
    EXPECT_EQ(status_exit_code(v), r.want) << r.wcode;
  }
}

TEST_F(StatusViewTest, WatchPrintsOnlyWhatChanged) {
  StatusView before, after;
  ASSERT_TRUE(status_decode(raw_, &before));
  before.wcode = 'N';
  before.analysis = 2;
  after = before;
  // When only the snapshot time differs, the change report is empty.
  after.taken.wSecond = uint16_t((before.taken.wSecond + 1) % 60);  // time alone is no change
  EXPECT_EQ(status_changes(after, status_items(before, false), status_items(after, false), false), "");
  after.wcode = 'F';
  after.analysis = 3;
  std::string lines = status_changes(after, status_items(before, false), status_items(after, false), false);
  EXPECT_NE(lines.find("State: N ("), std::string::npos) << lines;
  EXPECT_NE(lines.find(") -> F (AC blackout)\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Mains-failure wait: - -> 28 s left"), std::string::npos) << lines;
  // Exactly two lines are expected, state and mains-failure wait. The shutdown wait stays "-"
  // despite the stale shutLeft, because the analysis is not 4.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  std::string json = status_changes(after, status_items(before, false), status_items(after, false), true);
  // The JSON change object lists the changed fields in display order after "time" and leaves out
  // every unchanged field, such as vout.
  EXPECT_NE(json.find(",\"state\":\"F\",\"mains_failure_wait\":{"), std::string::npos) << json;
  EXPECT_EQ(json.find("\"vout\""), std::string::npos) << json;
}

}  // namespace
