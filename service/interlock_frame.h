// The interlock frame and its two keystreams: what goes over TCP between this service and the
// interlock receivers on peer computers, byte for byte.
//
// A frame is 88 header bytes and `DataLen` data bytes; every multi-byte integer is in network byte
// order. Bytes 76 onwards (password value, command bytes, DataLen, number, data) are XORed with a
// keystream whose seed travels in the clear at offset 68: the congruential generator when the
// seed's top bit is 0, the Mersenne Twister when it is 1. This hides the fields from a casual look
// only; anyone who reads the frame has the seed too (see docs/interlock.md).
//
// Everything here is pure and may be called from any thread; the generators are values, so two
// threads never share one.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kLkRequestSize = 600;  // the request buffer
constexpr size_t kLkReplyMax = 100;     // at most this much of a reply is read
constexpr size_t kLkHeaderSize = 88;
constexpr size_t kLkReplyCopy = 92;     // header and Flag
constexpr size_t kLkMaxData = kLkRequestSize - kLkHeaderSize;
constexpr size_t kLkHostSize = 64;
constexpr char kLkMagic[4] = {'Q', 'Z', 'M', 'K'};

// Field offsets.
constexpr size_t kLkOffMagic = 0;
constexpr size_t kLkOffHost = 4;
constexpr size_t kLkOffSeed = 68;
constexpr size_t kLkOffTimeId = 72;
constexpr size_t kLkOffPasswd = 76;
constexpr size_t kLkOffCmd0 = 80;
constexpr size_t kLkOffCmd1 = 81;
constexpr size_t kLkOffDataLen = 82;
constexpr size_t kLkOffNumber = 84;
constexpr size_t kLkOffData = 88;  // in a reply: Flag
constexpr size_t kLkScrambleFrom = kLkOffPasswd;

constexpr uint8_t kLkCmdChallenge = 0x21;  // command 0 of a challenge request and of a response
constexpr uint8_t kLkCmdShutdown = 0x01;
constexpr uint8_t kLkCmdMessage = 0x11;
constexpr uint32_t kLkSeedMtBit = 0x80000000u;

// The classic C-library example generator: state = state * 1103515245 + 12345, output the 15 bits
// above the low 16; a keystream byte is the output's low 8 bits.
class LkCongruential {
 public:
  explicit LkCongruential(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) & 0x7fff;
  }
  uint8_t next_byte() { return uint8_t(next() & 0xff); }

 private:
  uint32_t state_;
};

// MT19937 with the standard 32-bit initialisation; unseeded it starts from 5489. A keystream byte is
// the low 8 bits of one 31-bit output.
class LkMersenne {
 public:
  LkMersenne() { seed(5489u); }
  explicit LkMersenne(uint32_t s) { seed(s); }
  void seed(uint32_t s);
  uint32_t next32();
  uint32_t next31() { return next32() >> 1; }
  uint8_t next_byte() { return uint8_t(next31() & 0xff); }

 private:
  uint32_t mt_[624];
  int index_;
};

// XORs `size` bytes at `p` with the keystream that `seed`'s top bit selects, from its start.
void lk_scramble(uint32_t seed, uint8_t* p, size_t size);

// The response to `challenge` for the password value `passwd`: the challenge's bytes, least
// significant first, XORed with the first four bytes of the Mersenne Twister seeded with
// challenge XOR passwd.
uint32_t lk_response_code(uint32_t challenge, uint32_t passwd);

uint32_t lk_get32(const uint8_t* p);
uint16_t lk_get16(const uint8_t* p);
void lk_put32(uint8_t* p, uint32_t v);
void lk_put16(uint8_t* p, uint16_t v);

// The fields of one frame, before scrambling.
struct LkFrameFields {
  const char* host = "";  // sender's computer name, cut to 63 bytes
  uint32_t seed = 0;      // with its keystream bit already chosen
  uint32_t time_id = 0;
  uint32_t passwd = 0;
  uint8_t cmd0 = 0;
  uint8_t cmd1 = 0;
  uint8_t number = 0;
  const uint8_t* data = nullptr;
  size_t data_len = 0;    // at most kLkMaxData; more is cut
};

// Clears `buf` (kLkRequestSize bytes), fills it from `f` and scrambles it. Returns the length to
// send, 88 + DataLen.
size_t lk_build_frame(const LkFrameFields& f, uint8_t* buf);

// One frame as read: the clear fields and the unscrambled ones.
struct LkFrameView {
  uint32_t seed = 0;
  uint32_t time_id = 0;
  uint32_t passwd = 0;
  uint8_t cmd0 = 0;
  uint8_t cmd1 = 0;
  uint16_t data_len = 0;     // as the frame says
  uint8_t number = 0;
  size_t data_present = 0;   // data bytes that were actually received (never past `size`)
  bool magic_ok = false;
  bool has_flag = false;     // at least the four bytes of Flag arrived
  int32_t flag = 0;
  char host[kLkHostSize + 1] = {};
};

// Unscrambles a received frame of `size` bytes in place (bytes 76 onwards, data only as far as
// both DataLen and `size` reach) and fills `out`. Returns false when fewer than 88 bytes arrived;
// nothing is read or written past `size`.
bool lk_open_frame(uint8_t* buf, size_t size, LkFrameView* out);

// The Flag of a reply of `size` bytes (unscrambled in place): 0 with *flag set, or -32 when the reply
// is too short to carry a Flag or does not start with the magic.
int lk_reply_flag(uint8_t* buf, size_t size, LkFrameView* out);
