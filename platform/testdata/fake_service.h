// Helpers shared by the tests that run the fake service (platform/testdata/fake_service.cpp).
//
// The fake appends one line per event to <root>/run/orvipro/NAME.fake.log:
//   start <ms since 1970> <pid>
//   control <control> <event type>
//   end <ms since 1970> <exit code>
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/service_manager.h"

inline std::string fake_log_path(const std::string& name) {
  return path_join(path_runtime_dir(), name + ".fake.log");
}

// The log lines that start with `word` (all lines when it is empty).
inline std::vector<std::string> fake_log(const std::string& name, const std::string& word = "") {
  std::vector<std::string> lines;
  FILE* f = fopen(fake_log_path(name).c_str(), "r");
  if (f == nullptr) return lines;
  char buf[256];
  while (fgets(buf, sizeof buf, f) != nullptr) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (word.empty() || line.rfind(word + " ", 0) == 0) lines.push_back(line);
  }
  fclose(f);
  return lines;
}

inline size_t fake_log_count(const std::string& name, const std::string& word) {
  return fake_log(name, word).size();
}

// The milliseconds field of the n-th line starting with `word` (0 when there is none).
inline long long fake_log_time(const std::string& name, const std::string& word, size_t n) {
  auto lines = fake_log(name, word);
  if (n >= lines.size()) return 0;
  return atoll(lines[n].c_str() + word.size() + 1);
}

// Polls until `done` holds or `limit_ms` has passed; returns whether it held. Only a guard against
// hanging: the tests never assert on how long something took.
template <class Pred>
bool wait_until(Pred done, int limit_ms = 15000) {
  for (int waited = 0; waited < limit_ms; waited += 20) {
    if (done()) return true;
    clock_sleep_ms(20);
  }
  return done();
}

inline uint32_t query_state(const std::string& name) {
  uint32_t state = 0;
  return svcm_query(name.c_str(), &state) == 0 ? state : 0;
}

inline bool wait_state(const std::string& name, uint32_t state, int limit_ms = 15000) {
  return wait_until([&] { return query_state(name) == state; }, limit_ms);
}
