// An HTTP/1.1 server on one TCP port, for the web interface.
//
// Stands in for the Windows HTTP Server API (URL registration, request receipt, response sending).
// Built on libmicrohttpd, which runs its own loop on a thread of its own: it accepts, reads and
// writes every connection. Requests are answered strictly one after another, as the web server's
// logic expects: one that never waits (the logic says which, `may_wait`) on the library's thread
// when no other is being answered, any other on the thread that calls http_server_run, while the
// library goes on reading and closing the other connections. So no page that waits (for the
// service, a pause the logic makes) ever holds the connections.
//
// No client can hold the server: connections are non-blocking and limited in number (overall and
// per client address, with a few kept for 127.0.0.1 so that the local administrator always gets
// in); a request head must arrive whole within a few seconds of the connection's start (or of the
// end of its previous request), however slowly it trickles; an idle connection is closed after a
// few seconds; each gets a bounded amount of memory. A request head longer than kHttpHeadLimit gets
// no page (the connection is closed, or the library answers 431 when the head does not even fit
// its buffer). An idle server never wakes on a timer.
//
// The logic sees exactly the request facts it needs and answers with one of three shapes: a whole
// body, a whole file, or a body in chunks (sent with chunked transfer encoding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

constexpr size_t kHttpHeadLimit = 16384;

struct HttpRequestFacts;

struct HttpServerOptions {
  int port = 38900;
  bool loopback_only = false;            // listen on 127.0.0.1 only (else every IPv4 address)
  unsigned max_connections = 32;
  unsigned max_per_ip = 8;
  unsigned loopback_reserve = 4;         // of max_connections, kept for clients on 127.0.0.1
  unsigned idle_timeout_s = 5;
  unsigned head_timeout_s = 5;           // from a connection's start (or its last answer) to a whole head
  size_t memory_per_connection = 32768;  // the library's buffer for head and reads
  size_t body_limit = 256 * 1024;        // a longer body is a body read failure
  // True for a request whose answer may wait: it is answered on the thread of http_server_run.
  // Unset: every request is.
  std::function<bool(const HttpRequestFacts& request)> may_wait;
};

// What a request says. Addresses are IPv4 with the first octet in the low byte.
struct HttpRequestFacts {
  std::string verb;           // "GET", "POST", "PUT", ...
  std::string path;           // as sent, starting with "/", query cut off
  std::string query;          // "?..." as sent, or ""
  uint32_t remote_ip = 0;
  uint16_t remote_port = 0;
  uint32_t local_ip = 0;
  uint16_t local_port = 0;
  bool has_body = false;      // a body follows the head
  std::string authorization;  // the raw Authorization value ("" when absent)
  std::string host;           // the Host value ("" when absent)
  std::string origin;         // the Origin value ("" when absent)
  std::string referer;        // the Referer value ("" when absent)
  int64_t peer_uid = -1;      // a client on 127.x.x.x: the user owning its socket; else -1
  std::string body;           // the whole body (bounded by body_limit)
  bool body_failed = false;   // the body could not be read whole (too long)
};

struct HttpResponse {
  enum Shape { kBody, kFile, kChunks, kNone };
  Shape shape = kNone;      // kNone: the request gets no page and its connection is closed
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // kBody
  int fd = -1;                      // kFile: an open file, taken over (closed by the server)
  std::vector<std::string> chunks;  // kChunks: each sent as one chunk, then the final empty one
};

// Answers one request; called for one request at a time, on the library's thread or on the thread
// of http_server_run (see may_wait).
using HttpHandler = std::function<void(const HttpRequestFacts& request, HttpResponse* response)>;

struct HttpServer;

// Opens the listening socket. Returns the server, or nullptr with *err an errno value (EADDRINUSE
// when the port is taken, EACCES for a privileged port).
HttpServer* http_server_open(const HttpServerOptions& options, HttpHandler handler, int* err);

// Answers requests until `stop_fd` becomes readable (it is not cleared). Returns 0 then, or an
// errno value when the server cannot go on. Call it from one thread only.
int http_server_run(HttpServer* server, int stop_fd);

// The port listened on (useful with port 0 in tests).
int http_server_port(HttpServer* server);

// Closes every connection and the listening socket.
void http_server_close(HttpServer* server);
