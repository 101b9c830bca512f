// Scheduled log mail: the data log and the event log mailed as text at a set time (daily, weekly or
// monthly), whenever a given number of new records has been written, or at once on request.
//
// A mail holds only the records not yet mailed by the same method: the scheduled mail and the
// count-triggered mail each set their own mark bit in the last record they mailed, in the log file
// itself, so the marks survive restarts. The manual mail takes every record (at most the last
// 10 000) and marks nothing. The log text goes inline in the body or as an attachment.
//
// The settings live here (both records, element 0 the data log, element 1 the event log). Their lock
// is never held across a mail run; a second lock, taken only by threads that send mail, keeps two
// log mails from running at once. The checks run on a thread of their own that sleeps until the
// next scheduled time, or until new log records or new settings wake it. All functions may be
// called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "config/orvireg.h"
#include "service/binary_log.h"

enum LogMailMethod {
  kLogMailScheduled = 0,  // "定時送信", mark bit 0
  kLogMailCount = 1,      // "指定行送信", mark bit 1
  kLogMailManual = 2,     // "手動送信", no mark
};

// Results of one log mail beside those of the mail layer.
constexpr int kLogMailBodyLeft = 4;   // sent, but the body file could not be removed
constexpr int kLogMailNoLogName = 11;  // the log has no file name
constexpr int kLogMailNoLogFile = 12;  // the log file cannot be opened

// At most this many records go into one mail (the newest).
constexpr int kLogMailMaxRecords = 10000;

// Loads both settings records from the store.
void log_mail_load();

// A copy of both settings records.
void log_mail_settings(LogMailSetting out[2]);
// Replaces both settings records (tests).
void log_mail_set_settings(const LogMailSetting in[2]);

// Mails log `kind` (0 data, 1 event) by `method`; `scheduled` is the scheduled time (seconds since
// 1970) for the scheduled method. Returns 0 or a result code.
int SendLogMail(int kind, int method, int64_t scheduled);

// Computes the next scheduled time of the kinds in `mask` (bit 0 data, bit 1 event) from now and
// saves both settings records when `mask` is not 0.
void NextLogTimeSet(int mask);

// The schedule check: mails each kind whose scheduled time has come, then sets its next time.
void check_log_mail();

// The two record-count triggers.
void log_mail_count_trigger();

// Recomputes the two record limits; then runs the schedule check when `check` is true, and sets
// the next times of the kinds in `mask`.
void set_log_mail_limits(bool check, int mask);

// One round of the log-mail thread: the schedule check, then the count triggers.
void log_mail_round();

// Starts the log-mail thread (its first round mails what fell due while the service was not
// running). False when it cannot be started.
bool log_mail_start_thread();
// Wakes the thread for a round now (new settings).
void log_mail_wake();
// The log writers' hook: wakes the thread when `count` new records make a count-triggered mail due.
void log_mail_records_written(BinaryLogKind kind, int32_t count);
// Ends the thread: a log mail under way has up to `wait_ms` to end, then its mail program is ended.
void log_mail_stop_thread(uint32_t wait_ms);

// Writes the body file of a log mail: selects the records of the log at `log_path` not yet
// mailed by `method`, writes one text line each to `body_path` (a new file) and, for the scheduled
// and count methods, marks the log's last record. *count receives the number of records. Returns
// 0, kLogMailNoLogName, kLogMailNoLogFile, or 1 when the body file cannot be created. Takes the
// log file's lock.
int log_mail_write_body(int kind, int method, const std::string& log_path,
                        const std::string& body_path, int* count);
