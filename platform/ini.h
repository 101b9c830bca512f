// The settings profile: INI files of sections and key = value lines.
//
// Stands in for the Windows private-profile functions (GetPrivateProfileString and friends) with
// the behaviour the configuration store relies on:
//   - sections and keys compare without regard to letter case; the first match counts;
//   - values are read with surrounding blanks removed; a missing file, section or key gives the
//     caller's default; lines that are neither a section, a comment nor key=value are ignored;
//   - integers are read as signed decimal with wrap to 32 bits (so "-1" reads as 0xFFFFFFFF);
//     text that does not start with a number gives the default;
//   - a struct is stored as two upper-case hexadecimal digits per byte followed by two digits of
//     the low byte of the sum of the bytes; a read fails on a wrong length, a bad digit or a sum
//     that does not match;
//   - a write updates the key's line in place (or adds it at the end of its section, or adds the
//     section at the end of the file) and keeps every other line, comments and garbage included,
//     byte for byte; the line ending of the file (LF or CR LF) is kept.
// Every write is a read-modify-write under the exclusive flock of a private lock file
// (<file>.lock, with a deadline), through a temporary file
// in the same folder that is synced and renamed over the old one: the service and the web server
// writing different keys at the same moment lose nothing, and a crash never leaves half a file.
// Reads parse a file once and reuse the result until the file changes.
//
// Text is CP932 and is never written past a caller's buffer. A write of a section, key or value
// holding CR or LF (or a key holding '=' or starting with '[' or ';', or a section holding ']')
// fails with EINVAL rather than corrupting the file. Failing writes return false and leave the
// reason in errno. Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads the text of `key` into `buf` of `size` bytes (`def` when missing; null `def` means "").
// Text longer than size - 1 bytes is cut, never inside a double-byte character. Returns the number
// of bytes copied, without the terminator.
uint32_t ini_get_string(const char* section, const char* key, const char* def, char* buf,
                        uint32_t size, const char* file);

// Reads `key` as a signed decimal number, wrapped to 32 bits; `def` when missing or not a number.
uint32_t ini_get_int(const char* section, const char* key, int32_t def, const char* file);

// Reads a block written by ini_write_struct into `data` of exactly `size` bytes. Returns false on a
// missing key, a wrong length, a bad digit or a wrong sum; `data` is then unchanged.
bool ini_get_struct(const char* section, const char* key, void* data, uint32_t size,
                    const char* file);

// Writes `value` for `key`. A null `value` deletes the key; a null `key` deletes the whole section.
// Creates the file (mode 0640) when it does not exist.
bool ini_write_string(const char* section, const char* key, const char* value, const char* file);

// Writes `value` as "%d".
bool ini_write_int(const char* section, const char* key, int32_t value, const char* file);

// Writes `size` bytes as the hexadecimal block described above.
bool ini_write_struct(const char* section, const char* key, const void* data, uint32_t size,
                      const char* file);

// --- The file format itself, for tests and the fuzzer ---

// Looks up `key` in the text of a whole file. Returns false when it is not there.
bool ini_lookup_text(const std::string& text, const char* section, const char* key,
                     std::string* value);

// Applies one write (as ini_write_string) to the text of a whole file. Returns false on a
// rejected name or value (the text is then unchanged).
bool ini_update_text(std::string* text, const char* section, const char* key, const char* value);
