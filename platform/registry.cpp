// The local machine hive as a text file: parser, writer and the key/value operations.
#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/locked_file.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/text.h"

// Every handle carries the full key path starting at HKEY_LOCAL_MACHINE. Handles from reg_open_key
// have writable false, so reg_set_value and both delete calls return EACCES for them. Handles from
// reg_create_key and the root have writable true.
struct reg_key {
  std::string name;
  bool writable;
};

namespace {

// key_exists always treats this name as present, and reg_delete_tree refuses to remove it.
constexpr const char* kRootName = "HKEY_LOCAL_MACHINE";
constexpr unsigned kRegCreateMode = 0644;

// Shared handle returned by reg_root. reg_close_key never deletes it.
reg_key g_root{kRootName, true};

// --- The document model ---

struct RegEntry {
  // An entry is either a parsed value (is_value true, `value` used) or a comment or blank line
  // kept verbatim in `raw`. This lets a rewrite put comments back where they were.
  bool is_value = false;
  std::string raw;  // comment or blank line, without its terminator
  RegValueInfo value;
};

// One bracketed header, with the name as written between the brackets. Two headers with the same
// name stay two sections: find_section sees only the first, while reg_enum_values and
// reg_delete_tree act on all of them.
struct RegSection {
  std::string name;
  std::vector<RegEntry> entries;
};

struct RegDoc {
  std::vector<std::string> preamble;  // lines before the first section
  std::vector<RegSection> sections;
  RegParseResult result;
};

// Reads a quoted string starting at s[i] == '"'; byte-wise escapes. Returns false if unterminated.
bool parse_quoted(const std::string& s, size_t& i, std::string* out) {
  // On success `i` is left just past the closing quote. A backslash takes the next byte literally,
  // so `"a\"b"` gives a"b and `\n` gives the letter n, never a line break.
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out->clear();
  while (i < s.size()) {
    char c = s[i++];
    if (c == '\\') {
      if (i >= s.size()) return false;
      out->push_back(s[i++]);
    } else if (c == '"') {
      return true;
    } else {
      out->push_back(c);
    }
  }
  return false;
}

void skip_blanks(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

bool rest_blank(const std::string& s, size_t i) {
  skip_blanks(s, i);
  return i == s.size();
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The comparison ignores case, so "DWORD:" and "Hex:" are accepted as well.
bool starts_with_i(const std::string& s, size_t i, const char* word) {
  size_t n = strlen(word);
  return s.size() - i >= n && text_icompare(s.data() + i, n, word, n) == 0;
}

// Handles four forms: "text", expand:"text", dword:hex digits and hex:byte list. Anything else
// fails. `v->type` may already be set when false is returned.
bool parse_data(const std::string& s, size_t i, RegValueInfo* v) {
  if (i < s.size() && s[i] == '"') {
    v->type = kRegSz;
    return parse_quoted(s, i, &v->data) && rest_blank(s, i);
  }
  if (starts_with_i(s, i, "expand:")) {
    i += 7;
    v->type = kRegExpandSz;
    return parse_quoted(s, i, &v->data) && rest_blank(s, i);
  }
  if (starts_with_i(s, i, "dword:")) {
    i += 6;
    uint32_t x = 0;
    int digits = 0;
    for (; i < s.size() && hexval(s[i]) >= 0; ++i, ++digits) x = x * 16 + uint32_t(hexval(s[i]));
    // One to eight hex digits, so the value cannot overflow 32 bits. For example, dword:2a and
    // dword:0000002a both give 42.
    if (digits < 1 || digits > 8 || !rest_blank(s, i)) return false;
    v->type = kRegDword;
    v->data.assign(reinterpret_cast<const char*>(&x), 4);  // little-endian machines only
    return true;
  }
  // The byte list is comma separated with blanks allowed around the commas. "hex:" alone gives
  // empty data, and a trailing comma as in "hex:01," is accepted.
  if (starts_with_i(s, i, "hex:")) {
    i += 4;
    v->type = kRegBinary;
    v->data.clear();
    skip_blanks(s, i);
    while (i < s.size()) {
      // Each byte needs exactly two hex digits, so "hex:1,2" fails.
      if (i + 1 >= s.size() || hexval(s[i]) < 0 || hexval(s[i + 1]) < 0) return false;
      v->data.push_back(char(hexval(s[i]) * 16 + hexval(s[i + 1])));
      i += 2;
      skip_blanks(s, i);
      if (i == s.size()) break;
      if (s[i] != ',') return false;
      ++i;
      skip_blanks(s, i);
    }
    return true;
  }
  return false;
}

// `s` is never empty here because the caller passes the line from its first non-blank character. A
// leading '@' names the default value, stored as the empty name.
bool parse_value_line(const std::string& s, RegValueInfo* v) {
  size_t i = 0;
  if (s[0] == '@') {
    v->name.clear();
    i = 1;
  } else if (!parse_quoted(s, i, &v->name)) {
    return false;
  }
  skip_blanks(s, i);
  if (i >= s.size() || s[i] != '=') return false;
  ++i;
  skip_blanks(s, i);
  return parse_data(s, i, v);
}

// Lines are split on '\n' and trailing '\r's are stripped. Each line is then a blank line or
// comment, a [section] header, an export header before the first section, or a value. Lines that
// fail are counted and dropped. The report is written only when `path` is given, which happens
// when the cache loads the file and not when modify re-parses it.
RegDoc parse_doc(const std::string& text, const std::string& path) {
  RegDoc doc;
  size_t pos = 0;
  int line_no = 0;
  auto bad = [&](int no) {
    if (doc.result.bad_lines++ == 0) doc.result.first_bad_line = no;
  };
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    ++line_no;
    // A joined hex value is reported at the number of its first physical line.
    int first_no = line_no;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // A hex value may go on over several lines, each but the last ending in a backslash.
    size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string::npos && line[lead] != ';' && line[lead] != '[') {
      // Joining happens only when a line contains "=hex:" exactly as written and ends in a
      // backslash, and only while more text follows. For example, `"b"=hex:01,02,\` followed by `
      // 03` becomes `"b"=hex:01,02,03`, with the next line's leading blanks dropped.
      while (!line.empty() && line.back() == '\\' && line.find("=hex:") != std::string::npos &&
             pos < text.size()) {
        line.pop_back();
        size_t nl2 = text.find('\n', pos);
        std::string next = text.substr(pos, nl2 == std::string::npos ? std::string::npos : nl2 - pos);
        pos = nl2 == std::string::npos ? text.size() : nl2 + 1;
        ++line_no;
        while (!next.empty() && next.back() == '\r') next.pop_back();
        size_t b = next.find_first_not_of(" \t");
        line += b == std::string::npos ? "" : next.substr(b);
      }
    }
    // Comments and blanks before the first header go to the preamble. Later ones go into the
    // current section, so format_doc writes them back in place.
    if (lead == std::string::npos || line[lead] == ';') {
      if (doc.sections.empty()) {
        doc.preamble.push_back(line);
      } else {
        doc.sections.back().entries.push_back(RegEntry{false, line, {}});
      }
      continue;
    }
    if (line[lead] == '[') {
      size_t close = line.rfind(']');
      // A header is rejected if it is empty ("[]"), has text after its closing bracket, or has a
      // second bracket inside. For example, "[a]b]" fails because the first bracket after '[' is
      // not the last ']'.
      if (close == std::string::npos || close <= lead + 1 || !rest_blank(line, close + 1) ||
          line.find_first_of("[]", lead + 1) != close) {
        bad(first_no);
        continue;
      }
      doc.sections.push_back(RegSection{line.substr(lead + 1, close - lead - 1), {}});
      continue;
    }
    if (doc.sections.empty()) {
      // The header line of a registry export is accepted before the first key.
      if (line.rfind("Windows Registry Editor", 0) == 0 || line == "REGEDIT4") {
        doc.preamble.push_back(line);
      } else {
        bad(first_no);
      }
      continue;
    }
    RegEntry e;
    e.is_value = true;
    if (!parse_value_line(line.substr(lead), &e.value) ||
        strpbrk(e.value.name.c_str(), "\r\n") != nullptr) {
      bad(first_no);
      continue;
    }
    // Text data must hold no CR, LF or NUL. This is the same rule text_ok applies when a value is
    // set, since quote would write such characters out raw.
    if ((e.value.type == kRegSz || e.value.type == kRegExpandSz) &&
        e.value.data.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      bad(first_no);
      continue;
    }
    ++doc.result.values;
    doc.sections.back().entries.push_back(std::move(e));
  }
  if (doc.result.bad_lines > 0 && !path.empty()) {
    report_line("registry file %s: %d line(s) do not parse (first at line %d) and are ignored",
                path.c_str(), doc.result.bad_lines, doc.result.first_bad_line);
  }
  return doc;
}

// Escapes only backslash and double quote, which is exactly what parse_quoted undoes.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string format_value(const RegValueInfo& v) {
  std::string line = v.name.empty() ? "@" : quote(v.name);
  line += "=";
  char buf[16];
  switch (v.type) {
    case kRegSz:
      line += quote(v.data);
      break;
    case kRegExpandSz:
      line += "expand:" + quote(v.data);
      break;
    // Data shorter than 4 bytes is zero-filled, because x starts at 0, and longer data is cut to
    // its first 4 bytes. For example, 42 is written as dword:0000002a.
    case kRegDword: {
      uint32_t x = 0;
      memcpy(&x, v.data.data(), v.data.size() < 4 ? v.data.size() : 4);
      snprintf(buf, sizeof buf, "dword:%08x", x);
      line += buf;
      break;
    }
    // Every type other than the two string types and dword is written as a hex byte list.
    default:
      line += "hex:";
      for (size_t i = 0; i < v.data.size(); ++i) {
        snprintf(buf, sizeof buf, i == 0 ? "%02x" : ",%02x", static_cast<unsigned char>(v.data[i]));
        line += buf;
      }
      break;
  }
  return line;
}

