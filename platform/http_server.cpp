// The HTTP server on libmicrohttpd: see http_server.h.
//
// Two threads meet here. The library's own thread accepts, reads and writes. When a request is
// whole it is answered at once on that thread, if it is one that never waits (the logic says which)
// and no other request is being answered; otherwise the connection is suspended and the request
// queued for the thread of http_server_run, which takes the queue in order, runs the handler and
// resumes the connection, whose response the library's thread then sends. One request is answered
// at a time either way (`busy`). The connection table (for the head deadlines, the loopback reserve
// and the owner of a loopback client) is changed by the library's thread and read by the run
// thread, under one short lock.
#include "platform/http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/tcp_peer.h"

namespace {

constexpr uint32_t kLoopbackIp = 0x0100007F;  // 127.0.0.1, first octet low

int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// One open connection: its socket, and when its next request head must be whole (0: not waiting
// for one, the request is being read past its head or answered).
struct Conn {
  int fd = -1;  // our own duplicate of the socket's descriptor, closed with the connection
  bool loopback = false;
  int64_t head_deadline = 0;
  bool cut = false;  // the deadline passed and its socket was shut down
  int64_t peer_uid = -2;  // the owner of a loopback client's socket once asked (-1: not known)
};

// One request in flight: created when its first line arrives, freed when it completes.
struct RequestState {
  std::string uri;  // as sent, with the query
  MHD_Connection* connection = nullptr;
  Conn* conn = nullptr;
  bool started = false;
  bool queued = false;    // handed to the run thread (the connection is suspended)
  bool answered = false;  // the run thread has filled `out` and resumed the connection
  HttpRequestFacts facts;
  HttpResponse out;
};

}  // namespace

struct HttpServer {
  MHD_Daemon* daemon = nullptr;
  HttpHandler handler;
  HttpServerOptions options;
  int port = 0;
  int queue_fd = -1;  // an eventfd: raised when a request is queued
  std::mutex lock;
  std::deque<RequestState*> queue;
  std::list<Conn> conns;
  unsigned others_open = 0;  // connections not from 127.0.0.1
  bool closing = false;      // no request is queued any more
  bool busy = false;         // a request is being answered (on either thread)
  int64_t scheduled = 0;     // when the run thread looks at the deadlines next (0: not before a wake)
};

namespace {

// The run thread looks at its queue and its deadlines again.
void wake_run_thread(HttpServer* server) {
  uint64_t one = 1;
  (void)!write(server->queue_fd, &one, sizeof one);
}

// Gives `c` the time by which its next request head must be whole. The run thread is woken only
// when it would otherwise look later than that (deadlines only grow, so mostly it is not).
void set_head_deadline(HttpServer* server, Conn* c) {
  const int64_t deadline = now_ms() + 1000 * int64_t(server->options.head_timeout_s);
  bool wake;
  {
    std::lock_guard<std::mutex> l(server->lock);
    c->head_deadline = deadline;
    wake = server->scheduled == 0 || server->scheduled > deadline;
    if (wake) server->scheduled = deadline;
  }
  if (wake) wake_run_thread(server);
}

void* on_uri(void* cls, const char* uri, MHD_Connection* connection) {
  auto* r = new RequestState;
  r->uri = uri ? uri : "";
  r->connection = connection;
  return r;
}

void on_completed(void* cls, MHD_Connection* connection, void** req_cls,
                  MHD_RequestTerminationCode code) {
  auto* server = static_cast<HttpServer*>(cls);
  auto* r = static_cast<RequestState*>(*req_cls);
  *req_cls = nullptr;
  if (!r) return;
  if (r->out.fd >= 0) close(r->out.fd);
  // A kept connection's next head has the same time to arrive as the first.
  if (r->conn) set_head_deadline(server, r->conn);
  delete r;
}

void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<HttpServer*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    Conn c;
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    // A duplicate, so that a shutdown from the run thread can only ever reach this socket.
    c.fd = ci ? fcntl(ci->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
    ci = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    c.loopback = ci && ci->client_addr && ci->client_addr->sa_family == AF_INET &&
                 reinterpret_cast<const sockaddr_in*>(ci->client_addr)->sin_addr.s_addr == kLoopbackIp;
    Conn* added;
    {
      std::lock_guard<std::mutex> l(server->lock);
      server->conns.push_back(c);
      added = &server->conns.back();
      *socket_context = added;
      if (!c.loopback) ++server->others_open;
    }
    set_head_deadline(server, added);
    return;
  }
  std::lock_guard<std::mutex> l(server->lock);
  if (!*socket_context) return;
  auto* c = static_cast<Conn*>(*socket_context);
  if (c->fd >= 0) close(c->fd);
  if (!c->loopback) --server->others_open;
  for (auto it = server->conns.begin(); it != server->conns.end(); ++it)
    if (&*it == c) {
      server->conns.erase(it);
      break;
    }
  *socket_context = nullptr;
}

