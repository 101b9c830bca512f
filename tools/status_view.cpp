// Decoding and showing the status snapshot.
#include "tools/status_view.h"

#include <cstdio>
#include <cstring>

#include "resources/orviloc.h"
#include "service/event_dispatch.h"
#include "service/ups_records.h"
#include "tools/tool_text.h"

namespace {

// Where the service puts the parts of the snapshot that are not the three live records.
constexpr size_t kOffDataLog = 265, kOffEventLog = 526, kOffTime = 992, kOffLastEvent = 1260;
// Each path field spans the 261 bytes from its offset, which is exactly the gap between
// kOffDataLog and kOffEventLog.
constexpr size_t kPathField = 261;
// status_decode refuses a snapshot whose base record does not carry this mark.
constexpr uint16_t kSnapshotMark = 300;
// Guarantees that the last-event block read at kOffLastEvent ends inside the snapshot, so
// at<LastEventBlock> cannot read past it.
static_assert(kOffLastEvent + sizeof(LastEventBlock) <= kSnapshotSize);

// Copies through memcpy, so an offset need not be aligned for T; the caller keeps offset plus
// sizeof(T) within the snapshot.
template <class T>
T at(const uint8_t* snapshot, size_t offset) {
  T v;
  memcpy(&v, snapshot + offset, sizeof v);
  return v;
}

// The field need not be NUL-terminated: strnlen stops at `size`. Trailing spaces and 0xFF bytes
// and leading spaces are then cut, so "  ABC " followed by two 0xFF bytes gives "ABC".
std::string text_field(const char* field, size_t size) {
  std::string s(field, strnlen(field, size));
  while (!s.empty() && (s.back() == ' ' || static_cast<unsigned char>(s.back()) == 0xFF)) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// One label in English and Japanese.
struct Label {
  const char* key;
  const char* en;
  const char* ja;
};

// The order here does not set the output order, which follows the add calls in status_items; the
// first row doubles as the fallback of label_of.
constexpr Label kLabels[] = {
    {"state", "State", "状態"},
    {"event", "Current event", "現在のイベント"},
    {"vin", "Input voltage", "入力電圧"},
    {"fin", "Input frequency", "入力周波数"},
    {"vout", "Output voltage", "出力電圧"},
    {"fout", "Output frequency", "出力周波数"},
    {"load", "Load", "負荷"},
    {"iout", "Output current", "出力電流"},
    {"cbatt", "Battery capacity", "バッテリ容量"},
    {"vbatt", "Battery voltage", "バッテリ電圧"},
    {"temp", "Battery temperature", "バッテリ温度"},
    {"model", "Model", "機種"},
    {"serial", "Serial number", "シリアル番号"},
    {"firmware", "Firmware", "ファームウェア"},
    {"rated_input", "Rated input voltage", "定格入力電圧"},
    {"rated_output", "Rated output voltage", "定格出力電圧"},
    {"battery_type", "Battery type", "バッテリ種別"},
    {"battery_months", "Battery in use", "バッテリ使用期間"},
    {"battery_life", "Battery life left", "バッテリ残寿命"},
    {"battery_test", "Battery test", "バッテリテスト"},
    {"mains_failure_wait", "Mains-failure wait", "停電待ち"},
    {"shutdown_wait", "Shutdown wait", "シャットダウン待ち"},
    {"shutdown_reason", "Shutdown ordered by", "シャットダウン要因"},
    {"last_events", "Last events", "最近のイベント"},
};

// A key that is not in the table silently gets the "state" label.
const Label& label_of(const char* key) {
  for (const Label& l : kLabels) {
    if (strcmp(l.key, key) == 0) return l;
  }
  return kLabels[0];
}

const char* pick(bool japanese, const char* en, const char* ja) { return japanese ? ja : en; }

// A negative code, or one that load_event_name does not resolve (it returns 0), gives an empty
// name, which callers use to leave the name out.
std::string event_name(int ecode) {
  char name[ORVILOC_EVENT_NAME_SIZE] = "";
  if (ecode < 0 || load_event_name(ecode, name) == 0) return "";
  return tool_utf8(name, sizeof name);
}

// Code 250 gets its own text here; every other code takes its text from get_status_string.
std::string state_text(uint8_t wcode, bool japanese) {
  if (wcode == 250) return pick(japanese, "the service is shutting the computer down",
                                "サービスがコンピュータをシャットダウン中");
  char text[256] = "";
  get_status_string(wcode, text, sizeof text);
  return tool_utf8(text, sizeof text);
}

// Printable ASCII codes show as their character, e.g. 70 gives "F"; others show in decimal, e.g.
// 254 gives "254".
std::string state_letter(uint8_t wcode) {
  if (wcode > 0x20 && wcode < 0x7F) return std::string(1, char(wcode));
  std::string s;
  tool_uint(&s, wcode);
  return s;
}

std::string decimal(int64_t v, int places, const char* unit) {
  std::string s;
  tool_decimal(&s, v, places);
  if (unit[0] != '\0') s.append(" ").append(unit);
  return s;
}

std::string json_decimal(int64_t v, int places) {
  std::string s;
  tool_decimal(&s, v, places);
  return s;
}

// Negates in uint64_t, so even the most negative int64_t prints without overflow; -5 gives "-" and
// then "5".
std::string json_int(int64_t v) {
  std::string s = v < 0 ? "-" : "";
  tool_uint(&s, v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v));
  return s;
}

std::string json_text(const std::string& utf8) {
  std::string s;
  tool_json_string(&s, utf8);
  return s;
}

// Rounds milliseconds up to whole seconds: 1 and 1000 give 1, 1001 gives 2, 0 gives 0.
std::string seconds(int32_t ms) { return json_int((int64_t(ms) + 999) / 1000); }

// The display form joins the date with '/' and the time with a space; iso_time uses '-' and 'T'
// for the JSON.
std::string date_time(const SystemTime& t) { return tool_time(t, '/', ' '); }
std::string iso_time(const SystemTime& t) { return tool_time(t, '-', 'T'); }

// Display width of UTF-8 text: characters from U+1100 up count two columns.
size_t columns(const std::string& utf8) {
  // Steps by the length its lead byte announces; three- and four-byte characters count two
  // columns, so "状態" is 4 columns and "State" 5.
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n += len >= 3 ? 2 : 1;
    i += len;
  }
  return n;
}

