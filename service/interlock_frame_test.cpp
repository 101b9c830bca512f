// Known answers for the interlock frame: both keystreams, the challenge response, and the layout of
// a frame byte for byte.
#include "service/interlock_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

TEST(InterlockFrame, CongruentialSequenceForSeedOne) {
  // The classic C-library example generator's first outputs for seed 1.
  const uint32_t kExpected[] = {16838, 5758,  10113, 17515, 31051, 5627,  23010, 7419,
                                16212, 4086,  2749,  12767, 9084,  12060, 32225, 17543};
  LkCongruential lc(1);
  for (uint32_t want : kExpected) EXPECT_EQ(lc.next(), want);
  LkCongruential bytes(1);
  const uint8_t kBytes[] = {0xc6, 0x7e, 0x81, 0x6b, 0x4b, 0xfb, 0xe2, 0xfb};
  for (uint8_t want : kBytes) EXPECT_EQ(bytes.next_byte(), want);
}

TEST(InterlockFrame, MersenneTwisterDefaultSeedAndStandardOutputs) {
  // MT19937's published first outputs for seed 5489; unseeded, the generator starts there.
  const uint32_t kExpected[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
  LkMersenne unseeded;
  LkMersenne seeded(5489);
  for (uint32_t want : kExpected) {
    EXPECT_EQ(unseeded.next31(), want >> 1);
    EXPECT_EQ(seeded.next_byte(), uint8_t((want >> 1) & 0xff));
  }
  // The standard's check value: the 10000th output for the default seed.
  LkMersenne mt;
  uint32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = mt.next32();
  EXPECT_EQ(v, 4123659995u);
  // Across several twists and seeds with the top bit set, against the standard library.
  for (uint32_t seed : {0u, 1u, 0x80000000u, 0xdeadbeefu, 0xffffffffu}) {
    LkMersenne ours(seed);
    std::mt19937 theirs(seed);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(ours.next32(), theirs()) << seed << " @" << i;
  }
}

uint32_t reference_response(uint32_t challenge, uint32_t passwd) {
  std::mt19937 mt(challenge ^ passwd);
  uint32_t key = 0;
  for (int i = 0; i < 4; ++i) key |= ((mt() >> 1) & 0xffu) << (8 * i);
  return challenge ^ key;
}

TEST(InterlockFrame, ResponseCodeTable) {
  struct Row {
    uint32_t challenge, passwd;
  };
  const Row kRows[] = {{0, 0},
                       {0x12345678, 0xca6598d0},  // the checksum of "abc"
                       {0xffffffff, 1},
                       {5489, 0},                 // seed 5489: key bytes from the published outputs
                       {0x80000000, 0x7fffffff}};
  for (const Row& r : kRows) {
    EXPECT_EQ(lk_response_code(r.challenge, r.passwd), reference_response(r.challenge, r.passwd))
        << std::hex << r.challenge << " " << r.passwd;
  }
  // 3499211612 >> 1 = 0x6848ddae, 581869302 >> 1 = 0x11574f7b, 3890346734 >> 1 = 0x73f0fd77,
  // 3586334585 >> 1 = 0x6ae18fbc: key bytes ae 7b 77 bc, least significant first.
  EXPECT_EQ(lk_response_code(5489, 0), 5489u ^ 0xbc777baeu);
  EXPECT_NE(lk_response_code(0x12345678, 1), lk_response_code(0x12345678, 2));
}

TEST(InterlockFrame, ShutdownNoticeLayoutByteForByte) {
  uint8_t value[4] = {0, 0, 0, 0};
  LkFrameFields f;
  f.host = "pc01";
  f.seed = 1;  // top bit clear: congruential
  f.time_id = 0x01020304;
  f.passwd = 0xca6598d0;
  f.cmd0 = 0;
  f.cmd1 = kLkCmdShutdown;
  f.number = 0;
  f.data = value;
  f.data_len = 4;
  uint8_t buf[kLkRequestSize];
  memset(buf, 0xee, sizeof buf);
  ASSERT_EQ(lk_build_frame(f, buf), 92u);
  // Keystream of seed 1 over bytes 76..91.
  const uint8_t k[16] = {0xc6, 0x7e, 0x81, 0x6b, 0x4b, 0xfb, 0xe2, 0xfb,
                         0x54, 0xf6, 0xbd, 0xdf, 0x7c, 0x1c, 0xe1, 0x87};
  struct Cell {
    size_t offset;
    int value;
  };
  const Cell kCells[] = {
      {0, 'Q'}, {1, 'Z'}, {2, 'M'}, {3, 'K'},
      {4, 'p'}, {5, 'c'}, {6, '0'}, {7, '1'}, {8, 0}, {67, 0},
      {68, 0x00}, {69, 0x00}, {70, 0x00}, {71, 0x01},                              // seed
      {72, 0x01}, {73, 0x02}, {74, 0x03}, {75, 0x04},                              // time id
      {76, 0xca ^ k[0]}, {77, 0x65 ^ k[1]}, {78, 0x98 ^ k[2]}, {79, 0xd0 ^ k[3]},  // Passwd
      {80, 0x00 ^ k[4]}, {81, 0x01 ^ k[5]},                                        // commands
      {82, 0x00 ^ k[6]}, {83, 0x04 ^ k[7]},                                        // DataLen 4
      {84, 0x00 ^ k[8]}, {85, k[9]}, {86, k[10]}, {87, k[11]},                     // number, zero
      {88, k[12]}, {89, k[13]}, {90, k[14]}, {91, k[15]},                          // data 0
      {92, 0}, {599, 0},                                                           // cleared
  };
  for (const Cell& c : kCells) EXPECT_EQ(buf[c.offset], c.value) << "offset " << c.offset;
}

TEST(InterlockFrame, MessageFrameRoundTrip) {
  const char* text = "abc";
  LkFrameFields f;
  f.host = "this-host";
  f.seed = 0x80000000u | 12345;
  f.time_id = 77;
  f.passwd = 0x11223344;
  f.cmd1 = kLkCmdMessage;
  f.number = 14;
  f.data = reinterpret_cast<const uint8_t*>(text);
  f.data_len = 4;
  uint8_t buf[kLkRequestSize];
  size_t total = lk_build_frame(f, buf);
  ASSERT_EQ(total, 92u);
  // Scrambled with the Mersenne Twister of the seed: the first byte after the clear header.
  EXPECT_EQ(buf[76], uint8_t(0x11 ^ LkMersenne(f.seed).next_byte()));
  LkFrameView v;
  ASSERT_TRUE(lk_open_frame(buf, total, &v));
  EXPECT_TRUE(v.magic_ok);
  EXPECT_STREQ(v.host, "this-host");
  EXPECT_EQ(v.passwd, 0x11223344u);
  EXPECT_EQ(v.cmd0, 0);
  EXPECT_EQ(v.cmd1, kLkCmdMessage);
  EXPECT_EQ(v.number, 14);
  EXPECT_EQ(v.data_len, 4);
  EXPECT_EQ(v.data_present, 4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buf + kLkOffData), "abc");
}

