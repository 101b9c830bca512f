// The program log ring and its file writer.
#include "service/program_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/locked_file.h"
#include "platform/root_file.h"
#include "platform/wakeup.h"
#include "service/trace.h"

namespace {

const char kSeparator[] = "------------------------------\n";

struct Ring {
  std::mutex file_lock;
  std::mutex ring_lock;
  std::atomic<bool> enabled{false};
  std::string path;
  std::vector<char> buf;
  size_t write = 0, read = 0, last_flushed_write = 0;
  bool dirty = false;  // something was put since the last file update
  bool failed = false;  // the last file update failed: the next change tries again
};

Ring g;

// Raised when the ring changes after the file was brought up to date: orvilog_thread sleeps on it
// and the stop signal, so it wakes only when there is something to write.
int log_wakeup() {
  static const int fd = wakeup_open();
  return fd;
}

// Notes a change of the ring. Caller holds the ring lock.
void mark_dirty() {
  bool pending = g.dirty && !g.failed;
  g.dirty = true;
  g.failed = false;
  if (!pending) wakeup_raise(log_wakeup());
}

// Puts bytes into the ring. Caller holds the ring lock.
void put(const char* data, size_t n) {
  size_t size = g.buf.size();
  if (size < 2 || n == 0) return;
  if (n >= size) {
    // A line longer than the whole ring: its newest bytes are what matters.
    data += n - (size - 1);
    n = size - 1;
  }
  size_t start = g.write;
  size_t first = n < size - start ? n : size - start;
  memcpy(g.buf.data() + start, data, first);
  if (first < n) memcpy(g.buf.data(), data + first, n - first);
  g.write = (start + n) % size;
  // Did the copy run over the oldest byte? The read position lies in (start, start + n].
  size_t dist = (g.read + size - start) % size;
  bool passed = dist != 0 && dist <= n;
  if (passed || g.write == g.read) g.read = g.write + 1;
  if (g.read >= size) g.read = 0;
  mark_dirty();
}

// The ring's content, oldest first. Caller holds the ring lock.
std::string content_locked() {
  std::string out;
  size_t size = g.buf.size();
  if (size == 0) return out;
  if (g.read <= g.write) {
    out.assign(g.buf.data() + g.read, g.write - g.read);
  } else {
    out.assign(g.buf.data() + g.read, size - g.read);
    out.append(g.buf.data(), g.write);
  }
  return out;
}

std::atomic<bool> g_write_failing{false};

// Replaces the file with `text`. Returns 0 or errno. Caller holds the file lock.
int write_file(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  if (rf_folder_safety(path) >= 0) unlink(tmp.c_str());
  int fd = rf_open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return -fd;
  int rc = lf_write_all(fd, text);
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && rename(tmp.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) unlink(tmp.c_str());
  return rc;
}

}  // namespace