// Gathers items in the order they are added, with labels in the language chosen at construction;
// take moves the list out, so it is called once.
class Items {
 public:
  Items(bool japanese) : japanese_(japanese) {}
  void add(const char* key, const std::string& value, const std::string& json) {
    const Label& l = label_of(key);
    items_.push_back({key, pick(japanese_, l.en, l.ja), value, json});
  }
  std::vector<StatusItem> take() { return std::move(items_); }

 private:
  bool japanese_;
  std::vector<StatusItem> items_;
};

}  // namespace

// *v is reset first, so a false return leaves a default view.
bool status_decode(const uint8_t (&s)[kSnapshotSize], StatusView* v) {
  *v = StatusView();
  // The first word must equal the snapshot's own size before any record is trusted.
  if (at<uint32_t>(s, 0) != kSnapshotSize) return false;
  UpsBase base = at<UpsBase>(s, kSnapBase);
  UpsStatus st = at<UpsStatus>(s, kSnapStatus);
  UpsParams p = at<UpsParams>(s, kSnapParams);
  if (base.snapshotMark != kSnapshotMark) return false;
  v->taken = at<SystemTime>(s, kOffTime);
  v->wcode = uint8_t(base.wcode);
  v->ecode = p.ecode;
  v->analysis = p.state;
  v->vin = p.vin;
  v->fin = p.fin;
  v->vout = p.vout;
  v->fout = p.fout;
  v->load = p.load;
  v->cbatt = p.cbatt;
  v->iout = p.oc;
  v->vbatt = base.vbatt;
  v->temp_kelvin10 = base.tempKelvin10;
  v->model = text_field(p.modelName, sizeof p.modelName);
  v->serial = text_field(base.ups_sno_show, sizeof base.ups_sno_show);
  v->firmware = text_field(base.farm_ver_show, sizeof base.farm_ver_show);
  v->battery_type = text_field(p.battType, sizeof p.battType);
  v->rated_in = p.ratedIn;
  v->rated_out = p.ratedOut;
  v->battery_months = p.battMonths;
  v->life_left = p.remainingLife;
  v->life_percent = p.remainingPercent;
  v->exit_reason = st.fExit;
  v->battery_test = st.battTest;
  v->ac_off_elapsed = st.acOffElapsed;
  v->ac_off_left = st.acOffLeft;
  v->shut_elapsed = st.shutElapsed;
  v->shut_left = st.shutLeft;
  LastEventBlock last = at<LastEventBlock>(s, kOffLastEvent);
  // Event texts keep their trailing spaces: unlike the other text fields, they are cut only at the
  // first NUL.
  for (int i = 0; i < 3; ++i) {
    v->events[i].ecode = last.ecode[i];
    v->events[i].time = last.time[i];
    v->events[i].text = std::string(last.text[i], strnlen(last.text[i], sizeof last.text[i]));
  }
  v->data_log = text_field(reinterpret_cast<const char*>(s) + kOffDataLog, kPathField);
  v->event_log = text_field(reinterpret_cast<const char*>(s) + kOffEventLog, kPathField);
  return true;
}

