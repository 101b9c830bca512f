// The interlock frame: layout, the two keystreams, and the challenge response.
#include "service/interlock_frame.h"

#include <cstring>

// Builds and opens the byte frames exchanged with interlock receivers, and computes the challenge
// response. lk_build_frame writes each field in network byte order, then XORs everything from the
// password value on with the keystream that lk_scramble picks by the seed's top bit. lk_open_frame
// undoes this in place, and lk_reply_flag uses it to take a reply's Flag. seed fills all 624 state
// words and sets index_ to 624, so the first next32 twists before it returns anything.
void LkMersenne::seed(uint32_t s) {
  mt_[0] = s;
  for (int i = 1; i < 624; ++i) {
    mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + uint32_t(i);
  }
  index_ = 624;
}

// The whole state is twisted at once, once every 624 outputs; each call then tempers a single
// word, and that matches std::mt19937 output for output.
uint32_t LkMersenne::next32() {
  if (index_ >= 624) {
    for (int i = 0; i < 624; ++i) {
      uint32_t y = (mt_[i] & 0x80000000u) | (mt_[(i + 1) % 624] & 0x7fffffffu);
      mt_[i] = mt_[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908b0dfu : 0u);
    }
    index_ = 0;
  }
  uint32_t y = mt_[index_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

void lk_scramble(uint32_t seed, uint8_t* p, size_t size) {
  if ((seed & kLkSeedMtBit) != 0) {
    LkMersenne mt(seed);
    for (size_t i = 0; i < size; ++i) p[i] ^= mt.next_byte();
  } else {
    LkCongruential lc(seed);
    for (size_t i = 0; i < size; ++i) p[i] ^= lc.next_byte();
  }
}

uint32_t lk_response_code(uint32_t challenge, uint32_t passwd) {
  LkMersenne mt(challenge ^ passwd);
  uint32_t response = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b = uint8_t(challenge >> (8 * i)) ^ mt.next_byte();
    response |= uint32_t(b) << (8 * i);
  }
  return response;
}

uint32_t lk_get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t lk_get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

void lk_put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void lk_put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Clearing all 600 bytes first leaves the host padding, bytes 85 to 87 and any unused tail at
// zero. For data_len 1000 the data is cut to 512 bytes and the result is 600.
size_t lk_build_frame(const LkFrameFields& f, uint8_t* buf) {
  memset(buf, 0, kLkRequestSize);
  memcpy(buf + kLkOffMagic, kLkMagic, sizeof kLkMagic);
  if (f.host != nullptr) {
    size_t n = strnlen(f.host, kLkHostSize - 1);
    memcpy(buf + kLkOffHost, f.host, n);
  }
  size_t len = f.data_len > kLkMaxData ? kLkMaxData : f.data_len;
  lk_put32(buf + kLkOffSeed, f.seed);
  lk_put32(buf + kLkOffTimeId, f.time_id);
  lk_put32(buf + kLkOffPasswd, f.passwd);
  buf[kLkOffCmd0] = f.cmd0;
  buf[kLkOffCmd1] = f.cmd1;
  lk_put16(buf + kLkOffDataLen, uint16_t(len));
  buf[kLkOffNumber] = f.number;
  if (len > 0 && f.data != nullptr) memcpy(buf + kLkOffData, f.data, len);
  size_t total = kLkHeaderSize + len;
  lk_scramble(f.seed, buf + kLkScrambleFrom, total - kLkScrambleFrom);
  return total;
}

// DataLen is itself scrambled, so it is read only after the 12 header bytes of the keystream are
// undone. The same generator then runs on into the data without restarting, which matches how
// lk_build_frame scrambled it in one pass.
bool lk_open_frame(uint8_t* buf, size_t size, LkFrameView* out) {
  *out = LkFrameView();
  if (size < kLkHeaderSize) return false;
  out->magic_ok = memcmp(buf + kLkOffMagic, kLkMagic, sizeof kLkMagic) == 0;
  memcpy(out->host, buf + kLkOffHost, kLkHostSize);
  out->host[kLkHostSize] = '\0';
  out->seed = lk_get32(buf + kLkOffSeed);
  out->time_id = lk_get32(buf + kLkOffTimeId);
  // One keystream runs over the 12 scrambled header bytes and on into the data; the data part
  // stops where DataLen or the received bytes end, whichever comes first.
  uint8_t* p = buf + kLkScrambleFrom;
  const size_t head = kLkHeaderSize - kLkScrambleFrom;
  // size is at least 88 here, so this cannot wrap. A 100-byte reply that claims DataLen 0xffff
  // decodes only 12 data bytes.
  size_t avail = size - kLkHeaderSize;
  if ((out->seed & kLkSeedMtBit) != 0) {
    LkMersenne mt(out->seed);
    for (size_t i = 0; i < head; ++i) p[i] ^= mt.next_byte();
    out->data_len = lk_get16(buf + kLkOffDataLen);
    out->data_present = out->data_len < avail ? out->data_len : avail;
    for (size_t i = 0; i < out->data_present; ++i) p[head + i] ^= mt.next_byte();
  } else {
    LkCongruential lc(out->seed);
    for (size_t i = 0; i < head; ++i) p[i] ^= lc.next_byte();
    out->data_len = lk_get16(buf + kLkOffDataLen);
    out->data_present = out->data_len < avail ? out->data_len : avail;
    for (size_t i = 0; i < out->data_present; ++i) p[head + i] ^= lc.next_byte();
  }
  out->passwd = lk_get32(buf + kLkOffPasswd);
  out->cmd0 = buf[kLkOffCmd0];
  out->cmd1 = buf[kLkOffCmd1];
  out->number = buf[kLkOffNumber];
  // Two or three data bytes leave has_flag false and flag at 0.
  out->has_flag = out->data_present >= 4;
  if (out->has_flag) out->flag = int32_t(lk_get32(buf + kLkOffData));
  return true;
}

int lk_reply_flag(uint8_t* buf, size_t size, LkFrameView* out) {
  if (!lk_open_frame(buf, size, out) || !out->magic_ok || !out->has_flag) return -32;
  return 0;
}
