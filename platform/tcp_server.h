// A TCP server for one request per connection, such as the interlock receiver's frames.
//
// Stands in for a Winsock listening socket with its accept and receive loop. One thread serves
// every connection with poll, and no client can hold it or the others: connections are
// non-blocking; at most `max_connections` are open at once, and a new one pushes out the oldest
// (a crowd of idle connections cannot lock a sender out, which would need them all to be newer
// than its own of a few milliseconds); each connection must bring its request within
// `request_limit_ms` of being accepted, and is closed after it; a reply is handed to the socket
// without waiting (it is small, so it always fits the send buffer of a fresh connection; the part
// that does not fit is dropped). Between requests the thread sleeps in poll on the listening
// socket and a stop descriptor, never on a timer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct TcpServerOptions {
  std::string address = "0.0.0.0";  // dotted-decimal IPv4 to listen on (0.0.0.0: all)
  int port = 0;                      // 0: any free port (see tcp_server_port)
  unsigned max_connections = 16;
  int request_limit_ms = 5000;       // from the accept to the whole request
  size_t max_request = 600;          // never more than this is read of a request
};

// How a request ended.
enum TcpRequestEnd {
  kTcpRequestWhole = 0,     // the size function said it is whole (or max_request was reached)
  kTcpRequestClosed = 1,    // the client closed its side (or the connection failed) before that
  kTcpRequestTimedOut = 2,  // request_limit_ms passed before that
};

struct TcpRequest {
  const uint8_t* data = nullptr;
  size_t size = 0;             // bytes received (at most max_request)
  TcpRequestEnd end = kTcpRequestWhole;
  uint32_t peer_ip = 0;        // the client's IPv4 address, first octet in the high byte
  std::string peer;            // the same as dotted decimal
};

// How many bytes the request needs, judged from the `size` bytes that arrived so far (none at
// first): a number above `size` to read on, or at most `size` when the request is whole. Nothing
// past that number is read, so bytes a client sends after its request never become part of it.
using TcpRequestSize = std::function<size_t(const uint8_t* data, size_t size)>;

// Handles one request on the thread of tcp_server_run: whole ones, and those that ended early with
// at least one byte received. The reply (empty: none) is sent before the connection is closed.
using TcpRequestHandler = std::function<void(const TcpRequest& request, std::string* reply)>;

struct TcpServer;

// Opens the listening socket. Returns the server, or nullptr with *err an errno value
// (EADDRINUSE when the port is taken, EACCES for a privileged port, EINVAL for an address that is
// not dotted-decimal IPv4 or a port out of range).
TcpServer* tcp_server_open(const TcpServerOptions& options, int* err);

// The port listened on (useful with port 0 in tests).
int tcp_server_port(TcpServer* server);

// Serves until `stop_fd` becomes readable (it is not cleared). Returns 0 then, or an errno value
// when the server cannot go on.
int tcp_server_run(TcpServer* server, int stop_fd, const TcpRequestSize& size_of,
                   const TcpRequestHandler& handler);

// Closes every connection and the listening socket.
void tcp_server_close(TcpServer* server);

// Parses a dotted-decimal IPv4 address into `out` (first octet in the high byte). Returns false
// for anything else (names are never looked up).
bool tcp_parse_ipv4(const std::string& text, uint32_t* out);
