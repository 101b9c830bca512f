// The template engine over small templates: every tag form, the branch and loop states, includes,
// and lines, tags and values beyond the limits.
#include "web/template_engine.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/test_root.h"

namespace {

// A key's fixed answer: the number and the text that the test lookup hands back together.
struct Key {
  int32_t number;
  std::string text;
};

// Besides plain values, the table holds values that look like tags. Dollar, Loop and Cond check
// that a substituted value is never scanned again. Long is longer than kTemplateLineMax, and Name
// answers with text only.
const std::map<std::string, Key>& keys() {
  static const std::map<std::string, Key> k = {
      {"One", {1, "1"}},          {"Two", {2, "2"}},          {"Name", {int32_t(0x80000000u), "on"}},
      {"Dollar", {0, "a$$One$$b"}}, {"Loop", {0, "$$Loop$$"}}, {"Long", {0, std::string(3000, 'x')}},
      {"Cond", {0, "$$One:1:%22%3E%3Cscript%3E$$"}},
  };
  return k;
}

std::string render_text(const std::string& text, TemplateEngine* engine = nullptr) {
  TestRoot root;
  write_file(root.path() + "/page.hqmx", text);
  write_file(root.path() + "/inc.txt", "@hidden\nshown /* comment\nplain\n");
  TemplateEngine local;
  TemplateEngine& e = engine ? *engine : local;
  // The lookup captures the engine by reference, so "SsIx" reports the live loop index. It
  // replaces any keys function a caller's engine already had.
  e.keys = [&e](const std::string& key, std::string* t, int32_t* n) {
    if (key == "SsIx") {
      *n = e.SsIx;
      *t = std::to_string(e.SsIx);
      return true;
    }
    auto it = keys().find(key);
    if (it == keys().end()) return false;
    *n = it->second.number;
    *t = it->second.text;
    return true;
  };
  std::string out;
  // A render that returns -1 fails the test here, and the empty output is still returned.
  EXPECT_EQ(template_render(e, root.path(), root.path() + "/page.hqmx",
                            [&](const std::string& c) { out += c; }),
            0);
  return out;
}

struct Row {
  const char* name;
  std::string in;
  std::string out;
};

// Each row renders in its own local engine, so no branch or loop state carries from one row to the
// next.
TEST(TemplateEngine, Table) {
  // Worked trace for the nested row: "if One:1" sets branch 1, so A shows. The inner "if" sees
  // branch 1 and sets -2, which hides B, C and the else. "endif" resets branch to 0, so D shows. A
  // lone "$$" keeps only the text before it, dropping the newline too.
  const Row rows[] = {
      {"known key", "a $$One$$ b\n", "a 1 b\n"},
      {"unknown key joins the texts", "a $$Nope$$b\n", "a b\n"},
      {"two tags on one line", "$$One$$-$$Two$$\n", "1-2\n"},
      {"a value holding $$ stays as it is", "[$$Dollar$$]\n", "[a$$One$$b]\n"},
      {"a value naming itself stays as it is", "x$$Loop$$y\n", "x$$Loop$$y\n"},
      {"a value holding a conditional tag is not decoded", "<$$Cond$$>\n",
       "<$$One:1:%22%3E%3Cscript%3E$$>\n"},
      {"the template's tags after such a value still convert", "$$Dollar$$|$$Two$$|$$Cond$$|$$One$$\n",
       "a$$One$$b|2|$$One:1:%22%3E%3Cscript%3E$$|1\n"},
      {"a then text is not read as a tag", "[$$One:1:%24%24Two%24%24$$]\n", "[$$Two$$]\n"},
      {"single $$ keeps the text before it", "abc$$def\n", "abc"},
      {"if line outputs nothing", "x $$if One:1$$ y\nin\n$$endif$$\nafter\n", "in\nafter\n"},
      {"if false drops to else", "$$if One:2$$\nA\n$$else$$\nB\n$$endif$$\n", "B\n"},
      {"if with ! and quoted text", "$$if Name:!\"off\"$$\nkept\n$$endif$$\n", "kept\n"},
      {"quoted without closing quote", "$$if Name:\"on$$\nkept\n$$endif$$\n", "kept\n"},
      {"elseif chain takes the first", "$$if One:2$$\nA\n$$elseif One:1$$\nB\n$$elseif Two:2$$\nC\n$$endif$$\n", "B\n"},
      {"nested if in a true branch ends the chain",
       "$$if One:1$$\nA\n$$if Two:2$$\nB\n$$else$$\nC\n$$endif$$\nD\n", "A\nD\n"},
      {"unknown key leaves the branch", "$$if Nope:1$$\nA\n$$endif$$\n", "A\n"},
      {"if without colon leaves the branch", "$$if One$$\nA\n$$endif$$\n", "A\n"},
      {"for 0:3", "$$for 0:3$$\n<$$SsIx$$>\n$$endfor$$\n", "<0>\n<1>\n<2>\n<3>\n"},
      {"for 2:1 runs once", "$$for 2:1$$\n<$$SsIx$$>\n$$endfor$$\n", "<2>\n"},
      {"endfor without loop", "$$endfor$$\nA\n", "A\n"},
      {"conditional on", "[$$One:1:on:off$$]\n", "[on]\n"},
      {"conditional off", "[$$Two:1:on:off$$]\n", "[off]\n"},
      {"conditional inverted", "[$$Two:!1:on$$]\n", "[on]\n"},
      {"conditional inverted not held", "[$$One:!1:on$$]\n", "[]\n"},
      {"conditional %20", "[$$One:1:a%20b$$]\n", "[a b]\n"},
      {"conditional unknown key: prefix alone", "[$$Nope:1:on$$]\n", "["},
      {"one colon: prefix alone", "[$$One:1$$]\n", "["},
      {"include", "top\n$$includeS:inc.txt$$\nend\n", "top\nshown \nplain\nend\n"},
      {"missing include ends the page", "top\n$$includeS:none.txt$$\nend\n", "top\n"},
      {"include out of the root refused", "top\n$$includeS:../x$$\nend\n", "top\n"},
      {"unknown numeric tag", "$$7$$\nA\n", "A\n"},
      {"long value is cut", "$$Long$$\n", std::string(kTemplateLineMax, 'x')},
  };
  // The row name is printed with any failure.
  for (const Row& r : rows) EXPECT_EQ(render_text(r.in), r.out) << r.name;
}

TEST(TemplateEngine, StateSurvivesPagesAndLimitsHold) {
  TemplateEngine e;
  // The page has no "endif", so the engine keeps branch -1 after the page ends.
  render_text("$$if One:2$$\n", &e);
  EXPECT_EQ(e.branch, -1);
  // The second page starts inside the dropped branch: "hidden" is not sent until "endif" resets
  // the branch.
  EXPECT_EQ(render_text("hidden\n$$endif$$\nshown\n", &e), "shown\n");
  // A line far beyond the line buffer is taken in pieces; a tag beyond its limit is cut.
  std::string big(5000, 'a');
  // fgets reads the 5000-byte line in pieces of at most 1999 bytes, and each piece is sent as its
  // own chunk, so the joined output equals the input.
  EXPECT_EQ(render_text(big + "\n"), big + "\n");
  // The 500-character tag is cut to 107 characters, names no known key and becomes empty, leaving
  // "z\n".
  std::string out = render_text("$$" + std::string(500, 'k') + "$$z\n");
  EXPECT_EQ(out, "z\n");
  // A loop over a huge range ends at the page bound.
  out = render_text("$$for 0:2000000000$$\nx\n$$endfor$$\n");
  // Rendering stops once kTemplateLinesMax lines are processed. Each pass sends at most "x\n", so
  // output stays within two bytes per line plus a little slack.
  EXPECT_LE(out.size(), size_t(kTemplateLinesMax) * 2 + 2);
  // Loop index at the top of int does not overflow.
  out = render_text("$$for 2147483647:2147483647$$\n$$SsIx$$\n$$endfor$$\n");
  EXPECT_EQ(out, "2147483647\n");
}

// The template cannot be opened, so template_render returns -1 before the sink is ever called.
TEST(TemplateEngine, MissingTemplateSendsNothing) {
  TemplateEngine e;
  bool sent = false;
  EXPECT_EQ(template_render(e, "/nonexistent", "/nonexistent/x.hqmx",
                            [&](const std::string&) { sent = true; }),
            -1);
  EXPECT_FALSE(sent);
}

TEST(TemplateEngine, ErrorPage) {
  std::string out;
  // Type 1 is the first message of the table; a negative type sends nothing at all.
  PrintErrorEnd(1, [&](const std::string& c) { out += c; });
  EXPECT_EQ(out.rfind("<html><body>\n", 0), 0u);
  EXPECT_NE(out.find("\x82\xb7\x82\xd7\x82\xc4"), std::string::npos);  // "すべて" in CP932
  EXPECT_NE(out.find("history.back()"), std::string::npos);
  // The page always ends with "</body></html>\n", which is 15 bytes.
  EXPECT_EQ(out.substr(out.size() - 15), "</body></html>\n");
  out.clear();
  PrintErrorEnd(-1, [&](const std::string& c) { out += c; });
  EXPECT_EQ(out, "");
}

// "out" is a link leading out of the root: realpath resolves "out/passwd" outside it, and the
// prefix check refuses it. The other bad names are refused before any resolving.
TEST(TemplateEngine, SafePath) {
  TestRoot root;
  write_file(root.path() + "/in/a.txt", "x");
  std::filesystem::create_directory_symlink("/etc", root.path() + "/out");
  EXPECT_NE(web_safe_path(root.path(), "in/a.txt"), "");
  for (const char* bad : {"../x", "in/../../x", "a\\b", "/etc/passwd", "out/passwd", ""})
    EXPECT_EQ(web_safe_path(root.path(), bad), "") << bad;
}

}  // namespace