TEST(InterlockFrame, LongDataIsCutToTheBuffer) {
  std::vector<uint8_t> big(1000, 'x');
  LkFrameFields f;
  f.data = big.data();
  f.data_len = big.size();
  uint8_t buf[kLkRequestSize];
  EXPECT_EQ(lk_build_frame(f, buf), kLkRequestSize);
}

// Replies as a peer might send them: only a frame with the magic and a whole Flag counts.
TEST(InterlockFrame, ReplyFlagNeedsMagicAndWholeFlag) {
  auto reply = [](int32_t flag, uint16_t data_len, uint32_t seed) {
    std::vector<uint8_t> buf(kLkRequestSize);
    uint8_t value[4];
    lk_put32(value, uint32_t(flag));
    LkFrameFields f;
    f.seed = seed;
    f.data = value;
    f.data_len = data_len;
    lk_build_frame(f, buf.data());
    return buf;
  };
  LkFrameView v;
  for (uint32_t seed : {7u, 0x80000007u}) {
    auto ok = reply(-5, 4, seed);
    EXPECT_EQ(lk_reply_flag(ok.data(), 92, &v), 0);
    EXPECT_EQ(v.flag, -5);
  }
  auto wrong_magic = reply(3, 4, 9);
  wrong_magic[0] = 'X';
  EXPECT_EQ(lk_reply_flag(wrong_magic.data(), 92, &v), -32);
  auto short_reply = reply(3, 4, 9);
  EXPECT_EQ(lk_reply_flag(short_reply.data(), 91, &v), -32);
  EXPECT_EQ(lk_reply_flag(short_reply.data(), 87, &v), -32);
  auto no_data = reply(3, 0, 9);
  EXPECT_EQ(lk_reply_flag(no_data.data(), 92, &v), -32);
  // A DataLen far beyond what arrived decodes only what arrived.
  auto lying = reply(3, 4, 9);
  LkCongruential lc(9);
  for (int i = 0; i < 6; ++i) lc.next_byte();
  lying[82] = uint8_t(0xff ^ lc.next_byte());
  lying[83] = uint8_t(0xff ^ lc.next_byte());
  EXPECT_EQ(lk_reply_flag(lying.data(), 100, &v), 0);
  EXPECT_EQ(v.data_len, 0xffff);
  EXPECT_EQ(v.data_present, 12u);
}

}  // namespace
