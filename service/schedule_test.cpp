// Tests of the schedule: the stop minute of today, the cancel for the rest of the day, and the
// minutes to the next start from the timetable and the calendar, with a clock the test sets.
#include "service/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "service/program_log.h"
#include "service/service_state.h"

namespace {

// The fake clock's present moment in milliseconds, set only by at().
int64_t g_now_ms = 0;
int64_t fake_now_ms() { return g_now_ms; }
const ClockSource kFakeClock{fake_now_ms, nullptr, nullptr};

// Sets the fake clock to a local time, which is UTC here. The third field is left 0, and the
// seconds that clock_from_local returns are scaled to milliseconds.
void at(int year, int month, int day, int hour, int minute, int second = 0) {
  SystemTime t{uint16_t(year), uint16_t(month), 0, uint16_t(day), uint16_t(hour), uint16_t(minute),
               uint16_t(second), 0};
  g_now_ms = clock_from_local(t) * 1000;
}

// A calendar day with its own start and stop times, which replaces the timetable on that date.
CalendarDay times(int st_hour, int st_minute, int en_hour, int en_minute) {
  return CalendarDay{kCalendarDayTimes, 0, 0, uint16_t(st_hour), uint16_t(st_minute), uint16_t(en_hour),
                     uint16_t(en_minute)};
}
// A calendar day that starts at the given time but has no stop, as the rows "without a stop" rely
// on.
CalendarDay start_only(int hour, int minute) {
  return CalendarDay{kCalendarDayTimes, 0, 1, uint16_t(hour), uint16_t(minute), 0, 0};
}
// A calendar day that stops at the given time but never starts, so the start search passes over
// it.
CalendarDay stop_only(int hour, int minute) {
  return CalendarDay{kCalendarDayTimes, 1, 0, 0, 0, uint16_t(hour), uint16_t(minute)};
}
// A day without any schedule operation. The schedule finds no stop on it, and because its mode is
// not 0 the timetable is kept away as well.
const CalendarDay kOffDay{kCalendarDayOff, 1, 1, 0, 0, 0, 0};

// One calendar entry together with the date that calendar() stores it under.
struct Dated {
  int year, month, day;
  CalendarDay entry;
};

// Which timetable a case runs with. Starts at 09:00 and stops at 18:00.
enum Timetable { kNone, kDaily, kWeekly };

// Each test runs at UTC with the fake clock and an empty timetable. The registry's DataFolder
// points the calendar year files into the test root, where the tests delete cal<year>.dat between
// cases.
class Schedule : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    clock_set_source(&kFakeClock);
    std::string data = root_ / "var/lib/orvipro";
    std::filesystem::create_directories(data);
    RegKey key = 0;
    ASSERT_EQ(reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\Config", &key), 0);
    ASSERT_EQ(reg_set_string(key, "DataFolder", data.c_str()), 0);
    reg_close_key(key);
    // profiles is the global timetable the schedule reads, and all zero means dailyEnable is off.
    std::memset(&profiles, 0, sizeof profiles);
  }
  void TearDown() override { clock_set_source(nullptr); }

  // `off` holds one bit per day of the week (bit 0 = Sunday) whose switch is on.
  static void timetable(Timetable kind, int off = 0, int start_day = 1, int stop_day = 1) {
    // The timetable is cleared first, so StMinute and EnMinute stay 0 and the times are exactly
    // 09:00 and 18:00.
    std::memset(&profiles, 0, sizeof profiles);
    if (kind == kNone) return;
    profiles.dailyEnable = 1;
    profiles.StHour = 9;
    profiles.EnHour = 18;
    // start_day and stop_day matter only for a weekly timetable. A daily one uses the switches
    // below.
    profiles.DayOrWeek = kind == kWeekly ? 1 : 0;
    profiles.StDayOfWeek = uint16_t(start_day);
    profiles.EnDayOfWeek = uint16_t(stop_day);
    int32_t* switches[7] = {&profiles.Sun, &profiles.Mon, &profiles.Tue, &profiles.Wed,
                            &profiles.Thu, &profiles.Fri, &profiles.Sat};
    // A switch of 1 turns the timetable off for that day of the week, because weekday_switch
    // treats 0 as the day on which it applies.
    for (int d = 0; d < 7; ++d) *switches[d] = (off >> d) & 1;
  }

