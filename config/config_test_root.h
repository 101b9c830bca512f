// A temporary installation for the configuration store's tests: a fresh ORVIPRO_ROOT whose
// registry names a profile inside it, with both profile paths of this process set to it, as a
// program does at start. Removed afterwards; tests never see the real system folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/orvireg.h"
#include "platform/registry.h"

class ConfigRoot {
 public:
  ConfigRoot() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvireg-test-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    root_ = made != nullptr ? made : "";
    setenv("ORVIPRO_ROOT", root_.c_str(), 1);
    use_profile("orvipro.ini");
  }
  ~ConfigRoot() {
    SetNameIniFile("");
    unsetenv("ORVIPRO_ROOT");
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  ConfigRoot(const ConfigRoot&) = delete;
  ConfigRoot& operator=(const ConfigRoot&) = delete;

  const std::string& root() const { return root_; }
  const std::string& profile() const { return profile_; }

  // Points "install"\"Profile" and both profile paths at `name` inside the root. A new name per
  // case keeps cases apart without waiting for file times to change.
  void use_profile(const std::string& name) {
    profile_ = root_ + "/" + name;
    RegKey key = 0;
    if (reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\install", &key) == 0) {
      reg_set_string(key, "Profile", profile_.c_str());
      reg_close_key(key);
    }
    char buf[kOrviPathSize];
    load_IniFile_reg(buf);
    SetNameIniFile(buf);
  }

  // Writes the profile text as an administrator would.
  void write_profile(const std::string& text) const {
    std::ofstream(profile_, std::ios::binary | std::ios::trunc) << text;
  }

  std::string read_profile() const {
    std::ifstream in(profile_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string root_;
  std::string profile_;
};
