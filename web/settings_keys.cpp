// Template key values of the settings pages: see settings_keys.h.
#include "web/settings_keys.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "config/orvireg.h"
#include "platform/text.h"
#include "resources/orviloc.h"
#include "web/form_handlers.h"
#include "web/log_view.h"
#include "web/service_client.h"
#include "support/orvictl.h"
#include "web/template_keys.h"

namespace {

// Marks a value that has only text: its bits are INT32_MIN, so a real setting never shows up as
// "text only". change_key skips values with this mark.
constexpr int32_t kTextOnly = int32_t(0x80000000u);
// AsMessage waits for a fresh snapshot at most this long.
constexpr int kFreshWaitMs = 3000;

// The source literals are UTF-8. The pages are in code page 932, so every Japanese text goes
// through this conversion first.
std::string J(const char* utf8) { return text_utf8_to_cp932(utf8); }

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed 4096-byte buffer. vsnprintf cuts longer output to 4095 characters, so a
// result can be truncated but never overflows the buffer.
std::string fmt(const char* f, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The messages that may carry HTML (built from our own texts and escaped user text).
bool carries_html(const std::string& name) {
  // settings_key_string passes these keys through as they are. Every other key's text goes through
  // template_escape_html.
  static const char* const kKeys[] = {"AsMessage",    "AsMessageSv",  "InLkTestMess", "MlSmtpTestSt",
                                      "MlSmtpTestRt", "PtPostErrStr", "SsMessage",   "SsBattTestRt"};
  for (const char* k : kKeys)
    if (name == k) return true;
  return false;
}

// A key split into its name and up to two indices.
struct Key {
  // The part before the first '[', or the whole key when it has no brackets.
  std::string name;
  // Only the first `count` entries are valid; unused ones stay -1.
  int index[2] = {-1, -1};
  int count = 0;
  // Set for any bracket syntax the parser rejects. in_range and the two-index checks then refuse
  // the key.
  bool bad = false;
};

// Parses a key such as "MlSmtpEvGp[1][3]" into name "MlSmtpEvGp", index {1,3} and count 2.
// "InIp[SsIx]" takes the engine's current SsIx. A third bracket, a missing ']', or text after ']'
// that is not '[' marks the key bad.
Key split_key(TemplateEngine& e, const std::string& key) {
  Key k;
  size_t at = key.find('[');
  k.name = key.substr(0, at);
  while (at != std::string::npos && at < key.size()) {
    size_t close = key.find(']', at);
    // k.count == 2 here means a third index was found, which is more than Key can hold.
    if (close == std::string::npos || k.count == 2) {
      k.bad = true;
      break;
    }
    std::string inner = key.substr(at + 1, close - at - 1);
    int v;
    // SsIx is accepted only as the first index.
    if (inner == "SsIx" && k.count == 0) {
      v = e.SsIx;
    } else if (!inner.empty() && inner.size() <= 6 &&
               inner.find_first_not_of("0123456789") == std::string::npos) {
      v = atoi(inner.c_str());
    } else {
      k.bad = true;
      break;
    }
    k.index[k.count++] = v;
    at = close + 1;
    // Brackets must follow each other directly: "X[1]y" is bad.
    if (at < key.size() && key[at] != '[') {
      k.bad = true;
      break;
    }
  }
  return k;
}

const char* const kDayNames[7] = {"日", "月", "火", "水", "木", "金", "土"};

// Writes a result into the caller's text and number. Every writer returns true, so a handler can
// write `return check && o.num(...)` and report an unknown key and a result the same way.
struct Out {
  std::string* text;
  int32_t* number;
  // The number, with its decimal text.
  bool num(int32_t n) {
    *number = n;
    *text = fmt("%d", n);
    return true;
  }
  // Text only: the number gets the kTextOnly mark.
  bool str(const std::string& s) {
    *number = kTextOnly;
    *text = s;
    return true;
  }
  // A number with a display text of its own, such as a mode code and its name.
  bool both(int32_t n, const std::string& s) {
    *number = n;
    *text = s;
    return true;
  }
};

// True only for a well-formed key with exactly `count` indices whose first index lies in lo..hi.
bool in_range(const Key& k, int count, int lo, int hi) {
  return !k.bad && k.count == count && k.index[0] >= lo && k.index[0] <= hi;
}

// Every handler returns false for a name it does not know, and settings_key_string then reports
// the key as unknown.
bool shutdown_key(const Key& k, Out o) {
  FormState& s = form_state();
  const profiles& p = s.shut;
  const std::string& n = k.name;
  if (n == "StDelay0") return o.num(int32_t(p.delay0));
  if (n == "StDelay1") return o.num(int32_t(p.delay1));
  if (n == "StDelay2") return o.num(int32_t(p.delay2));
  if (n == "StDelay3") return o.num(int32_t(p.delay3));
  if (n == "StDelay4") return o.num(int32_t(p.delay4));
  if (n == "StSysShutdown") return o.num(p.ups_sys_shutdown);
  if (n == "StSysDownModeN") return o.num(p.shutdownMode);
  if (n == "StUpsStop") return o.num(p.ups_stop);
  if (n == "StAXUF_typeN") return o.num(p.axufType);
  // The ...N keys give the raw code; the ...S keys give the text shown for it.
  if (n == "StSysDownModeS") return o.str(J(p.shutdownMode == 0 ? "シャットダウン" : "休止"));
  if (n == "StAXUF_typeS") return o.str(J(p.axufType == 0 ? "停止" : "起動"));
  return false;
}

bool daily_key(const Key& k, Out o) {
  const profiles& d = form_state().daily;
  const std::string& n = k.name;
  // Ordered from Sunday, the same order as kDayNames, so one index serves both.
  const int32_t off[7] = {d.Sun, d.Mon, d.Tue, d.Wed, d.Thu, d.Fri, d.Sat};
  if (n == "RsEnableEveryday") return o.num(d.dailyEnable);
  if (n == "RsDayOrWeek") return o.num(d.DayOrWeek);
  if (n == "RsStHour") return o.num(d.StHour);
  if (n == "RsStMinute") return o.num(d.StMinute);
  if (n == "RsEnHour") return o.num(d.EnHour);
  if (n == "RsEnMinute") return o.num(d.EnMinute);
  if (n == "RsStDayOfWeek") return o.both(d.StDayOfWeek, J(kDayNames[d.StDayOfWeek % 7]));
  if (n == "RsEnDayOfWeek") return o.both(d.EnDayOfWeek, J(kDayNames[d.EnDayOfWeek % 7]));
  // The indexed form, e.g. "RsOffDayOfWeek[2]".
  if (n == "RsOffDayOfWeek") return in_range(k, 1, 0, 6) && o.num(off[k.index[0]]);
  // The suffix form without brackets: "RsOffDayOfWeek2" reads off[2] as well.
  if (n.size() == 15 && n.compare(0, 14, "RsOffDayOfWeek") == 0 && n[14] >= '0' && n[14] <= '6')
    return o.num(off[n[14] - '0']);
  return false;
}

bool calendar_key(const Key& k, Out o) {
  FormState& s = form_state();
  // One day of the month shown, for a calendar without script: number = the day's mode (-1 for a
  // day the month does not have), text = what is set.
  if (k.name == "ScDay") {
    if (!in_range(k, 1, 1, 31)) return false;
    // February is given 29 days here; the next line cuts it to 28 unless the year is a leap year.
    // A year divisible by 100 but not by 400 is not a leap year.
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = s.cal_year, m = s.cal_month < 1 || s.cal_month > 12 ? 1 : s.cal_month;
    int last = kDays[m - 1];
    if (m == 2 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) last = 28;
    // Days past the month's end get number -1 and empty text, so a fixed 31-cell calendar can
    // blank them.
    if (k.index[0] > last) return o.both(-1, "");
    // The calendar is 12 months of 31 slots each, kCalendarEntrySize bytes per slot. For example,
    // March 5 is slot (2*31 + 4) = 66.
    CalendarDay c = calendar_day_decode(s.calendar + ((m - 1) * 31 + (k.index[0] - 1)) * kCalendarEntrySize);
    std::string t;
    // dayMode bit 0 means a start is set for the day, and bit 1 means a stop is set.
    if (c.dayMode & 1) t += c.noStart ? J("起動なし") : J("起動 ") + fmt("%02d:%02d", c.stHour, c.stMinute);
    if (c.dayMode & 2) t += (t.empty() ? "" : " / ") + (c.noStop ? J("停止なし") : J("停止 ") + fmt("%02d:%02d", c.enHour, c.enMinute));
    return o.both(c.dayMode, t);
  }
  if (k.name != "ScCalList") return false;
  std::string list;
  for (int day = 1; day <= 31; ++day) {
    const unsigned char* b = s.calendar + ((s.cal_month - 1) * 31 + (day - 1)) * kCalendarEntrySize;
    CalendarDay c = calendar_day_decode(b);
    // Entries that are entirely zero are skipped, so the list names only the days that carry a
    // setting.
    if (c.dayMode == 0 && c.noStart == 0 && c.noStop == 0 && c.stHour == 0 && c.stMinute == 0 &&
        c.enHour == 0 && c.enMinute == 0)
      continue;
    // One record per day: eleven comma fields (year, month, day, the two mode bits, start time,
    // noStart, stop time, noStop), each record ending with ';'.
    list += fmt("%d,%02d,%02d,%d,%d,%d,%d,%d,%d,%d,%d;", s.cal_year, s.cal_month, day,
                c.dayMode & 1, (c.dayMode >> 1) & 1, c.stHour, c.stMinute, c.noStart, c.enHour,
                c.enMinute, c.noStop);
  }
  return o.str(list);
}

bool autostop_key(const Key& k, Out o) {
  FormState& s = form_state();
  const std::string& n = k.name;
  if (n == "AsDelay2") return o.num(s.as_delay2);
  if (n == "AsDelay3") return o.num(s.as_delay3);
  if (n == "AsDelay4") return o.num(s.as_delay4);
  if (n == "AsSysShutdown") return o.num(s.as_sys_shutdown);
  if (n == "AsSysDownMode") return o.num(s.as_sysdown_mode);
  if (n == "AsMethod") return o.num(s.as_method);
  if (n == "AsResult") return o.num(s.as_result);
  if (n == "AsStatus") return o.num(form_autostop_status(form_live()));
  if (n == "AsMessageSv") return o.str(s.as_message_sv);
  if (n == "AsMessage") {
    // A fresh snapshot first, so the page shows the state after the request just made.
    keys_wait_fresh_snapshot(kFreshWaitMs);
    int st = form_autostop_status(form_live());
    // Stores the text so that AsMessageSv, later on the same page, repeats it without waiting
    // again.
    s.as_message_sv = form_autostop_text(st);
    return o.both(st, s.as_message_sv);
  }
  return false;
}

bool interlock_key(const Key& k, Out o) {
  FormState& s = form_state();
  const InterlockSetting& lk = s.lk;
  const std::string& n = k.name;
  if (n == "InPortNum") return o.num(lk.portNum);
  if (n == "InTestIP") return o.str(s.lk_test_ip);
  if (n == "InLkTestMess") return o.str(s.lk_test_message);
  // `idx` is true only for exactly one index within the peer range. When it is false, `i` falls
  // back to 0 so the arrays are read in bounds, and the && then returns false.
  bool idx = in_range(k, 1, 0, kOrviInterlockPeers - 1);
  int i = idx ? k.index[0] : 0;
  // Bounded by strnlen to 128, so an address that fills its field without a terminator is not
  // overrun.
  if (n == "InIp") return idx && o.str(std::string(lk.ipAddress[i], strnlen(lk.ipAddress[i], 128)));
  // The stored password is never output; the placeholder shows only that one is set (non-zero
  // CRC).
  if (n == "InPass") return idx && o.str(lk.passwdCrc[i] ? kInterlockPassPlaceholder : "");
  if (n == "InDown") return idx && o.num(lk.shutDown[i]);
  if (n == "InMess") return idx && o.num(lk.message[i]);
  if (n == "InCRAuth") return idx && o.num(lk.crAuth[i]);
  return false;
}

bool ups_key(const Key& k, Out o) {
  FormState& s = form_state();
  if (k.name == "UsUpsBuzzer") return o.num(s.us_buzzer > 0 ? 1 : 0);
  // One offered port by its position (for a list without script): its name, and 1 when it is
  // the configured one.
  if (k.name == "UsPortName" || k.name == "UsPortSel") {
    // A position past the offered ports gives an empty name or 0 rather than an unknown key, so a
    // fixed-length list renders blank entries.
    if (!in_range(k, 1, 0, 255) || size_t(k.index[0]) >= s.us_ports.size())
      return k.name == "UsPortName" ? o.str("") : o.num(0);
    int port = s.us_ports[size_t(k.index[0])];
    if (k.name == "UsPortSel") return o.num(port == s.us_port ? 1 : 0);
    return o.str(port == -1 ? std::string("USB") : fmt("COM%d", port));
  }
  if (k.name != "UsUpsPort") return false;
  // The configured port, then ';', then the offered ports separated by commas; -1 means USB. For
  // example, us_port 3 with ports {-1, 3} gives "COM3;USB,COM3".
  std::string t = s.us_port == -1 ? "USB;" : s.us_port > 0 ? fmt("COM%d;", s.us_port) : ";";
  for (size_t i = 0; i < s.us_ports.size(); ++i) {
    if (i) t += ",";
    t += s.us_ports[i] == -1 ? std::string("USB") : fmt("COM%d", s.us_ports[i]);
  }
  return o.both(s.us_port, t);
}

bool event_key(const Key& k, Out o) {
  FormState& s = form_state();
  const std::string& n = k.name;
  static const char* const kNames[] = {"EvRowName", "EvPopup",    "EvMessage",     "EvMailGroup1",
                                       "EvMailGroup2", "EvExecute", "EvUserMode", "EvProgramPath",
                                       "EvExecPath"};
  bool ours = false;
  for (const char* x : kNames) ours = ours || n == x;
  // Rows are 1-based, from 1 to kOrviEventSlots.
  if (!ours || !in_range(k, 1, 1, kOrviEventSlots)) return false;
  size_t row = size_t(k.index[0] - 1);
  // Rows beyond those the form has render as empty text or 0, not as unknown keys.
  if (row >= s.ev_rows.size()) return n == "EvRowName" || n == "EvProgramPath" || n == "EvExecPath"
                                           ? o.str("")
                                           : o.num(0);
  // ev_rows maps a form row to a 1-based event number; ev is indexed by that number minus 1.
  int number = s.ev_rows[row];
  const EventSetting& e = s.ev[number - 1];
  // EvStrings[i] names event number i; a row of the form names its own event.
  if (n == "EvRowName") {
    char buf[ORVILOC_EVENT_NAME_SIZE + 1] = {};
    load_event_name(number, buf);
    return o.str(buf);
  }
  if (n == "EvPopup") return o.num(e.enablePopup);
  if (n == "EvMessage") return o.num(e.enableNotify);
  if (n == "EvMailGroup1") return o.num(e.sendGp1);
  if (n == "EvMailGroup2") return o.num(e.sendGp2);
  if (n == "EvExecute") return o.num(e.enableExec);
  if (n == "EvUserMode") return o.num(e.cmdMode);
  if (n == "EvProgramPath") return o.str(std::string(e.command, strnlen(e.command, sizeof e.command)));
  // The only name left here is EvExecPath, because the name was checked against kNames above.
  return o.str(std::string(e.path, strnlen(e.path, sizeof e.path)));
}

// Reads a fixed-size char field that may lack a terminator, stopping at n bytes.
std::string field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

bool mail_key(const Key& k, Out o) {
  FormState& s = form_state();
  const MailSetting& m = s.mail;
  const std::string& n = k.name;
  if (n == "MlSmtpExist") {
    // A negative value means not yet checked. The check runs once per form state and caches
    // whether the configured mail program path is a regular file. The error_code overload makes a
    // failure give 0 instead of throwing.
    if (s.ml_exist < 0) {
      char path[kOrviPathSize] = {};
      load_mailProc_reg(path, sizeof path);
      std::error_code ec;
      s.ml_exist = path[0] && std::filesystem::is_regular_file(path, ec) ? 1 : 0;
    }
    return o.num(s.ml_exist);
  }
  if (n == "MlSmtpServer") return o.str(field(m.smtpServer, sizeof m.smtpServer));
  if (n == "MlSmtpPort") return o.num(m.smtpPort);
  if (n == "MlSmtpFrom") return o.str(field(m.smtpFrom, sizeof m.smtpFrom));
  if (n == "MlSmtpEnct")
    return o.both(m.smtpEncr, m.smtpEncr >= 0 && m.smtpEncr < 4 ? kMailEnctNames[m.smtpEncr] : "");
  if (n == "MlSmtpAuth")
    return o.both(m.smtpAuth, m.smtpAuth >= 0 && m.smtpAuth < 9 ? kMailAuthNames[m.smtpAuth] : "");
  if (n == "MlPopServer") return o.str(field(m.popServer, sizeof m.popServer));
  if (n == "MlPopPort") return o.num(m.popPort);
  if (n == "MlSmtpUserName") return o.str(field(m.smtpUser, sizeof m.smtpUser));
  if (n == "MlSmtpPassword") return o.str(field(m.smtpPass, sizeof m.smtpPass));
  // A fixed blank placeholder when a password is stored, so the page never sends the password
  // itself.
  if (n == "MlSmtpDummyPass") return o.str(m.smtpPass[0] ? "        " : "");
  if (n == "MlSmtpOption") return o.str(field(m.smtpOption, sizeof m.smtpOption));
  if (n == "MlSmtpTimeout") return o.num(m.smtpTimeout);
  if (n == "MlSmtpTestSt") return o.str(s.ml_test_state);
  if (n == "MlSmtpTestRt") return o.str(s.ml_test_result);
  if (n == "MlSmtpEvGp") {
    // Two groups of four addresses stored flat at group*4 + slot; for example, [1][2] reads entry
    // 6.
    if (k.bad || k.count != 2 || k.index[0] < 0 || k.index[0] > 1 || k.index[1] < 0 || k.index[1] > 3)
      return false;
    return o.str(field(s.mail_addr[k.index[0] * 4 + k.index[1]], kOrviMailAddressSize));
  }
  if (n == "MlSmtpEvGp1" || n == "MlSmtpEvGp2") {
    if (!in_range(k, 1, 0, 3)) return false;
    int g = n == "MlSmtpEvGp1" ? 0 : 1;
    return o.str(field(s.mail_addr[g * 4 + k.index[0]], kOrviMailAddressSize));
  }
  return false;
}

bool log_key(const Key& k, Out o) {
  const profiles& p = form_state().logs;
  const std::string& n = k.name;
  if (n == "LgDlogEnable") return o.num(p.dlog_enable);
  if (n == "LgDlogMax") return o.num(p.dlog_max);
  if (n == "LgDlogInterval") return o.num(p.logInterval);
  if (n == "LgDlogFname") return o.str(field(p.dlog_fname, kOrviPathSize));
  if (n == "LgElogEnable") return o.num(p.elog_enable);
  if (n == "LgElogMax") return o.num(p.elog_max);
  if (n == "LgElogFname") return o.str(field(p.elog_fname, kOrviPathSize));
  if (n == "LgFlogEnable") return o.num(p.flog_enable);
  if (n == "LgFlogMax") return o.num(p.flog_max);
  if (n == "LgFlogFname") return o.str(field(p.flog_fname, kOrviPathSize));
  if (n == "LgWlogEnable") return o.num(p.wlog_enable);
  if (n == "LgWlogMax") return o.num(p.wlog_max);
  if (n == "LgWlogFname") return o.str(field(p.wlog_fname, kOrviPathSize));
  return false;  // the log pages' keys are not settings
}

bool logmail_key(const Key& k, Out o) {
  FormState& s = form_state();
  const std::string& n = k.name;
  if (n == "LmSendLogMail") return o.num(s.lm_send);
  if (n == "LmSender") {
    if (k.bad || k.count != 2 || k.index[0] < 0 || k.index[0] > 1 || k.index[1] < 0 || k.index[1] > 3)
      return false;
    // Two log-mail settings, each with four senders.
    const LogMailSetting& l = s.lm[k.index[0]];
    const char* a[4] = {l.sdSender0, l.sdSender1, l.sdSender2, l.sdSender3};
    return o.str(field(a[k.index[1]], 128));
  }
  if (n == "LmSender1" || n == "LmSender2") {
    if (!in_range(k, 1, 0, 3)) return false;
    const LogMailSetting& l = s.lm[n == "LmSender1" ? 0 : 1];
    const char* a[4] = {l.sdSender0, l.sdSender1, l.sdSender2, l.sdSender3};
    return o.str(field(a[k.index[0]], 128));
  }
  // Every remaining key needs exactly one index, 0 or 1, which picks the setting.
  if (!in_range(k, 1, 0, 1)) return false;
  const LogMailSetting& l = s.lm[k.index[0]];
  static const char* const kIntervals[3] = {"1日毎", "1週毎", "1月毎"};
  // LmIntval is bit 0 of sdMode and LmLine is bit 1.
  if (n == "LmIntval") return o.num(l.sdMode & 1);
  if (n == "LmLine") return o.num((l.sdMode >> 1) & 1);
  if (n == "LmIntvalMode")
    return o.both(l.sdInterMode, J(kIntervals[l.sdInterMode >= 0 && l.sdInterMode < 3 ? l.sdInterMode : 0]));
  if (n == "LmIntvalDay") return o.num(l.sdInterDay);
  if (n == "LmIntvalWeek")
    return o.both(l.sdInterWeek, J(kDayNames[l.sdInterWeek >= 0 && l.sdInterWeek < 7 ? l.sdInterWeek : 0]));
  if (n == "LmIntvalTime") return o.both(l.sdInterHour, fmt("%02d:%02d", l.sdInterHour, l.sdInterMin));
  if (n == "LmLineNum") return o.num(l.sdSendLine);
  if (n == "LmAttach") return o.num(l.sdAttach);
  return false;
}

bool post_key(const Key& k, Out o) {
  FormState& s = form_state();
  const std::string& n = k.name;
  // The log pages keep a post state of their own.
  const bool log_page = log_view_page(web_request_state().page);
  // Error state and error text come from the same source, so the log pages never mix with the
  // form's post state.
  const int post_state = log_page ? log_page_state().post : s.post_state;
  if (n == "PtPostError") return o.num(post_state);
  if (n == "PtPostFlag") return o.num(post_state != 0 ? 1 : 0);
  if (n == "PtPostErrStr") return o.str(log_page ? log_page_state().post_error : s.post_error);
  if (n == "PtCalYear") return o.num(s.cal_year);
  if (n == "PtCalMonth") return o.num(s.cal_month);
  if (n == "PtCalDay") return o.num(s.cal_day);
  if (n == "PtCalYMD") return o.str(fmt("%d-%02d-%02d", s.cal_year, s.cal_month, s.cal_day));
  return false;
}

// CtChange: which alarm states moved since the key was last used.
int g_last_mask = -1;

// Builds a mask of the seven alarm keys whose current value is a non-zero number. The first use
// only records the mask and gives 0. After that, 1 means the mask differs from the previous use;
// for example, 0b0000001 followed by 0b0000011 gives 1. The stored mask is shared by every
// request.
bool change_key(TemplateEngine& e, Out o) {
  static const char* const kAlarms[] = {"CtInVoltU",   "CtOutVoltU",  "CtPowerPU", "CtBattTempU",
                                        "CtBattVoltU", "CtBattCapU",  "CtBattLfCrtU"};
  int mask = 0;
  for (int i = 0; i < 7; ++i) {
    std::string t;
    int32_t v = 0;
    if (GetKeyString(e, kAlarms[i], &t, &v) && v != 0 && v != kTextOnly) mask |= 1 << i;
  }
  bool changed = g_last_mask >= 0 && mask != g_last_mask;
  g_last_mask = mask;
  return o.num(changed ? 1 : 0);
}

// The service's answer to the start of a battery test: 0 started, 1 no test possible (the UPS has
// none), 2 a test is already running, -2 the service is absent. -1, the test state of a UPS
// without the test, is read as "no test possible" too.
bool battery_unsupported(int32_t reply) { return reply == 1 || reply == -1; }

// What the page says of an answer other than "started" (nothing for 0).
std::string battery_refusal_text(int32_t reply) {
  // 0 means the test started, so there is nothing to report.
  if (reply == 0) return "";
  if (battery_unsupported(reply)) return J("この機種ではバッテリテストはサポートしていません。");
  if (reply == 2) return J("バッテリテストは既に実行中です。");
  if (reply < 0) return J("サービスプログラムに通知できませんでした");
  char buf[512] = {};
  load_orvi_string(4134, buf, sizeof buf);  // battery test failed
  return buf;
}

// The battery test's outcome: when a test was started, asks the service once a second while it
// says the test is running, at most 40 times.
std::string battery_result() {
  FormState& s = form_state();
  if (s.batt_started) {
    // The flag is cleared first, so the next render shows the refusal text for batt_reply instead
    // of asking the service again.
    s.batt_started = false;
    int32_t r = 1;
    // Asks while the reply is 1, sleeping a second between tries, at most 40 times. This can hold
    // the request for about 40 seconds.
    for (int i = 0; i < 40 && r == 1; ++i) {
      r = SendControl(CONTROL_UPSTEST_RES, 0, 0, 0, 0);
      if (r == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    char buf[512] = {};
    // Reply 2 and reply 4 each pick their own text; any other final reply, including a test still
    // running after the last try, falls to 4134.
    load_orvi_string(r == 2 ? 4130 : r == 4 ? 4132 : 4134, buf, sizeof buf);
    return buf;
  }
  return battery_refusal_text(s.batt_reply);
}

bool lookup(TemplateEngine& e, const Key& k, Out o) {
  // The two-letter prefix picks the family. A family handler's false is final, so a key such as
  // "PtX" never reaches the checks below.
  if (k.name.size() < 2) return false;
  std::string family = k.name.substr(0, 2);
  if (family == "St") return shutdown_key(k, o);
  if (family == "Rs") return daily_key(k, o);
  if (family == "Sc") return calendar_key(k, o);
  if (family == "As") return autostop_key(k, o);
  if (family == "In") return interlock_key(k, o);
  if (family == "Us") return ups_key(k, o);
  if (family == "Ev") return event_key(k, o);
  if (family == "Ml") return mail_key(k, o);
  if (family == "Lg") return log_key(k, o);
  if (family == "Lm") return logmail_key(k, o);
  if (family == "Pt") return post_key(k, o);
  if (k.name == "SsMessage") {
    std::string m = form_state().message;
    // The message is shown once: reading it clears it, so a reload does not repeat it.
    form_state().message.clear();
    return o.str(m);
  }
  if (k.name == "SsLogOffExec") return o.num(form_state().logoff_confirmed ? 1 : 0);
  if (k.name == "CtChange") return change_key(e, o);
  // 1 unless the last start reply said that no test is possible.
  if (k.name == "SsBattTest") return o.num(battery_unsupported(form_state().batt_reply) ? 0 : 1);
  if (k.name == "SsBattTestRt") return o.str(battery_result());
  return false;
}

}  // namespace

// Returns false for an unknown or malformed key and leaves *text and *number untouched then.
bool settings_key_string(TemplateEngine& engine, const std::string& key, std::string* text,
                         int32_t* number) {
  std::string t;
  int32_t n = kTextOnly;
  Key k = split_key(engine, key);
  // The handlers write into locals, so the caller's outputs change only on success.
  if (!lookup(engine, k, Out{&t, &n})) return false;
  *number = n;
  *text = carries_html(k.name) ? t : template_escape_html(t);
  // Every value is capped at 2000 bytes after escaping.
  if (text->size() > 2000) text->resize(2000);
  return true;
}
