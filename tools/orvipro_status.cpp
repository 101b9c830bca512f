// orvipro-status: what the service sees of the UPS, in the terminal or for other programs.
//
//   orvipro-status [--json] [--watch SECONDS]
//
// Asks the service once over its status pipe and prints the state, the measurements, the UPS's
// identity, the battery life, the running countdowns and the last three events; --json prints the
// same as one JSON object. --watch asks again every SECONDS seconds and prints only what changed,
// until it is stopped. Exit status (of a single call): 0 normal, 1 on battery or a fault (or a
// shutdown under way), 2 the service is not running, 3 no communication with the UPS; bad usage is
// also 2, with a message on standard error.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "support/orvictl.h"
#include "tools/status_view.h"
#include "tools/tool_console.h"

namespace {

constexpr const char kUsage[] = "usage: orvipro-status [--json] [--watch SECONDS]\n";

// How long one call waits for the status pipe.
constexpr int kPipeWaitMs = 2000;

struct Snapshot {
  int exit_code = kStatusExitNoService;
  StatusView view;
};

Snapshot ask() {
  Snapshot s;
  uint8_t raw[kSnapshotSize];
  int rc = status_call(raw, kPipeWaitMs);
  if (rc < 0) return s;  // no pipe, or no answer
  if (rc == 0) {
    s.exit_code = kStatusExitNoLink;  // the service answers without data while the link is closed
    return s;
  }
  if (!status_decode(raw, &s.view)) return s;
  s.exit_code = status_exit_code(s.view);
  return s;
}

bool has_view(const Snapshot& s) { return s.exit_code != kStatusExitNoService && s.view.taken.wYear != 0; }

void print(const std::string& text, bool json) {
  if (json) {
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    tool_write(stdout, text);
  }
  std::fflush(stdout);
}

void print_whole(const Snapshot& s, bool json, bool ja) {
  if (!has_view(s)) {
    print(json ? status_failure_json(s.exit_code) : status_failure_text(s.exit_code, ja), json);
    return;
  }
  std::vector<StatusItem> items = status_items(s.view, ja);
  print(json ? status_json(s.view, items) : status_text(s.view, items, ja), json);
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  int watch_ms = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--watch" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      double secs = strtod(argv[++i], &end);
      if (errno != 0 || end == argv[i] || *end != '\0' || !(secs >= 0.1 && secs <= 86400)) {
        std::fprintf(stderr, "orvipro-status: bad --watch interval '%s'\n%s", argv[i], kUsage);
        return 2;
      }
      watch_ms = int(secs * 1000);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "orvipro-status: bad argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  tool_choose_language();
  const bool ja = console_japanese();

  Snapshot s = ask();
  print_whole(s, json, ja);
  if (watch_ms == 0) return s.exit_code;

  // Watching: a reader that goes away ends the program quietly.
  std::signal(SIGPIPE, SIG_DFL);
  Snapshot shown = s;
  for (;;) {
    clock_sleep_ms(uint32_t(watch_ms));
    Snapshot now = ask();
    if (!has_view(now) || !has_view(shown)) {
      // The service went away, lost the UPS, or came back: say so once, then whole again.
      if (has_view(now) != has_view(shown) || now.exit_code != shown.exit_code) {
        print_whole(now, json, ja);
        shown = now;
      }
      continue;
    }
    std::string changes = status_changes(now.view, status_items(shown.view, ja),
                                         status_items(now.view, ja), json);
    if (!changes.empty()) {
      print(changes, json);
      shown = now;
    }
  }
}