  // Sets the given days in their year files, as the calendar form saves them.
  static void calendar(const std::vector<Dated>& days) {
    // Each day reads its year file, patches one entry and saves it back, so days already in the
    // file are kept. June 3, for example, is entry (5 × 31 + 2) = 157, and a slot such as April 31
    // can be written too.
    for (const Dated& d : days) {
      unsigned char year[kCalendarFileSize];
      get_timer_data(nullptr, nullptr, d.year, year);
      calendar_day_encode(&d.entry, year + ((d.month - 1) * 31 + (d.day - 1)) * kCalendarEntrySize);
      save_time_data(nullptr, nullptr, d.year, year);
    }
  }

  TestRoot root_;
};

// Bit d stands for day of week d, counting from Sunday = 0, and kEveryDay switches all seven off.
constexpr int kMonday = 1 << 1, kTuesday = 1 << 2;
constexpr int kEveryDay = 0x7F;

// 2024-06-03 is a Monday.
TEST_F(Schedule, StopFiresOnlyDuringTheStopMinuteOfToday) {
  // Each row sets a timetable and calendar, starts the schedule at midnight on Monday 2024-06-03
  // and asks is_timer_exit at the row's time that day.
  struct Row {
    const char* name;
    Timetable kind;
    int off;
    int stop_day;
    std::vector<Dated> days;
    int hour, minute, second;
    int expected;
  };
  // Only the minute counts, so 18:00:00 to 18:00:59 fire and 18:01 does not. A calendar stop at
  // 12:30 replaces the timetable's 18:00, and an entry dated June 4 leaves June 3 on the
  // timetable.
  const std::vector<Row> rows = {
      {"daily, a second before", kDaily, 0, 1, {}, 17, 59, 59, 0},
      {"daily, first second", kDaily, 0, 1, {}, 18, 0, 0, 1},
      {"daily, last second", kDaily, 0, 1, {}, 18, 0, 59, 1},
      {"daily, next minute", kDaily, 0, 1, {}, 18, 1, 0, 0},
      {"daily, Monday switched off", kDaily, kMonday, 1, {}, 18, 0, 30, 0},
      {"daily, another day switched off", kDaily, kTuesday, 1, {}, 18, 0, 30, 1},
      {"no timetable", kNone, 0, 1, {}, 18, 0, 0, 0},
      {"weekly, stop day Monday", kWeekly, 0, 1, {}, 18, 0, 0, 1},
      {"weekly, stop day Tuesday", kWeekly, 0, 2, {}, 18, 0, 0, 0},
      {"calendar stop replaces the timetable's", kDaily, 0, 1, {{2024, 6, 3, times(8, 0, 12, 30)}}, 12, 30, 10, 1},
      {"calendar stop, timetable minute", kDaily, 0, 1, {{2024, 6, 3, times(8, 0, 12, 30)}}, 18, 0, 0, 0},
      {"calendar stop without a timetable", kNone, 0, 1, {{2024, 6, 3, stop_only(12, 30)}}, 12, 30, 0, 1},
      {"calendar day without a stop", kDaily, 0, 1, {{2024, 6, 3, start_only(8, 0)}}, 18, 0, 0, 0},
      {"calendar day off", kDaily, 0, 1, {{2024, 6, 3, kOffDay}}, 18, 0, 0, 0},
      {"calendar of another day", kDaily, 0, 1, {{2024, 6, 4, kOffDay}}, 18, 0, 0, 1},
  };
  for (const Row& r : rows) {
    // The year file is removed so that days from earlier rows do not remain.
    std::filesystem::remove(root_ / "var/lib/orvipro/cal2024.dat");
    timetable(r.kind, r.off, 1, r.stop_day);
    calendar(r.days);
    at(2024, 6, 3, 0, 0);
    schedule_init();
    // The date is still the one schedule_init kept, so is_timer_exit uses the entry read at
    // midnight without reading it again.
    at(2024, 6, 3, r.hour, r.minute, r.second);
    EXPECT_EQ(is_timer_exit(), r.expected) << r.name;
  }
}

