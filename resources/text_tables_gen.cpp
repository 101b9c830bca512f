// Build-time generator: writes the string tables in CP932, the form the library hands out, so that
// the library needs no character-set converter at run time. Usage: orviloc_gen OUTPUT.cpp
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text.h"
#include "resources/text_tables.h"

namespace {

void write_table(FILE* out, const char* name, const orviloc::TextEntry* entries, size_t count,
                 bool* ok) {
  fprintf(out, "const CodedText %s[] = {\n", name);
  for (size_t i = 0; i < count; ++i) {
    std::string cp932;
    if (!text_convert(entries[i].utf8, "UTF-8", "CP932", &cp932)) {
      fprintf(stderr, "orviloc_gen: text %u of %s cannot be written in CP932\n", entries[i].id, name);
      *ok = false;
    }
    fprintf(out, "    {%u, %zu, \"", entries[i].id, cp932.size());
    for (unsigned char c : cp932) fprintf(out, "\\x%02x", c);
    fprintf(out, "\"},\n");
  }
  fprintf(out, "};\nconst size_t %sCount = %zu;\n\n", name, count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: orviloc_gen OUTPUT.cpp\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr) {
    perror(argv[1]);
    return 1;
  }
  bool ok = true;
  fprintf(out, "// Generated from texts_en.cpp and texts_ja.cpp by orviloc_gen. Do not edit.\n");
  fprintf(out, "#include \"resources/text_tables.h\"\n\nnamespace orviloc {\n\n");
  write_table(out, "kEnglishCp932", orviloc::kEnglishTexts, orviloc::kEnglishTextCount, &ok);
  write_table(out, "kJapaneseCp932", orviloc::kJapaneseTexts, orviloc::kJapaneseTextCount, &ok);
  fprintf(out, "}  // namespace orviloc\n");
  if (fclose(out) != 0) ok = false;
  return ok ? 0 : 1;
}
