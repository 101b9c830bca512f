// The page template engine: see template_engine.h.
#include "web/template_engine.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/root_file.h"
#include "platform/text.h"
#include "web/web_text.h"

namespace {

bool starts(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

// A number as the templates write it: optional sign and digits, clamped to int.
long read_number(const char* s) {
  errno = 0;
  long v = strtol(s, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return v;
}

// The test of "if" and conditional substitution: `spec` is the value part ("1", "!1", "\"on\"",
// "!\"on"). Returns 1 when it holds, -1 when not.
int test_value(const std::string& spec, const std::string& text, int32_t number) {
  size_t i = 0;
  bool invert = false;
  if (i < spec.size() && spec[i] == '!') {
    invert = true;
    ++i;
  }
  bool equal;
  if (i < spec.size() && spec[i] == '"') {
    std::string quoted = spec.substr(i + 1);
    size_t q = quoted.find('"');
    if (q != std::string::npos) quoted.resize(q);
    if (quoted.size() > kTemplateQuotedMax) quoted.resize(kTemplateQuotedMax);
    equal = quoted == text;
  } else {
    equal = read_number(spec.c_str() + i) == number;
  }
  return equal != invert ? 1 : -1;
}

bool lookup(TemplateEngine& e, const std::string& key, std::string* text, int32_t* number) {
  text->clear();
  *number = int32_t(0x80000000u);
  if (!e.keys) return false;
  if (!e.keys(key, text, number)) return false;
  if (text->size() > kTemplateLineMax) text->resize(kTemplateLineMax);
  return true;
}

std::string decode_then(const std::string& s) {
  // Only "%" and two hex digits are decoded here; a "+" stays a "+".
  std::string out;
  for (size_t i = 0; i < s.size() && out.size() < kTemplateThenMax; ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

int visible(const TemplateEngine& e) { return e.branch == 0 || e.branch == 1 ? kTagOutput : kTagNothing; }

void cut(std::string* s) {
  if (s->size() > kTemplateLineMax) s->resize(kTemplateLineMax);
}

}  // namespace

namespace {

// Converts the first tag at or after `from` in `line`. *resume is where the next pass may look for a
// tag in *out: just after the text that replaced this tag, so that a key's value (a setting, a log
// text) is never read as a tag of the template.
int convert_from(TemplateEngine& e, const std::string& line, size_t from, std::string* out,
                 size_t* resume) {
  size_t a = line.find("$$", from);
  size_t b = a == std::string::npos ? std::string::npos : line.find("$$", a + 2);
  *resume = std::string::npos;
  if (b == std::string::npos) {
    *out = a == std::string::npos ? line : line.substr(0, a);
    cut(out);
    return visible(e);
  }
  std::string prefix = line.substr(0, a);
  std::string tag = line.substr(a + 2, b - a - 2);
  std::string suffix = line.substr(b + 2);
  if (tag.size() > kTemplateTagMax) tag.resize(kTemplateTagMax);
  out->clear();

  if (starts(tag, "if") || starts(tag, "elseif")) {
    if (e.branch == 1 || e.branch == -2) {
      e.branch = -2;
      return kTagNothing;
    }
    size_t key_at = starts(tag, "elseif") ? 7 : 3;
    size_t colon = tag.find(':', key_at < tag.size() ? key_at : tag.size());
    if (key_at > tag.size() || colon == std::string::npos) return kTagNothing;
    std::string text;
    int32_t number;
    if (!lookup(e, tag.substr(key_at, colon - key_at), &text, &number)) return kTagNothing;
    e.branch = test_value(tag.substr(colon + 1), text, number);
    return kTagNothing;
  }
  if (starts(tag, "else")) {
    if (e.branch != -2) e.branch = -e.branch;
    return kTagNothing;
  }
  if (starts(tag, "endif")) {
    e.branch = 0;
    return kTagNothing;
  }
  if (starts(tag, "includeS")) {
    size_t colon = tag.find(':');
    if (colon == std::string::npos) return kTagNothing;
    *out = tag.substr(colon + 1);
    return kTagInclude;
  }
  if (!tag.empty() && isdigit(static_cast<unsigned char>(tag[0]))) {
    // Only the two listings are numeric tags; other numbers do nothing (a number that named a loop
    // or include action would act on a line that set up no loop or file).
    long n = read_number(tag.c_str());
    return n == kTagDataLog || n == kTagEventLog ? int(n) : kTagNothing;
  }
  if (starts(tag, "for")) {
    int first, last;
    if (tag.size() > 4 && sscanf(tag.c_str() + 4, "%d:%d", &first, &last) == 2) {
      e.SsIx = first;
      e.loop_end = last;
      e.loop = 1;
      return kTagLoopStart;
    }
    return kTagNothing;
  }
  if (tag == "endfor") {
    if (!e.loop) return kTagNothing;
    if (int64_t(e.SsIx) + 1 <= int64_t(e.loop_end)) {
      ++e.SsIx;
      return kTagLoopBack;
    }
    if (e.SsIx < INT_MAX) ++e.SsIx;
    e.loop = 0;
    return kTagNothing;
  }
  size_t c1 = tag.find(':');
  if (c1 != std::string::npos) {
    size_t c2 = tag.find(':', c1 + 1);
    std::string text;
    int32_t number;
    if (c2 == std::string::npos || !lookup(e, tag.substr(0, c1), &text, &number)) {
      *out = prefix;
      cut(out);
      return visible(e);
    }
    size_t c3 = tag.find(':', c2 + 1);
    std::string then_text = decode_then(tag.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1));
    std::string else_text = c3 == std::string::npos ? "" : decode_then(tag.substr(c3 + 1));
    bool holds = test_value(tag.substr(c1 + 1, c2 - c1 - 1), text, number) == 1;
    const std::string& chosen = holds ? then_text : else_text;
    *out = prefix + chosen + suffix;
    *resume = prefix.size() + chosen.size();
    cut(out);
    return visible(e);
  }
  std::string text;
  int32_t number;
  if (!lookup(e, tag, &text, &number)) text.clear();
  *out = prefix + text + suffix;
  *resume = prefix.size() + text.size();
  cut(out);
  return visible(e);
}

}  // namespace

int convOrgTagL(TemplateEngine& e, const std::string& line, std::string* out) {
  size_t resume;
  return convert_from(e, line, 0, out, &resume);
}

std::string template_escape_html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string web_safe_path(const std::string& docroot, const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return "";
  // ".." as any path element (or anywhere: a name never needs two dots in a row).
  if (name.find("..") != std::string::npos) return "";
  std::string full = docroot + "/" + name;
  char* real_root = realpath(docroot.c_str(), nullptr);
  if (!real_root) return "";
  std::string root = real_root;
  free(real_root);
  char* real = realpath(full.c_str(), nullptr);
  if (!real) return full;  // missing: opening it fails and answers "not found"
  std::string r = real;
  free(real);
  if (r.compare(0, root.size() + 1, root + "/") != 0) return "";
  return r;
}

namespace {

struct RenderLimits {
  long lines = 0;
  size_t bytes = 0;
  bool over() const { return lines > kTemplateLinesMax || bytes > kTemplateBytesMax; }
};

// Sends an included file; false when it cannot be opened (the page ends).
bool include_file(const std::string& docroot, const std::string& name, const TemplateSink& sink,
                  RenderLimits* lim) {
  std::string path = web_safe_path(docroot, name);
  if (path.empty()) return false;
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return false;
  char buf[kTemplateIncludeLineMax + 1];
  while (fgets(buf, sizeof buf, f) && !lim->over()) {
    ++lim->lines;
    if (buf[0] == '@') continue;
    std::string line = buf;
    size_t c = line.find("/*");
    if (c != std::string::npos) line = line.substr(0, c) + "\n";
    lim->bytes += line.size();
    sink(line);
  }
  fclose(f);
  return true;
}

}  // namespace

int template_render(TemplateEngine& e, const std::string& docroot, const std::string& file,
                    const TemplateSink& sink) {
  FILE* f = fopen(file.c_str(), "re");
  if (!f) return -1;
  RenderLimits lim;
  char buf[kTemplateLineMax + 1];
  while (!lim.over() && fgets(buf, sizeof buf, f)) {
    ++lim.lines;
    std::string out;
    size_t from;
    int action = convert_from(e, buf, 0, &out, &from);
    // Further tags of the line are looked for only in what is left of the template's own text.
    for (int pass = 1; action != 0 && pass < kTemplatePasses && from < out.size() &&
                       out.find("$$", from) != std::string::npos;
         ++pass) {
      std::string again;
      action = convert_from(e, out, from, &again, &from);
      out.swap(again);
    }
    switch (action) {
      case kTagOutput:
        lim.bytes += out.size();
        sink(out);
        break;
      case kTagInclude:
        if (!include_file(docroot, out, sink, &lim)) {
          fclose(f);
          return 0;
        }
        break;
      case kTagLoopStart:
        e.loop_return = ftell(f);
        break;
      case kTagLoopBack:
        if (fseek(f, e.loop_return, SEEK_SET) != 0) e.loop = 0;
        break;
      case kTagDataLog:
      case kTagEventLog:
        if (e.listing) e.listing(action, sink);
        break;
      default:
        break;
    }
  }
  fclose(f);
  return 0;
}

void PrintErrorEnd(int type, const TemplateSink& sink) {
  static const char* const kMessages[] = {
      "",
      "すべての項目を設定して下さい。<br>\n",
      "設定値が範囲外です。設定し直して下さい。<br>\n",
      "内部エラー(キーワード)<br>\n",
      "不適切な組み合わせがあります。<br>\n",
      "制限を越えました。<br>\n",
      "書式に誤りがあります。<br>\n",
      "内部エラーが発生しました。<br>\n",
      "シャットダウン処理中は操作された処理は実行できません。<br>\n",
      "権限制限違反。<br>\n",
  };
  if (type < 0) return;
  sink("<html><body>\n");
  if (type > 0 && type < int(sizeof kMessages / sizeof kMessages[0]))
    sink(text_utf8_to_cp932(kMessages[type]));
  sink("<br>\n");
  sink(text_utf8_to_cp932(
      "<br><br><br><br><center><a href=\"javascript:history.back();\">戻る</a></center>\n"));
  sink("</body></html>\n");
}
