// The registry of the local machine, kept in one text file.
//
// Stands in for the Windows registry hive HKEY_LOCAL_MACHINE. The hive is the file
// <root>/etc/orvipro/registry.reg: one [section] per key, one line per value, in the style of a
// registry export:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Kanbel\OrviPro\Config]
//   "INSTALL"="/opt/orvipro"
//   "SLEEP_TIME"=dword:00000000
//   "EventMessageFile"=expand:"/opt/orvipro/messages.dll"
//   "upswork"=hex:00,00,00
//
// Text is stored byte for byte (CP932); every '\' and '"' byte is preceded by a backslash, also where
// it is the second byte of a double-byte character. Key and value names compare without regard to
// letter case and keep the case first written. Lines starting with ';' are comments and survive
// rewrites.
//
// Promises: every change is a read-modify-write under the exclusive flock of a private lock file
// (registry.reg.lock, with a deadline), written to a temporary file in the same folder, synced and renamed over the old one, so a crash never leaves
// half a file and two processes writing at once lose nothing. A file that does not parse is never
// replaced silently: the lines that do parse are used, the trouble is reported (report.h), and the
// first write after it keeps the bad file beside the new one as registry.reg.bad-<time>.
//
// Results are 0 or an errno value (ENOENT for a missing key or value, ERANGE for a buffer that is
// too small, EINVAL for text holding a CR, LF or NUL, EACCES for a write through a read-only key).
// Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Value kinds, numbered as the Windows registry numbers them.
enum RegType : uint32_t {
  kRegSz = 1,        // text
  kRegExpandSz = 2,  // text with environment references
  kRegBinary = 3,    // bytes
  kRegDword = 4,     // 32-bit little-endian
};

// An open key. 0 is no key. The root returned by reg_root() never needs closing, but closing it is
// harmless.
typedef struct reg_key* RegKey;

// The root of the hive (HKEY_LOCAL_MACHINE).
RegKey reg_root();

// Opens `subkey` (backslash-separated, relative to `parent`) for reading; ENOENT when it does not
// exist. An empty `subkey` opens `parent` again.
int reg_open_key(RegKey parent, const char* subkey, RegKey* out);

// Opens `subkey` for reading and writing, creating it and its missing parents.
int reg_create_key(RegKey parent, const char* subkey, RegKey* out);

void reg_close_key(RegKey key);

// The full name of the key ("HKEY_LOCAL_MACHINE\SOFTWARE\...").
std::string reg_key_name(RegKey key);

// Reads a value in the manner of RegQueryValueEx: `type` and `data` may be null; `size` holds the
// buffer size on entry and the size of the value on return. Text values are returned with a
// terminating zero, which the size counts. ERANGE when `data` is too small (size then says how much
// is needed).
int reg_query_value(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size);

// Writes a value. Text is taken up to its first zero byte (or `size`); it may not hold CR or LF.
int reg_set_value(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size);

// Conveniences over the two above.
int reg_get_dword(RegKey key, const char* name, uint32_t* value);
int reg_set_dword(RegKey key, const char* name, uint32_t value);
// Reads a text value into `buf` of `size` bytes; text longer than size - 1 bytes is cut (never
// inside a double-byte character). The buffer is emptied first, so it is "" on any failure.
int reg_get_string(RegKey key, const char* name, char* buf, size_t size);
int reg_set_string(RegKey key, const char* name, const char* text);

int reg_delete_value(RegKey key, const char* name);

// Deletes `subkey` of `key` with everything below it. ENOENT when it does not exist.
int reg_delete_tree(RegKey key, const char* subkey);

struct RegValueInfo {
  std::string name;
  uint32_t type;
  std::string data;  // raw bytes; text without its terminating zero
};

// Lists the values of a key in file order.
int reg_enum_values(RegKey key, std::vector<RegValueInfo>* out);

// Lists the names of the direct subkeys of a key, in file order.
int reg_enum_subkeys(RegKey key, std::vector<std::string>* out);

// --- The file format itself, for tests and the fuzzer ---

struct RegParseResult {
  int values = 0;            // values read
  int bad_lines = 0;         // lines that did not parse and were left out
  int first_bad_line = 0;    // 1-based line number of the first of them
};

// Parses `text` as a registry file and writes it back out in canonical form into `canonical`.
// Parsing the canonical form again gives the same canonical form.
RegParseResult reg_parse_text(const std::string& text, std::string* canonical);
