// Which file names the log settings page may store: see log_name_check.h.
#include "web/log_name_check.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "tools/log_reader.h"

namespace {

// The largest program or web log: a ring of 1000 KB.
constexpr size_t kTextLogMax = 1000 * 1024;

const char kSeparatorLine[] = "------------------------------";

// The parts of an absolute name; false for a relative name or one with "." or ".." parts (what
// such a name reaches depends on links and the service's folder, not on what the page was shown).
bool split_name(const std::string& name, std::vector<std::string>* parts) {
  parts->clear();
  if (name.empty() || name[0] != '/') return false;
  size_t at = 1;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(at, end - at);
    if (part == "." || part == "..") return false;
    if (!part.empty()) parts->push_back(part);
    at = end + 1;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

// A real folder (not a link) that only root can write to.
bool root_only(const std::string& folder) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folders of `parts` (all but the last part): the data folder, or below it, or from "/" down,
// each only root can write.
bool folder_ok(const std::vector<std::string>& parts, const std::string& data_folder) {
  const size_t folders = parts.size() - 1;
  std::vector<std::string> data;
  size_t from = 0;  // the first folder part to check; 0 also checks "/" itself
  if (split_name(data_folder, &data) && !data.empty() && data.size() <= folders) {
    bool below = true;
    for (size_t i = 0; i < data.size() && below; ++i) below = data[i] == parts[i];
    if (below) from = data.size() + 1;
  }
  if (from == 0 && !root_only("/")) return false;
  for (size_t i = from == 0 ? 1 : from; i <= folders; ++i)
    if (!root_only(join(parts, i))) return false;
  return true;
}

// An existing file at `path` that is a log of `kind`, or no file at all.
bool file_ok(const std::string& path, LogNameKind kind) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  // Links, FIFOs, devices and folders are refused before anything is opened.
  if (!S_ISREG(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (kind == kLogNameText) {
      if (st.st_size > 0 && size_t(st.st_size) <= kTextLogMax) {
        std::string text(size_t(st.st_size), '\0');
        ssize_t n = pread(fd, text.data(), text.size(), 0);
        ok = n == ssize_t(text.size()) && log_text_form(text);
      }
    } else {
      char header[kLogHeaderSize];
      ssize_t n = pread(fd, header, sizeof header, 0);
      BinaryLogKind found;
      ok = n == ssize_t(sizeof header) && log_parse_header(header, sizeof header, &found) == kLogReadOk &&
           found == (kind == kLogNameData ? kDataLog : kEventLog);
    }
  }
  close(fd);
  return ok;
}

bool digits(const std::string& t, size_t at, size_t count) {
  for (size_t i = at; i < at + count; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// "YY/MM/DD hh:mm:ss|" (the hour may start with a blank) at the start of `line`.
bool time_prefix(const std::string& line) {
  if (line.size() < 18) return false;
  return digits(line, 0, 2) && line[2] == '/' && digits(line, 3, 2) && line[5] == '/' &&
         digits(line, 6, 2) && line[8] == ' ' && (line[9] == ' ' || digits(line, 9, 1)) &&
         digits(line, 10, 1) && line[11] == ':' && digits(line, 12, 2) && line[14] == ':' &&
         digits(line, 15, 2) && line[17] == '|';
}

}  // namespace

bool log_text_form(const std::string& text) {
  if (text.empty() || text.size() > kTextLogMax) return false;
  if (text.find('\0') != std::string::npos) return false;
  bool ours = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    const bool ended = lf != std::string::npos;
    std::string line = text.substr(start, (ended ? lf : text.size()) - start);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    const bool separator = line == kSeparatorLine;
    // Lines end in CR LF; the separator is put into the ring with a bare LF.
    if (ended && !cr && !separator && lf != 0) return false;
    ours = ours || separator || time_prefix(line);
    if (!ended) break;
    start = lf + 1;
  }
  return ours;
}

LogNameVerdict log_name_check(const std::string& name, const std::string& data_folder,
                              LogNameKind kind) {
  if (name.empty()) return kLogNameOk;
  std::vector<std::string> parts;
  if (!split_name(name, &parts) || parts.empty() || name.back() == '/') return kLogNameFolder;
  if (!folder_ok(parts, data_folder)) return kLogNameFolder;
  const std::string path = join(parts, parts.size());
  if (!file_ok(path, kind) || !file_ok(path + ".tmp", kind)) return kLogNameFile;
  return kLogNameOk;
}
