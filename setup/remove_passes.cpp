// Delete passes of the uninstaller.
#include "setup/remove_passes.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "setup/safe_path.h"

namespace {

constexpr int kMaxDepth = 128;  // deeper trees are left alone rather than run out of descriptors

struct Walk {
  explicit Walk(const RemovePassOptions& options) : o(options) {}
  const RemovePassOptions& o;
  int deleted = 0;
  std::vector<std::string>* left = nullptr;  // null: count only
  int counted = 0;
};

// Lists the names in the folder `fd` (the descriptor stays open). False when it cannot be read.
bool list_names(int fd, std::vector<std::string>* names) {
  int dup_fd = dup(fd);
  if (dup_fd < 0) return false;
  DIR* d = fdopendir(dup_fd);
  if (d == nullptr) {
    close(dup_fd);
    return false;
  }
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(d);
  return true;
}

// One pass (or the counting pass) over the folder `fd` at `path`.
void pass(Walk* w, int fd, const std::string& path, int depth, bool count_only) {
  std::vector<std::string> names;
  if (!list_names(fd, &names)) {
    if (w->o.on_unreadable) w->o.on_unreadable(path);
    if (w->left != nullptr) w->left->push_back(path);
    return;
  }
  for (const std::string& name : names) {
    const std::string full = path + "/" + name;
    if (name[0] == '.') continue;  // hidden: kept with everything in it
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ++w->counted;
      int sub = depth < kMaxDepth ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (sub < 0) {
        if (!count_only) {
          if (w->o.on_unreadable) w->o.on_unreadable(full);
          w->left->push_back(full);
        }
        continue;
      }
      pass(w, sub, full, depth + 1, count_only);
      close(sub);
      if (count_only) continue;
      if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0) {
        ++w->deleted;
      } else if (errno != ENOTEMPTY && errno != EEXIST) {
        w->left->push_back(full);
      }
      // A folder that still holds hidden or pending entries stays without being reported itself.
      continue;
    }
    ++w->counted;
    if (count_only || name == w->o.keep_name) continue;
    if (w->o.confirm_file && !w->o.confirm_file(full)) continue;
    if (unlinkat(fd, name.c_str(), 0) == 0) {
      ++w->deleted;
    } else {
      w->left->push_back(full);
    }
  }
}

}  // namespace

int rm_count_entries(const std::string& folder) {
  int fd = sp_open_folder(folder);
  if (fd < 0) return 1;
  RemovePassOptions o;
  Walk w(o);
  pass(&w, fd, folder, 0, true);
  close(fd);
  return w.counted > 0 ? w.counted : 1;
}

int rm_delete_contents(const std::string& folder, const RemovePassOptions& options, RemovePassResult* result) {
  *result = RemovePassResult{};
  int fd = sp_open_folder(folder);
  if (fd < 0) return -fd;
  {
    Walk count(options);
    pass(&count, fd, folder, 0, true);
    result->counted = count.counted > 0 ? count.counted : 1;
  }
  for (int n = 1; n <= options.max_passes; ++n) {
    std::vector<std::string> left;
    Walk w(options);
    w.left = &left;
    pass(&w, fd, folder, 0, false);
    result->passes = n;
    result->deleted += w.deleted;
    result->pending = left;
    // Another pass only helps while passes make progress and something is still there.
    if (left.empty() || w.deleted == 0 || n == options.max_passes) break;
    clock_sleep_ms(uint32_t(options.pause_ms));
  }
  close(fd);
  return 0;
}
