// What orvipro-status and orvipro-log share about the terminal: the language of the texts and the
// writing of UTF-8 text in the terminal's character set.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"

// When the user asks for Japanese but the terminal cannot show it (LC_CTYPE=C, say), texts are
// printed in English instead. The resource library picks its language from LC_ALL, LC_MESSAGES and
// LANG at each call, so the choice is made once here in the environment, keeping the character
// set the terminal named. Call before any text is loaded.
inline void tool_choose_language() {
  std::string probe;
  if (!console_japanese() || console_text("\xE6\x97\xA5", &probe)) return;  // "日"
  const char* all = std::getenv("LC_ALL");
  if (all != nullptr && all[0] != '\0') {
    setenv("LC_CTYPE", all, 1);
    unsetenv("LC_ALL");
  }
  setenv("LC_MESSAGES", "C", 1);
}

// Writes `utf8` to `out` in the terminal's character set (what cannot be shown there becomes '?').
// Pure ASCII is written as it stands. Returns false when the write failed.
inline bool tool_write(FILE* out, const std::string& utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string converted;
  const std::string* text = &utf8;
  if (!ascii) {
    console_text(utf8, &converted);
    text = &converted;
  }
  return std::fwrite(text->data(), 1, text->size(), out) == text->size();
}