// Produces the canonical text. Values come out re-formatted, joined hex values on one line, raw
// lines verbatim, and dropped bad lines are gone. Every line ends in '\n'.
std::string format_doc(const RegDoc& doc) {
  std::string out;
  for (const std::string& l : doc.preamble) out += l + "\n";
  for (const RegSection& s : doc.sections) {
    out += "[" + s.name + "]\n";
    for (const RegEntry& e : s.entries) out += (e.is_value ? format_value(e.value) : e.raw) + "\n";
  }
  return out;
}

// --- Names of keys ---

// "a\\b\" -> "a\b": empty parts are dropped.
std::string normalize(const char* sub) {
  std::string out;
  if (sub == nullptr) return out;
  std::string part;
  for (const char* p = sub;; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (!part.empty()) {
        if (!out.empty()) out += '\\';
        out += part;
      }
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  return out;
}

// An empty or null `sub` yields the parent's own name, so opening "" reopens the parent.
std::string child_name(const reg_key* parent, const char* sub) {
  std::string s = normalize(sub);
  return s.empty() ? parent->name : parent->name + "\\" + s;
}

// True only for strict descendants, compared without regard to case. "HKLM\\A" is a prefix of
// "HKLM\\A\\B" but not of "HKLM\\AB", because the character after the prefix must be a backslash.
bool is_prefix_key(const std::string& prefix, const std::string& name) {
  return name.size() > prefix.size() && name[prefix.size()] == '\\' &&
         text_icompare(name.data(), prefix.size(), prefix.data(), prefix.size()) == 0;
}

RegSection* find_section(RegDoc& doc, const std::string& name) {
  for (RegSection& s : doc.sections) {
    if (text_iequal(s.name, name)) return &s;
  }
  return nullptr;
}

const RegSection* find_section(const RegDoc& doc, const std::string& name) {
  return find_section(const_cast<RegDoc&>(doc), name);
}

// A key exists when it is the root, has its own section, or has any section below it. For example,
// with only [HKLM\\A\\B] in the file, HKLM\\A exists without a section of its own.
bool key_exists(const RegDoc& doc, const std::string& name) {
  if (text_iequal(name, kRootName)) return true;
  for (const RegSection& s : doc.sections) {
    if (text_iequal(s.name, name) || is_prefix_key(name, s.name)) return true;
  }
  return false;
}

// Finds the first value with a case-insensitive name match. The empty name finds the '@' default
// value.
RegValueInfo* find_value(RegSection& s, const std::string& name) {
  for (RegEntry& e : s.entries) {
    if (e.is_value && text_iequal(e.value.name, name)) return &e.value;
  }
  return nullptr;
}

// --- The file ---

ParsedFileCache<RegDoc>& cache() {
  // Never destroyed: a thread still writing settings while the process exits (a writer that
  // finishes its last block) must not find the cache freed under it.
  static auto* c = new ParsedFileCache<RegDoc>(parse_doc);
  return *c;
}

// Returns a parsed snapshot. A reader holding it keeps a consistent view even while other writers
// replace the file.
std::shared_ptr<const RegDoc> current_doc() { return cache().get(path_registry_file()); }

// Keeps a copy of a file that did not parse before it is replaced by one built from its good lines.
void keep_bad_copy(const std::string& path, const std::string& content, const RegParseResult& r) {
  // The stamp is local time down to the second. If that name is taken, suffixes -1 to -99 are
  // tried. The report names the last name tried, whatever lf_write_new returned.
  char stamp[32];
  time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &lt);
  std::string copy = path + ".bad-" + stamp;
  for (int n = 1; lf_write_new(copy, content) == EEXIST && n < 100; ++n) {
    copy = path + ".bad-" + stamp + "-" + std::to_string(n);
  }
  report_line("registry file %s did not parse (%d bad line(s), first at line %d); kept as %s",
              path.c_str(), r.bad_lines, r.first_bad_line, copy.c_str());
}

