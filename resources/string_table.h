// Text lookup inside the resource library: the language of the user interface, the rule of blocks
// of sixteen identifiers, and the CP932 copies of the string tables.
#pragma once

#include <cstdint>
#include <string_view>

namespace orviloc {

// True when the user interface is Japanese: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty starts with "ja". Read at every call. Callable from any thread that does not race
// with a change of the environment.
bool ui_language_is_japanese();

// The CP932 text of identifier `id` in the language the block rule chooses; empty when the chosen
// block has no text for it or neither language has the block. The view stays valid for the life of
// the process. Callable from any thread; the first call converts the tables.
std::string_view find_text(uint32_t id);

// Copies `text` into `buffer` of `size` bytes, cut without splitting a double-byte character and
// zero-terminated. Returns the bytes copied; writes nothing and returns 0 when `buffer` is null or
// `size` is below 1.
int copy_text(std::string_view text, char* buffer, int size);

}  // namespace orviloc