// 254 means no link; the battery letters F, B, C, X and Y and 250 count as running on battery;
// every other code is normal.
int status_exit_code(const StatusView& v) {
  switch (v.wcode) {
    case 254: return kStatusExitNoLink;
    case 'F': case 'B': case 'C': case 'X': case 'Y': case 250: return kStatusExitBattery;
    default: return kStatusExitNormal;
  }
}

// Each item carries a display value and a ready JSON fragment; the add order here is the order of
// both the text and the JSON output.
std::vector<StatusItem> status_items(const StatusView& v, bool ja) {
  Items it(ja);
  const std::string none = "-";
  it.add("state", state_letter(v.wcode) + " (" + tool_printable(state_text(v.wcode, ja)) + ")",
         json_text(state_letter(v.wcode)));
  std::string name = event_name(v.ecode);
  it.add("event", json_int(v.ecode) + (name.empty() ? "" : " " + tool_printable(name)),
         json_int(v.ecode));
  it.add("vin", decimal(v.vin, 1, "V"), json_decimal(v.vin, 1));
  it.add("fin", decimal(v.fin, 1, "Hz"), json_decimal(v.fin, 1));
  it.add("vout", decimal(v.vout, 1, "V"), json_decimal(v.vout, 1));
  it.add("fout", decimal(v.fout, 1, "Hz"), json_decimal(v.fout, 1));
  it.add("load", decimal(v.load, 1, "%"), json_decimal(v.load, 1));
  it.add("iout", decimal(v.iout, 1, "A"), json_decimal(v.iout, 1));
  it.add("cbatt", decimal(v.cbatt, 1, "%"), json_decimal(v.cbatt, 1));
  it.add("vbatt", decimal(v.vbatt, 2, "V"), json_decimal(v.vbatt, 2));
  // 0 means no reading. Otherwise tenths of kelvin minus 2732 gives tenths of a degree: 2982 gives
  // 250, shown as "25.0 °C".
  if (v.temp_kelvin10 == 0) {
    it.add("temp", none, "null");
  } else {
    int t = int(v.temp_kelvin10) - 2732;
    it.add("temp", decimal(t, 1, "°C"), json_decimal(t, 1));
  }
  // These fields are converted with tool_utf8 before display; an empty one shows "-" but stays ""
  // in the JSON.
  std::string model = tool_utf8(v.model.data(), v.model.size());
  std::string serial = tool_utf8(v.serial.data(), v.serial.size());
  std::string firmware = tool_utf8(v.firmware.data(), v.firmware.size());
  std::string btype = tool_utf8(v.battery_type.data(), v.battery_type.size());
  it.add("model", model.empty() ? none : tool_printable(model), json_text(model));
  it.add("serial", serial.empty() ? none : tool_printable(serial), json_text(serial));
  it.add("firmware", firmware.empty() ? none : tool_printable(firmware), json_text(firmware));
  auto rated = [&](const char* key, uint16_t volts) {
    // 99 and 0 both mean no rating and give "-" and null.
    if (volts == 99 || volts == 0) {
      it.add(key, none, "null");
    } else {
      it.add(key, json_int(volts) + " V", json_int(volts));
    }
  };
  rated("rated_input", v.rated_in);
  rated("rated_output", v.rated_out);
  it.add("battery_type", btype.empty() ? none : tool_printable(btype), json_text(btype));
  if (v.battery_months < 0) {
    it.add("battery_months", none, "null");
  } else {
    // For 30 months this shows "2 years 6 months"; the JSON keeps the month count.
    it.add("battery_months",
           json_int(v.battery_months / 12) + pick(ja, " years ", "年") +
               json_int(v.battery_months % 12) + pick(ja, " months", "か月"),
           json_int(v.battery_months));
  }
  if (v.life_percent < 0) {
    it.add("battery_life", none, "null");
  } else {
    // The remaining life counts 10950 a year and 912 a month.
    int32_t life = v.life_left < 0 ? 0 : v.life_left;
    // For a life of 25000: 25000 / 10950 gives 2 years, and the remaining 3100 / 912 gives 3
    // months.
    int32_t years = life / 10950, months = (life % 10950) / 912;
    it.add("battery_life",
           decimal(v.life_percent, 1, "%") + " (" + json_int(years) + pick(ja, " years ", "年") +
               json_int(months) + pick(ja, " months)", "か月)"),
           json_decimal(v.life_percent, 1));
  }
  static const char* const kTestEn[] = {"not supported", "idle", "running", "ended normally",
                                        "start failed", "ended with a warning", "interrupted"};
  static const char* const kTestJa[] = {"非対応", "待機", "実行中", "正常終了", "開始失敗",
                                        "警告終了", "中断"};
  // Shifting by one maps -1 to "not supported" and 5 to "interrupted"; values outside -1 to 5 show
  // as their number.
  int64_t test = int64_t(v.battery_test) + 1;
  it.add("battery_test",
         test >= 0 && test <= 6 ? pick(ja, kTestEn[test], kTestJa[test]) : json_int(v.battery_test),
         json_int(v.battery_test));
  // The countdowns are only current while the analysis is in their state.
  auto countdown = [&](const char* key, bool running, int32_t elapsed, int32_t left) {
    // The mains-failure wait counts only in analysis state 3, the shutdown wait only in state 4;
    // otherwise "-" and null.
    if (!running) {
      it.add(key, none, "null");
      return;
    }
    it.add(key,
           seconds(left) + pick(ja, " s left (", " 秒後 (経過 ") + seconds(elapsed) +
               pick(ja, " s passed)", " 秒)"),
           "{\"elapsed_ms\":" + json_int(elapsed) + ",\"left_ms\":" + json_int(left) + "}");
  };
  countdown("mains_failure_wait", v.analysis == 3, v.ac_off_elapsed, v.ac_off_left);
  countdown("shutdown_wait", v.analysis == 4, v.shut_elapsed, v.shut_left);
  static const char* const kReasonEn[] = {"-", "a control command", "the schedule", "the UPS"};
  static const char* const kReasonJa[] = {"-", "制御コマンド", "スケジュール", "UPS"};
  // An out-of-range reason displays as "-", while the JSON still carries the raw value.
  int reason = v.exit_reason >= 0 && v.exit_reason <= 3 ? v.exit_reason : 0;
  it.add("shutdown_reason", pick(ja, kReasonEn[reason], kReasonJa[reason]), json_int(v.exit_reason));
  std::string lines, json = "[";
  for (const StatusEvent& e : v.events) {
    // An entry with year 0 and code 0 is an empty slot and is skipped.
    if (e.time.wYear == 0 && e.ecode == 0) continue;
    std::string ename = event_name(e.ecode);
    std::string text = tool_utf8(e.text.data(), e.text.size());
    if (!lines.empty()) lines += "\n";
    lines += date_time(e.time) + " " + json_int(e.ecode) + " " + tool_printable(ename);
    if (!text.empty()) lines += " [" + tool_printable(text) + "]";
    if (json.size() > 1) json += ",";
    json += "{\"time\":" + json_text(iso_time(e.time)) + ",\"event\":" + json_int(e.ecode) +
            ",\"name\":" + json_text(ename) + ",\"text\":" + json_text(text) + "}";
  }
  // Several events are joined by '\n'; status_text re-indents those breaks and status_changes
  // turns them into ';'.
  it.add("last_events", lines.empty() ? none : lines, json + "]");
  return it.take();
}

