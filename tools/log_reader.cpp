// Reading the binary logs: header check, record ranges, and following a growing log.
#include "tools/log_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records read at once while looking for where a follower left off in a rebuilt file.
constexpr uint64_t kSearchChunk = 512;

size_t mailed_offset(BinaryLogKind kind) {
  return kind == kDataLog ? offsetof(DataLogRecord, mailed) : offsetof(EventLogRecord, mailed);
}

// Two records are the same record when they differ at most in the mailed marks, which the log mail
// sets after the record was written.
bool same_record(BinaryLogKind kind, const char* a, const char* b) {
  size_t m = mailed_offset(kind), size = log_record_size(kind);
  return memcmp(a, b, m) == 0 && memcmp(a + m + 4, b + m + 4, size - m - 4) == 0;
}

int read_exact(int fd, char* p, size_t size, off_t at, int* error) {
  while (size > 0) {
    ssize_t n = pread(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      return kLogReadOpen;
    }
    p += n;
    size -= size_t(n);
    at += n;
  }
  return kLogReadOk;
}

// Index just past the newest record of `f` equal to `last`, searching from the end; 0 when none is.
uint64_t position_after(LogFile* f, const std::string& last) {
  if (last.size() != log_record_size(f->kind)) return 0;
  const uint32_t size = log_record_size(f->kind);
  std::string chunk;
  uint64_t end = f->records;
  while (end > 0) {
    uint64_t first = end > kSearchChunk ? end - kSearchChunk : 0;
    if (log_read(f, first, end - first, &chunk) != kLogReadOk) return 0;
    for (uint64_t i = end; i > first; --i) {
      if (same_record(f->kind, chunk.data() + (i - 1 - first) * size, last.data())) return i;
    }
    end = first;
  }
  return 0;
}

}  // namespace

int log_parse_header(const void* data, size_t size, BinaryLogKind* kind) {
  if (size < kLogHeaderSize) return kLogReadShort;
  LogFileHeader h;
  memcpy(&h, data, sizeof h);
  if (memcmp(h.text, kLogHeaderText, sizeof h.text) != 0) return kLogReadForeign;
  if (h.recordSize == kDataRecordSize) {
    *kind = kDataLog;
  } else if (h.recordSize == kEventRecordSize) {
    *kind = kEventLog;
  } else {
    return kLogReadForeign;
  }
  return kLogReadOk;
}

bool log_record_marked(BinaryLogKind kind, const void* record) {
  const unsigned char* r = static_cast<const unsigned char*>(record);
  const unsigned char mark = kind == kDataLog ? ':' : '/';
  return r[0] == mark && r[1] == mark;
}

int log_open(const std::string& path, LogFile* f) {
  *f = LogFile();
  // O_NONBLOCK: a FIFO or device given as the log must not hold the reader; it fails the checks.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    f->error = errno;
    return kLogReadOpen;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    f->error = errno;
    close(fd);
    return kLogReadOpen;
  }
  if (!S_ISREG(st.st_mode)) {
    f->error = EINVAL;
    close(fd);
    return kLogReadForeign;
  }
  char header[kLogHeaderSize];
  ssize_t n;
  do {
    n = pread(fd, header, sizeof header, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    f->error = errno;
    close(fd);
    return kLogReadOpen;
  }
  int rc = log_parse_header(header, size_t(n), &f->kind);
  if (rc != kLogReadOk) {
    close(fd);
    return rc;
  }
  f->fd = fd;
  f->dev = uint64_t(st.st_dev);
  f->ino = uint64_t(st.st_ino);
  return log_refresh(f);
}

void log_close(LogFile* f) {
  if (f->fd >= 0) close(f->fd);
  f->fd = -1;
}

int log_refresh(LogFile* f) {
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    f->error = errno;
    return kLogReadOpen;
  }
  uint64_t body = uint64_t(st.st_size) > kLogHeaderSize ? uint64_t(st.st_size) - kLogHeaderSize : 0;
  f->records = body / log_record_size(f->kind);
  f->tail = body % log_record_size(f->kind);
  return kLogReadOk;
}

int log_read(LogFile* f, uint64_t first, uint64_t count, std::string* out) {
  const uint32_t size = log_record_size(f->kind);
  out->resize(size_t(count * size));
  if (count == 0) return kLogReadOk;
  return read_exact(f->fd, out->data(), out->size(), off_t(kLogHeaderSize + first * size),
                    &f->error);
}

void log_follow_start(LogFollower* fw, const std::string& path, LogFile* f, uint64_t next,
                      const std::string& last) {
  fw->path = path;
  fw->file = *f;
  fw->open = f->fd >= 0;
  f->fd = -1;
  fw->next = next;
  fw->last = last;
}

int log_follow_poll(LogFollower* fw, std::string* out) {
  out->clear();
  struct stat st;
  if (stat(fw->path.c_str(), &st) != 0) return kLogReadOk;  // gone for now: wait for it
  bool replaced = !fw->open || uint64_t(st.st_dev) != fw->file.dev ||
                  uint64_t(st.st_ino) != fw->file.ino;
  if (replaced) {
    LogFile f;
    int rc = log_open(fw->path, &f);
    // A file just created by the service may not have its header yet; look again later.
    if (rc == kLogReadShort || rc == kLogReadOpen) return kLogReadOk;
    if (rc != kLogReadOk) return rc;
    if (fw->open && f.kind != fw->file.kind) {
      log_close(&f);
      return kLogReadForeign;
    }
    if (fw->open) log_close(&fw->file);
    fw->file = f;
    fw->open = true;
    fw->next = position_after(&fw->file, fw->last);
  } else if (log_refresh(&fw->file) != kLogReadOk) {
    return kLogReadOpen;
  }
  if (fw->file.records < fw->next) fw->next = position_after(&fw->file, fw->last);
  if (fw->file.records == fw->next) return kLogReadOk;
  int rc = log_read(&fw->file, fw->next, fw->file.records - fw->next, out);
  if (rc != kLogReadOk) {
    out->clear();
    return kLogReadOk;  // shrank while we read: the next poll sorts it out
  }
  const uint32_t size = log_record_size(fw->file.kind);
  fw->last.assign(*out, out->size() - size, size);
  fw->next = fw->file.records;
  return kLogReadOk;
}

const char* log_read_error_text(int result) {
  switch (result) {
    case kLogReadOk: return "";
    case kLogReadOpen: return "cannot be read";
    case kLogReadShort: return "is too short to be an OrviSafe Pro log (no 32-byte header)";
    case kLogReadForeign: return "is not an OrviSafe Pro data or event log";
    case kLogReadTorn: return "ends inside a record (a torn file)";
    default: return "holds a damaged record (no record marker)";
  }
}
