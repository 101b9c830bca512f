// Unpacks arbitrary bytes as the installer's cabinet into a folder of a private temporary tree.
// Whatever the cabinet holds, nothing may appear beside the installation folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "setup/cabinet.h"

namespace {

char g_base[4096];  // plain storage: still there when the exit handler runs

std::string base() {
  if (g_base[0] == '\0') {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/orvi-cab-fuzz-XXXXXX";
    if (tmpl.size() >= sizeof g_base || mkdtemp(tmpl.data()) == nullptr) abort();
    memcpy(g_base, tmpl.c_str(), tmpl.size() + 1);
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_base, ec);
    });
  }
  return g_base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const std::string root = base(), cab = root + "/in.cab", dest = root + "/top/opt";
  std::error_code ec;
  fs::remove_all(root + "/top", ec);
  fs::create_directories(dest);
  std::ofstream(cab, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  CabOptions o;
  o.locked_tries = 1;
  CabResult r;
  cab_extract(cab, dest, o, &r);
  for (const auto& e : fs::directory_iterator(root + "/top")) {
    if (e.path().filename() != "opt") abort();
  }
  for (const auto& e : fs::directory_iterator(root)) {
    std::string n = e.path().filename().string();
    if (n != "top" && n != "in.cab") abort();
  }
  return 0;
}
