// orvi-supervisor: keeps one service running on machines (and in tests) without systemd.
//
//   orvi-supervisor NAME [READY-FD]
//
// Started by the service manager (svcm_start), detached, with ORVIPRO_ROOT as the caller had it.
// It runs the program of the service entry NAME, starts it again RestartSec seconds after a failure
// and ends when the service ends after a stop request or with exit code 0. READY-FD is the pipe on
// which the starter waits for the result of the first start. Messages go to standard error, which
// the service manager points at <root>/run/orvipro/NAME.supervisor.log.
#include <cstdio>
#include <cstdlib>

#include "platform/service_manager.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: orvi-supervisor NAME [READY-FD]\n");
    return 2;
  }
  int ready_fd = -1;
  if (argc == 3) {
    char* end = nullptr;
    long fd = strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || fd < 3) {
      fprintf(stderr, "orvi-supervisor: bad descriptor \"%s\"\n", argv[2]);
      return 2;
    }
    ready_fd = int(fd);
  }
  return svcm_run_supervisor(argv[1], ready_fd);
}
