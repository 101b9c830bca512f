// Feeds arbitrary command lines (user commands from the profile) to the word splitter. It must never
// crash, and:
//   - quoting round-trips: the words it gives, each put in single quotes (a quote inside as '\''),
//     split again into the same words;
//   - CP932: a line without quotes and backslashes of its own (bytes 0x22, 0x27, 0x5C that are not
//     the second byte of a double-byte character) splits at its blanks exactly, each double-byte
//     character kept whole, and a lead byte before a blank or at the end stands alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"

namespace {

std::string single_quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The words of a line without quoting characters of its own; false when the line has some.
bool plain_words(const std::string& line, std::vector<std::string>* words) {
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (text_cp932_lead(c) && i + 1 < line.size() &&
        text_cp932_trail(static_cast<unsigned char>(line[i + 1]))) {
      word += line.substr(i, 2);
      in_word = true;
      ++i;
    } else if (c == '"' || c == '\'' || c == '\\') {
      return false;
    } else if (blank(c)) {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += char(c);
      in_word = true;
    }
  }
  if (in_word) words->push_back(word);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> argv;
  int rc = proc_split_command_line(line.c_str(), &argv);
  if (rc == 0) {
    if (argv.empty()) abort();
    std::string again;
    for (const std::string& a : argv) again += (again.empty() ? "" : " ") + single_quoted(a);
    std::vector<std::string> back;
    if (proc_split_command_line(again.c_str(), &back) != 0 || back != argv) abort();
  }
  std::vector<std::string> plain;
  if (plain_words(line, &plain)) {
    if (plain.empty() ? rc == 0 : (rc != 0 || argv != plain)) abort();
  }
  return 0;
}
