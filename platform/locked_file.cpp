// Whole-file replacement under the lock of a private lock file.
#include "platform/locked_file.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<uint32_t> g_lock_wait_ms{kLfLockWaitMs};

uint64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = uint64_t(st.st_size);
  s.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

// Opens and locks "<path>.lock" exclusively, waiting at most the lock wait. The lock file is made
// with mode 0600 and must be a regular file of our own that nobody else can open: a file others
// could open would let them hold the lock. Returns the descriptor (closing it drops the lock), or
// -errno (ETIMEDOUT when the wait ran out, EACCES when the file is not private).
int take_lock(const std::string& path) {
  std::string lock_path = path + ".lock";
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -errno;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    close(fd);
    return -EACCES;
  }
  uint64_t deadline = monotonic_ms() + g_lock_wait_ms.load();
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (e != EWOULDBLOCK && e != EINTR) {
      close(fd);
      return -e;
    }
    if (monotonic_ms() >= deadline) {
      close(fd);
      return -ETIMEDOUT;
    }
    timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return fd;
}

int read_fd(int fd, std::string* out) {
  out->clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, size_t(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int sync_dir(const std::string& path) {
  int dfd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno;
  int rc = fsync(dfd) == 0 ? 0 : errno;
  close(dfd);
  return rc;
}

// Writes `content` beside `path` and renames it over. The new file gets `fixed`'s mode and group
// when given, else the old file's mode and owner (`create_mode` and our own when there was none).
int replace_file(const std::string& path, const struct stat* old, unsigned create_mode,
                 const LfFixedMode* fixed, const std::string& content) {
  std::string tmp = path + ".tmp";
  unlink(tmp.c_str());
  int tfd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (tfd < 0) return errno;
  int rc = 0;
  unsigned mode = fixed != nullptr ? fixed->mode : old != nullptr ? old->st_mode & 07777 : create_mode;
  if (geteuid() == 0) {
    uid_t uid = fixed != nullptr ? 0 : old != nullptr ? old->st_uid : uid_t(-1);
    gid_t gid = fixed != nullptr ? gid_t(fixed->gid) : old != nullptr ? old->st_gid : gid_t(-1);
    if ((uid != uid_t(-1) || gid != gid_t(-1)) && fchown(tfd, uid, gid) != 0) rc = errno;
  }
  if (rc == 0 && fchmod(tfd, mode) != 0) rc = errno;
  if (rc == 0) rc = lf_write_all(tfd, content);
  if (rc == 0 && fsync(tfd) != 0) rc = errno;
  if (close(tfd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && rename(tmp.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) {
    unlink(tmp.c_str());
    return rc;
  }
  sync_dir(path);
  return 0;
}

}  // namespace

int lf_stamp(const std::string& path, FileStamp* stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *stamp = FileStamp{};
    return errno;
  }
  *stamp = stamp_of(st);
  return 0;
}

void lf_set_lock_wait_ms(uint32_t ms) { g_lock_wait_ms = ms; }

int lf_read(const std::string& path, std::string* content, FileStamp* stamp) {
  content->clear();
  *stamp = FileStamp{};
  // No lock: a writer never changes the file in place, it renames a complete new one over it, so
  // the file opened here stays whole whatever happens meanwhile.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  int rc = fstat(fd, &st) == 0 ? 0 : errno;
  if (rc == 0 && !S_ISREG(st.st_mode)) rc = EINVAL;  // a FIFO or device would block or never end
  if (rc == 0) rc = read_fd(fd, content);
  if (rc == 0) *stamp = stamp_of(st);
  close(fd);
  return rc;
}

int lf_update(const std::string& path, unsigned create_mode, const LfEdit& edit,
              const LfFixedMode* fixed) {
  int lock = take_lock(path);
  if (lock < 0) return -lock;
  int rc = 0;
  struct stat held;
  bool existed = false;
  std::string content;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    if (fstat(fd, &held) != 0) {
      rc = errno;
    } else if (!S_ISREG(held.st_mode)) {
      rc = EINVAL;
    } else {
      existed = true;
      rc = read_fd(fd, &content);
    }
    close(fd);
  } else if (errno != ENOENT) {
    rc = errno;
  }
  if (rc == 0) {
    int e = edit(content, existed && held.st_size > 0);
    if (e == kLfWrite) {
      rc = replace_file(path, existed ? &held : nullptr, create_mode, fixed, content);
    } else if (e != kLfNoChange) {
      rc = e;
    }
  }
  close(lock);
  return rc;
}

int lf_write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    off += size_t(n);
  }
  return 0;
}

int lf_write_new(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int rc = lf_write_all(fd, content);
  if (rc == 0 && fsync(fd) != 0) rc = errno;
  close(fd);
  return rc;
}
