/*
 * Tests the console locale rules by setting LC_ALL, LC_CTYPE, LC_MESSAGES and LANG before each
 * call, with a fixture that saves those four variables in SetUp and puts them back in TearDown.
 * Each table row sets the variables and checks the language, the character set or the converted
 * text that results.
 */
#include "platform/console.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// Sets the locale variables for one test and puts the caller's back afterwards.
class ConsoleTest : public ::testing::Test {
 protected:
  // The order here is the order of set_locale's arguments, and saved_ uses the same index for each
  // name.
  static constexpr const char* kNames[4] = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      const char* v = std::getenv(kNames[i]);
      // nullopt stands for a variable that was unset. TearDown can then unset it again instead of
      // leaving it set to an empty value.
      saved_[i] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }
  }
  void TearDown() override {
    for (int i = 0; i < 4; ++i) {
      if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1); else unsetenv(kNames[i]);
    }
  }
  // LC_ALL, LC_CTYPE, LC_MESSAGES, LANG; nullptr unsets.
  void set_locale(const char* all, const char* ctype, const char* messages, const char* lang) {
    const char* values[4] = {all, ctype, messages, lang};
    for (int i = 0; i < 4; ++i) {
      if (values[i] != nullptr) setenv(kNames[i], values[i], 1); else unsetenv(kNames[i]);
    }
  }
  std::optional<std::string> saved_[4];
};

// Only the language variables are set here; LC_CTYPE stays unset so it cannot affect the result.
TEST_F(ConsoleTest, LanguageFromFirstVariableSet) {
  struct Row {
    const char *all, *messages, *lang;
    bool japanese;
  } rows[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", true},
      {nullptr, nullptr, "C.UTF-8", false},
      {nullptr, "ja_JP.eucJP", "C", true},
      {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", false},
      {"", "", "ja", true},  // empty counts as unset
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "JA_JP", false},
  };
  // The rows run in turn in one test, and each set_locale call replaces all four variables.
  // Nothing from an earlier row carries over.
  for (const Row& r : rows) {
    set_locale(r.all, nullptr, r.messages, r.lang);
    EXPECT_EQ(console_japanese(), r.japanese)
        << (r.all ? r.all : "-") << " " << (r.messages ? r.messages : "-") << " "
        << (r.lang ? r.lang : "-");
  }
}

// Installed locales answer for themselves; for one that is not installed its name is read.
TEST_F(ConsoleTest, CharsetOfTheLocale) {
  // Only LC_ALL, LC_CTYPE and LANG take part here, so LC_MESSAGES is unset in every row.
  struct Row {
    const char *all, *ctype, *lang, *charset;
  } rows[] = {
      {"C", nullptr, nullptr, "ANSI_X3.4-1968"},
      {nullptr, nullptr, "C.UTF-8", "UTF-8"},
      {nullptr, "C.UTF-8", "C", "UTF-8"},
      {nullptr, nullptr, "xx_YY.eucJP", "eucJP"},
      {nullptr, nullptr, "xx_YY.ISO-8859-1@euro", "ISO-8859-1"},
      {nullptr, nullptr, "xx_YY", "UTF-8"},
  };
  for (const Row& r : rows) {
    set_locale(r.all, r.ctype, nullptr, r.lang);
    // The failure message names the variable that decides the row: LANG when set, else LC_ALL,
    // else LC_CTYPE.
    EXPECT_EQ(console_charset(), r.charset) << (r.lang ? r.lang : r.all ? r.all : r.ctype);
  }
}

TEST_F(ConsoleTest, TextInTheTerminalsCharset) {
  const std::string nihon = "日本 ok";
  std::string out;
  set_locale(nullptr, nullptr, nullptr, "C.UTF-8");
  EXPECT_TRUE(console_text(nihon, &out));
  EXPECT_EQ(out, nihon);
  // This locale name is not installed, so the character set is read from its name.
  set_locale(nullptr, nullptr, nullptr, "xx_YY.EUC-JP");
  EXPECT_TRUE(console_text(nihon, &out));
  EXPECT_EQ(out, "\xC6\xFC\xCB\xDC ok");
  // ASCII cannot show it: reported, with '?' in its place.
  set_locale("C", nullptr, nullptr, nullptr);
  EXPECT_FALSE(console_text(nihon, &out));
  // The two "ok" bytes must still end the output after the '?' replacements, so the text past the
  // unshowable part is kept.
  EXPECT_EQ(out.find("ok"), out.size() - 2);
  EXPECT_NE(out.find('?'), std::string::npos);
}

}  // namespace