std::string status_text(const StatusView& v, const std::vector<StatusItem>& items, bool ja) {
  size_t width = 0;
  // The widest label in columns sets the padding, so every " : " lines up and width minus a
  // label's columns never underflows.
  for (const StatusItem& i : items) width = std::max(width, columns(i.label));
  std::string out = pick(ja, "OrviSafe Pro status at ", "OrviSafe Pro 状態 ") + date_time(v.taken) + "\n";
  for (const StatusItem& i : items) {
    std::string pad(width - columns(i.label), ' ');
    std::string value = i.value;
    // Continuation lines (the last events) line up under the first value.
    std::string indent = "\n" + std::string(width + 3, ' ');
    // The next search starts after the inserted indent, whose own '\n' would otherwise be found
    // again without end.
    for (size_t nl = value.find('\n'); nl != std::string::npos; nl = value.find('\n', nl + indent.size())) {
      value.replace(nl, 1, indent);
    }
    out += i.label + pad + " : " + value + "\n";
  }
  return out;
}

std::string status_json(const StatusView& v, const std::vector<StatusItem>& items) {
  std::string out = "{\"time\":" + json_text(iso_time(v.taken));
  // Keys follow the item order and end with the exit code that status_exit_code gives for the
  // view.
  for (const StatusItem& i : items) out += ",\"" + i.key + "\":" + i.json;
  out += ",\"exit_code\":" + json_int(status_exit_code(v)) + "}\n";
  return out;
}

