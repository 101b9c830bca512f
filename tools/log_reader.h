// Reading the service's binary data and event logs from outside the service.
//
// The record layouts are those the service writes (service/binary_log.h). A reader checks the
// 32-byte header (its text and a record size of 96 or 144), counts the whole records and reads any
// range of them with pread. Nothing here ever writes to a log: the file is opened read-only.
//
// The service appends in place and, when the file is full, builds the new file beside the old one
// and renames it over; log_reader_follow finds where a reader left off in either case. Callable from
// any thread (one LogFile per thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/binary_log.h"

// Results of opening or checking a log.
enum LogReadResult {
  kLogReadOk = 0,
  kLogReadOpen = 1,      // the file cannot be opened or read (errno in LogFile::error)
  kLogReadShort = 2,     // shorter than the 32-byte header
  kLogReadForeign = 3,   // the header is not that of an OrviSafe Pro log
  kLogReadTorn = 4,      // the file ends inside a record
  kLogReadDamaged = 5,   // a record lacks its marker ("::" or "//")
};

// What the header says: the log's kind and its record size. Returns kLogReadOk, kLogReadShort or
// kLogReadForeign. Works on bytes in memory, so the fuzz target and the tests can feed it anything.
int log_parse_header(const void* data, size_t size, BinaryLogKind* kind);

// True when `record` (a whole record of `kind`) starts with that kind's marker.
bool log_record_marked(BinaryLogKind kind, const void* record);

// Record size of a kind: 96 or 144.
inline uint32_t log_record_size(BinaryLogKind kind) {
  return kind == kDataLog ? kDataRecordSize : kEventRecordSize;
}

struct LogFile {
  int fd = -1;
  int error = 0;            // errno of the last failed call
  BinaryLogKind kind = kDataLog;
  uint64_t records = 0;     // whole records at the last look
  uint64_t tail = 0;        // bytes after the last whole record at the last look
  uint64_t dev = 0, ino = 0;
};

// Opens `path` read-only and checks its header. On kLogReadOk the file stays open (log_close).
int log_open(const std::string& path, LogFile* f);
void log_close(LogFile* f);

// Looks at the open file's size again: updates `records` and `tail`. Returns kLogReadOk or
// kLogReadOpen.
int log_refresh(LogFile* f);

// Reads `count` records from record `first` into `out` (replacing its content). Returns kLogReadOk,
// or kLogReadOpen when they cannot all be read (the file shrank meanwhile, or a read failed).
int log_read(LogFile* f, uint64_t first, uint64_t count, std::string* out);

// Following a log that grows and is rebuilt. The follower remembers the last record it handed out;
// log_follow_poll returns the records that came after it.
struct LogFollower {
  std::string path;
  LogFile file;
  bool open = false;
  uint64_t next = 0;         // index of the next record to hand out in `file`
  std::string last;          // the last record handed out (empty before the first)
};

// Starts following `path` at record `next` of the open `f` (which the follower takes over);
// `last` is the record just before it (may be empty).
void log_follow_start(LogFollower* fw, const std::string& path, LogFile* f, uint64_t next,
                      const std::string& last);

// The records written since the last call, oldest first, as whole records in `out`. When the
// file has been replaced (rebuilt when full, or deleted and made anew), the new file is searched
// for the last record handed out and what follows it is returned; when that record is gone, the
// whole new file is. A missing file is waited for. Returns kLogReadOk, or an error of log_open
// for a new file that is not a log of the same kind.
int log_follow_poll(LogFollower* fw, std::string* out);

// A line of text for an error of this module (English; the tools translate it).
const char* log_read_error_text(int result);