int InitOrvisafeLog(const char* path, int size) {
  std::lock_guard<std::mutex> flock(g.file_lock);
  std::lock_guard<std::mutex> rlock(g.ring_lock);
  g.path = path != nullptr ? path : "";
  trace("InitOrvisafeLog(%d) [%s]\n", size, g.path.c_str());
  if (g.path.empty() || size < 2) return 0;
  try {
    g.buf.assign(size_t(size), 0);
  } catch (const std::bad_alloc&) {
    g.buf.clear();
    return 0;
  }
  g.write = g.read = 0;
  // Not through a link: the file's content is written back, readable by all.
  int fd = open(g.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat held;
  if (fd >= 0 && (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    trace("InitOrvisafeLog:FileRead start\n");
    // Take the newest part of a file that is larger than the ring (the ring was made smaller while
    // the process was not running).
    struct stat st;
    off_t from = 0;
    if (fstat(fd, &st) == 0 && st.st_size > size) from = st.st_size - size;
    ssize_t got = pread(fd, g.buf.data(), size_t(size), from);
    close(fd);
    if (got < 0) {
      trace("InitOrvisafeLog:FileRead error\n");
      got = 0;
    } else {
      trace("InitOrvisafeLog:FileRead = %d\n", int(got));
    }
    g.write = size_t(got);
    if (g.write >= size_t(size)) {
      g.write = 0;
      g.read = 1;
    }
    trace("InitOrvisafeLog:WritePos = %d, Read = %d\n", int(g.write), int(g.read));
  } else {
    trace("InitOrvisafeLog:No file\n");
  }
  g.last_flushed_write = g.write;
  g.dirty = false;
  g.enabled = true;
  put(kSeparator, sizeof kSeparator - 1);
  return 1;
}

int ChangeSizeOrvisafeLog(int size) {
  std::lock_guard<std::mutex> flock(g.file_lock);
  std::lock_guard<std::mutex> rlock(g.ring_lock);
  if (!g.enabled || g.buf.empty()) return 3;
  size_t old_size = g.buf.size();
  if (size_t(size) == old_size) return 0;
  if (size < 2) return 2;
  std::vector<char> fresh;
  try {
    fresh.assign(size_t(size), 0);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  std::string text = content_locked();
  size_t len = text.size();
  // The new ring holds at most size - 1 bytes with the write position short of the end.
  size_t keep = len < size_t(size) - 1 ? len : size_t(size) - 1;
  if (size_t(size) < old_size) {
    trace("ChangeSizeOrvisafeLog:2:LogSize=%d, NewSize=%d, len=%d, CpSize=%d\n", int(old_size),
          size, int(len), int(keep));
  } else {
    trace("ChangeSizeOrvisafeLog:3:LogSize=%d, NewSize=%d, len=%d\n", int(old_size), size, int(len));
  }
  memcpy(fresh.data(), text.data() + (len - keep), keep);
  g.buf.swap(fresh);
  g.write = keep;
  g.read = 0;
  mark_dirty();
  return 0;
}

void end_orvisafe_log() {
  g.enabled = false;
  std::lock_guard<std::mutex> flock(g.file_lock);
  std::string text;
  {
    std::lock_guard<std::mutex> rlock(g.ring_lock);
    if (g.buf.empty()) return;
    text = content_locked();
    g.buf.clear();
    g.buf.shrink_to_fit();
    g.write = g.read = g.last_flushed_write = 0;
    g.dirty = false;
  }
  log_write_result(g_write_failing, "program log", g.path, write_file(g.path, text));
}

void orvilog(const char* fmt, ...) {
  if (!g.enabled) return;
  char text[1001];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  SystemTime t;
  clock_local_time(&t);
  char line[1100 * 2];
  int n = snprintf(line, 64, "%02d/%02d/%02d %2d:%02d:%02d|", t.wYear - 2000, t.wMonth, t.wDay,
                   t.wHour, t.wMinute, t.wSecond);
  size_t len = size_t(n);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') line[len++] = '\r';
    line[len++] = *p;
  }
  std::lock_guard<std::mutex> rlock(g.ring_lock);
  if (g.enabled) put(line, len);
}

int orvilog_flush() {
  if (!g.enabled) return -1;
  std::lock_guard<std::mutex> flock(g.file_lock);
  std::string text;
  {
    std::lock_guard<std::mutex> rlock(g.ring_lock);
    if (!g.enabled || !g.dirty) return -1;
    text = content_locked();
    g.last_flushed_write = g.write;
    g.dirty = false;
  }
  int rc = write_file(g.path, text);
  log_write_result(g_write_failing, "program log", g.path, rc);
  if (rc != 0) {
    // Tried again at the next change.
    std::lock_guard<std::mutex> rlock(g.ring_lock);
    g.dirty = true;
    g.failed = true;
    return -1;
  }
  trace("orvilog_thread:len=%d\n", int(text.size()));
  return int(text.size());
}

void orvilog_thread(const QuitSignal& quit) {
  int wake = log_wakeup();
  if (wake < 0 || quit.fd() < 0) {
    // Nothing to sleep on: look once a second, as the file is written at most that often anyway.
    while (!quit.sleep_for(1000)) orvilog_flush();
    return;
  }
  for (;;) {
    if (wakeup_wait_input(wake, quit.fd(), -1) == 2) return;
    wakeup_clear(wake);
    // Lines come in bursts: the file is written at most once a second, a second after the first
    // line of a burst.
    if (quit.sleep_for(1000)) return;
    orvilog_flush();
  }
}

std::string orvilog_content() {
  std::lock_guard<std::mutex> rlock(g.ring_lock);
  return content_locked();
}

void log_write_result(std::atomic<bool>& failing, const char* what, const std::string& path,
                      int err) {
  if (err == 0) {
    if (failing.exchange(false)) orvilog("The %s [%s] is written again\n", what, path.c_str());
    return;
  }
  if (failing.exchange(true)) return;
  char line[600];
  snprintf(line, sizeof line, "The %s [%s] cannot be written (%s); its records are lost until it can",
           what, path.c_str(), strerror(err));
  trace("%s\n", line);
  orvilog("%s\n", line);
  evlog_report("OrviPro", kEvError, line);
}
