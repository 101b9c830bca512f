// Appending to the binary data and event logs.
#include "service/binary_log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/root_file.h"
#include "platform/text.h"
#include "service/program_log.h"

namespace {

// Per-kind log state: file_lock serialises every access to the file (appends and the start-up
// count), settings_lock guards enable, max_records and path, and failing carries the last result
// to log_write_result so a run of failures is reported once.
struct LogState {
  std::mutex file_lock;
  std::mutex settings_lock;
  bool enable = false;
  int32_t max_records = 10;
  std::string path;
  std::atomic<bool> failing{false};  // the last write failed (reported once)
};

// Indexed by BinaryLogKind; g_counts below uses the same index.
LogState g_logs[2];
std::atomic<const LogSources*> g_sources{nullptr};
std::atomic<RecordsWrittenHook> g_written_hook{nullptr};
std::mutex g_counter_lock;
// Records appended since the last reset or file count, per kind; read and written only under
// g_counter_lock.
int32_t g_counts[2] = {0, 0};

uint32_t record_size_of(BinaryLogKind kind) {
  return kind == kDataLog ? kDataRecordSize : kEventRecordSize;
}

// pwrite may write less than asked, so the loop advances pointer, size and offset until everything
// is out; EINTR retries, any other error returns its errno, success returns 0.
int write_at(int fd, const void* data, size_t size, off_t at) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = pwrite(fd, p, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= size_t(n);
    at += n;
  }
  return 0;
}

// A read of 0 bytes before `size` is reached means the file ended early; it is reported as EIO
// instead of looping.
int read_at(int fd, void* data, size_t size, off_t at) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = pread(fd, p, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= size_t(n);
    at += n;
  }
  return 0;
}

LogFileHeader make_header(uint32_t record_size) {
  LogFileHeader h{};
  memcpy(h.text, kLogHeaderText, sizeof h.text);
  h.recordSize = record_size;
  return h;
}

// Copies `len` bytes of `from` at `at` to the end of `to`, in the kernel where it can.
int copy_range(int from, off_t at, int to, off_t to_at, size_t len) {
  // copy_file_range gets copies of the offsets, so they are advanced by hand; on 0 or an error it
  // stops and the buffered loop below copies whatever is left from the same offsets.
  while (len > 0) {
    loff_t in = at, out = to_at;
    ssize_t n = copy_file_range(from, &in, to, &out, len, 0);
    if (n <= 0) break;
    at += n;
    to_at += n;
    len -= size_t(n);
  }
  std::vector<char> buf(1 << 20);
  while (len > 0) {
    size_t chunk = len < buf.size() ? len : buf.size();
    int rc = read_at(from, buf.data(), chunk, at);
    if (rc == 0) rc = write_at(to, buf.data(), chunk, to_at);
    if (rc != 0) return rc;
    at += off_t(chunk);
    to_at += off_t(chunk);
    len -= chunk;
  }
  return 0;
}

// Writes header + the newest `keep` records of `fd` + `record` to "<path>.tmp" and renames it over.
int rewrite_dropping_oldest(const std::string& path, int fd, uint64_t whole_records, uint64_t keep,
                            const void* record, uint32_t record_size, mode_t mode) {
  // The stale temporary is removed first because O_EXCL below refuses an existing file.
  std::string tmp = path + ".tmp";
  unlink(tmp.c_str());
  // Only the permission bits of the old file's st_mode are passed on to the new one.
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (out < 0) return errno;
  LogFileHeader h = make_header(record_size);
  int rc = write_at(out, &h, sizeof h, 0);
  // Skips the oldest records: with whole 10 and keep 9, copying starts one record past the header.
  off_t from = off_t(kLogHeaderSize + (whole_records - keep) * record_size);
  if (rc == 0) rc = copy_range(fd, from, out, off_t(kLogHeaderSize), size_t(keep * record_size));
  if (rc == 0) rc = write_at(out, record, record_size, off_t(kLogHeaderSize + keep * record_size));
  // A close error counts too, since buffered data can fail to reach the file there.
  if (close(out) != 0 && rc == 0) rc = errno;
  // rename replaces the log in one step; `fd` still points at the old file, which the caller
  // closes.
  if (rc == 0 && rename(tmp.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) unlink(tmp.c_str());
  return rc;
}

// A null source becomes an empty text.
void copy_text(char* dst, size_t size, const char* src) { text_copy(dst, size, src != nullptr ? src : ""); }

}  // namespace

