// The template engine on arbitrary templates: every tag form, loops, includes and key values that
// themselves hold tags. Nothing may be written past a buffer, and every page must end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/test_root.h"
#include "web/template_engine.h"

namespace {

const std::string& folder() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/orvi-web-fuzz-XXXXXX";
    std::string d = mkdtemp(tmpl);
    write_file(d + "/inc.txt", "@skip\nline /* comment\n$$One$$\n");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TemplateEngine engine;  // its state lives across pages, as in the server
  std::string text(reinterpret_cast<const char*>(data), size);
  write_file(folder() + "/page.hqmx", text);
  engine.keys = [](const std::string& key, std::string* t, int32_t* n) {
    if (key == "SsIx") {
      *n = engine.SsIx;
      *t = std::to_string(engine.SsIx);
      return true;
    }
    if (key.empty() || key[0] == 'U') return false;
    *n = int32_t(key.size());
    *t = key[0] == 'D' ? "$$" + key.substr(1) + "$$" : key;
    return true;
  };
  size_t bytes = 0;
  template_render(engine, folder(), folder() + "/page.hqmx",
                  [&](const std::string& chunk) { bytes += chunk.size(); });
  if (bytes > kTemplateBytesMax + 4 * kTemplateLineMax) abort();
  std::string out;
  convOrgTagL(engine, text.substr(0, 4000), &out);
  if (out.size() > kTemplateLineMax) abort();
  return 0;
}
