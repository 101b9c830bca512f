// Scheduled log mail: the schedule, the count triggers, and one log mail from the selection of its
// records to the removal of its body file.
#include "service/log_mail.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/locked_file.h"
#include "platform/paths.h"
#include "platform/root_file.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "resources/orviloc.h"
#include "service/binary_log.h"
#include "service/mail.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/trace.h"
#include "support/orvicmn.h"

namespace {

// The settings; never held across a mail run, so a command that reads or reloads them never waits
// for a mail server.
std::mutex g_lock;
LogMailSetting g_settings[2];
int64_t g_last_check = 0;
// One log mail at a time (their marks in the log file must not cross). Taken only by threads that
// send mail: the log-mail thread and the control commands' mail jobs.
std::mutex g_send_lock;

// The log-mail thread: it sleeps until the next scheduled time, or until it is woken (new log
// records, new settings, the end).
std::mutex g_thread_lock;
std::condition_variable g_thread_cv;
std::thread g_thread;
bool g_thread_stop = false;
bool g_thread_woken = false;
std::atomic<bool> g_thread_cancel{false};
constexpr int64_t kMaxSleepSeconds = 3600;  // a clock set forward is noticed within this
// Bit 1 of each kind's mode (count-triggered mail), for the log writers, which must not take g_lock.
std::atomic<int> g_count_modes{0};

void settings_changed_locked() {
  g_count_modes = ((g_settings[0].sdMode & 2) != 0 ? 1 : 0) | ((g_settings[1].sdMode & 2) != 0 ? 2 : 0);
}

constexpr int kDefaultSendLine = 10000;
constexpr int kEventNames = 43;  // events 0 to 42

// Texts of the mails and logs, kept in UTF-8 here and handed out in CP932.
std::string sj(const char* utf8) { return text_utf8_to_cp932(utf8); }

const std::string& kind_name(int kind) {
  static const std::string names[2] = {sj("計測ログ"), sj("イベントログ")};
  return names[kind];
}

const char* kind_trace_name(int kind) { return kind == 0 ? "DataLog" : "EventLog"; }

const std::string& method_name(int method) {
  static const std::string names[3] = {sj("定時送信"), sj("指定行送信"), sj("手動送信")};
  return names[method >= 0 && method <= 2 ? method : 2];
}

const std::string& weekday_name(int day) {
  static const std::string names[7] = {sj("日"), sj("月"), sj("火"), sj("水"),
                                       sj("木"), sj("金"), sj("土")};
  return names[day >= 0 && day <= 6 ? day : 0];
}

// Trace switch word 4: every scheduled or count-triggered mail of the kind takes all records.
bool all_records(int kind) { return (shared_load(DebugData[3]) & (kind == 0 ? 1 : 2)) != 0; }

const char (*addresses_of(const LogMailSetting& s))[kOrviMailAddressSize] {
  static_assert(offsetof(LogMailSetting, sdSender3) - offsetof(LogMailSetting, sdSender0) ==
                3 * kOrviMailAddressSize);
  return reinterpret_cast<const char (*)[kOrviMailAddressSize]>(s.sdSender0);
}

int address_count(const LogMailSetting& s) {
  int n = 0;
  for (int i = 0; i < 4; ++i) n += addresses_of(s)[i][0] != '\0' ? 1 : 0;
  return n;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Local midnight-based moment of day `day` of `month` (which may be 13: January of the next
// year) at hour:minute. A day the month does not have gives the 1st of the month after at 00:00.
int64_t month_day_time(int year, int month, int day, int hour, int minute) {
  if (month > 12) {
    month -= 12;
    ++year;
  }
  SystemTime t{};
  if (day < 1 || day > days_in(year, month)) {
    t.wYear = uint16_t(month == 12 ? year + 1 : year);
    t.wMonth = uint16_t(month == 12 ? 1 : month + 1);
    t.wDay = 1;
  } else {
    t.wYear = uint16_t(year);
    t.wMonth = uint16_t(month);
    t.wDay = uint16_t(day);
    t.wHour = uint16_t(hour);
    t.wMinute = uint16_t(minute);
  }
  return clock_from_local(t);
}

void next_time_locked(int mask) {
  for (int kind = 0; kind < 2; ++kind) {
    if ((mask & (1 << kind)) == 0) continue;
    LogMailSetting& s = g_settings[kind];
    int64_t now = clock_now();
    SystemTime lt;
    clock_to_local(now, &lt);
    trace("Start[%s] %d/%02d/%02d(%s) %2d:%02d\n", kind_trace_name(kind), lt.wYear, lt.wMonth,
          lt.wDay, weekday_name(lt.wDayOfWeek).c_str(), lt.wHour, lt.wMinute);
    SystemTime today = lt;
    today.wSecond = 0;
    today.wMinute = uint16_t(s.sdInterMin);
    today.wHour = uint16_t(s.sdInterHour);
    int64_t t = clock_from_local(today);
    int64_t next = s.sdNextStime;
    switch (s.sdInterMode) {
      case 0:
        if (t <= now) t += 86400;
        next = t;
        break;
      case 1: {
        int w = lt.wDayOfWeek, want = s.sdInterWeek;
        if (w < want) {
          t += int64_t(want - w) * 86400;
        } else if (w > want) {
          t += int64_t(want - w + 7) * 86400;
        } else if (t <= now) {
          t += 604800;
        }
        next = t;
        break;
      }
      case 2:
        trace("NextLogTimeSet 2: sdInterDay=%d, tm_mday=%d\n", s.sdInterDay, lt.wDay);
        if (lt.wDay < s.sdInterDay) {
          trace("NextLogTimeSet 2: 1\n");
          next = month_day_time(lt.wYear, lt.wMonth, s.sdInterDay, s.sdInterHour, s.sdInterMin);
        } else if (lt.wDay > s.sdInterDay) {
          trace("NextLogTimeSet 2: 2\n");
          next = month_day_time(lt.wYear, lt.wMonth + 1, s.sdInterDay, s.sdInterHour,
                                s.sdInterMin);
        } else {
          trace("NextLogTimeSet 2: 3\n");
          next = t > now ? t
                         : month_day_time(lt.wYear, lt.wMonth + 1, s.sdInterDay, s.sdInterHour,
                                          s.sdInterMin);
        }
        break;
      default:
        break;
    }
    s.sdNextStime = int32_t(next);
    SystemTime nt;
    clock_to_local(next, &nt);
    trace("%s[%s] %d/%02d/%02d(%s) %2d:%02d\n", sj("次回").c_str(), kind_trace_name(kind),
          nt.wYear, nt.wMonth, nt.wDay, weekday_name(nt.wDayOfWeek).c_str(), nt.wHour,
          nt.wMinute);
    orvilog("Next Send time [%s] %d/%02d/%02d(%s) %2d:%02d\n", kind_trace_name(kind), nt.wYear,
            nt.wMonth, nt.wDay, weekday_name(nt.wDayOfWeek).c_str(), nt.wHour, nt.wMinute);
  }
  if (mask != 0) {
    save_LogMail_reg(g_settings, 2);
    trace("SetLogCountNum %d\n", mask);
  }
}

// ---- One log mail ----

std::vector<std::string> event_names() {
  std::vector<std::string> names(kEventNames);
  for (int i = 0; i < kEventNames; ++i) {
    char name[ORVILOC_EVENT_NAME_SIZE] = "";
    if (load_event_name(i, name) != 0) {
      char cut[64];
      text_copy(cut, sizeof cut, name);
      names[i] = cut;
    }
  }
  return names;
}

double measured(uint16_t v) { return v == 65535 ? 0.0 : v / 10.0; }

std::string data_line(const DataLogRecord& r, const std::vector<std::string>& names) {
  std::string name;
  if (r.ecode < kEventNames && is_warning_event(r.ecode) != 0) name = names[r.ecode];
  char line[512];
  // The temperature is kept in tenths of a degree Celsius and may be below zero.
  snprintf(line, sizeof line,
           "%02d/%02d/%02d %02d:%02d:%02d %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f %s\n",
           r.time.wYear, r.time.wMonth, r.time.wDay, r.time.wHour, r.time.wMinute, r.time.wSecond,
           measured(r.vin), r.vout / 10.0, measured(r.fin), r.load / 10.0, r.vbatt / 100.0,
           int16_t(r.temp) / 10.0, measured(r.cbatt), r.hvin / 10.0, r.lvin / 10.0, name.c_str());
  return line;
}

std::string event_line(const EventLogRecord& r, const std::vector<std::string>& names) {
  std::string name = r.event < uint32_t(kEventNames) ? names[r.event] : std::string();
  std::string text(r.text, strnlen(r.text, sizeof r.text));
  char head[64];
  snprintf(head, sizeof head, "%02d/%02d/%02d %02d:%02d:%02d ", r.time.wYear, r.time.wMonth,
           r.time.wDay, r.time.wHour, r.time.wMinute, r.time.wSecond);
  return head + name + (text.empty() ? "" : " [" + text + "]") + "\n";
}

std::string log_path_of(int kind) {
  return kind == 0 ? shared_text(profiles.dlog_fname) : shared_text(profiles.elog_fname);
}

int one_log_mail(int kind, int method, int64_t scheduled, const LogMailSetting (&settings)[2]) {
  std::string log_path = log_path_of(kind);
  if (log_path.empty()) return kLogMailNoLogName;
  SystemTime now;
  clock_local_time(&now);
  char name[64];
  snprintf(name, sizeof name, "%s%04d%02d%02d%02d%02d%02d.txt",
           kind == 0 ? "OrviData" : "OrviEvnt", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  // The body goes into a folder of its own (mode 0700, a name nobody can take in advance) inside
  // the shared temporary folder; the file keeps its telling name, which the attachment shows.
  std::string folder = path_join(path_temp_dir(), "OrvLogXXXXXX");
  if (mkdtemp(folder.data()) == nullptr) return kMailNoFile;
  std::string body_path = path_join(folder, name);
  trace("FileBody [%s]\n", body_path.c_str());
  int count = 0;
  int rc = log_mail_write_body(kind, method, log_path, body_path, &count);
  if (rc != 0) {
    rmdir(folder.c_str());
    return rc;
  }

  const LogMailSetting& own = settings[kind];
  // An event log without addresses of its own borrows the data log's addresses, nothing else.
  const LogMailSetting& to = kind == 1 && address_count(own) == 0 ? settings[0] : own;
  const bool attach = own.sdAttach != 0;
  int senders = address_count(to);
  trace("SendCount=%d\n", senders);
  if (senders == 0) {
    unlink(body_path.c_str());
    rmdir(folder.c_str());
    return kMailNoAddress;
  }

  std::string suffix;
  if (method == kLogMailScheduled) {
    SystemTime s;
    clock_to_local(scheduled, &s);
    char when[64];
    snprintf(when, sizeof when, "%02d/%02d %2d:%02d:00)", s.wMonth, s.wDay, s.wHour, s.wMinute);
    suffix = sj(" (予定：") + when;
  }
  char time_text[64];
  snprintf(time_text, sizeof time_text, "%d/%02d/%02d %2d:%02d:%02d", now.wYear, now.wMonth,
           now.wDay, now.wHour, now.wMinute, now.wSecond);
  std::string host = shared_text(computer_name);
  std::string subject = kind_name(kind) + "(" + method_name(method) + ") " + host;
  std::string lead = sj("ログ種類：") + kind_name(kind) + sj("\n日時　　：") + time_text + suffix +
                     sj("\nホスト名：") + host + sj("\nアプリ名：") + kMailProductWord +
                     sj("\n送信手段：") + method_name(method) + sj("\n行数　　：") +
                     std::to_string(count);

  MailSetting ms;
  load_MailSet_reg(&ms, nullptr, nullptr);
  int ret;
  if (!attach) {
    ret = SendMsmtpFile(&ms, 4, addresses_of(to), subject.c_str(), lead.c_str(),
                        body_path.c_str(), 1);
  } else {
    ret = SendMsmtpAttatch(&ms, 4, addresses_of(to), subject.c_str(), lead.c_str(),
                           body_path.c_str());
  }
  orvilog("%s (%s) (%s) %s=%d\n",
          sj(kind == 0 ? "計測ログメール送信結果" : "イベントログメール送信結果").c_str(),
          method_name(method).c_str(), attach ? "Attach" : "Inline",
          sj("終了コード").c_str(), ret);
  trace("iRet = %d\n", ret);
  if (unlink(body_path.c_str()) != 0 && errno != ENOENT && ret == 0) ret = kLogMailBodyLeft;
  rmdir(folder.c_str());
  return ret;
}

// One log mail on a copy of the settings, under the send lock only.
int send_one(int kind, int method, int64_t scheduled) {
  LogMailSetting settings[2];
  {
    std::lock_guard<std::mutex> lock(g_lock);
    settings[0] = g_settings[0];
    settings[1] = g_settings[1];
  }
  std::lock_guard<std::mutex> send(g_send_lock);
  trace("*** Start SendLogMail(mode=%d, Method=%d)=%lld\n", kind, method, (long long)scheduled);
  uint64_t t0 = clock_tick_count64();
  int rc = kind == 0 || kind == 1 ? one_log_mail(kind, method, scheduled, settings)
                                  : kLogMailNoLogName;
  trace("*** End SendLogMail(%dmS)=%d\n", int(clock_tick_count64() - t0), rc);
  return rc;
}

// The seconds until the next scheduled mail (0 when one is due), at most kMaxSleepSeconds.
int64_t seconds_to_next() {
  std::lock_guard<std::mutex> lock(g_lock);
  int64_t now = clock_now();
  int64_t wait = kMaxSleepSeconds;
  for (const LogMailSetting& s : g_settings) {
    if ((s.sdMode & 1) == 0) continue;
    int64_t d = int64_t(s.sdNextStime) - now;
    if (d < wait) wait = d < 0 ? 0 : d;
  }
  return wait;
}

void log_mail_thread() {
  thread_set_name("log_mail");
  mail_set_thread_cancel(&g_thread_cancel);
  std::unique_lock<std::mutex> lock(g_thread_lock);
  while (!g_thread_stop) {
    g_thread_woken = false;
    lock.unlock();
    log_mail_round();
    int64_t wait = seconds_to_next();
    lock.lock();
    if (wait > 0) {
      g_thread_cv.wait_for(lock, std::chrono::seconds(wait),
                           [] { return g_thread_stop || g_thread_woken; });
    }
  }
  mail_set_thread_cancel(nullptr);
}

}  // namespace

void log_mail_wake() {
  {
    std::lock_guard<std::mutex> lock(g_thread_lock);
    g_thread_woken = true;
  }
  g_thread_cv.notify_all();
}

void log_mail_records_written(BinaryLogKind kind, int32_t count) {
  int32_t limit = shared_load(kind == kDataLog ? profiles.logDMax : profiles.logEMax);
  if ((g_count_modes.load() & (kind == kDataLog ? 1 : 2)) != 0 && limit > 0 && count >= limit) {
    log_mail_wake();
  }
}

bool log_mail_start_thread() {
  std::lock_guard<std::mutex> lock(g_thread_lock);
  if (g_thread.joinable()) return true;
  g_thread_stop = false;
  g_thread_woken = false;
  g_thread_cancel = false;
  try {
    g_thread = std::thread(log_mail_thread);
  } catch (const std::system_error&) {
    trace("log mail: thread not started\n");
    return false;
  }
  return true;
}

void log_mail_stop_thread(uint32_t wait_ms) {
  std::unique_lock<std::mutex> lock(g_thread_lock);
  if (!g_thread.joinable()) return;
  g_thread_stop = true;
  g_thread_cv.notify_all();
  std::thread t = std::move(g_thread);
  lock.unlock();
  // A mail under way may end within the wait; after it, its mail program is ended.
  for (uint32_t waited = 0; waited < wait_ms; waited += 50) {
    if (std::unique_lock<std::mutex>(g_send_lock, std::try_to_lock).owns_lock()) break;
    clock_sleep_ms(50);
  }
  g_thread_cancel = true;
  t.join();
}

int log_mail_write_body(int kind, int method, const std::string& log_path,
                        const std::string& body_path, int* count) {
  *count = 0;
  if (log_path.empty()) return kLogMailNoLogName;
  std::vector<std::string> names = event_names();
  uint32_t mark = method == kLogMailScheduled ? 1u : method == kLogMailCount ? 2u : 0u;
  size_t size = kind == 0 ? kDataRecordSize : kEventRecordSize;
  size_t mark_at = kind == 0 ? offsetof(DataLogRecord, mailed) : offsetof(EventLogRecord, mailed);

  std::lock_guard<std::mutex> file_lock(binary_log_lock(kind == 0 ? kDataLog : kEventLog));
  // The mark is written into the log: never through a link (the path comes from the settings).
  int log = mark != 0 ? rf_open(log_path, O_RDWR, 0)
                      : open(log_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (log < 0) return kLogMailNoLogFile;
  // O_EXCL and O_NOFOLLOW: the temporary folder is shared, and the name is predictable.
  int body = open(body_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (body < 0) {
    close(log);
    return kMailNoFile;
  }

  std::string content;
  char buf[65536];
  ssize_t n;
  while ((n = read(log, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) content.append(buf, size_t(n));
  }
  size_t records = content.size() > kLogHeaderSize ? (content.size() - kLogHeaderSize) / size : 0;
  // The records after the last one that carries the method's mark (all of them for the manual
  // mail), at most the newest 10 000.
  size_t first = 0;
  if (mark != 0) {
    for (size_t i = 0; i < records; ++i) {
      uint32_t mailed;
      memcpy(&mailed, content.data() + kLogHeaderSize + i * size + mark_at, sizeof mailed);
      if ((mailed & mark) != 0) first = i + 1;
    }
  }
  if (records - first > size_t(kLogMailMaxRecords)) first = records - kLogMailMaxRecords;
  *count = int(records - first);
  trace("DataCount = %d\n", *count);
  trace("posL=%d, posB=%d\n", int(kLogHeaderSize + first * size), int(kLogHeaderSize + records * size));

  std::string text;
  if (kind == 0) {
    text = "    Data     Time    Vin   Vout  Fin   Load Vbatt  Temp Cbatt HVin  LVin  Event\n";
  }
  for (size_t i = first; i < records; ++i) {
    const char* at = content.data() + kLogHeaderSize + i * size;
    if (kind == 0) {
      DataLogRecord r;
      memcpy(&r, at, sizeof r);
      text += data_line(r, names);
    } else {
      EventLogRecord r;
      memcpy(&r, at, sizeof r);
      text += event_line(r, names);
    }
  }
  int rc = lf_write_all(body, text);

  // The last record of the file carries the mark from now on.
  if (mark != 0 && records > 0) {
    off_t where = off_t(kLogHeaderSize + (records - 1) * size + mark_at);
    uint32_t mailed;
    memcpy(&mailed, content.data() + where, sizeof mailed);
    mailed |= mark;
    if (pwrite(log, &mailed, sizeof mailed, where) != ssize_t(sizeof mailed)) {
      trace("log mail: the mark could not be written [%s] %d\n", log_path.c_str(), errno);
    }
  }
  close(log);
  if (close(body) != 0 && rc == 0) rc = errno;
  trace("End Write body\n");
  if (rc != 0) {
    unlink(body_path.c_str());
    return kMailNoFile;
  }
  return 0;
}

void log_mail_load() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    load_LogMail_reg(g_settings, 2);
    settings_changed_locked();
  }
  log_mail_wake();
}

void log_mail_settings(LogMailSetting out[2]) {
  std::lock_guard<std::mutex> lock(g_lock);
  out[0] = g_settings[0];
  out[1] = g_settings[1];
}

void log_mail_set_settings(const LogMailSetting in[2]) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_settings[0] = in[0];
    g_settings[1] = in[1];
    settings_changed_locked();
  }
  log_mail_wake();
}

int SendLogMail(int kind, int method, int64_t scheduled) { return send_one(kind, method, scheduled); }

void NextLogTimeSet(int mask) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    next_time_locked(mask);
  }
  log_mail_wake();
}

