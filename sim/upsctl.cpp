// upsctl: drives a running upssim.
//
// Sends its words as one command line to the simulator's control socket and prints the answer.
// The socket is --control PATH, else $ORVIPRO_ROOT/run/upssim.sock. Exit status: 0 done, 1 the
// simulator refused the command, 2 no simulator or bad usage.
//
//   upsctl mains off        upsctl battery 25        upsctl status
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "sim/sim_io.h"

int main(int argc, char** argv) {
  std::string control;
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "--control") == 0) {
    control = argv[i + 1];
    i += 2;
  }
  if (i >= argc) {
    fprintf(stderr, "usage: upsctl [--control PATH] COMMAND [ARGS...]   (see sim/README.md)\n");
    return 2;
  }
  if (control.empty()) {
    if (!path_has_root()) {
      fprintf(stderr, "upsctl: give --control PATH or set ORVIPRO_ROOT\n");
      return 2;
    }
    control = path_root() + "/run/upssim.sock";
  }
  std::string line;
  for (; i < argc; ++i) line += std::string(line.empty() ? "" : " ") + argv[i];
  std::string reply;
  int rc = simio_request(control, line, 5000, &reply);
  if (rc != 0) {
    fprintf(stderr, "upsctl: no simulator at %s: %s\n", control.c_str(), strerror(rc));
    return 2;
  }
  size_t eol = reply.find('\n');
  std::string head = reply.substr(0, eol);
  std::string body = eol == std::string::npos ? "" : reply.substr(eol + 1);
  if (head == "OK") {
    fputs(body.c_str(), stdout);
    return 0;
  }
  fprintf(stderr, "upsctl: %s", body.empty() ? "no answer\n" : body.c_str());
  return head == "ERROR" ? 1 : 2;
}