// Clients other than 127.0.0.1 never take the last few connections.
MHD_Result on_accept(void* cls, const sockaddr* addr, socklen_t len) {
  auto* server = static_cast<HttpServer*>(cls);
  bool loopback = addr && addr->sa_family == AF_INET &&
                  reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr == kLoopbackIp;
  if (loopback) return MHD_YES;
  std::lock_guard<std::mutex> l(server->lock);
  const unsigned limit = server->options.max_connections > server->options.loopback_reserve
                             ? server->options.max_connections - server->options.loopback_reserve
                             : 0;
  return server->others_open < limit ? MHD_YES : MHD_NO;
}

// The path is kept as sent: the logic decides what a percent sign means.
size_t keep_escapes(void* cls, MHD_Connection* c, char* s) { return strlen(s); }

struct HeadWalk {
  size_t size = 0;
  std::string authorization, host, origin, referer;
  bool has_length = false, chunked = false;
};

MHD_Result on_header(void* cls, MHD_ValueKind kind, const char* key, const char* value) {
  auto* w = static_cast<HeadWalk*>(cls);
  size_t vlen = value ? strlen(value) : 0;
  w->size += strlen(key) + vlen + 4;
  if (!value) return MHD_YES;
  if (strcasecmp(key, MHD_HTTP_HEADER_AUTHORIZATION) == 0) w->authorization = value;
  if (strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) w->host = value;
  if (strcasecmp(key, MHD_HTTP_HEADER_ORIGIN) == 0) w->origin = value;
  if (strcasecmp(key, MHD_HTTP_HEADER_REFERER) == 0) w->referer = value;
  if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0 && strcmp(value, "0") != 0)
    w->has_length = true;
  if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) w->chunked = true;
  return MHD_YES;
}

void split_address(const sockaddr* sa, uint32_t* ip, uint16_t* port) {
  *ip = 0;
  *port = 0;
  if (sa && sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    *ip = in->sin_addr.s_addr;  // network order: the first octet is the low byte
    *port = ntohs(in->sin_port);
  }
}

struct ChunkReader {
  std::vector<std::string> chunks;
  size_t index = 0, offset = 0;
};

ssize_t read_chunks(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* r = static_cast<ChunkReader*>(cls);
  while (r->index < r->chunks.size() && r->offset >= r->chunks[r->index].size()) {
    ++r->index;
    r->offset = 0;
  }
  if (r->index >= r->chunks.size()) return MHD_CONTENT_READER_END_OF_STREAM;
  const std::string& c = r->chunks[r->index];
  size_t n = std::min(max, c.size() - r->offset);
  memcpy(buf, c.data() + r->offset, n);
  r->offset += n;
  return ssize_t(n);
}

void free_chunks(void* cls) { delete static_cast<ChunkReader*>(cls); }

MHD_Result queue(MHD_Connection* connection, HttpResponse& out) {
  MHD_Response* resp = nullptr;
  switch (out.shape) {
    case HttpResponse::kBody:
      resp = MHD_create_response_from_buffer(out.body.size(), out.body.data(),
                                             MHD_RESPMEM_MUST_COPY);
      break;
    case HttpResponse::kFile: {
      struct stat st;
      if (out.fd < 0 || fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode)) return MHD_NO;
      resp = MHD_create_response_from_fd(uint64_t(st.st_size), out.fd);  // takes the descriptor
      if (resp) out.fd = -1;
      break;
    }
    case HttpResponse::kChunks: {
      auto* reader = new ChunkReader;
      reader->chunks = std::move(out.chunks);
      resp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, read_chunks, reader,
                                               free_chunks);
      if (!resp) delete reader;
      break;
    }
    case HttpResponse::kNone:
      return MHD_NO;
  }
  if (!resp) return MHD_NO;
  for (auto& h : out.headers) MHD_add_response_header(resp, h.first.c_str(), h.second.c_str());
  MHD_Result rc = MHD_queue_response(connection, unsigned(out.status), resp);
  MHD_destroy_response(resp);
  return rc;
}

