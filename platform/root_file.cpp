// Opening files for writing without following links or trusting shared folders.
#include "platform/root_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "a.log" gives ".", "/x" gives "/" and "/var/log/a.log" gives "/var/log"; rf_folder_safety
// inspects that folder.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int rf_folder_safety(const std::string& path) {
  struct stat st;
  if (stat(folder_of(path).c_str(), &st) != 0) return -errno;
  if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
  // The folder must be owned by us or root, and group write is allowed only for our group or
  // root's. Example: /tmp, mode 01777 and owned by root, fails others_ok but is sticky and ours,
  // so it yields 1.
  bool ours = st.st_uid == geteuid() || st.st_uid == 0;
  bool group_ok = (st.st_mode & S_IWGRP) == 0 || st.st_gid == getegid() || st.st_gid == 0;
  bool others_ok = (st.st_mode & S_IWOTH) == 0;
  if (ours && group_ok && others_ok) return 0;
  return (st.st_mode & S_ISVTX) != 0 && ours ? 1 : -EACCES;
}

int rf_open(const std::string& path, int flags, unsigned mode) {
  int shared = rf_folder_safety(path);
  if (shared < 0) return shared;
  bool truncate = (flags & O_TRUNC) != 0;
  // O_TRUNC is held back until the checks pass. O_NONBLOCK keeps a FIFO from blocking the open and
  // is cleared again below.
  int fd = open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -errno;
  struct stat st;
  int rc = 0;
  if (fstat(fd, &st) != 0) {
    rc = errno;
  } else if (!S_ISREG(st.st_mode)) {
    rc = EINVAL;
  } else if (shared == 1 && (st.st_uid != geteuid() || st.st_nlink != 1)) {
    rc = EACCES;  // someone else's file (or a link to one) in a shared folder
  }
  if (rc == 0) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) rc = errno;
  }
  if (rc == 0 && truncate && ftruncate(fd, 0) != 0) rc = errno;
  if (rc != 0) {
    close(fd);
    return -rc;
  }
  return fd;
}
