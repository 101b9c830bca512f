// The HTTP server on libmicrohttpd: see http_server.h.
#include "platform/http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

struct HttpServer {
  MHD_Daemon* daemon = nullptr;
  HttpHandler handler;
  HttpServerOptions options;
  int port = 0;
};

namespace {

// One request in flight: created when its first line arrives, freed when it completes.
struct RequestState {
  std::string uri;  // as sent, with the query
  bool started = false;
  bool head_too_long = false;
  HttpRequestFacts facts;
};

void* on_uri(void* cls, const char* uri, MHD_Connection* connection) {
  auto* r = new RequestState;
  r->uri = uri ? uri : "";
  return r;
}

void on_completed(void* cls, MHD_Connection* connection, void** req_cls,
                  MHD_RequestTerminationCode code) {
  delete static_cast<RequestState*>(*req_cls);
  *req_cls = nullptr;
}

// The path is kept as sent: the logic decides what a percent sign means.
size_t keep_escapes(void* cls, MHD_Connection* c, char* s) { return strlen(s); }

struct HeadWalk {
  size_t size = 0;
  std::string authorization;
  bool has_length = false, chunked = false;
};

MHD_Result on_header(void* cls, MHD_ValueKind kind, const char* key, const char* value) {
  auto* w = static_cast<HeadWalk*>(cls);
  size_t vlen = value ? strlen(value) : 0;
  w->size += strlen(key) + vlen + 4;
  if (strcasecmp(key, MHD_HTTP_HEADER_AUTHORIZATION) == 0 && value) w->authorization = value;
  if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0 && value && strcmp(value, "0") != 0)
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
      if (out.fd < 0 || fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (out.fd >= 0) close(out.fd);
        return MHD_NO;
      }
      resp = MHD_create_response_from_fd(uint64_t(st.st_size), out.fd);  // takes the descriptor
      out.fd = -1;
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

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* version, const char* upload_data, size_t* upload_data_size,
                      void** req_cls) {
  auto* server = static_cast<HttpServer*>(cls);
  auto* r = static_cast<RequestState*>(*req_cls);
  if (!r) return MHD_NO;
  if (!r->started) {
    r->started = true;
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
    f.has_body = walk.has_length || walk.chunked;
    const MHD_ConnectionInfo* ci =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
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
  HttpResponse out;
  server->handler(r->facts, &out);
  return queue(connection, out);
}

}  // namespace

HttpServer* http_server_open(const HttpServerOptions& options, HttpHandler handler, int* err) {
  auto* s = new HttpServer;
  s->handler = std::move(handler);
  s->options = options;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(uint16_t(options.port));
  errno = 0;
  s->daemon = MHD_start_daemon(
      MHD_USE_EPOLL, uint16_t(options.port), nullptr, nullptr,
      on_request, s, MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_URI_LOG_CALLBACK, on_uri, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr, MHD_OPTION_UNESCAPE_CALLBACK,
      keep_escapes, nullptr, MHD_OPTION_CONNECTION_LIMIT, options.max_connections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.max_per_ip, MHD_OPTION_CONNECTION_TIMEOUT,
      options.idle_timeout_s, MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.memory_per_connection,
      MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_END);
  if (!s->daemon) {
    *err = errno != 0 ? errno : EADDRINUSE;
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
  const MHD_DaemonInfo* di = MHD_get_daemon_info(server->daemon, MHD_DAEMON_INFO_EPOLL_FD);
  if (!di) return EINVAL;
  int epfd = di->epoll_fd;
  for (;;) {
    // Only open connections give a time-out (their idle limit); an idle server sleeps untimed.
    MHD_UNSIGNED_LONG_LONG t = 0;
    int timeout = -1;
    if (MHD_get_timeout(server->daemon, &t) == MHD_YES)
      timeout = t > 60000 ? 60000 : int(t);
    pollfd p[2] = {{epfd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = poll(p, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (p[1].revents != 0) return 0;
    if (MHD_run(server->daemon) != MHD_YES) return EIO;
  }
}

void http_server_close(HttpServer* server) {
  if (!server) return;
  if (server->daemon) MHD_stop_daemon(server->daemon);
  delete server;
}
