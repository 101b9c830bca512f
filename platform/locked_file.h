// Small settings files read and replaced whole, never left torn.
//
// Used by the registry file, the INI profiles and the calendar files. A change is a read-modify-
// write under an exclusive flock of a separate lock file "<file>.lock" (mode 0600, ours): the data
// file itself is readable by others, and a lock on it could be held by anyone who can read it,
// freezing every writer. The lock wait has a deadline (kLfLockWaitMs): a writer that cannot have the
// lock gives up with ETIMEDOUT rather than block. The new content goes to "<file>.tmp" in the same
// folder, is synced and renamed over the old file, and the folder is synced. Only the holder of the
// lock touches "<file>.tmp", so one fixed name is enough and a killed writer leaves nothing that
// accumulates. Readers take no lock: the file at the path is always a complete one.
//
// Parsed files are cached per path and reused while the file's identity (device, inode, size and
// change times) stays the same; every change makes a new inode, so a reader never sees stale data.
// All functions may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct FileStamp {
  bool exists = false;
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (exists = false when there is none). Returns 0 or errno.
int lf_stamp(const std::string& path, FileStamp* stamp);

// How long a writer waits for the lock at most, and a change of it for tests.
constexpr uint32_t kLfLockWaitMs = 3000;
void lf_set_lock_wait_ms(uint32_t ms);

// Reads the whole file (no lock is needed; see above). Anything but a regular file gives EINVAL. A missing file gives ENOENT with `content` empty.
int lf_read(const std::string& path, std::string* content, FileStamp* stamp);

// The edit of lf_update returns kLfWrite to have the new content written, kLfNoChange to leave
// the file alone (lf_update then returns 0), or an errno value to fail with it.
constexpr int kLfWrite = 0;
constexpr int kLfNoChange = -1;
using LfEdit = std::function<int(std::string& content, bool existed)>;

// A mode and group that every write gives the file, whatever it had before (for files holding
// secrets). The owner becomes root when the writer is root; gid -1 keeps the group.
struct LfFixedMode {
  unsigned mode;
  int gid;
};

// Takes the lock of `path`, hands its content to `edit` and, when asked, replaces the file with the
// edited content: with `fixed`'s mode when given, else the old file's mode and owner, or
// `create_mode` for a new file. Returns 0 or errno (ETIMEDOUT when the lock could not be had in
// time, EACCES when the lock file is not private).
int lf_update(const std::string& path, unsigned create_mode, const LfEdit& edit,
              const LfFixedMode* fixed = nullptr);

// Writes all of `data` to `fd`, going on after interrupted and partial writes. Returns 0 or errno.
int lf_write_all(int fd, const std::string& data);

// Writes `content` to a new file `path` (fails with EEXIST when it exists). Used to keep a copy of
// a file before it is replaced.
int lf_write_new(const std::string& path, const std::string& content);

// A per-path cache of parsed files. `Doc` is any type; `parse` turns the file's bytes into it and
// is called at most once per version of the file.
template <class Doc>
class ParsedFileCache {
 public:
  using Parse = Doc (*)(const std::string& content, const std::string& path);

  explicit ParsedFileCache(Parse parse) : parse_(parse) {}

  // The parsed current content of `path` (an empty file's parse when it does not exist).
  std::shared_ptr<const Doc> get(const std::string& path) {
    FileStamp now;
    lf_stamp(path, &now);
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = entries_.find(path);
      if (it != entries_.end() && it->second.stamp == now) return it->second.doc;
    }
    std::string content;
    FileStamp read_stamp;
    lf_read(path, &content, &read_stamp);
    auto doc = std::make_shared<const Doc>(parse_(content, path));
    std::lock_guard<std::mutex> lock(mu_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[path] = Entry{read_stamp, doc};
    return doc;
  }

 private:
  static constexpr size_t kMaxEntries = 32;
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const Doc> doc;
  };
  Parse parse_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};