void binary_log_set_sources(const LogSources* sources) { g_sources.store(sources); }

void binary_log_configure(BinaryLogKind kind, bool enable, int32_t max_records,
                          const std::string& path) {
  LogState& s = g_logs[kind];
  std::lock_guard<std::mutex> lock(s.settings_lock);
  s.enable = enable;
  s.max_records = max_records;
  s.path = path;
}

std::mutex& binary_log_lock(BinaryLogKind kind) { return g_logs[kind].file_lock; }

void build_data_record(const DataLogInputs& in, const SystemTime& now, DataLogRecord* r) {
  memset(r, 0, sizeof *r);
  r->marker[0] = r->marker[1] = ':';
  r->time = now;
  r->wcode = in.wcode;
  r->vout = in.vout;
  r->load = in.load;
  r->vbatt = in.vbatt;
  // 0 stays 0; any other value has 2732 subtracted, so 2982 becomes 250; a result below zero wraps
  // in the uint16_t.
  r->temp = in.tempKelvin10 == 0 ? 0 : uint16_t(in.tempKelvin10 - 2732);
  r->ecode = in.ecode;
  r->vin = in.vin;
  r->lvin = in.lvin;
  r->hvin = in.hvin;
  r->fin = in.fin;
  r->fout = in.fout;
  r->iout = in.iout;
  r->cbatt = in.cbatt;
  r->vout2 = in.voutParams;
  r->load2 = in.loadParams;
}

void build_event_record(int ecode, const char* text, const char* serial, const char* protocol,
                        const SystemTime& now, EventLogRecord* r) {
  memset(r, 0, sizeof *r);
  r->marker[0] = r->marker[1] = '/';
  r->event = uint32_t(ecode);
  r->time = now;
  copy_text(r->serial, sizeof r->serial, serial);
  copy_text(r->protocol, sizeof r->protocol, protocol);
  copy_text(r->text, sizeof r->text, text);
}

int append_log_record(const std::string& path, const void* record, uint32_t record_size,
                      int32_t max_records) {
  // A maximum below 1 is raised to 1, so there is always room for the new record.
  if (max_records < 1) max_records = 1;
  // Never through a link, nor in a folder others may write to (the path comes from the settings).
  int fd = rf_open(path, O_RDWR, 0);
  // rf_open returns a negative errno; only a missing file is created, and O_EXCL refuses a file
  // that appeared meanwhile.
  if (fd == -ENOENT) {
    fd = rf_open(path, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return -fd;
    LogFileHeader h = make_header(record_size);
    write_at(fd, &h, sizeof h, 0);  // a failed header still lets the record go in
  }
  if (fd < 0) return -fd;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return e;
  }
  uint64_t size = uint64_t(st.st_size);
  if (size < kLogHeaderSize) {
    // A file cut short before its header was complete: start it again.
    LogFileHeader h = make_header(record_size);
    write_at(fd, &h, sizeof h, 0);
    size = kLogHeaderSize;
  }
  // A torn tail is not counted: with a record size of 100 and 250 bytes after the header, whole is
  // 2 and the new record lands 200 bytes after it.
  uint64_t whole = (size - kLogHeaderSize) / record_size;
  uint64_t max = uint64_t(max_records);
  int rc;
  // Example: max 10 and whole 10 keep the newest 9, so the rewritten file again holds 10 records.
  if (whole >= max) {
    // Full (or the maximum was lowered): keep the newest max - 1 records and add the new one.
    rc = rewrite_dropping_oldest(path, fd, whole, max - 1, record, record_size, st.st_mode);
  } else {
    off_t end = off_t(kLogHeaderSize + whole * record_size);
    rc = write_at(fd, record, record_size, end);
    // A torn tail shorter than a record is simply overwritten; anything left beyond the new
    // record is cut (a failed cut is harmless: the next append lands at the same place).
    if (rc == 0 && uint64_t(st.st_size) > uint64_t(end) + record_size) {
      (void)!ftruncate(fd, end + off_t(record_size));
    }
  }
  close(fd);
  return rc;
}

