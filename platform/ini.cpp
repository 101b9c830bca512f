// INI profile files: lookups on a cached index, writes as in-place line edits.
#include "platform/ini.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/locked_file.h"
#include "platform/text.h"
#include "platform/users.h"

namespace {

// Profiles hold the scrambled passwords: every write leaves them 0640, owned by root and the
// service's group, whatever mode they had.
constexpr unsigned kIniCreateMode = 0640;
// The group looked up on each write to own the profile beside root.
constexpr const char* kIniGroup = "orvipro";

// Gives -1 when the group is not known; replace_file passes it to fchown, which then leaves the
// group as it is.
int service_group() {
  gid_t gid;
  return user_group_id(kIniGroup, &gid) ? int(gid) : -1;
}

// Lower-cases ASCII A–Z only, and never the byte after a CP932 lead byte, so a trail byte that
// looks like a capital letter is kept. The flag resets after each trail byte, so a trail byte is
// never taken for a lead.
std::string fold(std::string_view s) {
  std::string out(s);
  bool second = false;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!second && u >= 'A' && u <= 'Z') c = char(u + 32);
    second = !second && text_cp932_lead(u);
  }
  return out;
}

// Only spaces and tabs count as blanks; line ends are stripped earlier by strip_eol and classify.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// One line of a file, as the parser sees it.
struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;   // section name or key, trimmed
  std::string_view value;  // trimmed value of a key line
};

// Blank and ';' lines are kOther. A '[' line is a section even without ']', the name running to
// the end; text after ']' is ignored. A key splits at the first '=', so the value may hold more
// '=': "  DELAY1 =  120  " gives name "DELAY1", value "120".
Line classify(std::string_view raw) {
  Line l;
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  std::string_view t = trim(raw);
  if (t.empty() || t[0] == ';') return l;
  if (t[0] == '[') {
    size_t close = t.find(']');
    l.kind = Line::kSection;
    // close is at least 1 because t[0] is '['; for "[ Log ]" close is 6 and the name is " Log "
    // trimmed to "Log".
    l.name = trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return l;
  }
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return l;  // garbage: ignored, kept on rewrite
  l.name = trim(t.substr(0, eq));
  // A line such as "=x" has no name and is kept as kOther.
  if (l.name.empty()) return l;
  l.kind = Line::kKey;
  l.value = trim(t.substr(eq + 1));
  return l;
}

// Splits text into lines, each with its terminator.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Each view keeps its '\n', so appending the views in order gives back the text byte for byte,
  // which the rewrite depends on; a last line without '\n' is still a line, and empty text gives
  // none.
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

