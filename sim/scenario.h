// Scenario files: timed operator commands for upssim.
//
// One step a line: "<seconds> <command words>", the seconds counted from the start of upssim (a
// decimal fraction is allowed), the words those of upsctl. Blank lines and lines starting with '#'
// are skipped. Steps run in the order of their times; steps with the same time keep file order.
//
//   # mains fails after 5 s, the battery runs down fast, the mains returns at 60 s
//   5    mains off
//   5    drain 60
//   60   mains on
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScenarioStep {
  uint64_t at_ms;     // since the start
  std::string words;  // the command line
  int line;           // line number in the file, for messages
};

// Parses scenario text into steps sorted by time. Returns 0, or EINVAL with *bad_line set to the
// first line that has no time or no command.
int scenario_parse(const std::string& text, std::vector<ScenarioStep>* steps, int* bad_line);

// Reads and parses the file at `path`. Returns 0, an errno value of the read, or EINVAL as above.
int scenario_load(const std::string& path, std::vector<ScenarioStep>* steps, int* bad_line);
