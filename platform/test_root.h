// A temporary ORVIPRO_ROOT for one test: made fresh, set in the environment, removed afterwards.
// Tests never see the real system folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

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
