// Text lookup by identifier, and the status texts.
//
// The tables are written in UTF-8 and converted to CP932 when the library is built, so lookups read
// constant data without locking and no converter is loaded at run time.
#include "resources/string_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "resources/orviloc.h"
#include "resources/text_tables.h"

namespace orviloc {
namespace {

constexpr uint32_t kBlockSize = 16;

// A table in CP932, sorted by identifier.
struct Table {
  const CodedText* begin_;
  size_t count;
  const CodedText* begin() const { return begin_; }
  const CodedText* end() const { return begin_ + count; }
};

Table english_table() { return Table{kEnglishCp932, kEnglishCp932Count}; }
Table japanese_table() { return Table{kJapaneseCp932, kJapaneseCp932Count}; }

const CodedText* first_at_or_after(const Table& table, uint32_t id) {
  return std::lower_bound(table.begin(), table.end(), id,
                          [](const CodedText& entry, uint32_t key) { return entry.id < key; });
}

bool has_block(const Table& table, uint32_t block) {
  const CodedText* it = first_at_or_after(table, block * kBlockSize);
  return it != table.end() && it->id / kBlockSize == block;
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
  const bool japanese = ui_language_is_japanese();
  const Table wanted = japanese ? japanese_table() : english_table();
  const Table other = japanese ? english_table() : japanese_table();
  const uint32_t block = id / kBlockSize;
  const Table* chosen = has_block(wanted, block) ? &wanted : has_block(other, block) ? &other : nullptr;
  if (chosen == nullptr) return {};
  const CodedText* it = first_at_or_after(*chosen, id);
  if (it == chosen->end() || it->id != id) return {};
  return std::string_view(it->text, it->size);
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
