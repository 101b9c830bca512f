// For the tests and benchmarks of the pipe servers: a raw client that connects and sends nothing
// by itself.
#pragma once

#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/named_pipe.h"

// Connects to pipe `name` and returns the socket, -1 when it cannot. `flags` may add
// SOCK_NONBLOCK: the connect then fails at once when the server's queue is full.
inline int connect_to(const char* name, int flags = 0) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", pipe_path(name).c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
