// Desktop-entry files written aside and renamed into place.
#include "platform/desktop_entry.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every line, the header included, ends in LF. Keys are added in vector order, and duplicate keys
// are written as given.
std::string de_format(const std::vector<DesktopKey>& keys) {
  std::string out = "[Desktop Entry]\n";
  for (const DesktopKey& k : keys) {
    std::string v = k.value;
    for (char& c : v)
      if (c == '\n' || c == '\r') c = ' ';
    out += k.key + "=" + v + "\n";
  }
  return out;
}

// For example, a"b becomes "a\"b" under the Exec quoting. The string rules then double each
// backslash, which gives "a\\"b" in the file.
std::string de_quote_exec(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  // In a desktop file a backslash is itself escaped once more by the string rules.
  std::string escaped;
  for (char c : out + "\"") {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The text goes to a unique sibling from mkostemp, created exclusively. Only the rename replaces
// `path`, so a reader sees either the old file or the whole new one.
int de_write(const std::string& path, const std::string& text) {
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = 0;
  errno = 0;
  // A short write sets no errno, so EIO is reported in that case.
  if (fchmod(fd, 0644) != 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) rc = errno != 0 ? errno : EIO;
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && rename(tmp.c_str(), path.c_str()) != 0) rc = errno;
  // Any failure removes the temporary file, and `path` is left as it was.
  if (rc != 0) unlink(tmp.c_str());
  return rc;
}

bool de_exists(const std::string& path) {
  struct stat st{};
  // lstat does not follow a link, so a dangling link still counts as present.
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

int de_remove(const std::string& path) {
  if (path.empty()) return ENOENT;
  return unlink(path.c_str()) == 0 ? 0 : errno;
}

int de_make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat st{};
  // stat follows links, so a link to a folder counts as an existing folder. Any other existing
  // object gives ENOTDIR.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}