namespace {

// The settings are copied under settings_lock and the file is written under file_lock, so
// binary_log_configure is never held up by a slow write; a disabled log or an empty path writes
// nothing and counts nothing.
void append_and_count(BinaryLogKind kind, const void* record) {
  LogState& s = g_logs[kind];
  bool enable;
  int32_t max;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s.settings_lock);
    enable = s.enable;
    max = s.max_records;
    path = s.path;
  }
  if (!enable || path.empty()) return;
  int rc;
  {
    std::lock_guard<std::mutex> lock(s.file_lock);
    rc = append_log_record(path, record, record_size_of(kind), max);
  }
  log_write_result(s.failing, kind == kDataLog ? "data log" : "event log", path, rc);
  // Only a written record is counted, and the hook runs after g_counter_lock is released with the
  // count this append produced.
  if (rc == 0) {
    int32_t count;
    {
      std::lock_guard<std::mutex> lock(g_counter_lock);
      count = ++g_counts[kind];
    }
    if (RecordsWrittenHook hook = g_written_hook.load()) hook(kind, count);
  }
}

}  // namespace

void write_data_log(int) {
  // With no sources, or no data_inputs callback, the record is built from zeroed inputs.
  DataLogInputs in{};
  const LogSources* src = g_sources.load();
  if (src != nullptr && src->data_inputs != nullptr) src->data_inputs(&in);
  SystemTime now;
  clock_local_time(&now);
  DataLogRecord r;
  build_data_record(in, now, &r);
  append_and_count(kDataLog, &r);
}

void write_event_log(int ecode, const char* text) {
  const LogSources* src = g_sources.load();
  // Only a callback answering 0 or less suppresses the record; without sources every event is
  // written.
  if (src != nullptr && src->event_log_enabled != nullptr && src->event_log_enabled(ecode) <= 0) {
    return;
  }
  char serial[6] = {}, protocol[8] = {};
  if (src != nullptr && src->ups_identity != nullptr) src->ups_identity(serial, protocol);
  // The last byte of each buffer is forced to '\0' whatever the callback left there.
  serial[5] = protocol[7] = '\0';
  SystemTime now;
  clock_local_time(&now);
  EventLogRecord r;
  build_event_record(ecode, text, serial, protocol, now, &r);
  append_and_count(kEventLog, &r);
}

void binary_log_set_written_hook(RecordsWrittenHook hook) { g_written_hook = hook; }

int32_t binary_log_count(BinaryLogKind kind) {
  std::lock_guard<std::mutex> lock(g_counter_lock);
  return g_counts[kind];
}

void binary_log_reset_count(BinaryLogKind kind) {
  std::lock_guard<std::mutex> lock(g_counter_lock);
  g_counts[kind] = 0;
}

// Replaces the count with the number of records after the newest one whose mailed word has bit 2
// set: a marked record resets it to 0. Marks unset, set, unset, unset give 2; an unreadable or
// missing file gives 0.
void binary_log_count_from_file(BinaryLogKind kind) {
  LogState& s = g_logs[kind];
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s.settings_lock);
    path = s.path;
  }
  int32_t count = 0;
  uint32_t rsize = record_size_of(kind);
  size_t mark_at = kind == kDataLog ? offsetof(DataLogRecord, mailed) : offsetof(EventLogRecord, mailed);
  {
    std::lock_guard<std::mutex> lock(s.file_lock);
    // Not through a link, and never waiting on a FIFO put at the name (the count runs at start).
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      // Reads 4096 records at a time; a chunk holding less than one whole record, end of file or a
      // read error ends the scan.
      std::vector<char> buf(size_t(rsize) * 4096);
      off_t at = kLogHeaderSize;
      for (;;) {
        ssize_t n = pread(fd, buf.data(), buf.size(), at);
        if (n <= 0) break;
        size_t whole = size_t(n) / rsize;
        if (whole == 0) break;
        for (size_t i = 0; i < whole; ++i) {
          uint32_t mailed;
          memcpy(&mailed, buf.data() + i * rsize + mark_at, 4);
          count = (mailed & 2) ? 0 : count + 1;
        }
        // The offset advances by whole records only, so a partial record at a chunk's end is read
        // again at the start of the next chunk.
        at += off_t(whole * rsize);
      }
      close(fd);
    }
  }
  std::lock_guard<std::mutex> lock(g_counter_lock);
  g_counts[kind] = count;
}
