// The console's language and character set from the locale the environment names.
#include "platform/console.h"

#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

#include "platform/text.h"

namespace {

const char* first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

bool is_utf8(const std::string& charset) {
  return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

}  // namespace

bool console_japanese() {
  return std::strncmp(first_set({"LC_ALL", "LC_MESSAGES", "LANG"}), "ja", 2) == 0;
}

std::string console_charset() {
  // A locale object of its own: the process's global locale is left as it is.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (loc != locale_t(0)) {
    std::string charset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    if (!charset.empty()) return charset;
  }
  std::string name = first_set({"LC_ALL", "LC_CTYPE", "LANG"});
  size_t dot = name.find('.');
  if (dot == std::string::npos) return "UTF-8";
  std::string charset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  return charset.empty() ? "UTF-8" : charset;
}

bool console_text(const std::string& utf8, std::string* out) {
  std::string charset = console_charset();
  if (is_utf8(charset)) {
    *out = utf8;
    return true;
  }
  return text_convert(utf8, "UTF-8", charset.c_str(), out);
}
