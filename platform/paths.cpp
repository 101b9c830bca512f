// Where the system keeps its files: everything below the optional ORVIPRO_ROOT.
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

// Trailing slashes are trimmed, but a lone '/' is kept and then mapped to "", so path_system never
// yields a doubled slash: "/srv/r///" gives "/srv/r", and "///" gives "".
std::string path_root() {
  const char* r = getenv("ORVIPRO_ROOT");
  if (r == nullptr || *r == '\0') return "";
  std::string root(r);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") return "";
  return root;
}

// Checks only that the variable is set and not empty, so ORVIPRO_ROOT="/" counts as a root here
// even though path_root returns "".
bool path_has_root() {
  const char* r = getenv("ORVIPRO_ROOT");
  return r != nullptr && *r != '\0';
}

std::string path_system(const std::string& absolute) {
  return path_root() + absolute;
}

std::string path_registry_file() { return path_system("/etc/orvipro/registry.reg"); }
std::string path_runtime_dir() { return path_system("/run/orvipro"); }
std::string path_install_default() { return path_system("/opt/orvipro"); }
std::string path_data_default() { return path_system("/var/lib/orvipro"); }

std::string path_temp_dir() {
  const char* t = getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return t;
  return "/tmp";
}

std::string path_join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  bool as = a.back() == '/', bs = b.front() == '/';
  if (as && bs) return a + b.substr(1);
  if (as || bs) return a + b;
  return a + "/" + b;
}

// Each prefix up to a '/' is made in turn, and the search starts at index 1 so a leading '/'
// yields no empty part: "/a/b" makes "/a", then "/a/b". EEXIST is passed over, so the final stat
// rejects an existing non-folder with ENOTDIR.
int path_make_dirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return EINVAL;
  std::string part;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    part = dir.substr(0, pos);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}
