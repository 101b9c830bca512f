// Reads scenario files.
#include "sim/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

int scenario_parse(const std::string& text, std::vector<ScenarioStep>* steps, int* bad_line) {
  steps->clear();
  *bad_line = 0;
  std::istringstream in(text);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    // Stripping a trailing CR lets files with CRLF line ends parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const char* p = line.c_str() + start;
    char* end = nullptr;
    double seconds = strtod(p, &end);
    // The number must end at a blank and be followed by a word: "5x mains" and a lone "5" both
    // give EINVAL.
    size_t words = line.find_first_not_of(" \t", size_t(end - line.c_str()));
    if (end == p || (*end != ' ' && *end != '\t') || seconds < 0 || seconds > 1e7 ||
        words == std::string::npos) {
      *bad_line = n;
      // Steps parsed before the bad line are left in *steps.
      return EINVAL;
    }
    // Seconds become rounded milliseconds: 5.25 gives 5250, 0.0006 gives 1.
    steps->push_back({uint64_t(seconds * 1000 + 0.5), line.substr(words), n});
  }
  std::stable_sort(steps->begin(), steps->end(),
                   [](const ScenarioStep& a, const ScenarioStep& b) { return a.at_ms < b.at_ms; });
  return 0;
}

int scenario_load(const std::string& path, std::vector<ScenarioStep>* steps, int* bad_line) {
  *bad_line = 0;
  std::ifstream f(path, std::ios::binary);
  // A failed open may leave errno at 0, so ENOENT is returned then.
  if (!f) return errno != 0 ? errno : ENOENT;
  std::stringstream ss;
  ss << f.rdbuf();
  return scenario_parse(ss.str(), steps, bad_line);
}
