// Folder walks that never follow a link.
#include "setup/safe_path.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"

namespace {

// The descriptor of the folder the walk starts at, and the parts below it.
int start_of(const std::string& path, std::vector<std::string>* parts) {
  // Only absolute paths are walked; anything else is -EINVAL before any descriptor is opened.
  if (path.empty() || path[0] != '/') return -EINVAL;
  std::string root = path_root(), rest = path;
  int fd;
  // The root prefix must end at a slash. With a root of /tmp/r, the path /tmp/r/opt starts at the
  // root with rest /opt, while /tmp/rx starts at / and walks every part.
  if (!root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
      path[root.size()] == '/') {
    // The root itself is opened without O_NOFOLLOW, so links in it are followed; only the parts
    // below it are checked.
    fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    rest = path.substr(root.size());
  } else {
    fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return -errno;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    std::string part = rest.substr(pos, slash - pos);
    pos = slash + 1;
    // Empty parts from doubled or trailing slashes are skipped, and so is ".". A ".." part is
    // refused, since it would step back above a part already checked.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      close(fd);
      return -EINVAL;
    }
    parts->push_back(part);
  }
  return fd;
}

int walk(const std::string& path, bool make, unsigned mode) {
  std::vector<std::string> parts;
  int fd = start_of(path, &parts);
  if (fd < 0) return fd;
  for (const std::string& part : parts) {
    // When making folders, an existing entry is accepted here and left for the O_NOFOLLOW open
    // below to judge.
    if (make && mkdirat(fd, part.c_str(), mode) != 0 && errno != EEXIST) {
      int e = errno;
      close(fd);
      return -e;
    }
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int e = errno;
      struct stat st;
      // When the part exists, the error becomes ELOOP for a link and ENOTDIR for anything else; a
      // missing part keeps openat's errno, such as ENOENT.
      if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) e = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      close(fd);
      return -e;
    }
    // Only one descriptor is held at a time; the parent is closed once the child is open.
    close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace

int sp_open_folder(const std::string& path) { return walk(path, false, 0); }

int sp_make_dirs(const std::string& path, unsigned mode) {
  int fd = walk(path, true, mode);
  if (fd < 0) return -fd;
  close(fd);
  return 0;
}

// Example: it's becomes 'it'\''s'. The quote is ended, an escaped quote is added, and the quote is
// reopened.
std::string sp_shell_quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

namespace {

// The names in the folder open at `fd` ("." and ".." left out). False when it cannot be read.
bool names_in(int fd, std::vector<std::string>* names) {
  // fdopendir gets a close-on-exec duplicate, because closedir closes the descriptor it owns and
  // the caller's must stay open.
  int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return false;
  DIR* d = fdopendir(dup_fd);
  if (d == nullptr) {
    close(dup_fd);
    return false;
  }
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
  }
  closedir(d);
  return true;
}

bool is_our_marker(int fd) {
  struct stat st;
  return fstatat(fd, kFolderMarker, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == geteuid();
}

}  // namespace

FolderKind sp_folder_kind(const std::string& path) {
  int fd = walk(path, false, 0);
  // The folder counts as missing only when the walk reports ENOENT; every other walk failure, a
  // link included, is bad.
  if (fd == -ENOENT) return kFolderMissing;
  if (fd < 0) return kFolderBad;
  struct stat st;
  std::vector<std::string> names;
  FolderKind kind = kFolderBad;
  if (fstat(fd, &st) == 0 && names_in(fd, &names)) {
    // Example: mode 0775 with group 0 is still ours, but the same mode with group 100 is unsafe;
    // any world-writable folder is unsafe.
    bool others_write = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
    if (st.st_uid != geteuid() || others_write) {
      kind = kFolderUnsafe;
    } else if (names.empty()) {
      kind = kFolderEmpty;
    } else {
      kind = is_our_marker(fd) ? kFolderOurs : kFolderForeign;
    }
  }
  close(fd);
  return kind;
}

int sp_mark_folder(const std::string& path) {
  int fd = walk(path, false, 0);
  if (fd < 0) return -fd;
  static const char kText[] = "This folder belongs to OrviSafe Pro: its installer and uninstaller work in it.\n";
  int rc = 0;
  // O_NOFOLLOW refuses a link at the marker's name, and O_NONBLOCK keeps a FIFO there from
  // blocking the open; the fstat below rejects anything that is not a regular file of ours.
  int f = openat(fd, kFolderMarker, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st;
  if (f < 0) {
    rc = errno;
  } else if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    rc = EEXIST;  // something else has the marker's name
  } else if (write(f, kText, sizeof kText - 1) != ssize_t(sizeof kText - 1)) {
    // A short write that left errno at zero is reported as EIO.
    rc = errno != 0 ? errno : EIO;
  }
  if (f >= 0) close(f);
  close(fd);
  return rc;
}

bool sp_unmark_if_only_marker(const std::string& path, const std::string& except) {
  int fd = walk(path, false, 0);
  if (fd < 0) return false;
  std::vector<std::string> names;
  // A folder that is empty or lacks our marker fails here, so the loop below cannot turn it into
  // true.
  bool only = names_in(fd, &names) && is_our_marker(fd);
  for (const std::string& n : names) only = only && (n == kFolderMarker || (!except.empty() && n == except));
  if (only) only = unlinkat(fd, kFolderMarker, 0) == 0;
  close(fd);
  return only;
}
