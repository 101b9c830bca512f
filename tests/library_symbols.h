// What a built shared library exports and which libraries it needs, read with nm and ldd: the tests of
// the libraries other programs load by name check both.
#pragma once

#include <cstdio>
#include <set>
#include <string>

namespace libtest {

// The whole output of a command ("" when it cannot be run); `status` gets its exit status.
inline std::string command_output(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) out += line;
  int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

// The names the library exports, taken from its dynamic symbol table, without version suffixes.
inline std::set<std::string> exported_names(const std::string& path) {
  std::set<std::string> names;
  std::string table = command_output("nm -D --defined-only '" + path + "' 2>/dev/null");
  size_t at = 0;
  while (at < table.size()) {
    size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(at, end - at);
    at = end + 1;
    char type = 0;
    char name[400] = {};
    // "<address> <type> <name>[@@VERSION]"
    if (std::sscanf(line.c_str(), "%*s %c %399s", &type, name) != 2) continue;
    if (type == 'A') continue;  // the version node itself
    std::string n = name;
    names.insert(n.substr(0, n.find('@')));
  }
  return names;
}

// The libraries the dynamic loader maps for `path` (ldd's list); "" when ldd fails.
inline std::string needed_libraries(const std::string& path) {
  int status = 0;
  std::string list = command_output("ldd '" + path + "'", &status);
  return status == 0 ? list : "";
}

}  // namespace libtest
