// Helpers shared by the files of the configuration store; not part of its interface.
//
// They hold the few rules every loader and saver follows: loads read the profile named by
// readIniPath and saves write the one named by writeIniPath; text fields are written up to their
// terminator or their size, whichever comes first, so a field that lost its terminator is never
// read past its end; integers are written as signed decimal.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/registry.h"

namespace orvireg {

// The product key below the local machine root.
inline constexpr const char* kProductKey = "SOFTWARE\\Kanbel\\OrviPro";

// Copies of the two profile paths, taken under their lock. Any thread.
std::string read_ini_path();
std::string write_ini_path();

// The length of a text field of `size` bytes that may lack its terminator.
inline size_t field_length(const char* field, size_t size) {
  return field == nullptr ? 0 : strnlen(field, size);
}

// Writes the text of a field of `size` bytes: at most size - 1 bytes, up to its terminator.
// True on success.
bool write_text(const char* section, const char* key, const char* field, size_t size,
                const std::string& file);

// Writes an integer as "%d". True on success.
bool write_int(const char* section, const char* key, int32_t value, const std::string& file);

// Reads an integer (wrapped to 32 bits) with its default.
uint32_t read_int(const char* section, const char* key, int32_t def, const std::string& file);

// Reads text into `buf` of `size` bytes (cut to fit, always terminated). Returns the length.
uint32_t read_text(const char* section, const char* key, char* buf, uint32_t size,
                   const std::string& file);

// Opens `subkey` of the product key for reading ("" for the product key itself). 0 when open,
// 1 when the root could not be had, 2 when the product key is missing, 3 when the subkey is.
int open_product_read(const char* subkey, RegKey* out);

// Opens `subkey` of the product key for writing, creating what is missing. 0 or an errno value.
int open_product_write(const char* subkey, RegKey* out);

// Seeds the process generator with LK_crc32 of key[0..keyLength) and scrambles `buf`, as one step
// under the generator's lock.
void crypt_with_key(const void* key, size_t keyLength, void* buf, size_t length);

// Writes a 64-byte password block for `password` under `section`/`key`: noise from `noiseKey`
// (noiseLength bytes), the password with its terminator over the start, all scrambled with
// `userKey`. True on success.
bool write_password_block(const char* section, const char* key, const char* password,
                          size_t passwordSize, const char* noiseKey, size_t noiseLength,
                          const char* userKey, size_t userKeySize, const std::string& file);

// Loads a password written by write_password_block into `out` of 64 bytes; "" when the block is
// absent or malformed.
void read_password_block(const char* section, const char* key, const char* userKey,
                         size_t userKeySize, char* out, const std::string& file);

}  // namespace orvireg