// Runs `change` on the parsed file under the exclusive lock and writes the result when it returns
// kLfWrite.
int modify(const std::function<int(RegDoc&)>& change) {
  std::string path = path_registry_file();
  size_t slash = path.rfind('/');
  // Creates the file's folder first. `slash > 0` skips a path whose only slash is the leading one.
  if (slash != std::string::npos && slash > 0) path_make_dirs(path.substr(0, slash));
  return lf_update(path, kRegCreateMode, [&](std::string& content, bool) {
    // The lock-held content is re-parsed instead of using the cache, so `change` sees what other
    // writers have just written. The empty path keeps this parse from reporting.
    RegDoc doc = parse_doc(content, "");
    int rc = change(doc);
    if (rc != kLfWrite) return rc;
    // Only on a real write does a file with bad lines get copied aside, before its bad lines
    // disappear from the rewritten text.
    if (doc.result.bad_lines > 0) keep_bad_copy(path, content, doc.result);
    content = format_doc(doc);
    return kLfWrite;
  });
}

bool text_ok(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

RegKey reg_root() { return &g_root; }

// Returns a read-only handle after checking the cached snapshot. `*out` stays null on every
// failure, and a non-null handle must be released with reg_close_key.
int reg_open_key(RegKey parent, const char* subkey, RegKey* out) {
  *out = nullptr;
  if (parent == nullptr) return EINVAL;
  std::string name = child_name(parent, subkey);
  if (!key_exists(*current_doc(), name)) return ENOENT;
  *out = new reg_key{name, false};
  return 0;
}

int reg_create_key(RegKey parent, const char* subkey, RegKey* out) {
  *out = nullptr;
  if (parent == nullptr) return EINVAL;
  std::string name = child_name(parent, subkey);
  // Brackets and line breaks are refused because the name becomes a [header] line.
  if (!text_ok(name) || name.find_first_of("[]") != std::string::npos) return EINVAL;
  // The snapshot check avoids taking the lock for existing keys. The check is repeated under the
  // lock because another writer may have created the key in between. A key that exists only
  // implicitly gets no section of its own.
  if (!key_exists(*current_doc(), name)) {
    int rc = modify([&](RegDoc& doc) {
      if (key_exists(doc, name)) return kLfNoChange;
      doc.sections.push_back(RegSection{name, {}});
      return kLfWrite;
    });
    if (rc != 0) return rc;
  }
  *out = new reg_key{name, true};
  return 0;
}

void reg_close_key(RegKey key) {
  if (key != nullptr && key != &g_root) delete key;
}

std::string reg_key_name(RegKey key) { return key != nullptr ? key->name : ""; }

// Uses a two-call pattern: with `data` null only the needed size is reported. Text counts a
// terminating NUL, so "abc" needs 4. A buffer that is too small gets ERANGE, nothing is copied,
// and `*size` is set to the need. Only the first section with the key's name is searched.
int reg_query_value(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  if (key == nullptr) return EINVAL;
  std::shared_ptr<const RegDoc> doc = current_doc();
  const RegSection* s = find_section(*doc, key->name);
  if (s == nullptr) return ENOENT;
  const RegValueInfo* v = find_value(const_cast<RegSection&>(*s), name != nullptr ? name : "");
  if (v == nullptr) return ENOENT;
  bool is_text = v->type == kRegSz || v->type == kRegExpandSz;
  uint32_t need = uint32_t(v->data.size() + (is_text ? 1 : 0));
  if (type != nullptr) *type = v->type;
  if (data == nullptr) {
    if (size != nullptr) *size = need;
    return 0;
  }
  if (size == nullptr) return EINVAL;
  if (*size < need) {
    *size = need;
    return ERANGE;
  }
  memcpy(data, v->data.data(), v->data.size());
  if (is_text) static_cast<char*>(data)[v->data.size()] = '\0';
  *size = need;
  return 0;
}

int reg_set_value(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  // A null `data` with size 0 stores an empty value.
  if (key == nullptr || (data == nullptr && size > 0)) return EINVAL;
  if (!key->writable) return EACCES;
  RegValueInfo v;
  v.name = name != nullptr ? name : "";
  v.type = type;
  const char* p = static_cast<const char*>(data);
  if (type == kRegSz || type == kRegExpandSz) {
    // Text is stored up to its first NUL or `size` bytes, whichever comes first. Because
    // reg_set_string passes strlen + 1, the terminator is never stored.
    size_t n = p != nullptr ? strnlen(p, size) : 0;
    v.data.assign(p != nullptr ? p : "", n);
    if (!text_ok(v.data)) return EINVAL;
  } else if (type == kRegDword) {
    if (size != 4) return EINVAL;
    v.data.assign(p, 4);
  } else if (type == kRegBinary) {
    v.data.assign(p != nullptr ? p : "", size);
  } else {
    return EINVAL;
  }
  if (!text_ok(v.name)) return EINVAL;
  return modify([&](RegDoc& doc) {
    // A key that exists only through its descendants, or the root, gets a section appended here.
    RegSection* s = find_section(doc, key->name);
    if (s == nullptr) {
      if (!key_exists(doc, key->name)) return ENOENT;  // deleted by someone else
      doc.sections.push_back(RegSection{key->name, {}});
      s = &doc.sections.back();
    }
    RegValueInfo* old = find_value(*s, v.name);
    if (old != nullptr) {
      // Setting an identical value leaves the file untouched.
      if (old->type == v.type && old->data == v.data) return kLfNoChange;
      old->type = v.type;
      old->data = v.data;
    } else {
      // New values go after the last value, before trailing blank lines and comments.
      size_t at = s->entries.size();
      while (at > 0 && !s->entries[at - 1].is_value) --at;
      s->entries.insert(s->entries.begin() + long(at), RegEntry{true, "", v});
    }
    return kLfWrite;
  });
}

int reg_get_dword(RegKey key, const char* name, uint32_t* value) {
  uint32_t type = 0, x = 0, size = 0;
  int rc = reg_query_value(key, name, &type, nullptr, &size);
  if (rc != 0) return rc;
  // The type and size are checked before copying, so the copy into the 4-byte x cannot overrun. If
  // the value grows between the two calls, the second call returns ERANGE.
  if (type != kRegDword || size != 4) return EINVAL;
  rc = reg_query_value(key, name, &type, &x, &size);
  if (rc != 0) return rc;
  *value = x;
  return 0;
}

int reg_set_dword(RegKey key, const char* name, uint32_t value) {
  return reg_set_value(key, name, kRegDword, &value, 4);
}

int reg_get_string(RegKey key, const char* name, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return EINVAL;
  // `buf` is emptied first, so every later failure leaves an empty string.
  buf[0] = '\0';
  if (key == nullptr) return EINVAL;
  std::shared_ptr<const RegDoc> doc = current_doc();
  const RegSection* s = find_section(*doc, key->name);
  if (s == nullptr) return ENOENT;
  const RegValueInfo* v = find_value(const_cast<RegSection&>(*s), name != nullptr ? name : "");
  if (v == nullptr) return ENOENT;
  if (v->type != kRegSz && v->type != kRegExpandSz) return EINVAL;
  text_copy(buf, size, v->data.data(), v->data.size());
  return 0;
}

int reg_set_string(RegKey key, const char* name, const char* text) {
  // A null text is stored as the empty string.
  if (text == nullptr) text = "";
  return reg_set_value(key, name, kRegSz, text, uint32_t(strlen(text) + 1));
}

// Removes only the first matching value in the first section with the key's name. Returns ENOENT
// when there is none.
int reg_delete_value(RegKey key, const char* name) {
  if (key == nullptr) return EINVAL;
  if (!key->writable) return EACCES;
  std::string n = name != nullptr ? name : "";
  bool found = false;
  int rc = modify([&](RegDoc& doc) {
    RegSection* s = find_section(doc, key->name);
    if (s == nullptr) return kLfNoChange;
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
      if (it->is_value && text_iequal(it->value.name, n)) {
        s->entries.erase(it);
        found = true;
        return kLfWrite;
      }
    }
    return kLfNoChange;
  });
  if (rc != 0) return rc;
  return found ? 0 : ENOENT;
}

