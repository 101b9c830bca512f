// A temporary ORVIPRO_ROOT for one test: made fresh, set in the environment, removed afterwards.
// Tests never see the real system folders. Also two small file helpers the tests share.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// The whole content of a file ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes `text` as the whole content of `path`, creating its folder.
inline void write_file(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class TestRoot {
 public:
  TestRoot() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/orvipro-test-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    path_ = made != nullptr ? made : "";
    setenv("ORVIPRO_ROOT", path_.c_str(), 1);
  }
  ~TestRoot() {
    unsetenv("ORVIPRO_ROOT");
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Another process holding a flock (LOCK_SH or LOCK_EX) on `path` until the holder is destroyed, as
// any local user who can read the file could. When the tests run as root, the process opens the
// file and then becomes `nobody` (a stranger) before it takes the lock. held() is false when the
// file could not be opened or locked.
class FileLockHolder {
 public:
  FileLockHolder(const std::string& path, int op) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                            setresuid(65534, 65534, 65534) != 0)) {
        _exit(1);
      }
      char ok = fd >= 0 && flock(fd, op) == 0 ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    held_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~FileLockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  FileLockHolder(const FileLockHolder&) = delete;
  FileLockHolder& operator=(const FileLockHolder&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Context switches so far (voluntary and not) of this process's thread named `name`, -1 when no
// thread has that name: how often a thread woke up.
inline long thread_switches(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (read_file((task.path() / "comm").string()) != name + "\n") continue;
    std::string status = read_file((task.path() / "status").string());
    long total = 0;
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      size_t at = status.find(key);
      if (at != std::string::npos) total += strtol(status.c_str() + at + strlen(key), nullptr, 10);
    }
    return total;
  }
  return -1;
}

// The switch count of thread `name` once it has stayed the same for `quiet_ms` (at most about
// 10 s of looking): a thread just started may still be on its way to its wait, or be put off the
// processor on the way by other work, and neither is a wake-up. -1 when no thread has that name.
inline long settled_thread_switches(const std::string& name, int quiet_ms) {
  long last = thread_switches(name);
  for (int waited = 0, quiet = 0; waited < 10000 && quiet < quiet_ms; waited += 50) {
    usleep(50 * 1000);
    long now = thread_switches(name);
    quiet = now == last ? quiet + 50 : 0;
    last = now;
  }
  return last;
}
