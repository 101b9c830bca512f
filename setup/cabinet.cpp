// Cabinet extraction with libarchive.
#include "setup/cabinet.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"

namespace {

// Splits at every '/' and keeps empty parts: "a/b" gives {"a","b"}, "a//b" gives {"a","","b"} and
// "a/" gives {"a",""}. The `<=` is what adds that trailing empty part, and an empty string gives
// one empty part.
std::vector<std::string> split_parts(const std::string& rel) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) slash = rel.size();
    parts.push_back(rel.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int f) {
    if (fd >= 0) close(fd);
    fd = f;
  }
};

// Opens (making when missing) the folder chain of `parts` below `root`, never following a link.
// Returns the folder's descriptor or -errno.
int open_folder_chain(int root, const std::vector<std::string>& parts, size_t count) {
  // Works on a copy of `root`, so the caller's descriptor stays open. Each step closes the parent
  // once the child is open. Callers pass parts.size() - 1, so the file name itself is never made.
  int cur = dup(root);
  if (cur < 0) return -errno;
  for (size_t i = 0; i < count; ++i) {
    if (mkdirat(cur, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      int e = errno;
      close(cur);
      return -e;
    }
    int next = openat(cur, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    close(cur);
    cur = -1;
    if (next < 0) {
      // A link (or a file) where a folder should be: O_NOFOLLOW with O_DIRECTORY gives ELOOP or
      // ENOTDIR; either way nothing is written through it.
      return -(e == ENOTDIR ? ELOOP : e);
    }
    cur = next;
  }
  return cur;
}

bool is_program(const char* head, size_t n) {
  // Looks only at the bytes write_entry collected: 4 for the ELF mark and 2 for "#!".
  return (n >= 4 && memcmp(head, "\x7f" "ELF", 4) == 0) || (n >= 2 && head[0] == '#' && head[1] == '!');
}

int write_entry(struct archive* a, int folder, const std::string& base) {
  // For base "OrviProSv" the temporary is ".OrviProSv.orvi-new". It sits in the same folder, so
  // the final renameat stays within it.
  std::string tmp = "." + base + ".orvi-new";
  unlinkat(folder, tmp.c_str(), 0);  // left by an extraction that was cut short
  // After the unlink, O_EXCL with O_NOFOLLOW makes the open fail if anything, a link included,
  // still holds the temporary name. Mode 0600 lasts until the fchmod below.
  Fd out(openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return errno;
  char head[4] = {0, 0, 0, 0};
  size_t head_len = 0;
  int rc = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_OK and ARCHIVE_WARN both count as data; only worse results end the file with EIO.
    if (r < ARCHIVE_WARN) {
      rc = EIO;
      break;
    }
    // Each block carries its own offset, so the position is set for every block instead of
    // assuming blocks arrive back to back.
    if (offset < 0 || lseek(out.fd, offset, SEEK_SET) < 0) {
      rc = offset < 0 ? EIO : errno;
      break;
    }
    // Collects the first 4 bytes even across blocks. A 2-byte block at offset 0 followed by one at
    // offset 2 takes 2 bytes each time, leaving head_len at 4.
    if (offset < 4) {
      size_t take = std::min(size, size_t(4 - offset));
      memcpy(head + offset, block, take);
      head_len = std::max(head_len, size_t(offset) + take);
    }
    const char* p = static_cast<const char*>(block);
    while (size > 0) {
      ssize_t n = write(out.fd, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        rc = errno;
        break;
      }
      p += n;
      size -= size_t(n);
    }
    if (rc != 0) break;
  }
  if (rc == 0) {
    off_t end = lseek(out.fd, 0, SEEK_END);
    (void)end;
    if (fchmod(out.fd, is_program(head, head_len) ? 0755 : 0644) != 0) rc = errno;
  }
  // The data reaches the disk before the name points at it. A cut extraction therefore leaves
  // either the old or the new file under the final name.
  if (rc == 0 && fsync(out.fd) != 0) rc = errno;
  out.reset(-1);
  // renameat replaces whatever sits at `base`, a link included, and leaves the link's target
  // untouched.
  if (rc == 0 && renameat(folder, tmp.c_str(), folder, base.c_str()) != 0) rc = errno;
  if (rc != 0) unlinkat(folder, tmp.c_str(), 0);
  return rc;
}

// Removes an old copy of a skipped mail file (a plain file only; a link is removed, not followed).
void remove_old_copy(int root, const std::vector<std::string>& parts) {
  // A one-part name lies directly in `root`. Longer names walk their folders with O_NOFOLLOW, and
  // a missing folder or a link on the way removes nothing.
  int folder = root;
  Fd chain;
  if (parts.size() > 1) {
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      int next = openat(i == 0 ? root : chain.fd, parts[i].c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return;
      chain.reset(next);
    }
    folder = chain.fd;
  }
  struct stat st;
  // Anything but a folder is unlinked, so a link at the name goes while its target stays.
  if (fstatat(folder, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    unlinkat(folder, parts.back().c_str(), 0);
  }
}

int extract_once(const std::string& cabinet, int root, const CabOptions& o, CabResult* r) {
  // Cleared because cab_extract calls this again for every try; the counts describe the last try
  // only.
  r->files = r->skipped = 0;
  r->name.clear();
  struct archive* a = archive_read_new();
  if (a == nullptr) return ENOMEM;
  archive_read_support_format_cab(a);
  int rc = 0;
  if (archive_read_open_filename(a, cabinet.c_str(), 65536) != ARCHIVE_OK) {
    int e = archive_errno(a);
    // Only ENOENT and EACCES pass through; every other open failure becomes EIO.
    rc = e == ENOENT || e == EACCES ? e : EIO;
    archive_read_free(a);
    return rc;
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    int h = archive_read_next_header(a, &entry);
    if (h == ARCHIVE_EOF) break;
    if (h < ARCHIVE_WARN) {
      rc = EIO;
      break;
    }
    const char* raw = archive_entry_pathname(entry);
    // Set before the check, so a refused name is still reported in the result.
    r->name = raw != nullptr ? raw : "";
    std::string rel;
    if (raw == nullptr || !cab_entry_name_ok(raw, &rel)) {
      rc = EXDEV;
      break;
    }
    r->name = rel;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr) {
      rc = EINVAL;
      break;
    }
    std::vector<std::string> parts = split_parts(rel);
    // The mail rule is tested first, so an entry matching both rules has its old copy removed. The
    // web rule leaves old copies in place.
    if (!o.install_mail && cab_skip_mail(rel)) {
      remove_old_copy(root, parts);
      ++r->skipped;
      continue;
    }
    if (!o.install_web && cab_skip_web(rel)) {
      ++r->skipped;
      continue;
    }
    // Folders are made only for entries that are written, so a skipped "tools/msmtprc" makes no
    // "tools" folder.
    int folder = open_folder_chain(root, parts, parts.size() - 1);
    if (folder < 0) {
      rc = -folder;
      break;
    }
    if (o.on_file) o.on_file(rel);
    // Any failure ends the whole pass, and files written before it stay.
    rc = write_entry(a, folder, parts.back());
    close(folder);
    if (rc != 0) break;
    ++r->files;
  }
  archive_read_free(a);
  return rc;
}

}  // namespace

bool cab_entry_name_ok(const std::string& name, std::string* rel) {
  // The empty check also keeps s[0] below valid.
  if (name.empty() || name.size() > 4096 || name.find('\0') != std::string::npos) return false;
  std::string s = name;
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (s[0] == '/') return false;
  // Catches "C:\evil", which is "C:/evil" by this point.
  if (s.size() >= 2 && s[1] == ':') return false;  // a drive letter
  for (const std::string& part : split_parts(s)) {
    // Empty parts catch "a//b" and a trailing slash. `rel` is written only when every part passes.
    if (part.empty() || part == "." || part == "..") return false;
  }
  *rel = s;
  return true;
}

bool cab_skip_mail(const std::string& rel) {
  size_t slash = rel.rfind('/');
  std::string base = slash == std::string::npos ? rel : rel.substr(slash + 1);
  // A prefix test on the last part only: "tools/msmtprc" and "msmtp_COPYING.txt" are skipped, but
  // "tools/mymsmtp" is not.
  return base.rfind("msmtp", 0) == 0;
}

bool cab_skip_web(const std::string& rel) {
  // Matches anywhere in the path, in these two spellings only. "OrviProHttp" is skipped; "HTTP/x"
  // is not.
  return rel.find("Http") != std::string::npos || rel.find("http") != std::string::npos;
}

int cab_extract(const std::string& cabinet, const std::string& dest, const CabOptions& options,
                CabResult* result) {
  CabResult scratch;
  // A null `result` is replaced by a local, so every path below can write its fields.
  CabResult* r = result != nullptr ? result : &scratch;
  *r = CabResult{};
  Fd root(open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) {
    // A link given as `dest` fails the O_NOFOLLOW open and is reported as ELOOP, like a link
    // deeper in the path.
    r->error = errno == ENOTDIR ? ELOOP : errno;
    return r->error;
  }
  for (int attempt = 1;; ++attempt) {
    int rc = extract_once(cabinet, root.fd, options, r);
    // Only a locked file starts another full pass. With 20 tries and 3000 ms that is at most 20
    // passes and 19 waits; locked_tries of 1 or less means no retry.
    if ((rc == ETXTBSY || rc == EBUSY) && attempt < options.locked_tries) {
      if (options.on_locked) options.on_locked(r->name, attempt);
      clock_sleep_ms(uint32_t(options.locked_wait_ms));
      continue;
    }
    r->error = rc;
    return rc;
  }
}
