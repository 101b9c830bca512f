// A TCP port for a test: one the kernel picked, kept from everyone else for the rest of the test
// program.
//
// A test never relies on a port staying free between choosing it and a program binding it: other
// tests run beside it and take ports too. The port is held by a socket bound to it at every IPv4
// address, with SO_REUSEADDR and never listening. The kernel then hands the port to no other bind
// and to no outgoing connection, while a program under test that binds it with SO_REUSEADDR (the
// web server, orvi-lk, the service's receivers, the simulators and chromedriver all do) takes it
// over whenever it starts, and again after a restart. Until such a program listens there, a
// connection to the port is refused. A socket of the test that binds the port with SO_REUSEADDR
// and listens makes it busy for the program under test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The port, or 0 when no socket could be bound. Its socket stays open until the program ends.
inline int reserved_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int one = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return 0;
  }
  return ntohs(a.sin_port);
}
