// A temporary ORVIPRO_ROOT for one fuzz run: made on first use, set in the environment, removed
// when the run ends. Fuzz targets that touch files never see the real system folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_detail {
inline std::string& root_storage() {
  static std::string root;
  return root;
}
}  // namespace fuzz_detail

inline const std::string& fuzz_make_root() {
  std::string& root = fuzz_detail::root_storage();
  if (root.empty()) {
    char tmpl[] = "/tmp/orvipro-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    root = made != nullptr ? made : "/tmp";
    setenv("ORVIPRO_ROOT", root.c_str(), 1);
    atexit([] {
      std::error_code ec;
      if (fuzz_detail::root_storage() != "/tmp") std::filesystem::remove_all(fuzz_detail::root_storage(), ec);
    });
  }
  return root;
}
