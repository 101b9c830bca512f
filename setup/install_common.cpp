// Shared helpers of the installer and the uninstaller.
#include "setup/install_common.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"

std::string ic_read_text(const char* path, const char* name) {
  RegKey key = nullptr;
  // A missing key yields "", and so does a missing value below.
  if (reg_open_key(reg_root(), path, &key) != 0) return "";
  char buf[1024] = "";
  if (reg_get_string(key, name, buf, sizeof buf) != 0) buf[0] = '\0';
  reg_close_key(key);
  return buf;
}

std::string ic_program_folder() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the returned length builds the string. "/usr/bin/x" gives
  // "/usr/bin"; "/x" gives "/".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

int ic_stop_service(int polls) {
  uint32_t state = kSvcStopped;
  // A failed query counts as stopped, as does a service that is not running.
  if (svcm_query(kServiceName, &state) != 0 || state == kSvcStopped) return 0;
  int rc = svcm_control(kServiceName, kCtrlStop);
  // ESRCH from the stop request is accepted, and polling still follows.
  if (rc != 0 && rc != ESRCH) return rc;
  for (int i = 0; i < polls; ++i) {
    if (svcm_query(kServiceName, &state) != 0 || state == kSvcStopped) return 0;
    clock_sleep_ms(100);
  }
  // Reached after polls × 100 ms, about 60 s for 600 polls.
  return ETIMEDOUT;
}

bool ic_has_rights() {
  if (geteuid() == 0) return true;
  return path_has_root() && access(path_root().c_str(), W_OK) == 0;
}

std::string ic_quote_command(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // These four characters stay special inside double quotes in a shell: a"b becomes "a\"b".
    if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

int ic_end_programs(const std::string& folder, const std::string& name) {
  // A name holding '/' could never equal a bare file name, so it ends nothing.
  if (name.empty() || name.find('/') != std::string::npos) return 0;
  // The folder as the system names a running program's file: without links or "..".
  char real[PATH_MAX];
  if (folder.empty() || realpath(folder.c_str(), real) == nullptr) return 0;
  const std::string where = real;
  std::vector<pid_t> pids;
  if (proc_list(&pids) != 0) return 0;
  int ended = 0;
  for (pid_t pid : pids) {
    std::string exe;
    // The running process itself is never ended.
    if (pid == getpid() || proc_exe_path(pid, &exe) != 0) continue;
    // A program file replaced while it runs reads "<path> (deleted)"; it is still that program.
    static const char kDeleted[] = " (deleted)";
    const size_t tail = sizeof kDeleted - 1;
    if (exe.size() > tail && exe.compare(exe.size() - tail, tail, kDeleted) == 0) exe.resize(exe.size() - tail);
    const size_t slash = exe.rfind('/');
    // The program's folder must equal `where` exactly. With where "/opt",
    // "/opt/orvipro/OrviTestWeb" has its last slash at 12, not 4, and is skipped.
    if (slash == std::string::npos || exe.compare(0, slash, where) != 0 || slash != where.size()) continue;
    if (strcasecmp(exe.c_str() + slash + 1, name.c_str()) != 0) continue;
    if (proc_terminate(pid) == 0) ++ended;
  }
  return ended;
}
