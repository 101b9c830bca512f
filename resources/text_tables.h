// The string tables of the resource library as they stand in the source: UTF-8, one table per
// language, each sorted by identifier with every identifier at most once. string_table.cpp
// converts them to CP932 once and answers lookups from the converted copies.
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

}  // namespace orviloc
