// Template key values of the status families: see template_keys.h.
#include "web/template_keys.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "resources/orviloc.h"
#include "service/event_dispatch.h"
#include "service/ups_records.h"
#include "config/orvireg.h"
#include "platform/clock.h"
#include "support/orvictl.h"
#include "web/log_view.h"
#include "web/service_client.h"
#include "web/settings_keys.h"

namespace {

// Request state read by status_key for the access and login keys, and handed out by
// web_request_state.
WebRequestState g_request;
// Serial for "SsSn": every lookup returns the value and then increments it. keys_page_start sets
// it back to 1, so a page's first SsSn is 1 and its second is 2.
int g_sn = 1;


// The number of a key that answers with text only; as int32 it is INT_MIN, the value the
// TemplateKeys convention uses.
constexpr int32_t kTextOnly = int32_t(0x80000000u);

// The keys whose texts are messages that may carry HTML.
bool unescaped(const std::string& name) {
  // GetKeyString leaves the texts of these names unescaped. It compares the name without its
  // index, so "EvStrings[3]" matches "EvStrings".
  static const char* const kKeys[] = {"AsMessage",    "AsMessageSv",  "InLkTestMess", "EvStrings",
                                      "MlSmtpTestSt", "MlSmtpTestRt", "PtPostErrStr", "SsStatusStr",
                                      "SsBattTestRt", "SsMessage"};
  for (const char* k : kKeys)
    if (name == k) return true;
  return false;
}

// The live records as the copy holds them.
struct Live {
  UpsBase base;
  UpsStatus status;
  UpsParams params;
  LastEventBlock events;
  // Only the low 16 bits of params.ecode are kept, then sign-extended: low bits 0xFFFE give -2,
  // which is why the keys below test negative codes.
  int32_t ecode;  // sign-extended
  // Only the low byte of base.wcode is kept.
  uint8_t letter;
};

// Takes a whole snapshot copy through status_copy and slices the records out by offset. Each key
// lookup that needs status makes its own copy.
Live live() {
  uint8_t image[kSnapshotSize];
  status_copy(image);
  Live v;
  memcpy(&v.base, image + kSnapBase, sizeof v.base);
  memcpy(&v.status, image + kSnapStatus, sizeof v.status);
  memcpy(&v.params, image + kSnapParams, sizeof v.params);
  memcpy(&v.events, image + 1260, sizeof v.events);
  v.ecode = int16_t(v.params.ecode);
  v.letter = uint8_t(v.base.wcode);
  return v;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 511 bytes is cut by vsnprintf, which still ends it with a NUL.
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Tenths as "%d.%d", signed: -5 is "-0.5".
std::string tenths(int v) { return fmt("%s%d.%d", v < 0 ? "-" : "", abs(v / 10), abs(v % 10)); }

// The buffer starts zeroed, so the result is "" if nothing is written into it.
std::string status_text(uint8_t letter) {
  char buf[256] = {};
  get_status_string(letter, buf, sizeof buf);
  return buf;
}

// Returns an empty text when load_event_name fails.
std::string event_name(int number) {
  char buf[ORVILOC_EVENT_NAME_SIZE + 1] = {};
  return load_event_name(number, buf) ? std::string(buf) : std::string();
}

std::string resource(uint32_t id) {
  char buf[256] = {};
  load_orvi_string(id, buf, sizeof buf);
  return buf;
}

// Reads a fixed-width field up to its first NUL or n bytes, then trims trailing spaces: "AB  "
// gives "AB".
std::string field(const char* p, size_t n) {
  std::string s(p, strnlen(p, n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The request keys are answered before live(), so they take no snapshot copy.
bool status_key(TemplateEngine& e, const std::string& name, std::string* text, int32_t* number) {
  const WebRequestState& r = g_request;
  auto num = [&](int32_t n) {
    *number = n;
    *text = fmt("%d", n);
    return true;
  };
  if (name == "SsIx") return num(e.SsIx);
  // Zero-padded to two digits: index 7 gives "07".
  if (name == "SsIx2") {
    *number = e.SsIx;
    *text = fmt("%02d", e.SsIx);
    return true;
  }
  // A template that tests SsSn in a condition still uses up one number.
  if (name == "SsSn") return num(g_sn++);
  if (name == "SsYes") return num(1);
  if (name == "SsLocalURL") return num(r.local ? 1 : 0);
  if (name == "SsRemoteURL") return num(r.local ? 0 : 1);
  if (name == "SsAccess") return num(r.view_only ? 0 : 1);
  if (name == "SsAccessFree") return num(r.access_free ? 1 : 0);
  if (name == "SsLogin") return num(r.gate < 2 ? 1 : 0);
  Live v = live();
  // An input reading of 65535 counts as 0, so SsInVolt then gives 0.
  int vin = v.params.vin == 65535 ? 0 : v.params.vin;
  int vout = v.params.vout;
  if (name == "SsInVolt") return num(vin > 49 ? 1 : 0);
  if (name == "SsOutVolt") return num(vout < 50 ? 1 : 0);
  // The checks run in order: 'F' gives 1, 'X' 2, 'Y' 3, then an output below 50 gives 4, else 0.
  // For example, letter 'A' with vout 30 gives 4.
  if (name == "SsDownWatch")
    return num(v.letter == 'F' ? 1 : v.letter == 'X' ? 2 : v.letter == 'Y' ? 3 : vout < 50 ? 4 : 0);
  if (name == "SsDownUPS")
    return num(v.letter == 'F' ? 2 : (v.letter == 'X' || v.letter == 'Y') ? 0 : vout < 50 ? 3 : 1);
  // 0 while the UPS sends nothing (status letter 254, the no-communication state of the copy) or
  // the copy holds no data at all; else 1.
  if (name == "SsUpsComm") return num(v.letter == 254 || v.ecode == 3 || v.ecode < 0 ? 0 : 1);
  // The listed codes give 2 whatever the last poll did; otherwise the key is
  // status_last_poll_ok().
  if (name == "SsService") {
    if (v.ecode == 1 || v.ecode == 3 || v.ecode == 34 || v.ecode == -2) return num(2);
    return num(status_last_poll_ok());
  }
  // The checks run in order: logged off (gate 2 or more) or ecode 3 or -2 gives yellow, -3 gives
  // gray, a letter among BCFXY gives red, any other code except 0 and 34 gives red, else blue.
  // strchr matches the string's terminator for letter 0, hence the explicit nonzero test.
  if (name == "SsStatusIcon") {
    *number = kTextOnly;
    if (r.gate >= 2 || v.ecode == 3 || v.ecode == -2) *text = "yellow";
    else if (v.ecode == -3) *text = "gray";
    else if (strchr("BCFXY", v.letter) && v.letter != 0) *text = "red";
    else if (v.ecode != 0 && v.ecode != 34) *text = "red";
    else *text = "blue";
    return true;
  }
  // Left unescaped (it is in kKeys), so it is built only from resource, status and event texts.
  if (name == "SsStatusStr") {
    *number = kTextOnly;
    if (r.gate >= 2) {
      *text = text_utf8_to_cp932("ログオフ");
    } else if (v.letter == 'F' || v.letter == 'X') {
      // The time left is in milliseconds and is shown in whole seconds: 45500 shows " 45".
      int32_t ms = v.letter == 'F' ? v.status.acOffLeft : v.status.shutLeft;
      *text = status_text(v.letter) + ":" + resource(124) + fmt(" %d", ms / 1000) + resource(129);
    } else {
      // A positive code whose event name loads wins; otherwise the status letter's text is used.
      std::string ev = v.ecode > 0 ? event_name(v.ecode) : std::string();
      *text = ev.empty() ? status_text(v.letter) : ev;
    }
    return true;
  }
  return false;
}

// tenth_key sets the number to the whole part and the text to one decimal: raw 1005 gives 100 and
// "100.5", raw -5 gives 0 and "-0.5".
bool current_key(const std::string& name, std::string* text, int32_t* number) {
  Live v = live();
  auto tenth_key = [&](int raw) {
    *number = raw / 10;
    *text = tenths(raw);
    return true;
  };
  // A reading of 65535 becomes 0; only the input, capacity and input-frequency readings go through
  // this.
  auto measured = [](uint16_t x) { return x == 65535 ? 0 : int(x); };
  if (name == "CtInVolt") return tenth_key(measured(v.params.vin));
  if (name == "CtOutVolt") return tenth_key(v.params.vout);
  if (name == "CtPowerP") return tenth_key(v.params.load);
  if (name == "CtBattCap") return tenth_key(measured(v.params.cbatt));
  if (name == "CtInHertz") return tenth_key(measured(v.params.fin));
  if (name == "CtOutHertz") return tenth_key(v.params.fout);
  // The last digit is dropped: vbatt 1234 gives number 12 and text "12.3".
  if (name == "CtBattVolt") {
    *number = v.base.vbatt / 100;
    *text = tenths(v.base.vbatt / 10);
    return true;
  }
  if (name == "CtBattTemp") {
    // Degrees with the 0x2000 bit set (any whole degree below zero) show 0; tenths below zero
    // that make no whole degree show signed.
    int c = int(v.base.tempKelvin10) - 2732;
    // Traces: 2982 gives c 250, shown "25.0"; 2717 gives c -15, and -15 / 10 is -1, which has the
    // bit set, so 0 is shown.
    if ((c / 10) & 0x2000) c = 0;
    return tenth_key(c);
  }
  if (name == "CtPowerW") return tenth_key(v.params.lp);
  // Status flag digits start at the line's third character: index 0 is position 3.
  auto flag = [&](const uint8_t* flags, int position) { return flags[position - 3] == 1; };
  auto alarm = [&](bool on) {
    *number = on ? 1 : 0;
    *text = fmt("%d", *number);
    return true;
  };
  const uint8_t* sf = v.params.statusFlags;
  // Positions 3, 4 and 13 read statusFlags[0], [1] and [10].
  if (name == "CtInVoltU") return alarm(flag(sf, 3) || flag(sf, 4) || flag(sf, 13));
  if (name == "CtOutVoltU") return alarm(flag(v.params.alarmFlags, 3));
  // A load above 1000 raises the alarm even without flag 7.
  if (name == "CtPowerPU") return alarm(v.params.load > 1000 || flag(sf, 7));
  if (name == "CtBattTempU") return alarm(flag(sf, 6));
  if (name == "CtBattVoltU") return alarm(flag(sf, 8) || flag(sf, 9));
  if (name == "CtBattCapU") return alarm(flag(sf, 5));
  // Always 0.
  if (name == "CtBattLfMin") return alarm(false);
  if (name == "CtBattLfMax" || name == "CtBattLfCrt" || name == "CtBattLfCrtU") {
    // CtBattLfCrt rounds positive life up (1 and 912 give 1, 913 gives 2) and divides zero or
    // negative life toward zero (-912 gives -1).
    int32_t life = v.params.remainingLife;
    // The gauge's maximum: the design life in months less six; an unknown design life (0) gives 0.
    if (name == "CtBattLfMax") *number = std::max(0, 12 * int32_t(v.params.designLife) - 6);
    else if (name == "CtBattLfCrt") *number = life > 0 ? (life + 911) / 912 : life / 912;
    else {
      // The months of warning and of error, as the service presets them when the settings lack them.
      ThresholdSetting t{};
      t.LIFE_WARN = 6;
      t.LIFE_ERROR = 3;
      // The thresholds decide: with the presets 3 and 6, life 2000 is within 2736 and gives 2,
      // life 4000 is within 5472 and gives 1, and life 6000 gives 0. The int64 products cannot
      // overflow.
      load_upsenv_reg(nullptr, &t);
      *number = (life <= 0 || int64_t(life) <= int64_t(t.LIFE_ERROR) * 912)  ? 2
                : int64_t(life) <= int64_t(t.LIFE_WARN) * 912 ? 1
                                                              : 0;
    }
    *text = fmt("%d", *number);
    return true;
  }
  if (name == "CtInVoltLow" || name == "CtInVoltHigh") {
    // A ratedIn of 99 counts as not low; otherwise 120 or less gives 50 and 140, else 100 and 280.
    bool low = v.params.ratedIn != 99 && v.params.ratedIn <= 120;
    *number = name == "CtInVoltLow" ? (low ? 50 : 100) : (low ? 140 : 280);
    *text = fmt("%d", *number);
    return true;
  }
  // Always three lines. An empty slot (code 0 and year 0) adds a bare newline; a filled one adds
  // its time, event name and any detail in brackets. The text is escaped afterwards.
  if (name == "CtLastEvent") {
    *number = kTextOnly;
    text->clear();
    for (int i = 0; i < 3; ++i) {
      int32_t ec = v.events.ecode[i];
      const SystemTime& t = v.events.time[i];
      if (ec == 0 && t.wYear == 0) {
        *text += "\n";
        continue;
      }
      *text += fmt("%04d/%02d/%02d %02d:%02d:%02d       ", t.wYear, t.wMonth, t.wDay, t.wHour,
                   t.wMinute, t.wSecond);
      *text += event_name(ec);
      std::string detail = field(v.events.text[i], sizeof v.events.text[i]);
      *text += detail.empty() ? "\n" : "[" + detail + "]\n";
    }
    return true;
  }
  return false;
}

// The fixed texts are answered before any snapshot copy; every key answered here has the number
// kTextOnly.
bool product_key(const std::string& name, std::string* text, int32_t* number) {
  *number = kTextOnly;
  // The comma operator assigns the text, then returns true.
  if (name == "UpOrviName") return *text = "OrviSafe Pro", true;
  if (name == "UpOrviVer") return *text = "Ver.7.02.00", true;
  if (name == "UpOrviModel") return *text = "Model: ORVW-MK1AA", true;
  if (name == "UpOrviCopyR") return *text = "Copyright (C) OrviSafe Pro developers", true;
  Live v = live();
  if (name == "UpUpsType") {
    // The model name is kept up to its first space; a name without a space is kept whole.
    std::string m = field(v.params.modelName, sizeof v.params.modelName);
    *text = m.substr(0, m.find(' '));
    return true;
  }
  if (name == "UpUpsSilial") {
    *text = "S/N." + field(v.base.ups_sno_show, sizeof v.base.ups_sno_show);
    return true;
  }
  if (name == "UpUpsVirson") {
    // Only UPSs of the protocol levels below '5' (53) show their version, as the service's name
    // text of the UPS does; before an identification nothing is shown.
    const uint8_t level = uint8_t(v.base.idLevel);
    // Otherwise the text stays as GetKeyString cleared it: a known key with an empty value.
    if (level != 0 && level < 53) *text = "Ver." + field(v.base.farm_ver_show, sizeof v.base.farm_ver_show);
    return true;
  }
  return false;
}

// The log pages' state.
bool log_key(const std::string& name, std::string* text, int32_t* number) {
  LogPageState& s = log_page_state();
  auto num = [&](int64_t n) {
    *number = int32_t(n);
    *text = fmt("%d", *number);
    return true;
  };
  // The page count is rounded up, so 0 records give 0 pages.
  const int64_t pages = (s.records + kLogPageRecords - 1) / kLogPageRecords;
  // With no records this gives 1, not -1.
  if (name == "LgLogLine") return num(s.records > 0 ? s.records - 1 : 1);
  if (name == "LgLogPage") return num(s.page);
  // A one-shot value: reading it clears it, so a second read on the same page gives 0.
  if (name == "LgLogSave") {
    int save = s.save;
    s.save = 0;
    return num(save);
  }
  // The save result again, without clearing it: a page may test it more than once.
  if (name == "LgLogResult") return num(s.result);
  if (name == "LgFileURL") {
    *text = s.file_url;
    return true;
  }
  // For the page links of a page without scripts: the number of pages and the neighbours.
  if (name == "LgLogPages") return num(pages);
  // 0 when there is no previous page, that is on page 1 or below.
  if (name == "LgLogPrev") return num(s.page > 1 ? s.page - 1 : 0);
  // 0 on the last page or past it, and also when the page is 0.
  if (name == "LgLogNext") return num(s.page >= 1 && s.page < pages ? s.page + 1 : 0);
  return false;
}

// EvStrings[i]: the name of event i.
bool event_key(const TemplateEngine& e, const std::string& key, const std::string& name,
               std::string* text, int32_t* number) {
  // Exactly one index in 0..42 is allowed; "EvStrings[SsIx]" takes the running loop index.
  if (name != "EvStrings") return false;
  int i = 0, j = 0;
  if (template_key_index(e, key, &i, &j) != 1 || i < 0 || i > 42) return false;
  *number = kTextOnly;
  *text = event_name(i);
  return true;
}

}  // namespace

// Returns 0 when the key has no '[', -1 when it is malformed, else the count 1 or 2; the outputs
// are set only then. "A[1][2]" gives 2 with 1 and 2, and "A[1]x" gives -1. Only the first index
// may be SsIx. At most nine digits keep the value within int.
int template_key_index(const TemplateEngine& engine, const std::string& key, int* first,
                       int* second) {
  size_t at = key.find('[');
  if (at == std::string::npos) return 0;
  int values[2] = {0, 0};
  int count = 0;
  while (at < key.size()) {
    if (key[at] != '[' || count == 2) return -1;
    size_t end = key.find(']', at);
    if (end == std::string::npos) return -1;
    std::string t = key.substr(at + 1, end - at - 1);
    if (count == 0 && t == "SsIx") {
      values[0] = engine.SsIx;
    } else {
      if (t.empty() || t.size() > 9) return -1;
      int v = 0;
      for (char c : t) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
      }
      values[count] = v;
    }
    ++count;
    at = end + 1;
  }
  *first = values[0];
  *second = values[1];
  return count;
}

void keys_wait_fresh_snapshot(int deadline_ms) {
  const int32_t seen = status_poll_counter();
  // A negative counter makes the call return at once, without asking for a poll or waiting.
  if (seen < 0) return;
  // The next poll is asked for now: the page waits for one status round trip, not a period.
  status_poll_soon();
  status_wait_poll(seen, deadline_ms);
}

WebRequestState& web_request_state() { return g_request; }

void keys_page_start() { g_sn = 1; }

// Settings keys are tried first, so a settings family answers before the status families. Any
// other key starts with empty text and kTextOnly, so an unknown key is left empty. A name shorter
// than two characters is unknown.
bool GetKeyString(TemplateEngine& engine, const std::string& key, std::string* text,
                  int32_t* number) {
  if (settings_key_string(engine, key, text, number)) return true;
  text->clear();
  *number = kTextOnly;
  // The name is the part before '['; a key without an index is taken whole.
  std::string name = key.substr(0, key.find('['));
  if (name.size() < 2) return false;
  bool known = false;
  std::string family = name.substr(0, 2);
  if (family == "Ss") known = status_key(engine, name, text, number);
  else if (family == "Ct") known = current_key(name, text, number);
  else if (family == "Up") known = product_key(name, text, number);
  else if (family == "Lg") known = log_key(name, text, number);
  else if (family == "Ev") known = event_key(engine, key, name, text, number);
  // Texts are escaped only for known keys, and never for settings keys, which return before this
  // point.
  if (known && !unescaped(name)) *text = template_escape_html(*text);
  return known;
}