// Removes the key's own sections and every descendant section, duplicates included. A null
// `subkey` deletes the key itself. ENOENT means no section matched, which includes a key that was
// never written.
int reg_delete_tree(RegKey key, const char* subkey) {
  if (key == nullptr) return EINVAL;
  if (!key->writable) return EACCES;
  std::string name = child_name(key, subkey);
  if (text_iequal(name, kRootName)) return EINVAL;
  bool found = false;
  int rc = modify([&](RegDoc& doc) {
    size_t before = doc.sections.size();
    std::erase_if(doc.sections, [&](const RegSection& s) {
      return text_iequal(s.name, name) || is_prefix_key(name, s.name);
    });
    found = doc.sections.size() != before;
    return found ? kLfWrite : kLfNoChange;
  });
  if (rc != 0) return rc;
  return found ? 0 : ENOENT;
}

// Collects values from every section with this name, in file order, so duplicate headers are
// merged. A key that exists only implicitly yields an empty list and 0.
int reg_enum_values(RegKey key, std::vector<RegValueInfo>* out) {
  out->clear();
  if (key == nullptr) return EINVAL;
  std::shared_ptr<const RegDoc> doc = current_doc();
  if (!key_exists(*doc, key->name)) return ENOENT;
  for (const RegSection& s : doc->sections) {
    if (!text_iequal(s.name, key->name)) continue;
    for (const RegEntry& e : s.entries) {
      if (e.is_value) out->push_back(e.value);
    }
  }
  return 0;
}

// Child names are derived from descendant sections. For key HKLM\\A, a section [HKLM\\A\\B\\C]
// yields "B". Duplicates are dropped without regard to case, keeping the first spelling in order
// of first appearance.
int reg_enum_subkeys(RegKey key, std::vector<std::string>* out) {
  out->clear();
  if (key == nullptr) return EINVAL;
  std::shared_ptr<const RegDoc> doc = current_doc();
  if (!key_exists(*doc, key->name)) return ENOENT;
  for (const RegSection& s : doc->sections) {
    if (!is_prefix_key(key->name, s.name)) continue;
    std::string rest = s.name.substr(key->name.size() + 1);
    std::string child = rest.substr(0, rest.find('\\'));
    bool seen = false;
    for (const std::string& c : *out) seen = seen || text_iequal(c, child);
    if (!seen) out->push_back(child);
  }
  return 0;
}

// Parses without reporting. `canonical` receives the text a write would produce from these lines.
RegParseResult reg_parse_text(const std::string& text, std::string* canonical) {
  RegDoc doc = parse_doc(text, "");
  if (canonical != nullptr) *canonical = format_doc(doc);
  return doc.result;
}
