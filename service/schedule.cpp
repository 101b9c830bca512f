// The schedule: today's stop minute and the minutes to the next start, from the timetable of
// `profiles` and the yearly calendar files.
#include "service/schedule.h"

#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/shared_word.h"
#include "service/trace.h"
#include "support/orvicmn.h"

namespace {

// How many days after the given one the search for a start looks at.
constexpr int kSearchDays = 8;
// Larger minute counts do not fit the UPS's delayed-start command.
constexpr int kMaxMinutes = 99999;

std::mutex g_lock;
CalendarDay g_today{};   // today's calendar entry
SystemTime g_date{};     // the date g_today belongs to (year, month, day)
SystemTime g_cancel{};   // all zero when no cancel is set

int minute_of_day(int hour, int minute) { return hour * 60 + minute; }

// Year, month, day, hour and minute as one number that orders like the moment it stands for.
int64_t minute_key(const SystemTime& t) {
  return ((((int64_t(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60) + t.wMinute;
}

bool same_date(const SystemTime& a, const SystemTime& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

bool cancel_set(const SystemTime& t) {
  static const SystemTime kZero{};
  return std::memcmp(&t, &kZero, sizeof t) != 0;
}

bool starts_on(const CalendarDay& day) { return day.dayMode == kCalendarDayTimes && day.noStart == 0; }

int days_in_month(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// The weekday switch of the daily timetable: 0 = the timetable applies that day.
int32_t weekday_switch(int day_of_week) {
  switch (day_of_week) {
    case 0: return shared_load(profiles.Sun);
    case 1: return shared_load(profiles.Mon);
    case 2: return shared_load(profiles.Tue);
    case 3: return shared_load(profiles.Wed);
    case 4: return shared_load(profiles.Thu);
    case 5: return shared_load(profiles.Fri);
    case 6: return shared_load(profiles.Sat);
    default: return 1;
  }
}

bool weekly() { return shared_load(profiles.DayOrWeek) != 0; }

// True when the timetable starts the UPS on a day of the week `day_of_week` (the time aside).
bool timetable_starts_on(int day_of_week) {
  if (weekly()) return day_of_week == shared_load(profiles.StDayOfWeek);
  return weekday_switch(day_of_week) == 0;
}

// The next day of `t`'s date, with its day of the week. A date that does not exist (February 29
// of a common year, April 31, ...) becomes the 1st of the next month.
void next_day(SystemTime* t) {
  t->wDayOfWeek = uint16_t((t->wDayOfWeek + 1) % 7);
  t->wDay = uint16_t(t->wDay + 1);
  if (t->wDay > kCalendarDaysPerMonth) {
    t->wDay = 1;
    t->wMonth = uint16_t(t->wMonth + 1);
  }
  if (t->wMonth > 12) {
    t->wMonth = 1;
    t->wYear = uint16_t(t->wYear + 1);
  }
  if (t->wDay > days_in_month(t->wYear, t->wMonth)) {
    t->wDay = 1;
    t->wMonth = uint16_t(t->wMonth % 12 + 1);
    if (t->wMonth == 1) t->wYear = uint16_t(t->wYear + 1);
  }
}

// One year's calendar; a year that cannot be read sets nothing.
struct YearCalendar {
  int year = -1;
  unsigned char bytes[kCalendarFileSize];

  // Returns false when the year could not be read.
  bool load(int y) {
    year = y;
    std::memset(bytes, 0, sizeof bytes);
    if (get_timer_data(nullptr, nullptr, y, bytes) != 0) return true;
    std::memset(bytes, 0, sizeof bytes);
    return false;
  }

  CalendarDay day(int month, int day_of_month) const {
    if (month < 1 || month > 12 || day_of_month < 1 || day_of_month > kCalendarDaysPerMonth) return CalendarDay{};
    return calendar_day_decode(bytes + ((month - 1) * kCalendarDaysPerMonth + (day_of_month - 1)) *
                                           kCalendarEntrySize);
  }
};

CalendarDay read_today_entry(const SystemTime& now) {
  uint32_t words[3];
  get_timer_today(nullptr, now.wYear, now.wMonth, now.wDay, words);
  return calendar_day_from_words(words);
}

// Today's stop minute, or -1 when there is no stop today.
int stop_minute_today(const CalendarDay& today, const SystemTime& now) {
  if (today.dayMode == kCalendarDayTimes) {
    if (today.noStop != 0) return -1;
    return minute_of_day(today.enHour, today.enMinute);
  }
  if ((today.dayMode & kCalendarDayOff) != 0) return -1;
  if (shared_load(profiles.dailyEnable) == 0) return -1;
  if (weekly()) {
    if (now.wDayOfWeek != shared_load(profiles.EnDayOfWeek)) return -1;
  } else if (weekday_switch(now.wDayOfWeek) != 0) {
    return -1;
  }
  return minute_of_day(shared_load(profiles.EnHour), shared_load(profiles.EnMinute));
}

}  // namespace

void schedule_init() {
  SystemTime now;
  clock_local_time(&now);
  CalendarDay today = read_today_entry(now);
  std::lock_guard<std::mutex> lock(g_lock);
  g_today = today;
  g_date = now;
  g_cancel = SystemTime{};
}

int is_timer_exit() {
  SystemTime now;
  clock_local_time(&now);
  std::lock_guard<std::mutex> lock(g_lock);
  if (!same_date(now, g_date)) {
    g_today = read_today_entry(now);
    g_date = now;
    trace("is_timer_exit:Change TodayPrm\n");
    g_cancel = SystemTime{};
  }
  int stop = stop_minute_today(g_today, now);
  if (stop < 0) return 0;
  int current = minute_of_day(now.wHour, now.wMinute);
  if (current < stop) return 0;
  if (cancel_set(g_cancel)) {
    if (g_cancel.wDay != now.wDay) {
      g_cancel = SystemTime{};
    } else if (minute_key(g_cancel) <= minute_key(now)) {
      return 0;
    }
  }
  if (current < stop + 1) {
    trace("is_timer_exit = True\n");
    return 1;
  }
  return 0;
}

int get_next_timedata(const SystemTime* st, CalendarDay* entry, int* pdcount) {
  *pdcount = 0;
  YearCalendar calendar;
  if (!calendar.load(st->wYear)) trace("** get_timer_data error 1\n");

  // The given day's own entry: the one kept for today when it is today, else the file's.
  CalendarDay own;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    own = same_date(*st, g_date) ? g_today : calendar.day(st->wMonth, st->wDay);
  }
  int time_of_day = minute_of_day(st->wHour, st->wMinute);
  if (starts_on(own) && time_of_day < minute_of_day(own.stHour, own.stMinute)) {
    *entry = own;
    trace("** get_next_timedata 1=1::*pdcount=%d\n", *pdcount);
    return 1;
  }
  bool timetable = shared_load(profiles.dailyEnable) != 0;
  if (own.dayMode == kCalendarDayNone && timetable && timetable_starts_on(st->wDayOfWeek) &&
      time_of_day < minute_of_day(shared_load(profiles.StHour), shared_load(profiles.StMinute))) {
    trace(weekly() ? "** get_next_timedata 1.5=0::*pdcount=%d\n" : "** get_next_timedata 1.7=0::*pdcount=%d\n",
          *pdcount);
    return 0;
  }

  SystemTime day = *st;
  for (int count = 1; count <= kSearchDays; ++count) {
    next_day(&day);
    *pdcount = count;
    if (day.wYear != calendar.year && !calendar.load(day.wYear)) trace("** get_timer_data error 2\n");
    CalendarDay e = calendar.day(day.wMonth, day.wDay);
    if (starts_on(e)) {
      *entry = e;
      trace("** get_next_timedata 5=1::*pdcount=%d\n", *pdcount);
      return 1;
    }
    if (e.dayMode == kCalendarDayNone && timetable && timetable_starts_on(day.wDayOfWeek)) {
      trace(weekly() ? "** get_next_timedata 2.5=0::*pdcount=%d\n" : "** get_next_timedata 3=0::*pdcount=%d\n",
            *pdcount);
      return 0;
    }
  }
  trace("** get_next_timedata 6.5=0::*pdcount=%d\n", *pdcount);
  return -1;
}

int get_next_count(int offset, int tag) {
  trace("get_next_count( %dS, %d )\n", offset, tag);
  int64_t now_s = clock_now();
  SystemTime now, s;
  clock_to_local(now_s, &now);
  clock_to_local(now_s + offset, &s);
  trace("st  = %d/%d/%d w=%d %d:%d:%d\n", now.wYear, now.wMonth, now.wDay, now.wDayOfWeek, now.wHour,
        now.wMinute, now.wSecond);
  trace("st2 = %d/%d/%d w=%d %d:%d:%d\n", s.wYear, s.wMonth, s.wDay, s.wDayOfWeek, s.wHour, s.wMinute,
        s.wSecond);

  CalendarDay entry{};
  int days = 0;
  int found = get_next_timedata(&s, &entry, &days);
  int minutes = 0;
  if (found >= 0) {
    int hour, minute;
    if (found == 0) {
      trace("Calender Disable\n");
      hour = shared_load(profiles.StHour);
      minute = shared_load(profiles.StMinute);
    } else {
      trace("Calender Enable\n");
      hour = entry.stHour;
      minute = entry.stMinute;
    }
    if (found == 0 && shared_load(profiles.dailyEnable) == 0) {
      minutes = 0;
    } else if (days == 0 && minute_of_day(s.wHour, s.wMinute) < minute_of_day(hour, minute)) {
      // Later on the same day.
      minutes = (hour - s.wHour) * 60 + (minute - s.wMinute);
    } else {
      if (found == 1) trace("Calender Nextday\n");
      int whole_days = days >= 1 ? days - 1 : 0;
      minutes = (whole_days * 24 + 24 + hour - s.wHour) * 60 + (minute - s.wMinute);
    }
  }
  if (minutes < 0 || minutes >= kMaxMinutes) minutes = 0;

  trace("** Ctime [%02d/%02d %2d:%02d:%02d]\n", now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  trace("** BootTime = %dm, delay=%ds\n", minutes, offset);
  if (minutes != 0) {
    SystemTime u;
    clock_to_local(now_s + offset + int64_t(minutes) * 60, &u);
    trace("** Utime [%02d/%02d %2d:%02d:%02d]\n", u.wMonth, u.wDay, u.wHour, u.wMinute, u.wSecond);
    orvilog("Delayed UPS UP : %02d/%02d %2d:%02d:%02d\n", u.wMonth, u.wDay, u.wHour, u.wMinute, u.wSecond);
  } else {
    trace("** Utime [BootTime == 0, No UP]\n");
    orvilog("Delayed UPS UP : No up\n");
  }
  return minutes;
}

void schedule_cancel_stop() {
  SystemTime now;
  clock_local_time(&now);
  std::lock_guard<std::mutex> lock(g_lock);
  g_cancel = now;
}

void schedule_clear_cancel() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_cancel = SystemTime{};
}

int schedule_reload_today() {
  SystemTime now;
  clock_local_time(&now);
  CalendarDay today = read_today_entry(now);
  std::lock_guard<std::mutex> lock(g_lock);
  if (same_date(now, g_date) && std::memcmp(&today, &g_today, sizeof today) == 0) return 0;
  g_today = today;
  g_date = now;
  g_cancel = SystemTime{};
  return 1;
}

CalendarDay schedule_today() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_today;
}
