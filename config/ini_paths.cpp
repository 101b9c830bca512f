// The two profile paths of this process and the helpers that read and write the profile.
//
// Loads use readIniPath and saves use writeIniPath; a process sets both once at start, but the web
// server and the service's threads read them at any time, so they sit behind one lock and every
// user takes a copy.
#include <cstdio>
#include <mutex>

#include "config/orvireg.h"
#include "config/store_internal.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace orvireg {
namespace {

std::mutex g_path_lock;
char g_read_ini_path[kOrviPathSize];
char g_write_ini_path[kOrviPathSize];

}  // namespace

std::string read_ini_path() {
  std::lock_guard<std::mutex> lock(g_path_lock);
  return g_read_ini_path;
}

std::string write_ini_path() {
  std::lock_guard<std::mutex> lock(g_path_lock);
  return g_write_ini_path;
}

bool write_text(const char* section, const char* key, const char* field, size_t size,
                const std::string& file) {
  // A null value would delete the key in the profile; a caller without text writes "". The text
  // is cut as a load of the same field would cut it, never inside a double-byte character.
  if (field == nullptr || size == 0) return ini_write_string(section, key, "", file.c_str());
  size_t n = text_cp932_cut(field, strnlen(field, size), size - 1);
  std::string value(field, n);
  return ini_write_string(section, key, value.c_str(), file.c_str());
}

bool write_int(const char* section, const char* key, int32_t value, const std::string& file) {
  return ini_write_int(section, key, value, file.c_str());
}

uint32_t read_int(const char* section, const char* key, int32_t def, const std::string& file) {
  return ini_get_int(section, key, def, file.c_str());
}

uint32_t read_text(const char* section, const char* key, char* buf, uint32_t size,
                   const std::string& file) {
  if (buf == nullptr || size == 0) return 0;
  return ini_get_string(section, key, "", buf, size, file.c_str());
}

}  // namespace orvireg

using namespace orvireg;

extern "C" {

int load_IniFile_reg(char* buf) {
  char path[kOrviPathSize] = "";
  int result = -1;
  RegKey key = 0;
  if (open_product_read("install", &key) == 0) {
    result = reg_get_string(key, "Profile", path, sizeof path) == 0 ? 0 : 1;
    reg_close_key(key);
  }
  if (buf != nullptr) memcpy(buf, path, sizeof path);
  std::lock_guard<std::mutex> lock(g_path_lock);
  memcpy(g_read_ini_path, path, sizeof path);
  return result;
}

int load_IniFile_Get(char* buf) {
  if (buf == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_path_lock);
  memcpy(buf, g_read_ini_path, sizeof g_read_ini_path);
  return 0;
}

int SetNameIniFile(const char* path) {
  std::lock_guard<std::mutex> lock(g_path_lock);
  text_copy(g_write_ini_path, sizeof g_write_ini_path, path == nullptr ? "" : path);
  return 0;
}

int GetNameIniFile(char* buf) {
  if (buf == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_path_lock);
  memcpy(buf, g_write_ini_path, sizeof g_write_ini_path);
  return 0;
}

int WritePrivateProfileInt(const char* section, const char* key, int value, const char* file) {
  if (section == nullptr || key == nullptr || file == nullptr) return 0;
  return ini_write_int(section, key, value, file) ? 1 : 0;
}

}  // extern "C"