std::string_view strip_eol(std::string_view l) {
  if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

// The index readers use: folded section -> folded key -> value. The first of duplicates counts.
struct IniDoc {
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections;
};

// Sections are recognised by folded name, so "[shutdown]" after "[Shutdown]" counts as a repeat
// and its keys are dropped. Key lines before the first header are dropped because current is still
// null.
IniDoc parse_doc(const std::string& content, const std::string&) {
  IniDoc doc;
  std::unordered_map<std::string, std::string>* current = nullptr;
  std::unordered_map<std::string, bool> seen;  // a repeated section does not add to the first
  bool in_repeat = false;
  for (std::string_view raw : split_lines(content)) {
    Line l = classify(strip_eol(raw));
    if (l.kind == Line::kSection) {
      std::string key = fold(l.name);
      in_repeat = seen.count(key) != 0;
      seen[key] = true;
      current = &doc.sections[key];
    } else if (l.kind == Line::kKey && current != nullptr && !in_repeat) {
      // emplace leaves an existing entry alone, so the first of duplicate keys in a section wins.
      current->emplace(fold(l.name), std::string(l.value));
    }
  }
  return doc;
}

ParsedFileCache<IniDoc>& cache() {
  // Never destroyed: a thread still writing settings while the process exits (a writer that
  // finishes its last block) must not find the cache freed under it.
  static auto* c = new ParsedFileCache<IniDoc>(parse_doc);
  return *c;
}

// A null name or an empty path gives false so callers fall back to their default. The names are
// trimmed and folded exactly as parse_doc stores them.
bool lookup(const char* section, const char* key, const char* file, std::string* value) {
  if (section == nullptr || key == nullptr || file == nullptr || *file == '\0') return false;
  std::shared_ptr<const IniDoc> doc = cache().get(file);
  auto s = doc->sections.find(fold(trim(section)));
  if (s == doc->sections.end()) return false;
  auto k = s->second.find(fold(trim(key)));
  if (k == s->second.end()) return false;
  *value = k->second;
  return true;
}

bool has_eol_char(const char* s) { return s != nullptr && strpbrk(s, "\r\n") != nullptr; }

// Refuses anything that would read back as different lines: a ']' would end the header early, '='
// would move the key's split, and a key starting with '[' or ';' would read as a header or
// comment. A null key (delete section) and null value (delete key) pass; blank-only names fail
// because they trim to nothing.
bool valid_write(const char* section, const char* key, const char* value) {
  if (section == nullptr || has_eol_char(section) || strchr(section, ']') != nullptr) return false;
  if (trim(section).empty()) return false;
  if (key != nullptr) {
    std::string_view k = trim(key);
    if (k.empty() || has_eol_char(key) || strchr(key, '=') != nullptr || k[0] == '[' ||
        k[0] == ';') {
      return false;
    }
  }
  return !has_eol_char(value);
}

// The text is already trimmed by the parser. Examples: "-1" gives 0xFFFFFFFF, "12abc" gives 12,
// "abc" and a lone "+" give def, "99999999999" gives 0x7FFFFFFF, "-99999999999" gives 0x80000000.
uint32_t parse_int(const std::string& s, int32_t def) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return uint32_t(def);
  // Anything from INT32_MIN to UINT32_MAX keeps its 32 bits; beyond that the value saturates, so
  // an absurdly large number still reads as "large" and is clamped by the caller.
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Stopping as soon as v passes 32 bits keeps it far below int64 overflow however long the
    // digit run.
    if (v > 0xFFFFFFFFLL) break;
  }
  if (neg) {
    if (v > 0x80000000LL) return 0x80000000u;
    return uint32_t(-v);
  }
  if (v > 0xFFFFFFFFLL) return 0x7FFFFFFFu;
  return uint32_t(v);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ini_lookup_text(const std::string& text, const char* section, const char* key,
                     std::string* value) {
  IniDoc doc = parse_doc(text, "");
  auto s = doc.sections.find(fold(trim(section)));
  if (s == doc.sections.end()) return false;
  auto k = s->second.find(fold(trim(key)));
  if (k == s->second.end()) return false;
  *value = k->second;
  return true;
}

// Returns true also when nothing needed changing; the caller detects that by comparing texts.
bool ini_update_text(std::string* text, const char* section, const char* key, const char* value) {
  if (!valid_write(section, key, value)) return false;
  std::vector<std::string_view> lines = split_lines(*text);
  // Only the first line decides: "[A]\r\n" loses two bytes to strip_eol, so CR LF is used; an
  // empty or one-line file without a terminator gets LF.
  std::string eol = (!lines.empty() && strip_eol(lines[0]).size() + 2 == lines[0].size()) ? "\r\n"
                                                                                         : "\n";
  std::string want_section = fold(trim(section));
  std::string want_key = key != nullptr ? fold(trim(key)) : "";

  // Locate the first matching section: its header line and the line after its last line.
  size_t header = lines.size(), end = lines.size(), last_content = lines.size(), key_line = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    Line l = classify(strip_eol(lines[i]));
    if (header == lines.size()) {
      if (l.kind == Line::kSection && fold(l.name) == want_section) {
        header = i;
        last_content = i;
      }
      continue;
    }
    if (l.kind == Line::kSection) {
      end = i;
      break;
    }
    // Tracking the last non-blank line puts an added key before the blank lines that close a
    // section.
    if (!trim(strip_eol(lines[i])).empty()) last_content = i;
    // Only the first matching key of the first matching section is edited; later duplicates and
    // repeated sections keep their lines.
    if (l.kind == Line::kKey && key_line == lines.size() && fold(l.name) == want_key) key_line = i;
  }

  std::string out;
  out.reserve(text->size() + 64);
  auto append_lines = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) out.append(lines[i]);
  };
  auto key_text = [&]() { return std::string(trim(key)) + "=" + value + eol; };

  // A missing section makes a delete a no-op; a write appends the section, first ending an
  // unterminated last line.
  if (header == lines.size()) {
    if (key == nullptr || value == nullptr) return true;  // nothing to delete
    out = *text;
    if (!out.empty() && out.back() != '\n') out += eol;
    out += "[" + std::string(trim(section)) + "]" + eol + key_text();
  } else if (key == nullptr) {
    append_lines(0, header);
    append_lines(end, lines.size());
  } else if (key_line != lines.size()) {
    append_lines(0, key_line);
    if (value != nullptr) {
      Line l = classify(strip_eol(lines[key_line]));
      // The key keeps the file's spelling, but the line is rebuilt, so indentation, blanks around
      // '=' and the old line end are replaced.
      out += std::string(l.name) + "=" + value + eol;
    }
    append_lines(key_line + 1, lines.size());
  } else {
    if (value == nullptr) return true;
    // Appending after the last non-blank line; if that line is the unterminated last one, an end
    // of line goes in first.
    append_lines(0, last_content + 1);
    if (!out.empty() && out.back() != '\n') out += eol;
    out += key_text();
    append_lines(last_content + 1, lines.size());
  }
  *text = std::move(out);
  return true;
}

