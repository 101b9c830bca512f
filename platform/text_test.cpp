#include "platform/text.h"

#include <cstring>
#include <gtest/gtest.h>

// "表示" in CP932: the second byte of 表 is a backslash, the classic trap.
const std::string kHyouji = "\x95\x5C\x8E\xA6";

TEST(Text, CutNeverSplitsADoubleByteCharacter) {
  struct Row {
    std::string in;
    size_t max;
    size_t want;
  } rows[] = {
      {"abc", 5, 3}, {"abc", 2, 2}, {kHyouji, 4, 4}, {kHyouji, 3, 2}, {kHyouji, 1, 0},
      {"a" + kHyouji, 2, 1}, {"a" + kHyouji, 3, 3},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(text_cp932_cut(r.in.data(), r.in.size(), r.max), r.want) << r.in << " " << r.max;
  }
  char buf[4];
  memset(buf, 'X', sizeof buf);
  EXPECT_EQ(text_copy(buf, sizeof buf, ("a" + kHyouji).c_str()), 3u);
  EXPECT_EQ(std::string(buf), "a\x95\x5C");
}

TEST(Text, CaseFoldingSkipsSecondBytes) {
  EXPECT_TRUE(text_iequal("Install", "INSTALL"));
  EXPECT_FALSE(text_iequal("Install", "Instal"));
  // 0x83 0x41 (ア) and 0x83 0x61 (ム) differ only in what would be the letter case of byte two.
  EXPECT_FALSE(text_iequal("\x83\x41", "\x83\x61"));
  EXPECT_TRUE(text_iequal("x\x83\x41Y", "X\x83\x41y"));
}

TEST(Text, ConvertsBetweenCp932AndUtf8) {
  EXPECT_EQ(text_cp932_to_utf8(kHyouji), "表示");
  EXPECT_EQ(text_utf8_to_cp932("表示"), kHyouji);
  EXPECT_EQ(text_utf8_to_cp932("ｱ"), "\xB1");  // half-width katakana is one byte
  std::string out;
  EXPECT_FALSE(text_convert("a\xFF" "b", "UTF-8", "CP932", &out));
  EXPECT_EQ(out, "a?b");
  std::string jis;
  EXPECT_TRUE(text_convert("表示", "UTF-8", "ISO-2022-JP", &jis));
  EXPECT_EQ(jis, "\x1B$BI=<(\x1B(B");
}
