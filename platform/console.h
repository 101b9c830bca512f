// Text for the terminal of a console program.
//
// Stands in for the console code page. The language of what a console program prints follows
// LC_ALL, LC_MESSAGES, LANG (the first one set and not empty): Japanese for values starting with
// "ja", English otherwise. Its character set is that of the LC_CTYPE locale the environment names
// (LC_ALL, LC_CTYPE, LANG); when that locale is not installed, the character set in its name
// ("ja_JP.eucJP" gives eucJP), else UTF-8. Callable from any thread that does not race with a
// change of the environment.
#pragma once

#include <string>

// True when console output should be Japanese.
bool console_japanese();

// The character set of the terminal, as iconv names it ("UTF-8", "EUC-JP", "ANSI_X3.4-1968").
std::string console_charset();

// `utf8` in the terminal's character set. Returns false when some character cannot be shown
// there (it is then '?' in `out`).
bool console_text(const std::string& utf8, std::string* out);