uint32_t ini_get_string(const char* section, const char* key, const char* def, char* buf,
                        uint32_t size, const char* file) {
  // A null or zero-size buffer gets nothing written and returns 0.
  if (buf == nullptr || size == 0) return 0;
  std::string value;
  if (!lookup(section, key, file, &value)) value = def != nullptr ? def : "";
  return uint32_t(text_copy(buf, size, value.data(), value.size()));
}

uint32_t ini_get_int(const char* section, const char* key, int32_t def, const char* file) {
  std::string value;
  // Both a missing key and a non-numeric value end in def, the latter through parse_int.
  if (!lookup(section, key, file, &value)) return uint32_t(def);
  return parse_int(value, def);
}

bool ini_get_struct(const char* section, const char* key, void* data, uint32_t size,
                    const char* file) {
  std::string value;
  if (data == nullptr || !lookup(section, key, file, &value)) return false;
  // Needs exactly two digits per byte plus two for the sum: size 4 needs 10 characters.
  if (value.size() != (size_t(size) + 1) * 2) return false;
  // Decoding into a scratch buffer leaves `data` untouched when a digit or the sum fails.
  std::vector<unsigned char> bytes(size + 1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = hex_digit(value[2 * i]), lo = hex_digit(value[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  unsigned sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum += bytes[i];
  // Size 0 accepts only "00", the sum of no bytes.
  if ((sum & 0xFF) != bytes[size]) return false;
  if (size > 0) memcpy(data, bytes.data(), size);
  return true;
}

bool ini_write_string(const char* section, const char* key, const char* value, const char* file) {
  if (file == nullptr || *file == '\0') {
    errno = ENOENT;
    return false;
  }
  if (!valid_write(section, key, value)) {
    errno = EINVAL;
    return false;
  }
  // With the fixed mode the new file is 0640 and, when running as root, owned by root and the
  // service group.
  LfFixedMode fixed{kIniCreateMode, service_group()};
  int rc = lf_update(
      file, kIniCreateMode,
      [&](std::string& content, bool) {
        std::string before = content;
        // The result is ignored because the names were validated above, so the text edit cannot
        // refuse; unchanged text returns kLfNoChange and the file is not rewritten.
        ini_update_text(&content, section, key, value);
        return content == before ? kLfNoChange : kLfWrite;
      },
      &fixed);
  if (rc != 0) {
    // lf_update's error, such as ETIMEDOUT when the lock wait runs out, reaches the caller through
    // errno.
    errno = rc;
    return false;
  }
  return true;
}

bool ini_write_int(const char* section, const char* key, int32_t value, const char* file) {
  char buf[16];
  // 16 bytes hold the longest int32, "-2147483648", with its terminator.
  snprintf(buf, sizeof buf, "%d", value);
  return ini_write_string(section, key, buf, file);
}

bool ini_write_struct(const char* section, const char* key, const void* data, uint32_t size,
                      const char* file) {
  // Null data with size 0 is allowed and writes "00".
  if (data == nullptr && size > 0) {
    errno = EINVAL;
    return false;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve((size_t(size) + 1) * 2);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  unsigned sum = 0;
  for (uint32_t i = 0; i < size; ++i) {
    text += kHex[p[i] >> 4];
    text += kHex[p[i] & 15];
    sum += p[i];
  }
  // Only the low byte of the sum is written: 0x1BB gives "BB".
  text += kHex[(sum >> 4) & 15];
  text += kHex[sum & 15];
  return ini_write_string(section, key, text.c_str(), file);
}
