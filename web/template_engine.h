// The page template engine: copies a ".hqmx" file to the browser line by line, replacing tags
// written between two "$$" marks with key values, keeping or dropping lines by conditions
// ("if", "elseif", "else", "endif"), repeating a block for an index range ("for", "endfor"), and
// splicing in other files ("includeS"). It streams: every output line is one body chunk.
//
// The engine state (branch state, loop) lives across lines and across pages, as the templates
// expect; a template must close what it opens. Limits: template lines are read in pieces of at
// most 1999 bytes, output lines are cut at 1999 bytes, tags at 107 characters, then/else texts at
// 100 bytes, quoted texts at 103 characters, include lines at 999 bytes. A page is also bounded in
// lines processed and bytes sent, and a line's tags are converted at most kTemplatePasses times.
// Tags come from the template only: the text a tag is replaced with (a key's value, which may hold
// settings or log texts written by others) is never scanned for tags again.
//
// One engine is used by one thread at a time (the server thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr size_t kTemplateLineMax = 1999;
constexpr size_t kTemplateTagMax = 107;
constexpr size_t kTemplateThenMax = 100;
constexpr size_t kTemplateQuotedMax = 103;
constexpr size_t kTemplateIncludeLineMax = 999;
constexpr int kTemplatePasses = 32;
constexpr long kTemplateLinesMax = 200000;
constexpr size_t kTemplateBytesMax = 16u << 20;

// Actions of convOrgTagL.
enum TemplateAction {
  kTagNothing = 0,
  kTagOutput = 1,
  kTagInclude = 2,
  kTagLoopStart = 5,
  kTagLoopBack = 6,
  kTagDataLog = 10,
  kTagEventLog = 11,
};

// A key's value: known or not, a number (0x80000000 when the key gives only text) and a text.
using TemplateKeys = std::function<bool(const std::string& key, std::string* text, int32_t* number)>;

using TemplateSink = std::function<void(const std::string& chunk)>;

struct TemplateEngine {
  int branch = 0;        // 0 outside, 1 taken branch, -1 dropped branch, -2 chain already taken
  int loop = 0;          // 1 while a "for" block runs
  int SsIx = 0;          // the loop index (also the key "SsIx")
  int loop_end = 0;
  long loop_return = 0;  // file position just after the "for" line
  TemplateKeys keys;     // key lookup; unset: every key is unknown
  // The log listings (tags 10 and 11); unset: nothing.
  std::function<void(int action, const TemplateSink& sink)> listing;
};

// Converts one line: returns the action and the output line in *out.
int convOrgTagL(TemplateEngine& engine, const std::string& line, std::string* out);

// Renders `file` (a full path); includes are looked up in `docroot`. Returns -1 without sending
// anything when the file cannot be opened, else 0 after sending every chunk.
int template_render(TemplateEngine& engine, const std::string& docroot, const std::string& file,
                    const TemplateSink& sink);

// The fixed error page of form handlers: its chunks (nothing for a negative type).
void PrintErrorEnd(int type, const TemplateSink& sink);

// HTML escaping of key texts (" & < >).
std::string template_escape_html(const std::string& text);

// Joins `docroot` and a name taken from a request or a template: "" when the name could lead out
// of the document root ("..", a backslash, a NUL, an absolute name) or through a link out of it.
std::string web_safe_path(const std::string& docroot, const std::string& name);
