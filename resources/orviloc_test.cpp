// Tests of the resource library through its exports: the event table, the choice of language and
// block, the status texts, buffer handling and the exported names.
#include "resources/orviloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "resources/text_tables.h"
#include "tests/library_symbols.h"

namespace {

// Sets the three locale variables for one test (nullptr unsets) and puts them back afterwards.
class Locale {
 public:
  // Each variable's old value is read before that variable is set, so the copy taken is the one
  // the test found. A variable that was unset keeps an empty optional, and the destructor unsets
  // it again.
  Locale(const char* lc_all, const char* lc_messages, const char* lang) {
    const char* values[3] = {lc_all, lc_messages, lang};
    for (int i = 0; i < 3; ++i) {
      // The value is copied into a string at once, because the pointer getenv returns may not
      // survive the setenv that follows.
      const char* old = std::getenv(kNames[i]);
      if (old != nullptr) saved_[i] = old;
      set(kNames[i], values[i]);
    }
  }
  // Restores in the same order the constructor set. A variable that had no saved value is removed
  // rather than set to "".
  ~Locale() {
    for (int i = 0; i < 3; ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void set(const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Same order in which the library looks them up: the first set, non-empty one decides the
  // language.
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[3];
};

// The first two variables are left unset so that LANG alone decides; "C" does not start with "ja",
// so texts come out in English.
struct English : Locale {
  English() : Locale(nullptr, nullptr, "C") {}
};
struct Japanese : Locale {
  // "ja_JP.UTF-8" starts with "ja", which is all the library checks; the rest of the value plays
  // no part.
  Japanese() : Locale(nullptr, nullptr, "ja_JP.UTF-8") {}
};

// Text `id` as load_orvi_string hands it out, back in UTF-8 for comparing.
std::string text_of(uint32_t id) {
  // A text longer than 1023 bytes would come back cut, and comparing it against its full source
  // text would fail.
  char buf[1024];
  load_orvi_string(id, buf, sizeof buf);
  return text_cp932_to_utf8(buf);
}

std::string event_name_of(int number) {
  // The buffer is zeroed because a number missing from the table leaves it untouched; it then
  // still reads as "".
  char buf[ORVILOC_EVENT_NAME_SIZE] = {};
  load_event_name(number, buf);
  return text_cp932_to_utf8(buf);
}

// Severity sits in bits 31-30 and the code in the low bits. For example, kWarning | 2014 is
// 0x800007DE.
constexpr uint32_t kInfo = 0x40000000u;
constexpr uint32_t kWarning = 0x80000000u;
constexpr uint32_t kError = 0xC0000000u;

// name_id is the text identifier of the event's name. msg_id is the identifier of its explanation,
// and 0 means the event has none.
struct EventCase {
  int number;
  uint32_t name_id;
  uint32_t log_id;
  int disp_mode;
  int msg_id;
  const char* english_name;  // "" for names held only in Japanese
};

// The event list, row by row.
const EventCase kEventRows[] = {
    {1, 24, kInfo | 1001, 255, 301, "OrviPro operation beginning"},
    {35, 135, kInfo | 1035, 0, 335, "OrviPro exit"},
    {3, 32, kWarning | 2003, 255, 303, "UPS connection failure"},
    {34, 134, kInfo | 1034, 255, 334, "UPS Connection"},
    {0, 13, 0, 0, 0, "While the AC turns on"},
    {14, 14, kWarning | 2014, 255, 314, "AC blackout"},
    {17, 97, kWarning | 2017, 255, 317, "Input brownout"},
    {18, 96, kWarning | 2018, 255, 318, "Input voltage exceeding"},
    {32, 119, kWarning | 2032, 255, 332, ""},
    {15, 15, kInfo | 1015, 255, 315, "AC power supply restoration"},
    {16, 53, kWarning | 2016, 255, 316, "Battery limit"},
    {5, 75, kInfo | 1005, 255, 305, "Automatic shutdown execution"},
    {6, 46, kInfo | 1006, 255, 306, "Timer shutdown Started"},
    {4, 28, kInfo | 1004, 255, 304, "UPS Operation SW OFF"},
    {7, 44, kInfo | 1007, 255, 307, "Shutdown standing-by"},
    {9, 43, kInfo | 1009, 255, 309, "Shutdown cancelled"},
    {8, 42, kError | 3008, 255, 308, "Shutdown beginning on a power failure"},
    {33, 132, kInfo | 1033, 255, 333, "Shutdown beginning on directions"},
    {12, 107, kWarning | 2012, 255, 312, "Lifetime warning"},
    {13, 108, kWarning | 2013, 255, 313, "Lifetime malfunction"},
    {22, 88, kWarning | 2022, 255, 322, "Output electric current exceeding"},
    {30, 117, kWarning | 2030, 255, 330, ""},
    {19, 54, kWarning | 2019, 255, 319, "Battery Temp exceeding"},
    {28, 115, kWarning | 2028, 255, 328, ""},
    {29, 116, kWarning | 2029, 255, 329, ""},
    {23, 59, kWarning | 2023, 255, 323, "Battery brownout"},
    {24, 58, kWarning | 2024, 255, 324, "Battery voltage exceeding"},
    {20, 68, kError | 3020, 255, 320, "Extraordinary circuit"},
    {21, 86, kError | 3021, 255, 321, "Output Brownout"},
    {25, 121, kError | 3025, 255, 325, ""},
    {26, 122, kError | 3026, 255, 326, ""},
    {27, 114, kError | 3027, 255, 327, ""},
    {31, 118, kError | 3031, 255, 331, ""},
    {41, 141, 0, 0, 341, "Setting"},
    {42, 142, 0, 0, 342, "Infomation"},
    {50, 214, 0, 0, 0, ""},
    {51, 213, 0, 0, 0, ""},
    {52, 215, 0, 0, 0, ""},
    {53, 216, 0, 0, 0, ""},
    {54, 217, 0, 0, 0, ""},
    {55, 218, 0, 0, 0, ""},
};

// Rows are checked by index, so kEventRows must keep the library's row order. Row 4 (event 0,
// msg_id 0) must give 0 from load_eventID, not its number.
TEST(OrvilocEvents, RowsMatchTheList) {
  English en;
  const int rows = static_cast<int>(std::size(kEventRows));
  for (int i = 0; i < rows; ++i) {
    const EventCase& c = kEventRows[i];
    SCOPED_TRACE("row " + std::to_string(i) + " event " + std::to_string(c.number));
    EXPECT_EQ(load_eventID(i), c.msg_id != 0 ? c.number : 0);
    EXPECT_EQ(load_event_info(c.number), c.log_id);
    EXPECT_EQ(load_event_DispMode(c.number), c.disp_mode);
    EXPECT_EQ(load_event_MsgID(c.number), c.msg_id);
    EXPECT_EQ(text_of(c.name_id), c.english_name);

    // The buffer is filled with 'x' first. When the English name is empty, STREQ against "" then
    // proves the loader really wrote the terminator.
    for (auto* load : {load_event_name, get_event_name, load_log_name}) {
      char buf[ORVILOC_EVENT_NAME_SIZE];
      std::memset(buf, 'x', sizeof buf);
      EXPECT_EQ(load(c.number, buf), c.english_name[0] != '\0' ? 1 : 0);
      EXPECT_STREQ(buf, c.english_name);
    }
    // Every event that has an explanation has it (Japanese only, so also on English systems).
    if (c.msg_id != 0) {
      // Explanation identifiers such as 301 lie in block 18 (301 / 16). Only Japanese has that
      // block, so the lookup falls back to it even under English.
      EXPECT_FALSE(text_of(c.msg_id).empty());
    }
  }
  // Both the first index past the end and anything beyond it give -1, as does a negative index.
  EXPECT_EQ(load_eventID(rows), -1);
  EXPECT_EQ(load_eventID(rows + 1), -1);
  EXPECT_EQ(load_eventID(-1), -1);
}

TEST(OrvilocEvents, NumbersOutsideTheTableFindNothing) {
  English en;
  // The numbers are gaps inside the event numbering and values beyond both ends.
  for (int number : {2, 10, 11, 36, 37, 38, 39, 40, 43, 49, 56, -1, -2, 1000}) {
    SCOPED_TRACE(number);
    // Pre-set text shows that a number outside the table leaves the buffer alone. This differs
    // from an event whose name is empty, where the buffer is set to "".
    char buf[ORVILOC_EVENT_NAME_SIZE] = "unchanged";
    EXPECT_EQ(load_event_name(number, buf), 0);
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_EQ(load_event_info(number), 0u);
    EXPECT_EQ(load_event_DispMode(number), 0);
    EXPECT_EQ(load_event_MsgID(number), 0);
  }
  EXPECT_EQ(load_event_name(14, nullptr), 0);
}

// Events 27 and 55 have no English name but do have a Japanese one. Event 14 has both, as a
// control.
TEST(OrvilocEvents, JapaneseNamesOfTheJapaneseOnlyEvents) {
  Japanese ja;
  EXPECT_EQ(event_name_of(27), "避雷器故障");
  EXPECT_EQ(event_name_of(55), "バッテリテスト未サポート");
  EXPECT_EQ(event_name_of(14), "停電");
}

// The service and the web server load event names into 64-byte slots.
TEST(OrvilocEvents, NamesFitSixtyFourByteSlotsInBothLanguages) {
  // strlen below 64 leaves room for the terminator in a 64-byte slot. Both languages are checked
  // because the CP932 Japanese names have other byte lengths.
  for (const char* lang : {"C", "ja_JP.UTF-8"}) {
    Locale locale(nullptr, nullptr, lang);
    for (const EventCase& c : kEventRows) {
      char buf[ORVILOC_EVENT_NAME_SIZE] = {};
      load_event_name(c.number, buf);
      EXPECT_LT(std::strlen(buf), 64u) << lang << " event " << c.number;
    }
  }
}

struct LocaleCase {
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  bool japanese;
};

// An empty value counts as unset. For {"", "ja_JP.UTF-8", "C"}, LC_ALL is skipped and LC_MESSAGES
// decides Japanese. "jp_JP" does not start with "ja", so it gives English. With all three unset
// the value is "", which is English.
TEST(OrvilocLanguage, FirstSetLocaleVariableDecides) {
  const LocaleCase cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", true},
      {nullptr, nullptr, "ja", true},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "en_US.UTF-8", false},
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "jp_JP", false},
      {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", false},
      {"ja_JP.eucJP", nullptr, "C", true},
      {"", "ja_JP.UTF-8", "C", true},
      {nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", false},
      {"", "", "ja_JP.UTF-8", true},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_messages ? c.lc_messages : "-") +
                 " " + (c.lang ? c.lang : "-"));
    Locale locale(c.lc_all, c.lc_messages, c.lang);
    // Event 14 serves as the probe because it has a name in both languages.
    EXPECT_EQ(event_name_of(14), c.japanese ? "停電" : "AC blackout");
  }
}

struct BlockCase {
  uint32_t id;
  const char* expected;  // UTF-8
};

// A block is taken in the user's language when that language has it, else in the other one;
// inside the chosen block a missing identifier reads as empty.
TEST(OrvilocLanguage, BlocksOfSixteenChooseTheLanguage) {
  {
    English en;
    // 114 and 124 share block 7 (114 / 16 = 7, 124 / 16 = 7). English has block 7 through 124, so
    // 114 reads "" even though Japanese holds a text for it. Likewise 210 keeps block 13 English,
    // so 213 reads "". 4280 and 4281 share block 267, so 4281 reads "".
    const BlockCase cases[] = {
        {114, ""}, {115, ""}, {116, ""}, {117, ""}, {118, ""}, {119, ""}, {121, ""}, {122, ""},
        {213, ""}, {214, ""}, {218, ""},
        {124, "Remain Time"}, {129, "Sec"}, {210, "ON"}, {211, "OFF"},
        {110, ""}, {4206, ""}, {4281, ""}, {4113, ""},
        {4280, "Other instruction-execution-time errors occurred.\nMail program msmtp.exe has broken."},
        // Blocks held only in Japanese are shown in Japanese.
        {301, "プログラムが運用を開始しました。"},
        {160, "外部からの操作により停止しました"},
        {166, "自身により停止しました"},
        {400, "スケジュールにより再起動します"},
        {403, "再起動します"},
        {4130, "バッテリテストが終了しました。(正常)"},
        // Neither language has the block.
        {500, ""}, {0xFFFFFFFFu, ""},
    };
    for (const BlockCase& c : cases) {
      SCOPED_TRACE(c.id);
      EXPECT_EQ(text_of(c.id), c.expected);
    }
  }
  {
    Japanese ja;
    // Here the reverse holds: Japanese holds block 7 (it has 114), so 120 reads "" without falling
    // back to English. Block 62, which holds 1000, is absent in Japanese, so English is used.
    const BlockCase cases[] = {
        {1, "エラー"}, {2004, "日"}, {2010, "土"}, {120, ""}, {11, ""},
        // The event-log messages exist only in English.
        {1000, "OrviPro error"}, {1033, "abort remote shutdown error"}, {1019, ""},
    };
    for (const BlockCase& c : cases) {
      SCOPED_TRACE(c.id);
      EXPECT_EQ(text_of(c.id), c.expected);
    }
  }
}

// Every text of both tables comes out in CP932 that converts back to exactly the source text
// (nothing was lost to an unconvertible character), and no identifier is held twice.
TEST(OrvilocLanguage, EveryTextConvertsToCp932AndBack) {
  struct Table {
    const orviloc::TextEntry* entries;
    size_t count;
    const char* lang;
  };
  // Each table runs under its own language. Every entry's block is then present in the wanted
  // table, and the lookup returns that entry rather than the other language's.
  for (const Table& t : {Table{orviloc::kEnglishTexts, orviloc::kEnglishTextCount, "C"},
                         Table{orviloc::kJapaneseTexts, orviloc::kJapaneseTextCount, "ja_JP"}}) {
    Locale locale(nullptr, nullptr, t.lang);
    for (size_t i = 0; i < t.count; ++i) {
      SCOPED_TRACE(t.entries[i].id);
      if (i > 0) {
        // Strictly rising identifiers prove both that the table is sorted, which the binary search
        // needs, and that no identifier appears twice.
        EXPECT_LT(t.entries[i - 1].id, t.entries[i].id);
      }
      // An empty text would read the same as a missing identifier, yet it would still claim its
      // block for its language.
      EXPECT_NE(t.entries[i].utf8[0], '\0');
      // The CP932 text is converted back and compared with the source. A character lost in
      // conversion shows up here as a difference.
      EXPECT_EQ(text_of(t.entries[i].id), t.entries[i].utf8);
    }
  }
}

struct StatusCase {
  int status;
  const char* english;
};

// Only the low byte counts. 0x14E gives 0x4E ('N'), 0x100 gives 0, and -1 gives 255. '0' maps to
// no text and reads "". Codes not listed, including lower-case 'n', fall to the
// communication-failure text.
TEST(OrvilocStatus, CodesMapToTheirTexts) {
  English en;
  const StatusCase cases[] = {
      {0, "UPS connecting"},
      {1, "Service program stop"},
      {'0', ""},
      {'B', "Battery limit"},
      {'C', "Extraordinary circuit"},
      {'F', "AC blackout"},
      {'N', "While the AC turns on"},
      {'R', "AC power supply restoration"},
      {'S', "OrviPro operation beginning"},
      {'X', "Shutdown standing-by"},
      {'Y', "Shutdown beginning on a power failure"},
      {255, "UPS watch starting"},
      {'Z', "* Communication failure *"},
      {2, "* Communication failure *"},
      {'n', "* Communication failure *"},
      // Only the low byte counts.
      {0x14E, "While the AC turns on"},
      {0x100, "UPS connecting"},
      {-1, "UPS watch starting"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.status);
    char buf[128];
    std::memset(buf, 'x', sizeof buf);
    // The function must hand back the caller's own buffer, not a copy.
    EXPECT_EQ(get_status_string(c.status, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, c.english);
  }
}

TEST(OrvilocStatus, JapaneseText) {
  Japanese ja;
  char buf[64];
  EXPECT_EQ(text_cp932_to_utf8(get_status_string('F', buf, sizeof buf)), "停電");
}

// A short buffer gets a cut, terminated text and nothing is written past it; a missing text
// leaves "" and a missing buffer is not written at all.
TEST(OrvilocBuffers, LoadersCutAndTerminateWithinTheSize) {
  English en;
  for (auto* load : {load_orvi_string, load_orvi_errstring, load_orvi_eventlogstring}) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    // Size 5 allows four bytes and the zero at index 4; buf[5] staying 'x' shows nothing was
    // written past the size.
    EXPECT_EQ(load(24, buf, 5), 4);  // "OrviPro operation beginning"
    EXPECT_STREQ(buf, "Orvi");
    EXPECT_EQ(buf[5], 'x');

    std::memset(buf, 'x', sizeof buf);
    // Size 1 has room only for the terminator, so zero bytes are counted.
    EXPECT_EQ(load(24, buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');

    std::memset(buf, 'x', sizeof buf);
    // A size of zero or below, or a null buffer, writes nothing and returns 0.
    EXPECT_EQ(load(24, buf, 0), 0);
    EXPECT_EQ(load(24, buf, -5), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(load(24, nullptr, 16), 0);

    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(load(14, buf, sizeof buf), 11);  // "AC blackout"
    EXPECT_STREQ(buf, "AC blackout");

    std::memset(buf, 'x', sizeof buf);
    // Identifier 114 reads "" under English by the block rule, and the loader still writes the
    // terminator.
    EXPECT_EQ(load(114, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
  }

  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // Status texts are cut by the same rule: size 3 gives "AC" and its zero.
  EXPECT_EQ(get_status_string('F', buf, 3), buf);
  EXPECT_STREQ(buf, "AC");
  EXPECT_EQ(buf[3], 'x');
  std::memset(buf, 'x', sizeof buf);
  get_status_string('F', buf, 0);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(get_status_string('F', nullptr, 8), nullptr);
}

TEST(OrvilocBuffers, CutNeverSplitsADoubleByteCharacter) {
  Japanese ja;
  // "停電" is two double-byte characters, four bytes in CP932.
  const struct {
    int size;
    int length;
    const char* text;
  } cases[] = {{6, 4, "停電"}, {5, 4, "停電"}, {4, 2, "停"}, {3, 2, "停"}, {2, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(load_orvi_string(14, buf, c.size), c.length);
    EXPECT_EQ(text_cp932_to_utf8(buf), c.text);
    // Index size must stay 'x': the terminator lands inside the size, never at it.
    EXPECT_EQ(buf[c.size], 'x');
  }
}

// Each ctest run is its own process, so here the tables are converted under the threads.
TEST(OrvilocThreads, FirstUseFromManyThreadsAgrees) {
  English en;
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot of seen, so no lock is needed. join completes every
    // write before the checks read them.
    threads.emplace_back([&seen, i] {
      char buf[64];
      load_orvi_string(14, buf, sizeof buf);
      seen[i] = buf;
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, "AC blackout");
}

TEST(OrvilocExports, ExactlyTheListedNames) {
  const std::set<std::string> expected = {
      "load_event_name",     "get_status_string",      "get_event_name",
      "load_orvi_string",    "load_orvi_errstring",    "load_orvi_eventlogstring",
      "load_log_name",       "load_event_info",        "load_eventID",
      "load_event_DispMode", "load_event_MsgID",
  };
  // The whole set is compared, so an extra exported name fails the test just as a missing one
  // does.
  EXPECT_EQ(libtest::exported_names(ORVILOC_PATH), expected);
}

}  // namespace