TEST_F(Schedule, CancelledStopStaysOffForTheRestOfTheDay) {
  timetable(kDaily);
  at(2024, 6, 3, 12, 0);
  schedule_init();
  at(2024, 6, 3, 18, 0, 5);
  // 18:00:05 lies in the daily stop minute, so the stop fires.
  EXPECT_EQ(is_timer_exit(), 1);
  at(2024, 6, 3, 18, 0, 10);
  // The cancel time of 18:00:10 is not later than any moment left in that minute, so every later
  // check that day returns 0.
  schedule_cancel_stop();
  for (int second : {10, 30, 59}) {
    at(2024, 6, 3, 18, 0, second);
    EXPECT_EQ(is_timer_exit(), 0) << second;
  }
  // A new timetable clears the cancel: the minute counts again.
  schedule_clear_cancel();
  // The clock still reads 18:00:59, and without the cancel the stop minute fires again.
  EXPECT_EQ(is_timer_exit(), 1);

  schedule_cancel_stop();
  // A new date makes is_timer_exit read June 4's entry and clear the cancel, so that day's 18:00
  // fires.
  at(2024, 6, 4, 18, 0, 0);  // the next day forgets the cancel
  EXPECT_EQ(is_timer_exit(), 1);
}

TEST_F(Schedule, TodaysEntryFollowsTheDateAndTheSavedCalendar) {
  timetable(kNone);
  // Both days go into the 2024 file. Because calendar() rereads it, the later save at 725 keeps
  // June 4.
  calendar({{2024, 6, 4, stop_only(7, 15)}, {2024, 6, 3, stop_only(12, 0)}});
  at(2024, 6, 3, 11, 0);
  schedule_init();
  EXPECT_EQ(schedule_today().enHour, 12);

  calendar({{2024, 6, 3, stop_only(13, 0)}});  // saved while the service runs
  at(2024, 6, 3, 13, 0);
  // The kept entry still stops at 12:00, and 13:00 is past that minute, so nothing fires until the
  // reload.
  EXPECT_EQ(is_timer_exit(), 0);
  // The saved 13:00 differs from the kept entry, so it replaces it and returns 1. A second reload
  // finds them equal and returns 0.
  EXPECT_EQ(schedule_reload_today(), 1);
  EXPECT_EQ(schedule_reload_today(), 0);
  EXPECT_EQ(is_timer_exit(), 1);

  at(2024, 6, 4, 7, 15);  // the first call of a new day reads that day's entry
  // The new date reads June 4's stop at 07:15, which is the present minute.
  EXPECT_EQ(is_timer_exit(), 1);
}

