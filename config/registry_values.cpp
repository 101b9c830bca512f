// The settings kept in the registry's product key "SOFTWARE\Kanbel\OrviPro": installation paths,
// program names, shortcut placement, the user mode and the firewall port.
//
// Readers open keys for reading and fail quietly when they are missing, leaving text buffers
// empty. Writers create what is missing and return the platform's error number when they cannot.
#include <cerrno>
#include <string>

#include "config/orvireg.h"
#include "config/store_internal.h"

using namespace orvireg;

namespace orvireg {

// Opens the product key and, when subkey is given, that subkey under it. Returns 0 on success, 1
// when no root exists, 2 when the product key is missing, and 3 when the subkey is missing. A null
// or empty subkey hands back the product key itself. The key returned in out is the caller's to
// close.
int open_product_read(const char* subkey, RegKey* out) {
  *out = 0;
  RegKey root = reg_root();
  if (root == 0) return 1;
  RegKey product = 0;
  if (reg_open_key(root, kProductKey, &product) != 0) return 2;
  if (subkey == nullptr || *subkey == '\0') {
    *out = product;
    return 0;
  }
  int rc = reg_open_key(product, subkey, out);
  // The product key is closed once the subkey is open, since only the subkey is returned.
  reg_close_key(product);
  if (rc != 0) {
    *out = 0;
    return 3;
  }
  return 0;
}

// Creates any missing key along the path "product\subkey" in one call. Returns EIO when there is
// no root, and otherwise the platform's error number.
int open_product_write(const char* subkey, RegKey* out) {
  *out = 0;
  RegKey root = reg_root();
  if (root == 0) return EIO;
  std::string path = kProductKey;
  if (subkey != nullptr && *subkey != '\0') path = path + "\\" + subkey;
  int rc = reg_create_key(root, path.c_str(), out);
  if (rc != 0) *out = 0;
  return rc;
}

}  // namespace orvireg

namespace {

// Reads a text value of a subkey into `buf` of `size` bytes: 0 on success, 1 when the value is
// missing, -1 when the key cannot be opened. `buf` is "" on any failure.
int read_text_value(const char* subkey, const char* name, char* buf, size_t size) {
  // With size 0, buf is left untouched and the result is 1.
  if (buf == nullptr || size == 0) return 1;
  buf[0] = '\0';
  RegKey key = 0;
  if (open_product_read(subkey, &key) != 0) return -1;
  int rc = reg_get_string(key, name, buf, size);
  reg_close_key(key);
  // Any failure of reg_get_string becomes 1.
  return rc == 0 ? 0 : 1;
}

// The (buffer, size) readers of "install": 1 when the value was read, 0 otherwise.
int read_install_text(const char* name, char* buf, int size) {
  // Maps the three-way result to 1 when the value was read and 0 otherwise.
  if (buf == nullptr || size <= 0) return 0;
  return read_text_value("install", name, buf, static_cast<size_t>(size)) == 0 ? 1 : 0;
}

// A missing key or value reads as 0, the same as a stored 0.
int read_config_dword(const char* name) {
  RegKey key = 0;
  if (open_product_read("Config", &key) != 0) return 0;
  uint32_t value = 0;
  if (reg_get_dword(key, name, &value) != 0) value = 0;
  reg_close_key(key);
  return static_cast<int>(value);
}

// Creates the Config key if it is missing before setting the value.
int write_config_dword(const char* name, uint32_t value) {
  RegKey key = 0;
  int rc = open_product_write("Config", &key);
  if (rc != 0) return rc;
  rc = reg_set_dword(key, name, value);
  reg_close_key(key);
  return rc;
}

}  // namespace