void check_log_mail() {
  int64_t now = 0;
  for (int kind = 0; kind < 2; ++kind) {
    bool send = false, recompute = false;
    int64_t due = 0;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      const LogMailSetting& s = g_settings[kind];
      if ((s.sdMode & 1) == 0) continue;
      now = clock_now();
      if (now >= s.sdNextStime) {
        trace("send [%d] sdNextStime=%d : ntime = %lld\n", kind, s.sdNextStime, (long long)now);
        send = true;
        due = s.sdNextStime;
      } else if (now < g_last_check) {
        recompute = true;  // the clock went back: the next time is computed afresh
      }
    }
    if (send) send_one(kind, all_records(kind) ? kLogMailManual : kLogMailScheduled, due);
    if (send || recompute) {
      std::lock_guard<std::mutex> lock(g_lock);
      next_time_locked(1 << kind);
    }
  }
  std::lock_guard<std::mutex> lock(g_lock);
  g_last_check = now != 0 ? now : clock_now();
}

void log_mail_count_trigger() {
  for (int kind = 0; kind < 2; ++kind) {
    {
      std::lock_guard<std::mutex> lock(g_lock);
      if ((g_settings[kind].sdMode & 2) == 0) continue;
    }
    BinaryLogKind log = kind == 0 ? kDataLog : kEventLog;
    int32_t count = binary_log_count(log);
    int32_t limit = shared_load(kind == 0 ? profiles.logDMax : profiles.logEMax);
    if (limit <= 0 || count < limit) continue;
    if (kind == 0) {
      trace("Call SendLogMail LOG\n");
      trace("profiles.logDcount = %d, profiles.logDMax=%d\n", count, limit);
    } else {
      trace("Call SendLogMail Event\n");
      trace("profiles.logEcount = %d\n", count);
    }
    send_one(kind, all_records(kind) ? kLogMailManual : kLogMailCount, 0);
    binary_log_reset_count(log);
  }
}

void set_log_mail_limits(bool check, int mask) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    int32_t dmax = g_settings[0].sdSendLine != 0 ? g_settings[0].sdSendLine : kDefaultSendLine;
    int32_t dlog_max = shared_load(profiles.dlog_max);
    if (dmax > dlog_max) dmax = dlog_max;
    int32_t emax = g_settings[1].sdSendLine != 0 ? g_settings[1].sdSendLine : kDefaultSendLine;
    int32_t elog_max = shared_load(profiles.elog_max);
    if (emax > elog_max) emax = elog_max;
    shared_store(profiles.logDMax, dmax);
    shared_store(profiles.logEMax, emax);
  }
  if (check) check_log_mail();
  if (mask != 0) {
    std::lock_guard<std::mutex> lock(g_lock);
    next_time_locked(mask);
  }
  log_mail_wake();
}

void log_mail_round() {
  check_log_mail();
  log_mail_count_trigger();
}
