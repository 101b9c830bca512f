// The schedule: is it now the minute at which the UPS is to stop, and how long until it is to start
// again.
//
// Two sources give the times. The timetable of `profiles` (`dailyEnable`, `StHour`:`StMinute`,
// `EnHour`:`EnMinute`; `DayOrWeek` non-zero for weekly, with `StDayOfWeek` and `EnDayOfWeek`;
// otherwise daily on the days whose switch `Sun` ... `Sat` is 0), and the yearly calendar files of
// orvicmn, whose day entries override the timetable: a day with mode 1 uses its own start and stop
// times, a day with mode 2 has no schedule operation, and only a day with mode 0 follows the
// timetable. Times are compared at minute resolution; seconds are ignored.
//
// Kept here for the life of the service: today's calendar entry and the date it belongs to (read
// again when the date changes), and the cancel time of today's stop (all zero when unset). The
// clock is read through platform/clock.h only.
//
// Every function may be called from any thread; one lock guards the day's state.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "support/orvicmn.h"

// Reads today's calendar entry and remembers today's date; clears the cancel time. Called once at
// service start, before the polling thread runs.
void schedule_init();

// 1 when the present minute is today's scheduled stop minute and no cancel forbids it, else 0.
// When the date has changed since the last call, today's entry is read again first and the cancel
// time cleared. Called by the status analysis on every poll round.
int is_timer_exit();

// Where the next scheduled start lies, searched from date and time `st`. Returns 1 when it comes
// from a calendar entry (copied to `entry`), 0 when it comes from the timetable (`StHour`:
// `StMinute`), and -1 when there is no start on `st`'s day or on any of the 8 days after it.
// `pdcount` receives the day of the search at which it stopped (0 = `st`'s own day, 1 the next...).
int get_next_timedata(const SystemTime* st, CalendarDay* entry, int* pdcount);

// The whole minutes from now + `offset` seconds to the next scheduled start: 0 when there is none
// within the search, or when the value would be negative or not below 99999. `tag` names the
// caller in the trace only. Writes the start moment it found to the program log.
int get_next_count(int offset, int tag);

// A scheduled shutdown was cancelled: the cancel time becomes now, so today's stop does not fire
// again this day.
void schedule_cancel_stop();

// The scheduled stop fired, or the timetable changed: the cancel time is cleared, so the day's stop
// is evaluated anew.
void schedule_clear_cancel();

// Reads today's calendar entry again (the calendar was saved). When it differs from the one kept,
// it replaces it and the cancel time is cleared; returns 1 then, 0 when nothing changed.
int schedule_reload_today();

// Today's calendar entry as kept (all zero when the calendar sets nothing today).
CalendarDay schedule_today();