// Each row gives the minutes from now plus offset to the next start. A later day counts (days − 1
// + 1) × 24 h plus the start's time minus the searched time. For example, 22:00 Monday to 09:00
// Wednesday gives (24 + 24 + 9 − 22) × 60 = 2100.
TEST_F(Schedule, MinutesToTheNextStart) {
  struct Row {
    const char* name;
    Timetable kind;
    int off;
    int start_day;
    std::vector<Dated> days;
    int year, month, day, hour, minute, second;
    int offset;
    int expected;
  };
  // The off days run from June 4 to June 11. Seven of them leave June 11 to the timetable, as the
  // 8th day of the search, and eight leave no start at all.
  std::vector<Dated> eight_off, seven_off;
  for (int d = 4; d <= 11; ++d) eight_off.push_back({2024, 6, d, kOffDay});
  seven_off.assign(eight_off.begin(), eight_off.end() - 1);
  // 08:59 with an offset of 120 s searches from 09:01, so the start is tomorrow's: 24 × 60 − 1 =
  // 1439. For the row "today's entry is not tomorrow's", 23:58 plus 120 s reaches June 4, whose
  // own 10:00 entry is 600 minutes ahead. For April 30, the next day is May 1, because April 31 is
  // skipped.
  const std::vector<Row> rows = {
      {"daily, a minute before the start", kDaily, 0, 1, {}, 2024, 6, 3, 8, 59, 0, 0, 1},
      {"daily, seconds do not count", kDaily, 0, 1, {}, 2024, 6, 3, 8, 59, 59, 0, 1},
      {"daily, offset 120 s at 08:59 measures from 09:01", kDaily, 0, 1, {}, 2024, 6, 3, 8, 59, 0, 120, 1439},
      {"daily, the start minute itself is past", kDaily, 0, 1, {}, 2024, 6, 3, 9, 0, 0, 0, 1440},
      {"daily, after today's start", kDaily, 0, 1, {}, 2024, 6, 3, 22, 0, 0, 0, 660},
      {"daily, tomorrow switched off", kDaily, kTuesday, 1, {}, 2024, 6, 3, 22, 0, 0, 0, 2100},
      {"daily, every day switched off", kDaily, kEveryDay, 1, {}, 2024, 6, 3, 8, 0, 0, 0, 0},
      {"weekly, Wednesday from Monday", kWeekly, 0, 3, {}, 2024, 6, 3, 10, 0, 0, 0, 2820},
      {"weekly, later today", kWeekly, 0, 1, {}, 2024, 6, 3, 8, 0, 0, 0, 60},
      {"weekly, a week ahead", kWeekly, 0, 1, {}, 2024, 6, 3, 10, 0, 0, 0, 10020},
      {"no timetable, no calendar", kNone, 0, 1, {}, 2024, 6, 3, 8, 0, 0, 0, 0},
      {"calendar start tomorrow", kDaily, 0, 1, {{2024, 6, 4, times(7, 30, 18, 0)}}, 2024, 6, 3, 22, 0, 0, 0, 570},
      {"calendar start later today", kDaily, 0, 1, {{2024, 6, 3, times(10, 0, 18, 0)}}, 2024, 6, 3, 8, 0, 0, 0, 120},
      {"calendar start, today's is past", kNone, 0, 1,
       {{2024, 6, 3, times(7, 0, 18, 0)}, {2024, 6, 5, times(6, 0, 18, 0)}}, 2024, 6, 3, 8, 0, 0, 0, 2760},
      {"calendar day with a start and no stop", kNone, 0, 1, {{2024, 6, 4, start_only(8, 0)}}, 2024, 6, 3, 20, 0,
       0, 0, 720},
      {"calendar day without a start is passed over", kNone, 0, 1,
       {{2024, 6, 4, stop_only(8, 0)}, {2024, 6, 5, times(8, 0, 9, 0)}}, 2024, 6, 3, 20, 0, 0, 0, 2160},
      {"calendar day off keeps the timetable away today", kDaily, 0, 1, {{2024, 6, 3, kOffDay}}, 2024, 6, 3, 3, 0,
       0, 0, 1800},
      {"calendar day with times keeps the timetable away today", kDaily, 0, 1,
       {{2024, 6, 3, times(7, 0, 18, 0)}}, 2024, 6, 3, 8, 0, 0, 0, 1500},
      {"today's entry is not tomorrow's", kNone, 0, 1,
       {{2024, 6, 3, times(8, 0, 18, 0)}, {2024, 6, 4, times(10, 0, 18, 0)}}, 2024, 6, 3, 23, 58, 0, 120, 600},
      {"7 days off, start on the 8th", kDaily, 0, 1, seven_off, 2024, 6, 3, 22, 0, 0, 0, 10740},
      {"8 days off: no start", kDaily, 0, 1, eight_off, 2024, 6, 3, 22, 0, 0, 0, 0},
      {"April 31 does not exist", kNone, 0, 1,
       {{2024, 4, 31, times(5, 0, 18, 0)}, {2024, 5, 1, times(6, 0, 18, 0)}}, 2024, 4, 30, 22, 0, 0, 0, 480},
      {"February 29 of a common year", kNone, 0, 1,
       {{2023, 2, 29, times(5, 0, 18, 0)}, {2023, 3, 1, times(6, 0, 18, 0)}}, 2023, 2, 28, 22, 0, 0, 0, 480},
      {"February 29 of a leap year", kNone, 0, 1, {{2024, 2, 29, times(6, 0, 18, 0)}}, 2024, 2, 28, 22, 0, 0, 0,
       480},
      {"weekdays stay right past April 31", kWeekly, 0, 3, {}, 2024, 4, 30, 22, 0, 0, 0, 660},
      {"the next year's calendar", kNone, 0, 1, {{2025, 1, 1, times(6, 0, 18, 0)}}, 2024, 12, 31, 22, 0, 0, 0, 480},
      {"the next year without a file", kDaily, 0, 1, {}, 2024, 12, 31, 22, 0, 0, 0, 660},
  };
  for (const Row& r : rows) {
    for (int year : {2023, 2024, 2025}) {
      // Removes each year a row may touch, so every row starts without calendars.
      std::filesystem::remove(root_ / ("var/lib/orvipro/cal" + std::to_string(year) + ".dat"));
    }
    timetable(r.kind, r.off, r.start_day, 1);
    calendar(r.days);
    at(r.year, r.month, r.day, r.hour, r.minute, r.second);
    // schedule_init after at() makes the row's date the kept "today" whose entry get_next_timedata
    // uses.
    schedule_init();
    EXPECT_EQ(get_next_count(r.offset, 0), r.expected) << r.name;
  }
}

