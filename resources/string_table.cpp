// Text lookup by identifier, and the status texts.
//
// The tables are written in UTF-8 and converted to CP932 on first use, once per process. Lookups
// then read the converted copies without locking.
#include "resources/string_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "resources/orviloc.h"
#include "resources/text_tables.h"

namespace orviloc {
namespace {

constexpr uint32_t kBlockSize = 16;

using Table = std::vector<std::pair<uint32_t, std::string>>;

struct Tables {
  Table english;
  Table japanese;
};

Table convert(const TextEntry* entries, size_t count) {
  Table table;
  table.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    table.emplace_back(entries[i].id, text_utf8_to_cp932(entries[i].utf8));
  }
  std::sort(table.begin(), table.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return table;
}

const Tables& tables() {
  static std::once_flag once;
  static Tables* converted = nullptr;  // never freed: views into it outlive any caller
  std::call_once(once, [] {
    converted = new Tables{convert(kEnglishTexts, kEnglishTextCount),
                           convert(kJapaneseTexts, kJapaneseTextCount)};
  });
  return *converted;
}

Table::const_iterator first_at_or_after(const Table& table, uint32_t id) {
  return std::lower_bound(table.begin(), table.end(), id,
                          [](const auto& entry, uint32_t key) { return entry.first < key; });
}

bool has_block(const Table& table, uint32_t block) {
  auto it = first_at_or_after(table, block * kBlockSize);
  return it != table.end() && it->first / kBlockSize == block;
}

const char* locale_value() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

}  // namespace

bool ui_language_is_japanese() { return std::strncmp(locale_value(), "ja", 2) == 0; }

std::string_view find_text(uint32_t id) {
  const Tables& t = tables();
  const bool japanese = ui_language_is_japanese();
  const Table& wanted = japanese ? t.japanese : t.english;
  const Table& other = japanese ? t.english : t.japanese;
  const uint32_t block = id / kBlockSize;
  const Table* chosen = has_block(wanted, block) ? &wanted : has_block(other, block) ? &other : nullptr;
  if (chosen == nullptr) return {};
  auto it = first_at_or_after(*chosen, id);
  if (it == chosen->end() || it->first != id) return {};
  return it->second;
}

int copy_text(std::string_view text, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return 0;
  // An empty view may carry a null pointer, which must not reach memmove.
  const char* src = text.empty() ? "" : text.data();
  return static_cast<int>(text_copy(buffer, static_cast<size_t>(size), src, text.size()));
}

}  // namespace orviloc

namespace {

// Text identifier of a UPS status code; 0 for the code whose text is empty.
uint32_t status_text_id(unsigned char code) {
  switch (code) {
    case 0: return 98;     // connecting
    case 1: return 127;    // service stopped
    case '0': return 0;
    case 'B': return 53;   // battery limit
    case 'C': return 68;   // circuit fault
    case 'F': return 14;   // mains failed
    case 'N': return 13;   // mains normal
    case 'R': return 15;   // mains restored
    case 'S': return 24;   // service started
    case 'X': return 44;   // waiting to shut down
    case 'Y': return 42;   // shutting down on power failure
    case 255: return 31;   // watch starting
    default: return 12;    // communication failure
  }
}

}  // namespace

extern "C" {

int load_orvi_string(uint32_t id, char* buffer, int size) {
  return orviloc::copy_text(orviloc::find_text(id), buffer, size);
}

int load_orvi_errstring(uint32_t id, char* buffer, int size) {
  return load_orvi_string(id, buffer, size);
}

int load_orvi_eventlogstring(uint32_t id, char* buffer, int size) {
  return load_orvi_string(id, buffer, size);
}

char* get_status_string(int status, char* buffer, int size) {
  uint32_t id = status_text_id(static_cast<unsigned char>(status & 0xFF));
  orviloc::copy_text(id != 0 ? orviloc::find_text(id) : std::string_view(), buffer, size);
  return buffer;
}

}  // extern "C"