void run_handler(HttpServer* server, RequestState* r);

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* version, const char* upload_data, size_t* upload_data_size,
                      void** req_cls) {
  auto* server = static_cast<HttpServer*>(cls);
  auto* r = static_cast<RequestState*>(*req_cls);
  if (!r) return MHD_NO;
  if (!r->started) {
    r->started = true;
    const MHD_ConnectionInfo* ci =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    r->conn = ci ? static_cast<Conn*>(ci->socket_context) : nullptr;
    if (r->conn) {
      std::lock_guard<std::mutex> l(server->lock);
      r->conn->head_deadline = 0;
    }
    HeadWalk walk;
    walk.size = strlen(method) + r->uri.size() + strlen(version) + 4;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, on_header, &walk);
    if (walk.size > kHttpHeadLimit) return MHD_NO;  // no page: the connection is closed
    HttpRequestFacts& f = r->facts;
    f.verb = method;
    size_t q = r->uri.find('?');
    f.path = r->uri.substr(0, q);
    if (q != std::string::npos) f.query = r->uri.substr(q);
    f.authorization = std::move(walk.authorization);
    f.host = std::move(walk.host);
    f.origin = std::move(walk.origin);
    f.referer = std::move(walk.referer);
    f.has_body = walk.has_length || walk.chunked;
    ci = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (ci) split_address(ci->client_addr, &f.remote_ip, &f.remote_port);
    ci = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (ci) {
      sockaddr_storage ss;
      socklen_t len = sizeof ss;
      if (getsockname(ci->connect_fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        split_address(reinterpret_cast<sockaddr*>(&ss), &f.local_ip, &f.local_port);
    }
    return MHD_YES;
  }
  if (*upload_data_size != 0) {
    if (!r->facts.body_failed) {
      if (r->facts.body.size() + *upload_data_size > server->options.body_limit) {
        r->facts.body_failed = true;
        r->facts.body.clear();
        r->facts.body.shrink_to_fit();
      } else {
        r->facts.body.append(upload_data, *upload_data_size);
      }
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (r->answered) return queue(connection, r->out);
  if (r->queued) return MHD_YES;  // woken before its answer (cannot happen while suspended)
  // The whole request. One that never waits is answered here when nothing else is being answered;
  // any other goes to the run thread, so that this thread never waits on a page.
  const bool may_wait = server->options.may_wait && server->options.may_wait(r->facts);
  {
    std::lock_guard<std::mutex> l(server->lock);
    if (server->closing) return MHD_NO;
    if (may_wait || server->busy || !server->queue.empty()) {
      r->queued = true;
      MHD_suspend_connection(connection);
      server->queue.push_back(r);
      r = nullptr;
    } else {
      server->busy = true;
    }
  }
  if (!r) {
    wake_run_thread(server);
    return MHD_YES;
  }
  run_handler(server, r);
  {
    std::lock_guard<std::mutex> l(server->lock);
    server->busy = false;
  }
  return queue(connection, r->out);
}

// Shuts down the sockets of connections whose request head is late; the library then sees the
// end of the connection and closes it. Returns the time to the next deadline (-1: none).
int cut_late_heads(HttpServer* server) {
  std::lock_guard<std::mutex> l(server->lock);
  const int64_t now = now_ms();
  int64_t next = -1;
  for (Conn& c : server->conns) {
    if (c.head_deadline == 0 || c.cut) continue;
    if (c.head_deadline <= now) {
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
      c.cut = true;
    } else if (next < 0 || c.head_deadline - now < next) {
      next = c.head_deadline - now;
    }
  }
  server->scheduled = next < 0 ? 0 : now + next + 1;
  return next < 0 ? -1 : int(next) + 1;
}

// The next queued request, when no other is being answered (it is then marked as being answered).
RequestState* take_request(HttpServer* server) {
  std::lock_guard<std::mutex> l(server->lock);
  if (server->queue.empty() || server->busy) return nullptr;
  RequestState* r = server->queue.front();
  server->queue.pop_front();
  server->busy = true;
  return r;
}

// Runs the handler for `r`, with the owner of a loopback client's socket in its facts.
void run_handler(HttpServer* server, RequestState* r) {
  HttpRequestFacts& f = r->facts;
  // A connection's owner cannot change: the kernel is asked once per connection. The connection
  // stays while its request is answered, so r->conn is valid here.
  if ((f.remote_ip & 0xFF) == 127) {
    f.peer_uid = -2;
    {
      std::lock_guard<std::mutex> l(server->lock);
      if (r->conn) f.peer_uid = r->conn->peer_uid;
    }
    if (f.peer_uid == -2) {
      uid_t uid;
      f.peer_uid = tcp_peer_uid(f.remote_ip, f.remote_port, f.local_ip, f.local_port, &uid)
                       ? int64_t(uid)
                       : -1;
      std::lock_guard<std::mutex> l(server->lock);
      if (r->conn) r->conn->peer_uid = f.peer_uid;
    }
  }
  server->handler(f, &r->out);
}

// Answers a queued request (or, when `handle` is false, gives it no page) and resumes it.
void answer(HttpServer* server, RequestState* r, bool handle) {
  if (handle) run_handler(server, r);
  else r->out = HttpResponse();  // no page: the connection is closed
  if (r->out.shape == HttpResponse::kFile && r->out.fd < 0) r->out.shape = HttpResponse::kNone;
  r->answered = true;
  {
    std::lock_guard<std::mutex> l(server->lock);
    server->busy = false;
  }
  MHD_resume_connection(r->connection);
}

}  // namespace

HttpServer* http_server_open(const HttpServerOptions& options, HttpHandler handler, int* err) {
  auto* s = new HttpServer;
  s->handler = std::move(handler);
  s->options = options;
  s->queue_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->queue_fd < 0) {
    *err = errno;
    delete s;
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(options.loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  addr.sin_port = htons(uint16_t(options.port));
  errno = 0;
  s->daemon = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, uint16_t(options.port), on_accept,
      s, on_request, s, MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_URI_LOG_CALLBACK, on_uri, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, on_completed, s, MHD_OPTION_NOTIFY_CONNECTION, on_connection, s,
      MHD_OPTION_UNESCAPE_CALLBACK, keep_escapes, nullptr, MHD_OPTION_CONNECTION_LIMIT,
      options.max_connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.max_per_ip,
      MHD_OPTION_CONNECTION_TIMEOUT, options.idle_timeout_s, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      options.memory_per_connection, MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_END);
  if (!s->daemon) {
    *err = errno != 0 ? errno : EADDRINUSE;
    close(s->queue_fd);
    delete s;
    return nullptr;
  }
  const MHD_DaemonInfo* di = MHD_get_daemon_info(s->daemon, MHD_DAEMON_INFO_BIND_PORT);
  s->port = di ? di->port : options.port;
  *err = 0;
  return s;
}

int http_server_port(HttpServer* server) { return server->port; }

int http_server_run(HttpServer* server, int stop_fd) {
  for (;;) {
    // Sleeps until a request is queued, a head deadline comes, or the stop; never on a timer.
    int timeout = cut_late_heads(server);
    pollfd p[2] = {{server->queue_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = poll(p, 2, timeout);
    if (n < 0 && errno != EINTR) return errno;
    if (n > 0 && p[1].revents != 0) break;
    uint64_t count;
    (void)!read(server->queue_fd, &count, sizeof count);
    while (RequestState* r = take_request(server)) {
      answer(server, r, true);
      // The stop is seen between requests, not only when the queue is empty.
      pollfd s{stop_fd, POLLIN, 0};
      if (poll(&s, 1, 0) > 0) break;
    }
  }
  // Requests still queued get no page: the library may be stopped only with no connection held.
  while (RequestState* r = take_request(server)) answer(server, r, false);
  return 0;
}

void http_server_close(HttpServer* server) {
  if (!server) return;
  if (server->daemon) {
    // Whatever was queued since the run ended is released before the library stops, and nothing
    // is queued after that.
    {
      std::lock_guard<std::mutex> l(server->lock);
      server->closing = true;
    }
    while (RequestState* r = take_request(server)) answer(server, r, false);
    MHD_stop_daemon(server->daemon);
  }
  if (server->queue_fd >= 0) close(server->queue_fd);
  delete server;
}
