// Shutdown, restart and hibernation through systemd, shutdown(8), a command of the administrator's
// choice, or a dry run that only records what would have happened.
#include "platform/power.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace {

const char* action_word(PowerAction a) {
  switch (a) {
    case kPowerShutdown: return "shutdown";
    case kPowerRestart: return "restart";
    default: return "hibernate";
  }
}

bool has_cap_sys_boot() {
  FILE* f = fopen("/proc/self/status", "re");
  if (f == nullptr) return false;
  char line[256];
  bool has = false;
  while (fgets(line, sizeof line, f) != nullptr) {
    unsigned long long caps = 0;
    if (sscanf(line, "CapEff: %llx", &caps) == 1) has = (caps >> 22) & 1;  // CAP_SYS_BOOT
  }
  fclose(f);
  return has;
}

// How long the program that takes the request may take to accept it (systemctl returns once the
// job is queued, or at once with a refusal).
constexpr uint32_t kRequestWaitMs = 30000;

// Runs the program that takes the request and waits for its answer: 0 when it accepted the request
// (exit code 0), ECANCELED when it refused (an inhibitor, a policy), ETIMEDOUT when it did not
// answer in time, or the error of its start (ENOENT: no such program).
int run(const std::vector<std::string>& argv) {
  ProcessSpec spec;
  spec.argv = argv;
  ChildProcess child;
  int rc = proc_start_child(spec, "", &child);
  if (rc != 0) return rc;
  int code = 0;
  rc = proc_wait_child(&child, kRequestWaitMs, &code);
  if (rc != 0) {
    proc_kill_child(&child);
    return rc == ETIMEDOUT ? ETIMEDOUT : rc;
  }
  return code == 0 ? 0 : ECANCELED;
}

}  // namespace

std::string power_backend() {
  const char* v = getenv("ORVIPRO_POWER");
  if (v != nullptr && *v != '\0') return v;
  if (path_has_root()) return "dry-run";
  return access("/run/systemd/system", F_OK) == 0 ? "systemd" : "shutdown";
}

std::string power_dry_run_log() { return path_join(path_runtime_dir(), "power.log"); }

bool power_has_privilege() {
  if (power_backend() == "dry-run") return true;
  return geteuid() == 0 || has_cap_sys_boot();
}

int power_do(PowerAction action) {
  std::string backend = power_backend();
  if (backend == "dry-run") {
    path_make_dirs(path_runtime_dir());
    int fd = open(power_dry_run_log().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    char line[64];
    int n = snprintf(line, sizeof line, "%s %d\n", action_word(action), int(action));
    int rc = write(fd, line, size_t(n)) == n ? 0 : EIO;
    close(fd);
    return rc;
  }
  if (!power_has_privilege()) return EPERM;
  if (backend.rfind("command:", 0) == 0) return run({backend.substr(8), action_word(action)});
  if (backend == "systemd" || action == kPowerHibernate) {
    const char* verb = action == kPowerShutdown ? "poweroff" : action == kPowerRestart ? "reboot" : "hibernate";
    return run({"systemctl", verb});
  }
  if (backend == "shutdown") {
    return run({"/sbin/shutdown", action == kPowerRestart ? "-r" : "-h", "now"});
  }
  return EINVAL;
}