std::string status_changes(const StatusView& now, const std::vector<StatusItem>& before,
                           const std::vector<StatusItem>& after, bool json) {
  std::string out;
  // The last item in `before` with the same key is the one compared; an item missing there shows
  // "-" as its old value.
  for (const StatusItem& a : after) {
    const StatusItem* b = nullptr;
    for (const StatusItem& c : before) {
      if (c.key == a.key) b = &c;
    }
    // An item counts as changed when either its display value or its JSON differs.
    if (b != nullptr && b->json == a.json && b->value == a.value) continue;
    if (json) {
      out += ",\"" + a.key + "\":" + a.json;
      continue;
    }
    std::string old = b != nullptr ? b->value : "-";
    std::string value = a.value;
    for (std::string* s : {&old, &value}) {
      // Newlines become ';' so that each change stays on a single line.
      for (char& c : *s) c = c == '\n' ? ';' : c;
    }
    // Only what follows the first 11 characters of the date-time text starts each change line.
    out += date_time(now.taken).substr(11) + " " + a.label + ": " + old + " -> " + value + "\n";
  }
  // With no changes, both modes return an empty string; only a non-empty JSON change list is
  // wrapped into an object with time and exit code.
  if (json && !out.empty()) {
    out = "{\"time\":" + json_text(iso_time(now.taken)) + out + ",\"exit_code\":" +
          json_int(status_exit_code(now)) + "}\n";
  }
  return out;
}

std::string status_failure_text(int exit_code, bool ja) {
  // Any exit code other than kStatusExitNoLink is reported as the service not running.
  if (exit_code == kStatusExitNoLink) {
    return pick(ja, "OrviSafe Pro: no communication with the UPS\n",
                "OrviSafe Pro: UPS と通信できません\n");
  }
  return pick(ja, "OrviSafe Pro: the service is not running\n",
              "OrviSafe Pro: サービスが動いていません\n");
}

// Picks the message the same way as status_failure_text, always in English, with the exit code
// alongside.
std::string status_failure_json(int exit_code) {
  return "{\"error\":" +
         json_text(exit_code == kStatusExitNoLink ? "no communication with the UPS"
                                                  : "the service is not running") +
         ",\"exit_code\":" + json_int(exit_code) + "}\n";
}
