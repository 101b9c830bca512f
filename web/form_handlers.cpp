// The settings pages' form handlers and GET actions: see form_handlers.h.
#include "web/form_handlers.h"

#include <cerrno>
#include <cstdarg>
#include <sys/stat.h>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <type_traits>

#include "platform/clock.h"
#include "platform/text.h"
#include "resources/orviloc.h"
#include "service/ups_records.h"
#include "support/dialog_logic.h"
#include "support/orvictl.h"
#include "web/log_name_check.h"
#include "web/service_client.h"
#include "web/template_engine.h"

// The posted SmtpEnct text is matched against these names and its position is stored as smtpEncr,
// so the order of the four names is the stored value.
const char* const kMailEnctNames[4] = {"Off", "Auto", "STARTTLS", "SSL/TLS"};
// The posted SmtpAuth text is matched here the same way; the nine positions 0 to 8 are the values
// smtpAuth can take.
const char* const kMailAuthNames[9] = {"Off",        "POP",         "Auto",   "LOGIN", "PLAIN",
                                       "CRAM-MD5",   "DIGEST-MD5",  "SCRAM-SHA-1", "GSSAPI"};

namespace {

// The one working copy shared by every page's handlers and views. It lives on the heap so that
// form_reset can replace it with a fresh default object.
FormState* g_state = new FormState;
// When set, control() sends every command here instead of to SendControl; the tests use it to
// record commands and give replies.
FormControl g_control;
// How long pause() sleeps after the stop-abort and skip commands; 0 or less means no wait.
int g_pause_ms = 2000;

// Japanese texts are written here in UTF-8 and go out in CP932.
std::string J(const char* utf8) { return text_utf8_to_cp932(utf8); }

// A Japanese text with its one "%d" or "%s" replaced by `v`.
std::string J1(const char* utf8, const std::string& v) {
  // The text is converted before the search, and the two bytes from the first '%' are replaced.
  // For example, a text containing "%d" with v = 3 gets "3" in its place. With no '%', or a '%' as
  // the last byte, the text is returned unchanged.
  std::string t = J(utf8);
  size_t at = t.find('%');
  if (at != std::string::npos && at + 1 < t.size()) t.replace(at, 2, v);
  return t;
}
// The number goes in as its decimal text, for example -11 becomes "-11".
std::string J1(const char* utf8, int v) { return J1(utf8, std::to_string(v)); }

// Whether two file names name one file: the same name once "." and ".." are taken out, or one
// existing file (a second link to it).
bool same_file(const char* a, const char* b) {
  // The lexical test also catches names of files that do not exist yet, for example
  // "/var/log/a/../x.log" and "/var/log/x.log".
  if (std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal())
    return true;
  // Only when both names exist: the same device and inode means one file reached by two names,
  // such as a hard link, or a symbolic link, because stat follows links.
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The format attribute lets the compiler check each call's arguments against its format string.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  // Results longer than 2047 bytes are cut there, because vsnprintf truncates to the buffer.
  char buf[2048];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The buffer starts zeroed, so any part the loader leaves unwritten reads as an empty string;
// form_mail_error_text treats an empty result as a text that is missing.
std::string resource(uint32_t id) {
  char buf[512] = {};
  load_orvi_string(id, buf, sizeof buf);
  return buf;
}

// Every command of this file goes through here, so a test hook set with form_set_control sees all
// of them.
int32_t control(uint16_t command, uint32_t p1, uint32_t p2 = 0, uint32_t p3 = 0) {
  if (g_control) return g_control(command, p1, p2, p3);
  return SendControl(command, p1, p2, p3, 0);
}

void pause() {
  if (g_pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_pause_ms));
}

// The code of a mail or log-mail test reply. The result word is unsigned on the wire, and one mail
// error code (the mail program's crash, 0xC0004E25) lies above 2^31; every other word with the top
// bit set is a failure of the request itself (-2: the service is absent) and is shown signed.
long long mail_reply_code(int32_t r) {
  // For example, the word 0xC0004E25 gives 3221245477, which form_mail_error_text maps to a text
  // of its own, and 0xFFFFFFFE gives -2.
  return uint32_t(r) == 0xC0004E25u ? (long long)uint32_t(r) : (long long)r;
}

// --- reading the form ---

class Form {
 public:
  // The body is not owned and may be null; every accessor treats a null body as an empty form. The
  // body must outlive the Form.
  explicit Form(const std::vector<WebEntry>* body) : body_(body) {}
  // The result is null when the field is absent or there is no body.
  const std::string* value(const std::string& name) const {
    return body_ ? web_entry_value(*body_, name.c_str()) : nullptr;
  }
  // A checkbox: set when the field is there, whatever its value.
  bool has(const std::string& name) const {
    // A checkbox is sent only when ticked, so presence is the whole answer and the value is not
    // read.
    if (!body_) return false;
    for (const WebEntry& e : *body_)
      if (e.name == name) return true;
    return false;
  }
  // A plain decimal number: non-numeric text gives 0, the sign is kept, and a value beyond the
  // 32-bit range is held at its end (never wraps into the other sign).
  bool number(const std::string& name, long* out) const {
    const std::string* v = value(name);
    if (!v) return false;
    errno = 0;
    // strtoll skips leading blanks and stops at the first character that is not a digit, so
    // "12abc" gives 12 and "abc" gives 0.
    long long n = strtoll(v->c_str(), nullptr, 10);
    // For example, "99999999999" is held at 2147483647 rather than wrapping to a negative value.
    if (n > INT_MAX) n = INT_MAX;
    if (n < INT_MIN) n = INT_MIN;
    *out = long(n);
    return true;
  }
  // An absent field returns the fallback unchanged.
  long number_or(const std::string& name, long fallback) const {
    long n = fallback;
    number(name, &n);
    return n;
  }
  // A text field of at most `max` bytes: its length is checked before anything is copied. Returns
  // false (and copies nothing) when the value is longer; an absent field leaves `out` as it is.
  bool text(const std::string& name, size_t max, char* out, size_t out_size) const {
    const std::string* v = value(name);
    if (!v) return true;
    // Both limits apply: the caller's `max`, and room for the terminator in `out`. With max 127
    // and a 128-byte buffer, a 127-byte value fits and a 128-byte value is refused.
    if (v->size() > max || v->size() >= out_size) return false;
    memcpy(out, v->data(), v->size());
    out[v->size()] = '\0';
    return true;
  }
  // The handlers tell a settings post from the second step of a test or send by whether the first
  // field's value is "Input". The static empty string keeps the returned reference valid when
  // there are no fields.
  const std::string& first_value() const {
    static const std::string kNone;
    return body_ && !body_->empty() ? (*body_)[0].value : kNone;
  }
  // post_schedule picks which of its forms was posted by this name.
  const std::string& first_name() const {
    static const std::string kNone;
    return body_ && !body_->empty() ? (*body_)[0].name : kNone;
  }

