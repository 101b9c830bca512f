// The interlock checksum and the keyed byte stream behind the stored passwords.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/orvireg.h"

namespace {

TEST(Scramble, ChecksumOfKnownTexts) {
  EXPECT_EQ(LK_crc32("abc", 3), 0xCA6598D0u);
  EXPECT_EQ(LK_crc32("", 0), 0u);
  EXPECT_EQ(LK_crc32(nullptr, 5), 0u);
  // Register starting at 0: a zero byte leaves it at 0, unlike the published CRC-32.
  const unsigned char zeros[4] = {};
  EXPECT_EQ(LK_crc32(zeros, sizeof zeros), 0u);
}

TEST(Scramble, GeneratorIsTheClassicLinearCongruence) {
  EXPECT_EQ(srand2(1), 1u);
  unsigned char buf[4] = {};
  cryptogram(buf, sizeof buf);
  // Outputs 16838, 5758, 10113, 17515 for seed 1; their low bytes.
  const unsigned char expected[4] = {16838 & 255, 5758 & 255, 10113 & 255, 17515 & 255};
  EXPECT_EQ(memcmp(buf, expected, sizeof buf), 0);
  // The stream goes on from where it stands.
  unsigned char next[1] = {};
  cryptogram(next, 1);
  EXPECT_EQ(next[0], 31051 & 255);
}

TEST(Scramble, BlockTwiceWithTheSameKeyRestores) {
  std::string original = "password\0noise" + std::string(50, '\x7f');
  std::string buf = original;
  cryptBlock("ups-admin", buf.data(), static_cast<uint32_t>(buf.size()));
  EXPECT_NE(buf, original);
  std::string other = original;
  cryptBlock("ups-admim", other.data(), static_cast<uint32_t>(other.size()));
  EXPECT_NE(other, buf);
  srand2(12345);  // an earlier state does not matter: every block reseeds
  cryptBlock("ups-admin", buf.data(), static_cast<uint32_t>(buf.size()));
  EXPECT_EQ(buf, original);
}

TEST(Scramble, ThreadsScramblingAtOnceEachGetTheirOwnStream) {
  std::vector<unsigned char> reference(4096, 0);
  cryptBlock("key", reference.data(), static_cast<uint32_t>(reference.size()));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        std::vector<unsigned char> buf(4096, 0);
        cryptBlock("key", buf.data(), static_cast<uint32_t>(buf.size()));
        mismatches[t] += buf != reference;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

}  // namespace