TEST_F(Schedule, SearchSaysWhereTheStartComesFrom) {
  timetable(kDaily, kTuesday);
  calendar({{2024, 6, 3, times(10, 0, 18, 0)}});
  at(2024, 6, 3, 8, 0);
  schedule_init();
  SystemTime from;
  clock_local_time(&from);
  CalendarDay entry{};
  int days = -1;
  // Today's calendar starts at 10:00 and it is 08:00, so the result is 1 after 0 days of search.
  EXPECT_EQ(get_next_timedata(&from, &entry, &days), 1);
  EXPECT_EQ(days, 0);
  EXPECT_EQ(entry.stHour, 10);

  from.wHour = 11;  // today's calendar start is past; Tuesday is switched off
  // At 11:00 today's start is past and Tuesday is off, so Wednesday's timetable start is found
  // after 2 days.
  EXPECT_EQ(get_next_timedata(&from, &entry, &days), 0);
  EXPECT_EQ(days, 2);

  timetable(kDaily, kEveryDay);
  // With every day switched off the search runs its full 8 days and returns −1.
  EXPECT_EQ(get_next_timedata(&from, &entry, &days), -1);
  EXPECT_EQ(days, 8);
}

TEST_F(Schedule, StartMomentIsWrittenToTheProgramLog) {
  std::string log = root_ / "orvipro.log";
  ASSERT_EQ(InitOrvisafeLog(log.c_str(), 4096), 1);
  timetable(kDaily);
  at(2024, 6, 3, 8, 59, 30);
  schedule_init();
  // The logged start is 09:00:30 the next day: 08:59:30 plus 120 s plus 1439 minutes, with the
  // hour padded to two places by a space.
  EXPECT_EQ(get_next_count(120, 3), 1439);  // from 09:01:30 to 09:00 tomorrow: 1439 whole minutes
  timetable(kNone);
  // Without a timetable or calendar there is no start, so 0 is returned and "No up" is logged.
  EXPECT_EQ(get_next_count(0, 4), 0);
  std::string content = orvilog_content();
  end_orvisafe_log();
  EXPECT_NE(content.find("Delayed UPS UP : 06/04  9:00:30"), std::string::npos) << content;
  EXPECT_NE(content.find("Delayed UPS UP : No up"), std::string::npos) << content;
}

}  // namespace