extern "C" {

RegKey OpenOrviRegRootKey(void) { return reg_root(); }

// Returns 0 when the root is null or the key cannot be opened. The key returned is the caller's to
// close.
RegKey ReadOpenOrviRegKey(RegKey root) {
  RegKey key = 0;
  if (root == 0 || reg_open_key(root, kProductKey, &key) != 0) return 0;
  return key;
}

// Unlike the read variant, this creates the product key when it is missing.
RegKey WriteOpenOrviRegKey(RegKey root) {
  RegKey key = 0;
  if (root == 0 || reg_create_key(root, kProductKey, &key) != 0) return 0;
  return key;
}

// The buffer must hold kOrviPathSize bytes.
int load_installpath_reg(char* buf) { return read_text_value("Config", "INSTALL", buf, kOrviPathSize); }
int load_Datapath_reg(char* buf) { return read_text_value("Config", "DataFolder", buf, kOrviPathSize); }

int load_UserMode_reg(void) { return read_config_dword("UserMode"); }
// A negative value is stored as its unsigned 32-bit pattern, and the cast back to int in
// read_config_dword returns it as the same negative value.
int save_UserMode_reg(int value) { return write_config_dword("UserMode", static_cast<uint32_t>(value)); }
int load_FirewallPort_reg(void) { return read_config_dword("FireWall"); }
int save_FirewallPort_reg(int port) { return write_config_dword("FireWall", static_cast<uint32_t>(port)); }

// Reads from Config, unlike the install readers below. Returns 1 on success and 0 otherwise.
int load_ProduceName_reg(char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  return read_text_value("Config", "ProductName", buf, static_cast<size_t>(size)) == 0 ? 1 : 0;
}

int load_mailProc_reg(char* buf, int size) { return read_install_text("SmtpProc", buf, size); }
int load_MoniProcName_reg(char* buf, int size) { return read_install_text("MoniProcName", buf, size); }
int load_ServProcExe_reg(char* buf, int size) { return read_install_text("ServProcExe", buf, size); }
int load_MoniProcExe_reg(char* buf, int size) { return read_install_text("MoniProcExe", buf, size); }
int load_HttpProcExe_reg(char* buf, int size) { return read_install_text("HttpProcExe", buf, size); }
int load_HttpProc_reg(char* buf, int size) { return read_install_text("HttpProc", buf, size); }
int load_RebootProc_reg(char* buf, int size) { return read_install_text("RebootProc", buf, size); }
int load_StartDir_reg(char* buf, int size) { return read_install_text("StartDir", buf, size); }
int load_WebLink_reg(char* buf, int size) { return read_install_text("WebLink", buf, size); }
int load_WebLinkName_reg(char* buf, int size) { return read_install_text("WebLinkName", buf, size); }

int save_WebLinkName_reg(const char* text) {
  if (text == nullptr) return EINVAL;
  RegKey key = 0;
  int rc = open_product_write("install", &key);
  if (rc != 0) return rc;
  rc = reg_set_string(key, "WebLinkName", text);
  reg_close_key(key);
  return rc;
}

// All text buffers are cleared first, so any value not found reads as empty. Returns 0 only when
// the install key cannot be opened. The two numbers are left as they were when their values are
// missing.
int load_ShortCut_reg(char* moniProc, char* group, char* shortCutName, char* autoLink,
                      int* startMenu, int* autoStart, int size) {
  const struct {
    const char* name;
    char* buf;
  } texts[] = {{"MoniProc", moniProc}, {"group", group}, {"ShortCutName", shortCutName}, {"AutoLink", autoLink}};
  for (const auto& t : texts)
    if (t.buf != nullptr && size > 0) t.buf[0] = '\0';
  RegKey key = 0;
  if (open_product_read("install", &key) != 0) return 0;
  for (const auto& t : texts)
    if (t.buf != nullptr && size > 0) reg_get_string(key, t.name, t.buf, static_cast<size_t>(size));
  uint32_t value = 0;
  if (startMenu != nullptr && reg_get_dword(key, "StartMenu", &value) == 0) *startMenu = static_cast<int>(value);
  if (autoStart != nullptr && reg_get_dword(key, "AutoStart", &value) == 0) *autoStart = static_cast<int>(value);
  reg_close_key(key);
  return 1;
}

// The first error is kept. AutoStart is still written when writing AutoLink failed.
int save_AutoLink_reg(const char* autoLink, int autoStart) {
  RegKey key = 0;
  int rc = open_product_write("install", &key);
  if (rc != 0) return rc;
  int first = 0;
  if (autoLink != nullptr) first = reg_set_string(key, "AutoLink", autoLink);
  rc = reg_set_dword(key, "AutoStart", static_cast<uint32_t>(autoStart));
  if (first == 0) first = rc;
  reg_close_key(key);
  return first;
}

// keep records only the first nonzero result, so every value is attempted and the first error is
// returned. Null folders are stored as empty text.
int save_config_reg(RegKey key, const char* installFolder, const char* startMenu,
                    const char* dataFolder) {
  if (key == 0) return EINVAL;
  RegKey config = 0;
  int rc = reg_create_key(key, "Config", &config);
  if (rc != 0) return rc;
  int first = 0;
  auto keep = [&first](int r) {
    if (first == 0) first = r;
  };
  keep(reg_set_string(config, "INSTALL", installFolder == nullptr ? "" : installFolder));
  keep(reg_set_dword(config, "SLEEP_TIME", 0));
  keep(reg_set_dword(config, "SLEEP_TIME02", 1));
  keep(reg_set_dword(config, "ORVW-MK1AA", 0));
  keep(reg_set_string(config, "STARTMENU", startMenu == nullptr ? "" : startMenu));
  keep(reg_set_string(config, "DataFolder", dataFolder == nullptr ? "" : dataFolder));
  reg_close_key(config);
  return first;
}

// Only creates the Ups subkey and closes it at once. The result is the creation's error number.
int save_resume_reg(RegKey key) {
  if (key == 0) return EINVAL;
  RegKey ups = 0;
  int rc = reg_create_key(key, "Ups", &ups);
  if (rc == 0) reg_close_key(ups);
  return rc;
}

}  // extern "C"