 private:
  const std::vector<WebEntry>* body_;
};

// Requires lo <= hi; lo is tested first.
long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// --- working copies ---

void load_shut(FormState& s) {
  // Defaults are written before the read, so any field the reader does not fill keeps them.
  s.shut = profiles{};
  s.shut.delay1 = 60;
  s.shut.delay2 = 60;
  s.shut.delay3 = 120;
  s.shut.delay4 = 1;
  s.shut.delay0 = 10;
  load_shutprm_reg(nullptr, &s.shut);
  s.shut_loaded = true;
}

// Reloads the shutdown settings too, then seeds the auto-stop fields from them. The method starts
// at 20000 and the result at 0, meaning no reply yet.
void load_autostop(FormState& s) {
  load_shut(s);
  s.as_delay3 = int(s.shut.delay3);
  s.as_delay2 = int(s.shut.delay2);
  s.as_delay4 = int(s.shut.delay4);
  s.as_sysdown_mode = s.shut.shutdownMode;
  s.as_sys_shutdown = s.shut.ups_sys_shutdown;
  s.as_method = 20000;
  s.as_result = 0;
  s.message = J("自動終了を行います");
  s.as_loaded = true;
}

// cal_loaded_year records which year the buffer holds, so post_schedule reloads only when the year
// shown changes.
void load_calendar_year(FormState& s) {
  memset(s.calendar, 0, sizeof s.calendar);
  get_timer_data(nullptr, nullptr, s.cal_year, s.calendar);
  s.cal_loaded_year = s.cal_year;
}

// With `today` set, or on the first load, the shown date is reset to the local date, with the year
// held to 2000..2100. Otherwise the date chosen earlier stays. The daily settings are always read
// again over the 9 to 18 defaults.
void load_schedule(FormState& s, bool today) {
  if (today || !s.sc_loaded) {
    SystemTime t{};
    clock_local_time(&t);
    s.cal_year = clamp(t.wYear, 2000, 2100);
    s.cal_month = t.wMonth;
    s.cal_day = t.wDay;
  }
  s.daily = profiles{};
  s.daily.StHour = 9;
  s.daily.EnHour = 18;
  load_dailyprm_reg(nullptr, &s.daily);
  load_calendar_year(s);
  s.sc_loaded = true;
}

void load_interlock(FormState& s) {
  s.lk = InterlockSetting{};
  load_socketfiles_reg(&s.lk);
  s.lk_loaded = true;
}

// The form posts an index into us_ports, not a port number; post_ups maps the index back, so this
// list must be the one the page was built from.
void load_ups(FormState& s) {
  profiles p{};
  load_comno_reg(nullptr, &p);
  s.us_port = p.portNo;
  s.us_buzzer = load_buzzer_reg(nullptr);
  s.us_usb = control(CONTROL_SCANUSB, 0) > 0;
  s.us_ports.clear();
  for (const UpsPortEntry& e : ups_port_list(s.us_usb)) s.us_ports.push_back(e.portNo);
  s.us_loaded = true;
}

// ev_rows lists, in order and without gaps, the 1-based event numbers whose display mode is
// nonzero. Form row r refers to ev_rows[r - 1].
void load_events(FormState& s) {
  memset(s.ev, 0, sizeof s.ev);
  load_eventprm_reg(nullptr, s.ev);
  s.ev_rows.clear();
  for (int n = 1; n <= kOrviEventSlots && s.ev_rows.size() < size_t(kOrviEventSlots); ++n)
    if (load_event_DispMode(n) != 0) s.ev_rows.push_back(n);
  s.ev_loaded = true;
}

void load_mail(FormState& s) {
  s.mail = MailSetting{};
  memset(s.mail_addr, 0, sizeof s.mail_addr);
  load_MailSet_reg(&s.mail, s.mail_addr, nullptr);
  s.ml_loaded = true;
}

void load_logs(FormState& s) {
  s.logs = profiles{};
  // Both readers fill the same profiles object: the log settings and then the UPS settings.
  load_logprm_reg(nullptr, &s.logs);
  load_upsprm_reg(nullptr, &s.logs);
  s.lg_loaded = true;
}

void load_logmail(FormState& s) {
  memset(s.lm, 0, sizeof s.lm);
  // Two parts: 0 is the measurement log (fields prefixed "D") and 1 is the event log ("E").
  load_LogMail_reg(s.lm, 2);
  s.lm_loaded = true;
}

// --- the pages ---

int post_shutdown(FormState& s, const Form& f, std::string* words) {
  // s.cancel is also set for a view-only slot (see form_post), so such a post changes nothing
  // here.
  if (!s.shut_loaded) load_shut(s);
  if (s.cancel) {
    *words = J("取消");
    return 0;
  }
  // Works on a copy, which is stored and saved only at the end.
  profiles p = s.shut;
  // A negative delay counts as too large.
  auto delay = [&](const char* name, long lo, long hi, uint32_t* field) {
    long v;
    if (!f.number(name, &v)) return;
    if (v < 0 || v > hi) v = hi;
    if (v < lo) v = lo;
    *field = uint32_t(v);
  };
  delay("Delay0", 0, 999, &p.delay0);
  delay("Delay1", 0, 99999, &p.delay1);
  delay("Delay2", 0, 999, &p.delay2);
  delay("Delay3", 10, 9999, &p.delay3);
  long v;
  // Any nonzero value counts as 1.
  if (f.number("SysDownmode", &v)) p.shutdownMode = v == 0 ? 0 : 1;
  if (f.number("AXUF_type", &v)) p.axufType = v == 0 ? 0 : 1;
  // The checkbox is stored inverted: ticked is 0 and unticked is 1. The same holds for UpsStop.
  p.ups_sys_shutdown = f.has("SysShutdown") ? 0 : 1;
  p.ups_stop = f.has("UpsStop") ? 0 : 1;
  s.shut = p;
  // The service is told only after the save, so it reads the new values.
  save_shutdown_reg(nullptr, &s.shut);
  control(CONTROL_CHGSHUT, 0);
  *words = J("設定");
  return 0;
}

int post_autostop(FormState& s, const Form& f, std::string* words) {
  if (!s.as_loaded) load_autostop(s);
  if (s.cancel) {
    *words = J("取消");
    return 0;
  }
  long v;
  // Each value is held to its range, and an absent field keeps the earlier value.
  if (f.number("Delay3", &v)) s.as_delay3 = int(clamp(v, 10, 9999));
  if (f.number("Delay2", &v)) s.as_delay2 = int(clamp(v, 1, 9999));
  if (f.number("Delay4", &v)) s.as_delay4 = int(clamp(v, 1, 99999));
  s.as_sys_shutdown = f.has("SysShutdown") ? 0 : 1;
  if (f.number("SysDownmode", &v)) s.as_sysdown_mode = v == 0 ? 0 : 1;
  // Only the stop modes: a method of 50000 or more would turn the stop into a skip request.
  if (f.number("Method", &v)) s.as_method = (v == 0 || v == 10000 || v == 20000 || v == 30000) ? int(v) : 20000;

  // The refusal depends on the live UPS state, read before anything is saved.
  FormLive live = form_live();
  int st = form_autostop_status(live);
  // form_autostop_status gives 2 when the output voltage is 0, 1 or 3 from fExit, and 4 or 5 from
  // the power state; only 0 lets the stop go ahead.
  const char* refusal = st == 2 ? "出力電圧 off"
                        : st == 1 ? "自動終了中"
                        : st == 3 ? "その他の終了中"
                        : st >= 4 ? "停電処理中"
                                  : nullptr;
  if (refusal) {
    // Setting cancel here makes the following form_get reload the page, because reload is true
    // when the post was cancelled.
    s.cancel = true;
    *words = J(refusal);
    return 0;
  }
  // The full Delay4 is saved; only the value sent on the wire is held to 999.
  save_delay4_reg(nullptr, s.as_delay4);
  // The UPS delay travels in the high half of p1; the service keeps it within 999.
  uint32_t d4 = uint32_t(s.as_delay4 > 999 ? 999 : s.as_delay4);
  // Example: delay3 60, delay4 1200 (sent as 999) and method 20000 give 60 + 65536 * 999 + 20000 =
  // 65490524. Delay3 is at most 9999 and the method at most 30000, so their sum stays below 65536,
  // in the low half.
  uint32_t p1 = uint32_t(s.as_delay3) + 65536u * d4 + uint32_t(s.as_method);
  // The high half is the shutdown mode plus 1, and the low half is 2 when as_sys_shutdown is 1,
  // otherwise 1. Example: mode 1 with as_sys_shutdown 0 gives 131072 + 1 = 131073.
  uint32_t p3 = 65536u * uint32_t(s.as_sysdown_mode) + (s.as_sys_shutdown == 1 ? 65538u : 65537u);
  int32_t r = control(CONTROL_EXIT, p1, uint32_t(s.as_delay2), p3);
  // A negative reply means the service was not reached; as_result keeps its earlier value.
  if (r < 0) {
    s.message = J("サービスプログラムに通知できませんでした");
    *words = s.message;
    return 0;
  }
  static const char* const kReplies[5] = {
      "自動終了の実行を開始しました", "既に自動終了を実行中です",
      "出力が停止していましたので、自動終了は行いません", "自動終了以外の停止処理中です",
      "停電発生中です"};
  // Replies 0 to 4 pick their text, and as_result is the reply plus 1, so 0 can mean no reply yet.
  if (r <= 4) {
    s.as_result = r + 1;
    s.message = J(kReplies[r]);
  } else {
    s.as_result = r + 1;
    s.message = J("サービスプログラムに通知できませんでした");
  }
  *words = J("自動終了開始 → ") + s.message;
  return 0;
}

int post_stopshutdown(FormState& s, const Form& f, std::string* words, bool view_only) {
  const std::string* submit = f.value("submit");
  // Only an explicit "YES" aborts the stop; a view-only or cancelled post only redisplays.
  if (submit && *submit == "YES" && !view_only && !s.cancel) {
    control(CONTROL_ABORTSHUT, 0);
    pause();
    *words = J("実行");
  } else {
    *words = J("再表示");
  }
  return 0;
}

int post_skipdelay(FormState& s, const Form& f, std::string* words, bool view_only) {
  const std::string* submit = f.value("submit");
  if (view_only || s.cancel) {
    *words = J("取消");
    return 0;
  }
  // The UPS state letter is read once and decides which skip may run.
  uint8_t letter = form_live().letter;
  // Button 1 skips the power-restore wait only while the letter is 'F', and button 2 skips the
  // shutdown wait only while it is 'X'. Methods 50000 and 60000 are the skip requests that
  // post_autostop keeps out of its stop methods.
  if (submit && *submit == "1") {
    if (letter == 'F') {
      control(CONTROL_EXIT, 50000);
      pause();
      *words = J("電源復旧待機時間 Skip");
    } else {
      *words = J("電源復旧待機時間 未実行");
    }
  } else if (submit && *submit == "2") {
    if (letter == 'X') {
      control(CONTROL_EXIT, 60000);
      pause();
      *words = J("シャットダウン待機 Skip");
    } else {
      *words = J("シャットダウン待機 未実行");
    }
  } else {
    *words = J("再表示");
  }
  return 0;
}

int post_schedule(FormState& s, const Form& f, std::string* words) {
  if (!s.sc_loaded) load_schedule(s, true);
  // The three forms are told apart by their first field: Regularly saves the daily times,
  // CalendarM moves the calendar, and CalendarS saves one day. Any other first field only
  // redisplays.
  const std::string& which = f.first_name();
  long v;
  if (which == "Regularly") {
    if (s.cancel) {
      *words = J("定時設定 : 取消");
      return 0;
    }
    profiles d = s.daily;
    d.dailyEnable = f.has("EnableEveryday") ? 1 : 0;
    // Checkboxes OffDayOfWeek0 to OffDayOfWeek6 map to Sunday through Saturday.
    int32_t* off[7] = {&d.Sun, &d.Mon, &d.Tue, &d.Wed, &d.Thu, &d.Fri, &d.Sat};
    for (int i = 0; i < 7; ++i) *off[i] = f.has(fmt("OffDayOfWeek%d", i)) ? 1 : 0;
    // Times and days outside the clock or the week would never match: they are refused.
    bool bad = false;
    // Generic over the field's integer type. A value out of range marks the post bad but the
    // remaining fields are still read; nothing is saved in that case.
    auto take = [&](const char* name, long hi, auto* field) {
      if (!f.number(name, &v)) return;
      if (v < 0 || v > hi) bad = true;
      else *field = static_cast<std::remove_reference_t<decltype(*field)>>(v);
    };
    take("DayOrWeek", 1, &d.DayOrWeek);
    take("StHour", 23, &d.StHour);
    take("StMinute", 59, &d.StMinute);
    take("StDayOfWeek", 6, &d.StDayOfWeek);
    take("EnHour", 23, &d.EnHour);
    take("EnMinute", 59, &d.EnMinute);
    take("EnDayOfWeek", 6, &d.EnDayOfWeek);
    // s.daily is left as it was, and the nonzero result reports values out of range.
    if (bad) {
      *words = J("定時設定 : 取消");
      return 2;
    }
    s.daily = d;
    save_daily_reg(nullptr, &s.daily);
    control(CONTROL_DAILY, 0);
    *words = J("定時設定 : 設定");
    return 0;
  }
  // Moving the calendar saves nothing, so it needs no cancel check. The day resets to 1 and the
  // year is re-read only when it changed.
  if (which == "CalendarM") {
    if (f.number("wYear", &v)) s.cal_year = int(clamp(v, 2000, 2100));
    if (f.number("wMonth", &v)) s.cal_month = int(clamp(v, 1, 12));
    s.cal_day = 1;
    if (s.cal_loaded_year != s.cal_year) load_calendar_year(s);
    *words = J("カレンダ : 決定");
    return 0;
  }
  if (which == "CalendarS") {
    if (s.cancel) {
      *words = J("指定日設定 : 取消");
      return 0;
    }
    const std::string* date = f.value("SpecificDate");
    int y = 0, m = 0, d = 0;
    // The date must be "year-month-day" with all three numbers. The day is checked only against
    // 31, which matches the 31 entries per month that the layout below reserves.
    if (!date || sscanf(date->c_str(), "%d-%d-%d", &y, &m, &d) != 3 || y < 2000 || y > 2100 ||
        m < 1 || m > 12 || d < 1 || d > 31) {
      *words = J("指定日設定 : 取消");
      return 6;
    }
    CalendarDay day{};
    // Bit 1 is enable and bit 2 is disable; ticking both stores 3.
    day.dayMode = uint16_t((f.has("EnableSpecific") ? 1 : 0) | (f.has("DisableSpecific") ? 2 : 0));
    day.noStart = f.has("StOff") ? 1 : 0;
    day.noStop = f.has("EnOff") ? 1 : 0;
    // An absent time field counts as 0.
    long sh = f.number_or("StHour", 0), sm = f.number_or("StMinute", 0);
    long eh = f.number_or("EnHour", 0), em = f.number_or("EnMinute", 0);
    if (sh < 0 || sh > 23 || sm < 0 || sm > 59 || eh < 0 || eh > 23 || em < 0 || em > 59) {
      *words = J("指定日設定 : 取消");
      return 2;
    }
    day.stHour = uint16_t(sh);
    day.stMinute = uint16_t(sm);
    day.enHour = uint16_t(eh);
    day.enMinute = uint16_t(em);
    s.cal_year = y;
    s.cal_month = m;
    s.cal_day = d;
    if (s.cal_loaded_year != y) load_calendar_year(s);
    // Entry offset: for 5 March, (2 * 31 + 4) = 66 entries of kCalendarEntrySize bytes into the
    // year.
    calendar_day_encode(&day, s.calendar + ((m - 1) * 31 + (d - 1)) * kCalendarEntrySize);
    // The whole year's buffer is written back, then the service is told to re-read the day's
    // schedule.
    save_time_data(nullptr, nullptr, y, s.calendar);
    control(CONTROL_NOWDAY, 0);
    *words = J("指定日設定 : 設定");
    return 0;
  }
  *words = J("再表示");
  return 0;
}

bool parse_ipv4(const std::string& text) {
  int a[4];
  char tail;
  if (sscanf(text.c_str(), "%d.%d.%d.%d%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4) return false;
  for (int x : a)
    if (x < 0 || x > 255) return false;
  return text.find_first_not_of("0123456789.") == std::string::npos;
}

int post_interlock(FormState& s, const Form& f, std::string* words) {
  if (!s.lk_loaded) load_interlock(s);
  // A post whose first value is not "Input" runs the test chosen by an earlier settings post,
  // stored in lk_test_index.
  if (f.first_value() != "Input") {
    // The second step of a test.
    if (s.cancel || s.lk_test_index < 0) {
      s.lk_test_index = -1;
      *words = J(s.cancel ? "取消" : "再表示");
      return 0;
    }
    // The peer is passed by its 0-based index; after a save the same command is sent with -1
    // instead.
    int32_t r = control(CONTROL_INTERLOCK, uint32_t(s.lk_test_index));
    if (r >= 0) {
      s.lk_test_message = J("正常に終了しました");
      *words = J("テスト実行 → 正常終了");
    } else {
      std::string why = form_interlock_error_text(r);
      // The code is shown positive: a reply of -11 shows as 11.
      const long long code = -(long long)r;
      s.lk_test_message = J("通信失敗 : ") + fmt("Error code=%lld<br>%s", code, why.c_str());
      *words = J("テスト実行 → 通信失敗 ") + fmt("ErrorCode=%lld(%s)", code, why.c_str());
    }
    // The test is used up either way, so posting the second step again only redisplays.
    s.lk_test_index = -1;
    s.post_state = 1;
    return 0;
  }
  if (s.cancel) {
    // A cancel on the settings step re-reads the stored settings, discarding values kept from a
    // refused post.
    load_interlock(s);
    *words = J("取消");
    return 0;
  }
  InterlockSetting lk = s.lk;
  long v;
  // A port of 0 or less becomes 38998, and one above 65535 is held at 65535; an absent field keeps
  // the current port.
  if (f.number("inPortNum", &v)) lk.portNum = v > 0 ? int32_t(v > 65535 ? 65535 : v) : 38998;
  std::string error;
  int test = -1;
  for (int i = 0; i < kOrviInterlockPeers; ++i) {
    int n = i + 1;
    char ip[128];
    // Starting from the stored address means an absent field keeps it, and a value that is too
    // long leaves it too. Only the first error of the post is kept.
    memcpy(ip, lk.ipAddress[i], sizeof ip);
    if (!f.text(fmt("inIp%d", n), 127, ip, sizeof ip) && error.empty())
      error = J1("通知先%dのIPアドレスの指定に誤りがあります", n);
    const std::string* pass = f.value(fmt("inPass%d", n));
    if (pass) {
      // The page shows eight blanks for a stored password (never its checksum, which the peer
      // takes as the password); posted back, they keep it.
      if (*pass == kInterlockPassPlaceholder) {
        // unchanged
      } else if (pass->find_first_not_of(" \t") == std::string::npos) {
        // A blank password clears it to 0, which the checks below treat as no password.
        lk.passwdCrc[i] = 0;
      } else if (pass->size() > 31) {
        if (error.empty()) error = J1("通知先%dのパスワードは31文字までです", n);
      } else {
        // Only the CRC32 of the password is stored.
        lk.passwdCrc[i] = LK_crc32(pass->data(), uint32_t(pass->size()));
      }
    }
    memcpy(lk.ipAddress[i], ip, sizeof ip);
    lk.shutDown[i] = f.has(fmt("inDown%d", n)) ? 1 : 0;
    lk.message[i] = f.has(fmt("inMess%d", n)) ? 1 : 0;
    lk.crAuth[i] = f.has(fmt("inCRAuth%d", n)) ? 1 : 0;
    // A peer is enabled when shutdown or message is ticked. An enabled peer needs an address, a
    // valid IPv4 form and a password; a disabled peer's address, if given, must still parse.
    bool enabled = lk.shutDown[i] || lk.message[i];
    if (error.empty() && enabled) {
      if (lk.ipAddress[i][0] == '\0')
        error = J1("通知先%dのIPアドレスが未記入です", n);
      else if (!parse_ipv4(lk.ipAddress[i]))
        error = J1("通知先%dのIPアドレスの指定に誤りがあります", n);
      else if (lk.passwdCrc[i] == 0)
        error = J1("通知先%dのパスワードが未記入です", n);
    } else if (error.empty() && lk.ipAddress[i][0] != '\0' && !parse_ipv4(lk.ipAddress[i])) {
      error = J1("通知先%dのIPアドレスの指定に誤りがあります", n);
    }
    // Only the first ticked test of an enabled peer that has a password is taken.
    if (test < 0 && f.has(fmt("inTest%d", n)) && enabled && lk.passwdCrc[i] != 0) test = i;
  }
  s.lk = lk;  // a refused post keeps what was posted, to be shown with the error
  if (!error.empty()) {
    // State 2 shows the page again with the error and the posted values.
    s.post_state = 2;
    s.post_error = error;
    *words = J("設定エラー");
    return 0;
  }
  save_socketfiles_reg(&s.lk);
  control(CONTROL_INTERLOCK, uint32_t(-1));
  // The test only runs on the next post, the confirmation step, which reads lk_test_index.
  if (test >= 0) {
    s.lk_test_message = J("通信を開始します");
    s.lk_test_ip = s.lk.ipAddress[test];
    s.lk_test_index = test;
    s.post_state = 1;
    *words = J("テスト実行");
  } else {
    *words = J("設定");
  }
  return 0;
}

int post_ups(FormState& s, const Form& f, std::string* words) {
  if (!s.us_loaded) load_ups(s);
  if (s.cancel) {
    *words = J("取消");
    return 0;
  }
  long v;
  int port = s.us_port, buzzer = s.us_buzzer;
  // ComPort is an index into the list shown. An index outside it refuses the whole post with a
  // nonzero result and saves nothing.
  if (f.number("ComPort", &v)) {
    if (v < 0 || size_t(v) >= s.us_ports.size()) {
      *words = J("取消");
      return 2;
    }
    port = s.us_ports[size_t(v)];
  }
  if (f.number("Buzzer", &v)) buzzer = v > 0 ? 1 : 0;
  bool port_changed = port != s.us_port, buzzer_changed = buzzer != s.us_buzzer;
  // Both values are saved every time, but the service is told only of the ones that changed.
  save_upsport_reg(nullptr, port);
  save_buzzer_reg(nullptr, buzzer);
  s.us_port = port;
  s.us_buzzer = buzzer;
  if (port_changed) control(CONTROL_CHGCOM, 0);
  if (buzzer_changed) control(CONTROL_BUZZER, 0);
  *words = J("設定");
  return 0;
}

bool is_file(const std::string& p) {
  // The error_code overloads report failures as false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}
bool is_dir(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}
bool exists(const std::string& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

std::string event_name(int number) {
  // The buffer is one byte longer than the name size and zeroed, so a name that fills the name
  // size still ends in a terminator.
  char buf[ORVILOC_EVENT_NAME_SIZE + 1] = {};
  load_event_name(number, buf);
  return buf;
}

int post_events(FormState& s, const Form& f, std::string* words) {
  if (!s.ev_loaded) load_events(s);
  if (s.cancel) {
    *words = J("取消");
    return 0;
  }
  std::string error;
  for (size_t row = 0; row < s.ev_rows.size(); ++row) {
    int slot = s.ev_rows[row] - 1;
    // The settings are written straight into the state, so a refused post keeps what was posted
    // for display.
    EventSetting& e = s.ev[slot];
    int r = int(row) + 1;
    e.enablePopup = f.has(fmt("popup_%d", r)) ? 1 : 0;
    e.enableNotify = f.has(fmt("message_%d", r)) ? 1 : 0;
    e.sendGp1 = f.has(fmt("mailgroup1_%d", r)) ? 1 : 0;
    e.sendGp2 = f.has(fmt("mailgroup2_%d", r)) ? 1 : 0;
    e.enableExec = f.has(fmt("execute_%d", r)) ? 1 : 0;
    e.cmdMode = f.has(fmt("usermode_%d", r)) ? 1 : 0;
    bool ok = f.text(fmt("programpath_%d", r), 260, e.command, sizeof e.command);
    // The text call comes before `&& ok`, so both fields are read even when the first was refused.
    ok = f.text(fmt("execpath_%d", r), 260, e.path, sizeof e.path) && ok;
    // Markup in the name would be taken as HTML by the message; the name comes from our own table.
    std::string name = event_name(s.ev_rows[row]);
    // Only the first error is reported. After it, later rows still take their posted values but
    // skip the file checks.
    if (!ok) {
      if (error.empty()) error = "<b>" + name + "</b><br>" + J("設定値が範囲外です。");
      continue;
    }
    if (!error.empty()) continue;
    std::string prog = e.command, dir = e.path;
    // The program must be an existing regular file.
    if (!prog.empty() && (!is_file(prog) || is_dir(prog))) {
      error = "<b>" + name + "</b><br>" + J("設定されたプログラムは存在しません");
    } else if (!dir.empty() && !exists(dir)) {
      error = "<b>" + name + "</b><br>" + J("設定されたディレクトリは存在しません");
    } else if (!dir.empty() && !is_dir(dir)) {
      error = "<b>" + name + "</b><br>" + J("設定されたディレクトリ名はディレクトリではありません");
    } else if (dir.empty() && !prog.empty()) {
      // With no folder given, the program's own folder is used: "/opt/x/run.sh" gets "/opt/x". A
      // longer path is cut to the field's size.
      std::string parent = std::filesystem::path(prog).parent_path().string();
      snprintf(e.path, sizeof e.path, "%s", parent.c_str());
    }
  }
  if (!error.empty()) {
    s.post_state = 1;
    s.post_error = error;
    *words = J("取消");
    return 0;
  }
  // Every shown row is saved field by field, then the service is told once.
  for (int n : s.ev_rows) {
    int slot = n - 1;
    const EventSetting& e = s.ev[slot];
    save_event_notify_reg(nullptr, slot, e.enableNotify);
    save_event_popup_reg(nullptr, slot, e.enablePopup);
    save_event_exec_reg(nullptr, slot, e.enableExec);
    save_event_SendGp1_reg(nullptr, slot, e.sendGp1);
    save_event_SendGp2_reg(nullptr, slot, e.sendGp2);
    save_command_mode(nullptr, slot, e.cmdMode);
    save_command_reg(nullptr, slot, e.command);
    save_command_path_reg(nullptr, slot, e.path);
  }
  control(CONTROL_CHGEVENT, 0);
  *words = J("設定");
  return 0;
}

int post_mail(FormState& s, const Form& f, std::string* words) {
  if (!s.ml_loaded) load_mail(s);
  if (f.first_value() != "Input") {
    // The second step of a test.
    if (s.cancel || s.ml_test_group <= 0) {
      s.ml_test_group = 0;
      *words = J(s.cancel ? "取消" : "再表示");
      return 0;
    }
    // The service takes the group 0-based.
    int32_t r = control(CONTROL_MAILTEST, uint32_t(s.ml_test_group - 1));
    s.ml_test_group = 0;
    if (r == 0) {
      s.ml_test_result = resource(4111);
      *words = J("送信テスト → 正常");
    } else {
      const long long code = mail_reply_code(r);
      std::string why = form_mail_error_text(code);
      s.ml_test_result = fmt("%s : Error code=%lld<br>%s", resource(4112).c_str(), code, why.c_str());
      *words = J("送信テスト → ") + fmt("ErrorCode=%lld(%s)", code, why.c_str());
    }
    // State 3 shows the test's result.
    s.post_state = 3;
    return 0;
  }
  if (s.cancel) {
    load_mail(s);
    s.ml_test_group = 0;
    *words = J("取消");
    return 0;
  }
  // `bits` collects which fields changed and goes to the service with CONTROL_MAILSET: 0x1 server,
  // 0x2 port, 0x4 auth, 0x8 encryption, 0x10 user, 0x20 password, 0x40 sender, 0x80 option, 0x100
  // POP server, 0x200 POP port, then one bit per address.
  MailSetting m = s.mail;
  char addr[kOrviMailAddressCount][kOrviMailAddressSize];
  memcpy(addr, s.mail_addr, sizeof addr);
  uint32_t bits = 0;
  bool too_long = false;
  // Starting from the stored text means an absent field compares equal and sets no bit. A value
  // longer than `max`, or one that does not fit the field, refuses the post.
  auto text = [&](const char* name, size_t max, char* field, size_t size, uint32_t bit) {
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", field);
    if (!f.text(name, max, buf, sizeof buf) || strlen(buf) >= size) {
      too_long = true;
      return;
    }
    if (strcmp(buf, field) != 0) {
      snprintf(field, size, "%s", buf);
      bits |= bit;
    }
  };
  text("SmtpServer", 127, m.smtpServer, sizeof m.smtpServer, 0x1);
  text("SmtpUserName", 63, m.smtpUser, sizeof m.smtpUser, 0x10);
  text("SmtpFrom", 127, m.smtpFrom, sizeof m.smtpFrom, 0x40);
  text("SmtpOption", 511, m.smtpOption, sizeof m.smtpOption, 0x80);
  text("PopServer", 511, m.popServer, sizeof m.popServer, 0x100);
  for (int i = 0; i < 4; ++i) {
    // Group 1 uses addr[0..3] and group 2 uses addr[4..7]; SmtpEvGp2_3, for example, is addr[6]
    // with bit 0x4000000.
    text(fmt("SmtpEvGp1_%d", i + 1).c_str(), 127, addr[i], sizeof addr[i], 0x10000u << i);
    text(fmt("SmtpEvGp2_%d", i + 1).c_str(), 127, addr[4 + i], sizeof addr[4 + i], 0x1000000u << i);
  }
  if (const std::string* pw = f.value("SmtpPassword")) {
    if (pw->size() > 63) {
      too_long = true;
    } else if (*pw != "        " && *pw != m.smtpPass) {
      snprintf(m.smtpPass, sizeof m.smtpPass, "%s", pw->c_str());
      bits |= 0x20;
    }
  }
  // Nothing of this post reaches the state, because m and addr are local.
  if (too_long) {
    *words = J("設定エラー");
    return 2;
  }
  // The match is exact and case-sensitive. An unknown name leaves the field, and the bit is set
  // only when the index changes.
  auto pick = [&](const char* name, const char* const* names, int count, int32_t* field, uint32_t bit) {
    const std::string* v = f.value(name);
    if (!v) return;
    for (int i = 0; i < count; ++i)
      if (*v == names[i]) {
        if (*field != i) bits |= bit;
        *field = i;
      }
  };
  pick("SmtpAuth", kMailAuthNames, 9, &m.smtpAuth, 0x4);
  pick("SmtpEnct", kMailEnctNames, 4, &m.smtpEncr, 0x8);
  std::string error;
  auto port = [&](const char* name, int32_t* field, uint32_t bit) {
    long v;
    if (!f.number(name, &v)) return;
    // An out-of-range port keeps the stored one and records the first error.
    if (v < 1 || v > 65535) {
      if (error.empty()) error = resource(4114);
      return;
    }
    if (*field != v) bits |= bit;
    *field = int32_t(v);
  };
  port("SmtpPort", &m.smtpPort, 0x2);
  port("PopPort", &m.popPort, 0x200);
  long group = 0;
  // A MailTest of 0, or none, asks for no test. Otherwise the group must be 1 or 2, and the
  // server, the sender and at least one address of that group must be set.
  bool test = f.number("MailTest", &group) && group != 0;
  if (test && error.empty()) {
    if (group < 1 || group > 2) error = J("設定値が範囲外です。");
    else if (m.smtpServer[0] == '\0') error = J("SMTPサーバが未指定です");
    else if (m.smtpFrom[0] == '\0') error = J("送信者名が未指定です");
    else {
      bool any = false;
      for (int i = 0; i < 4; ++i) any = any || addr[(group - 1) * 4 + i][0] != '\0';
      if (!any) error = J1("グループ%dの送信先が全て未指定です", int(group));
    }
  }
  // The posted values are kept in the state even when refused, so the error page shows them.
  s.mail = m;
  memcpy(s.mail_addr, addr, sizeof addr);
  if (!error.empty()) {
    s.post_state = 2;
    s.post_error = error;
    *words = J("設定エラー");
    return 0;
  }
  save_MailSet_reg(&s.mail, s.mail_addr, nullptr);
  // The service is told even when no bit is set.
  control(CONTROL_MAILSET, bits);
  *words = J("設定");
  if (test) {
    // The send itself runs on the next post; state 1 shows the confirmation with this message.
    s.ml_test_group = int(group);
    std::string msg = J1("グループ%dの送信先に送信します<br>", int(group));
    for (int i = 0; i < 4; ++i) {
      const char* a = s.mail_addr[(group - 1) * 4 + i];
      // An address is the user's text: it is escaped here because the message carries HTML.
      if (a[0]) msg += "  " + template_escape_html(a) + "<br>";
    }
    s.ml_test_state = msg + J("送信を開始します");
    s.ml_test_result.clear();
    s.post_state = 1;
  }
  return 0;
}

int post_logs(FormState& s, const Form& f, std::string* words) {
  if (!s.lg_loaded) load_logs(s);
  if (s.cancel) {
    *words = J("取消 or 設定エラー");
    return 0;
  }
  profiles p = s.logs;
  // Pointers into the local copy p, so a refused post changes nothing until s.logs is set below.
  struct Log {
    const char* prefix;
    int32_t* enable;
    int32_t* max;
    char* name;
    long lo, hi;
    const char* title;
    LogNameKind kind;
  } logs[] = {
      {"Dlog", &p.dlog_enable, &p.dlog_max, p.dlog_fname, 10, 99999, "計測ログ", kLogNameData},
      {"Elog", &p.elog_enable, &p.elog_max, p.elog_fname, 10, 99999, "イベントログ", kLogNameEvent},
      {"Flog", &p.flog_enable, &p.flog_max, p.flog_fname, 1, 1000, "OrviSafe情報ログ", kLogNameText},
      {"Wlog", &p.wlog_enable, &p.wlog_max, p.wlog_fname, 1, 1000, "Webメニュー情報ログ", kLogNameText},
  };
  char data_folder[kOrviPathSize] = {};
  // The data folder read from the registry is the base log_name_check judges each name against.
  load_Datapath_reg(data_folder);
  std::string error;
  for (const Log& l : logs) {
    std::string pre = l.prefix;
    *l.enable = f.has(pre + "Enable") ? 1 : 0;
    long v;
    if (f.number(pre + "Max", &v)) *l.max = int32_t(clamp(v, l.lo, l.hi));
    // A name that is too long refuses the whole post at once with a nonzero result.
    if (!f.text(pre + "Fname", kOrviPathSize - 1, l.name, kOrviPathSize)) {
      *words = J("取消 or 設定エラー");
      return 2;
    }
    // After the first error, the remaining logs still take their posted values but are not
    // checked.
    if (!error.empty()) continue;
    const std::string title = J(l.title);
    // An enabled log needs a file name; a disabled one may have none.
    if (*l.enable && l.name[0] == '\0') {
      error = title + J("ファイル名が未記入です。");
      continue;
    }
    // Root writes (and replaces) the file under this name, whether the log is on now or later.
    switch (log_name_check(l.name, data_folder, l.kind)) {
      case kLogNameOk: break;
      case kLogNameFolder:
        error = title + J("ファイル名には、データフォルダか管理者だけが書き込めるフォルダのファイルを指定して下さい。");
        break;
      case kLogNameFile:
        error = title + J("ファイル名が、") + title + J("ではない既存のファイルを指しています。");
        break;
    }
  }
  // Two logs in one file would write over each other's records.
  for (size_t i = 1; error.empty() && i < sizeof logs / sizeof logs[0]; ++i)
    for (size_t j = 0; j < i && error.empty(); ++j)
      if (logs[i].name[0] != '\0' && same_file(logs[i].name, logs[j].name))
        error = J(logs[i].title) + J("ファイル名が、") + J(logs[j].title) + J("と同じファイルです。");
  long v;
  // The interval is held to 10..65535 so it fits the 16-bit field.
  if (f.number("DlogInterval", &v)) p.logInterval = uint16_t(clamp(v, 10, 65535));
  s.logs = p;
  if (!error.empty()) {
    // State 1 shows the error with the posted values, which were kept just above.
    s.post_state = 1;
    s.post_error = error;
    *words = J("取消 or 設定エラー");
    return 0;
  }
  save_log_reg(nullptr, &s.logs);
  // The measurement interval is saved separately from the log settings, then the service is told
  // once.
  save_monitor_interval_reg(nullptr, s.logs.logInterval);
  control(CONTROL_CHGLOG, 0);
  *words = J("設定");
  return 0;
}

std::string logmail_send_text(const FormState& s, int which) {
  auto any = [&](int part) {
    const LogMailSetting& l = s.lm[part];
    return l.sdSender0[0] || l.sdSender1[0] || l.sdSender2[0] || l.sdSender3[0];
  };
  // Part 0 always goes to the measurement log's recipients. The event log goes to its own
  // recipients when any is set, and otherwise the message says it falls back to the measurement
  // log's recipients.
  if (which == 0) return J("全てのログを送信します。<br>計測ログの送信先にログを送信します");
  if (any(1)) return J("全てのログを送信します。<br>イベントログの送信先にログを送信します");
  return J("全てのログを送信します。<br>イベントログの送信先にが未指定なので<br>計測ログの送信先に送信します");
}

int post_logmail(FormState& s, const Form& f, std::string* words, bool view_only) {
  if (!s.lm_loaded) load_logmail(s);
  const std::string* submit = f.value("submit");
  // A post counts as settings when its first value is "Input" or it carries a send button.
  // Anything else is the second step, which performs the send recorded earlier.
  if (f.first_value() != "Input" && !(submit && (*submit == "DlogSend" || *submit == "ElogSend"))) {
    // The second step of a send.
    if (s.cancel || s.lm_send < 0) {
      s.lm_send = -1;
      *words = J(s.cancel ? "取消" : "再表示");
      return 0;
    }
    // lm_send is 0 for the measurement log and 1 for the event log, and is used up here.
    int32_t r = control(CONTROL_LOGMAILTEST, uint32_t(s.lm_send));
    s.lm_send = -1;
    if (r == 0) {
      s.lm_message = resource(4111);
      *words = J("送信実行 → 正常終了");
    } else {
      const long long code = mail_reply_code(r);
      std::string why = form_mail_error_text(code);
      s.lm_message = fmt("%s : Error code=%lld<br>%s", resource(4112).c_str(), code, why.c_str());
      *words = J("送信実行 → 通信失敗 ") + fmt("ErrorCode=%lld(%s)", code, why.c_str());
    }
    // The result is also carried as post_error so that the page shows it; state 3 is the result
    // view.
    s.post_error = s.lm_message;
    s.post_state = 3;
    return 0;
  }
  if (s.cancel) {
    load_logmail(s);
    s.lm_send = -1;
    *words = J("取消");
    return 0;
  }
  LogMailSetting lm[2];
  memcpy(lm, s.lm, sizeof lm);
  std::string error;
  bool too_long = false;
  for (int part = 0; part < 2; ++part) {
    std::string pre = part == 0 ? "D" : "E";
    LogMailSetting& l = lm[part];
    // Checkboxes of the two ways of sending: bit 0 by interval, bit 1 by record count.
    int mode = (f.has(pre + "logModel1") ? 1 : 0) | (f.has(pre + "logModel2") ? 2 : 0);
    l.sdMode = mode;
    long v;
    // Interval mode is held to 0..2, the day of the month to 1..31 and the weekday to 0..6.
    if (f.number(pre + "logInterval", &v)) l.sdInterMode = int32_t(clamp(v, 0, 2));
    if (f.number(pre + "logDay", &v)) l.sdInterDay = int32_t(clamp(v, 1, 31));
    if (f.number(pre + "logWeek", &v)) l.sdInterWeek = int32_t(clamp(v, 0, 6));
    // 0 or less turns sending by count off, 1 to 99 becomes 100, and more than 99999 is held
    // there: 50 gives 100 and 200000 gives 99999.
    if (f.number(pre + "logNum", &v)) l.sdSendLine = int32_t(v <= 0 ? 0 : v < 100 ? 100 : clamp(v, 100, 99999));
    l.sdAttach = f.has(pre + "logAttach") ? 1 : 0;
    if (const std::string* t = f.value(pre + "logTime")) {
      int h = -1, m = -1;
      char tail;
      // The time must be "hours:minutes" with nothing after it; "9:5" is taken as 9:05.
      if (sscanf(t->c_str(), "%d:%d%c", &h, &m, &tail) != 2 || h < 0 || h > 23 || m < 0 || m > 59) {
        if (error.empty())
          error = J(part == 0 ? "計測ログの時間指定に誤りがあります." : "イベントログの時間指定に誤りがあります.");
      } else {
        l.sdInterHour = h;
        l.sdInterMin = m;
      }
    }
    char* senders[4] = {l.sdSender0, l.sdSender1, l.sdSender2, l.sdSender3};
    for (int i = 0; i < 4; ++i)
      if (!f.text(pre + fmt("logAddress%d", i + 1), 127, senders[i], 128)) too_long = true;
    bool any = l.sdSender0[0] || l.sdSender1[0] || l.sdSender2[0] || l.sdSender3[0];
    // Any sending mode needs at least one recipient in its part.
    if (error.empty() && !any && l.sdMode != 0)
      error = J1("%sの送信先が全て未指定です", J(part == 0 ? "計測ログ" : "イベントログ").c_str());
  }
  // Nothing of this post is kept, because lm is a local copy.
  if (too_long) {
    *words = J("設定エラー");
    return 2;
  }
  memcpy(s.lm, lm, sizeof lm);
  if (!error.empty()) {
    s.post_state = 2;
    s.post_error = error;
    *words = J("設定エラー");
    return 0;
  }
  LogMailSetting before[2];
  memset(before, 0, sizeof before);
  // The stored settings are read again to find which part changed: bit 1 for the measurement log
  // and bit 2 for the event log, by a byte comparison of each part.
  load_LogMail_reg(before, 2);
  uint32_t bits = (memcmp(&before[0], &s.lm[0], sizeof before[0]) ? 1 : 0) |
                  (memcmp(&before[1], &s.lm[1], sizeof before[1]) ? 2 : 0);
  save_LogMail_reg(s.lm, 2);
  control(CONTROL_LOGMAIL, bits);
  control(CONTROL_LOGMAIL, bits);
  *words = J("設定");
  if (submit && (*submit == "DlogSend" || *submit == "ElogSend") && !view_only) {
    // The send runs on the next post; state 1 shows the confirmation with this message.
    s.lm_send = *submit == "DlogSend" ? 0 : 1;
    s.lm_message = logmail_send_text(s, s.lm_send);
    s.post_error = s.lm_message;
    s.post_state = 1;
  }
  return 0;
}

int post_test(FormState& s, const Form& f, std::string* words, bool view_only, uint16_t command,
              uint32_t p1) {
  const std::string* submit = f.value("submit");
  // Only an explicit "YES" on a slot that may save runs the command.
  if (submit && *submit == "YES" && !view_only && !s.cancel) {
    *words = J("実行");
    control(command, p1);
  } else {
    *words = J("取消");
  }
  return 0;
}

int post_battery(FormState& s, std::string* words, bool view_only) {
  if (view_only || s.cancel) {
    *words = J("取消");
    return 0;
  }
  // The reply is kept for the page, and the test counts as started only on a reply of 0.
  s.batt_reply = control(CONTROL_UPSTEST, 0);
  s.batt_started = s.batt_reply == 0;
  *words = J("実行");
  return 0;
}

}  // namespace

// The reference is valid only until the next form_reset, which deletes the object it names.
FormState& form_state() { return *g_state; }

void form_reset() {
  delete g_state;
  g_state = new FormState;
}

void form_set_control(FormControl c) { g_control = std::move(c); }
void form_set_pause_ms(int ms) { g_pause_ms = ms; }

// The status snapshot is copied whole, then each part is copied out at its offset; memcpy avoids
// relying on the alignment of the parts inside the byte image. The letter is the low byte of
// wcode.
FormLive form_live() {
  uint8_t image[kSnapshotSize];
  status_copy(image);
  UpsBase base;
  UpsStatus status;
  UpsParams params;
  memcpy(&base, image + kSnapBase, sizeof base);
  memcpy(&status, image + kSnapStatus, sizeof status);
  memcpy(&params, image + kSnapParams, sizeof params);
  FormLive l;
  l.letter = uint8_t(base.wcode);
  l.vout = params.vout;
  l.state = params.state;
  l.fExit = status.fExit;
  return l;
}

// The order matters: an output voltage of 0 wins over any stop in progress, and a stop wins over
// the power state. The result indexes form_autostop_text's six texts.
int form_autostop_status(const FormLive& l) {
  if (l.vout == 0) return 2;
  if (l.fExit == 1) return 1;
  if (l.fExit != 0) return 3;
  if (l.state == 3) return 4;
  if (l.state >= 4) return 5;
  return 0;
}

std::string form_autostop_text(int index) {
  static const char* const kTexts[6] = {
      "自動終了を行います",     "自動終了を実行中です",
      "出力が停止していますので、自動終了は行えません", "自動終了以外の停止処理中です",
      "停電発生中です",         "停電処理中です"};
  // An index outside 0..5 shows text 0.
  return J(kTexts[index >= 0 && index < 6 ? index : 0]);
}

std::string form_mail_error_text(int64_t code) {
  uint32_t id = 4116;
  // Examples: code 22 maps to text 4218 and code 20066 to 4266. 3221245477 is the one code that
  // mail_reply_code keeps unsigned. An unknown code, or a text that reads empty, gives 4116.
  if (code >= 1 && code <= 6) id = uint32_t(4200 + code);
  else if (code == 11) id = 4136;
  else if (code == 12) id = 4137;
  else if (code >= 21 && code <= 24) id = uint32_t(4217 + code - 21);
  else if (code >= 25 && code <= 28) id = uint32_t(4280 + code - 25);
  else if (code == 102) id = 4212;
  else if (code == 293) id = 4213;
  else if (code == 316) id = 4214;
  else if (code == 355) id = 4215;
  else if (code == 3221245477LL) id = 4216;
  else if (code >= 20064 && code <= 20071) id = uint32_t(4264 + code - 20064);
  else if (code >= 20074 && code <= 20078) id = uint32_t(4274 + code - 20074);
  else if (code == 20255) id = 4280;
  std::string t = resource(id);
  return t.empty() ? resource(4116) : t;
}

std::string form_interlock_error_text(int32_t code) {
  uint32_t id = 4116;
  // The codes are the negative replies of the interlock command; any other code gives text 4116.
  switch (code) {
    case -1: id = 4115; break;
    case -2: id = 4116; break;
    case -3: id = 4117; break;
    case -11: id = 4118; break;
    case -12: id = 4119; break;
    case -21: id = 4121; break;
    case -22: id = 4122; break;
    case -31: id = 4123; break;
    case -32: id = 4124; break;
    default: break;
  }
  return resource(id);
}

int form_post(int page, const FormPost& post, std::string* words) {
  FormState& s = form_state();
  Form f(post.body);
  const std::string* submit = f.value("submit");
  // A view-only slot is folded into cancel, so every handler that checks s.cancel saves nothing
  // for it.
  s.cancel = (submit && *submit == "NO") || post.view_only;
  // What an earlier post reported belongs to that post only.
  s.post_state = 0;
  s.post_error.clear();
  s.logoff_confirmed = false;
  words->clear();
  int rc = 0;
  switch (page) {
    case 11: rc = post_shutdown(s, f, words); break;
    case 12: rc = post_schedule(s, f, words); break;
    case 16: rc = post_autostop(s, f, words); break;
    case 17: rc = post_stopshutdown(s, f, words, post.view_only); break;
    case 18: rc = post_skipdelay(s, f, words, post.view_only); break;
    case 19: rc = post_interlock(s, f, words); break;
    case 31: rc = post_ups(s, f, words); break;
    case 32: rc = post_events(s, f, words); break;
    case 33: rc = post_mail(s, f, words); break;
    case 36: rc = post_logs(s, f, words); break;
    case 44: rc = post_logmail(s, f, words, post.view_only); break;
    case 51: rc = post_test(s, f, words, post.view_only, CONTROL_LAMPTEST, 0); break;
    case 52: rc = post_test(s, f, words, post.view_only, CONTROL_BUZZERTEST, 1); break;
    case 53: rc = post_battery(s, words, post.view_only); break;
    // Page 63 only records the confirmed log-off; form_after_render consumes it after the page is
    // shown.
    case 63:
      if (submit && *submit == "YES") {
        s.logoff_confirmed = true;
        *words = J("ログオフ");
      } else {
        *words = J("取消");
      }
      break;
    // This returns before the newline step, so `words` stays empty.
    default: return 0;  // pages without a form of this file
  }
  // A non-empty text always ends in one newline.
  if (!words->empty() && words->back() != '\n') *words += "\n";
  return rc;
}

void form_get(int page, bool after_post) {
  FormState& s = form_state();
  // A fresh GET always reloads. After a post the page reloads only when the post was cancelled, so
  // a refused post keeps showing the values posted with its error.
  const bool reload = !after_post || s.cancel;
  if (!after_post) {
    s.post_state = 0;
    s.post_error.clear();
    s.logoff_confirmed = false;
  }
  switch (page) {
    case 11:
      // The shutdown page reloads after every post without an error to show.
      if (s.post_state == 0 || !s.shut_loaded) load_shut(s);
      break;
    case 12:
      // A fresh GET also returns the calendar to today; after a post without an error, the date
      // chosen stays.
      if (!after_post) load_schedule(s, true);
      else if (s.post_state == 0) load_schedule(s, false);
      break;
    case 16:
      if (reload || !s.as_loaded) load_autostop(s);
      break;
    case 19:
      if (reload || !s.lk_loaded) {
        load_interlock(s);
        // Only a fresh GET drops a pending test; after a post it must survive for the confirmation
        // step.
        if (!after_post) s.lk_test_index = -1;
      }
      break;
    case 31:
      if (reload || !s.us_loaded) load_ups(s);
      break;
    case 32:
      if (reload || !s.ev_loaded) load_events(s);
      break;
    case 33:
      if (reload || !s.ml_loaded) {
        load_mail(s);
        if (!after_post) s.ml_test_group = 0;
      }
      break;
    case 36:
      if (reload || !s.lg_loaded) load_logs(s);
      break;
    case 44:
      if (reload || !s.lm_loaded) {
        load_logmail(s);
        if (!after_post) s.lm_send = -1;
      }
      break;
    case 53:
      if (reload) {
        // The battery test's reply is forgotten on a fresh or cancelled view.
        s.batt_reply = 0;
        s.batt_started = false;
      }
      break;
    default: break;
  }
  // A cancelled post reports nothing on the page that follows.
  if (reload && after_post) s.post_state = 0;
}

bool form_after_render(int page) {
  FormState& s = form_state();
  // The flag is cleared as it is read, so one confirmed log-off post gives true at most once.
  if (page != 63 || !s.logoff_confirmed) return false;
  s.logoff_confirmed = false;
  return true;
}
