// Shared helpers of the installer and the uninstaller.
#include "setup/install_common.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"

std::string ic_read_text(const char* path, const char* name) {
  RegKey key = nullptr;
  if (reg_open_key(reg_root(), path, &key) != 0) return "";
  char buf[1024] = "";
  if (reg_get_string(key, name, buf, sizeof buf) != 0) buf[0] = '\0';
  reg_close_key(key);
  return buf;
}

std::string ic_program_folder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

int ic_stop_service(int polls) {
  uint32_t state = kSvcStopped;
  if (svcm_query(kServiceName, &state) != 0 || state == kSvcStopped) return 0;
  int rc = svcm_control(kServiceName, kCtrlStop);
  if (rc != 0 && rc != ESRCH) return rc;
  for (int i = 0; i < polls; ++i) {
    if (svcm_query(kServiceName, &state) != 0 || state == kSvcStopped) return 0;
    clock_sleep_ms(100);
  }
  return ETIMEDOUT;
}

bool ic_has_rights() {
  if (geteuid() == 0) return true;
  return path_has_root() && access(path_root().c_str(), W_OK) == 0;
}

std::string ic_quote_command(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}
