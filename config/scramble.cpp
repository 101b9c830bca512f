// The checksum under which interlock passwords are kept, and the keyed byte stream that scrambles
// the mail and web passwords in the profile.
//
// The generator is one state per process. Every scrambling step seeds and runs it under one lock,
// so two threads saving or loading passwords at the same moment each get their own correct stream
// instead of interleaving each other's.
#include <array>
#include <mutex>

#include "config/orvireg.h"
#include "config/store_internal.h"
#include "platform/ini.h"

namespace orvireg {
namespace {

constexpr uint32_t kPasswordBlockSize = 64;

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

std::mutex g_generator_lock;
uint32_t g_generator_state;  // guarded by g_generator_lock

uint32_t crc(const unsigned char* p, size_t n) {
  uint32_t reg = 0;
  for (size_t i = 0; i < n; ++i) reg = (reg >> 8) ^ kCrcTable[(reg ^ p[i]) & 0xFF];
  return reg;
}

// Runs the generator over `buf`; the caller holds g_generator_lock.
void scramble_locked(void* buf, size_t length) {
  auto* p = static_cast<unsigned char*>(buf);
  for (size_t i = 0; i < length; ++i) {
    g_generator_state = g_generator_state * 1103515245u + 12345u;
    p[i] ^= static_cast<unsigned char>((g_generator_state >> 16) & 0x7FFF);
  }
}

}  // namespace

void crypt_with_key(const void* key, size_t keyLength, void* buf, size_t length) {
  uint32_t seed = crc(static_cast<const unsigned char*>(key), keyLength);
  std::lock_guard<std::mutex> lock(g_generator_lock);
  g_generator_state = seed;
  if (buf != nullptr) scramble_locked(buf, length);
}

bool write_password_block(const char* section, const char* key, const char* password,
                          size_t passwordSize, const char* noiseKey, size_t noiseLength,
                          const char* userKey, size_t userKeySize, const std::string& file) {
  unsigned char block[kPasswordBlockSize] = {};
  crypt_with_key(noiseKey, noiseLength, block, sizeof block);
  // At most 63 characters, so the terminator always fits inside the block.
  size_t n = field_length(password, passwordSize < sizeof block ? passwordSize : sizeof block - 1);
  memcpy(block, password, n);
  block[n] = 0;
  crypt_with_key(userKey, field_length(userKey, userKeySize), block, sizeof block);
  return ini_write_struct(section, key, block, sizeof block, file.c_str());
}

void read_password_block(const char* section, const char* key, const char* userKey,
                         size_t userKeySize, char* out, const std::string& file) {
  unsigned char block[kPasswordBlockSize];
  memset(out, 0, kPasswordBlockSize);
  if (!ini_get_struct(section, key, block, sizeof block, file.c_str())) return;
  crypt_with_key(userKey, field_length(userKey, userKeySize), block, sizeof block);
  size_t n = strnlen(reinterpret_cast<const char*>(block), sizeof block - 1);
  memcpy(out, block, n);
}

}  // namespace orvireg

extern "C" {

uint32_t LK_crc32(const void* data, uint32_t length) {
  if (data == nullptr) return 0;
  return orvireg::crc(static_cast<const unsigned char*>(data), length);
}

uint32_t srand2(uint32_t seed) {
  std::lock_guard<std::mutex> lock(orvireg::g_generator_lock);
  orvireg::g_generator_state = seed;
  return seed;
}

int cryptogram(void* buf, uint32_t length) {
  if (buf == nullptr) return 0;
  std::lock_guard<std::mutex> lock(orvireg::g_generator_lock);
  orvireg::scramble_locked(buf, length);
  return 0;
}

int cryptBlock(const char* key, void* buf, uint32_t length) {
  const char* k = key == nullptr ? "" : key;
  orvireg::crypt_with_key(k, strlen(k), buf, length);
  return 0;
}

}  // extern "C"
