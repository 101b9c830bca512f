// flock-protected whole-file replacement.
#include "platform/locked_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

int lock_fd(int fd, int op) {
  while (flock(fd, op) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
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

// Writes `content` beside `path` and renames it over, keeping the old file's mode and owner.
int replace_file(const std::string& path, const struct stat& old, const std::string& content) {
  std::string tmp = path + ".tmp";
  unlink(tmp.c_str());
  int tfd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (tfd < 0) return errno;
  int rc = 0;
  if (fchmod(tfd, old.st_mode & 07777) != 0) rc = errno;
  if (rc == 0 && geteuid() == 0 && fchown(tfd, old.st_uid, old.st_gid) != 0) rc = errno;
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

int lf_read(const std::string& path, std::string* content, FileStamp* stamp) {
  content->clear();
  *stamp = FileStamp{};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = lock_fd(fd, LOCK_SH);
  struct stat st;
  if (rc == 0 && fstat(fd, &st) != 0) rc = errno;
  if (rc == 0) rc = read_fd(fd, content);
  if (rc == 0) *stamp = stamp_of(st);
  close(fd);  // drops the lock
  return rc;
}

int lf_update(const std::string& path, unsigned create_mode, const LfEdit& edit) {
  for (;;) {
    bool existed = access(path.c_str(), F_OK) == 0;
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, create_mode);
    if (fd < 0) return errno;
    int rc = lock_fd(fd, LOCK_EX);
    struct stat held, named;
    if (rc == 0 && fstat(fd, &held) != 0) rc = errno;
    if (rc != 0) {
      close(fd);
      return rc;
    }
    if (stat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
      // Another writer replaced the file while we waited for its lock: lock the new one.
      close(fd);
      continue;
    }
    std::string content;
    rc = read_fd(fd, &content);
    if (rc == 0) {
      int e = edit(content, existed || held.st_size > 0);
      if (e == kLfWrite) {
        rc = replace_file(path, held, content);
      } else if (e != kLfNoChange) {
        rc = e;
      }
    }
    close(fd);
    return rc;
  }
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
