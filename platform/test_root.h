// A temporary ORVIPRO_ROOT for one test: made fresh, set in the environment, removed afterwards.
// Tests never see the real system folders. Also two small file helpers the tests share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
