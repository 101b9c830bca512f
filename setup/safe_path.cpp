// Folder walks that never follow a link.
#include "setup/safe_path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"

namespace {

// The descriptor of the folder the walk starts at, and the parts below it.
int start_of(const std::string& path, std::vector<std::string>* parts) {
  if (path.empty() || path[0] != '/') return -EINVAL;
  std::string root = path_root(), rest = path;
  int fd;
  if (!root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
      path[root.size()] == '/') {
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
    if (make && mkdirat(fd, part.c_str(), mode) != 0 && errno != EEXIST) {
      int e = errno;
      close(fd);
      return -e;
    }
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int e = errno;
      struct stat st;
      if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) e = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      close(fd);
      return -e;
    }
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
