// The string tables of the resource library as they stand in the source: UTF-8, one table per
// language, each sorted by identifier with every identifier at most once. At build time
// orviloc_gen writes them out in CP932 (texts_cp932.cpp, the Cp932 tables below), which is what
// string_table.cpp answers lookups from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orviloc {

struct TextEntry {
  uint32_t id;
  const char* utf8;
};

extern const TextEntry kEnglishTexts[];
extern const size_t kEnglishTextCount;
extern const TextEntry kJapaneseTexts[];
extern const size_t kJapaneseTextCount;

// The same tables in CP932, in the same order.
struct CodedText {
  uint32_t id;
  size_t size;
  const char* text;
};

extern const CodedText kEnglishCp932[];
extern const size_t kEnglishCp932Count;
extern const CodedText kJapaneseCp932[];
extern const size_t kJapaneseCp932Count;

}  // namespace orviloc
