// Named pipes as SOCK_SEQPACKET Unix domain sockets under the runtime folder.
#include "platform/named_pipe.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

bool make_address(const std::string& path, sockaddr_un* a) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.size() >= sizeof a->sun_path) return false;
  memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  while ((r = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  if (r < 0) return errno;
  return r == 0 ? ETIMEDOUT : 0;
}

}  // namespace

std::string pipe_path(const char* name) { return path_join(path_runtime_dir(), name); }

int pipe_server_open(const char* name, unsigned mode, const char* group, int* listen_fd) {
  *listen_fd = -1;
  std::string path = pipe_path(name);
  sockaddr_un a;
  if (!make_address(path, &a)) return ENAMETOOLONG;
  int rc = path_make_dirs(path_runtime_dir());
  if (rc != 0) return rc;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  unlink(path.c_str());  // a socket left by a service that died
  // Bind with no access at all, then open it up: no client can connect before the mode is right.
  mode_t old = umask(0777);
  rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  umask(old);
  if (rc == 0 && group != nullptr && *group != '\0') {
    struct ::group* g = getgrnam(group);
    if (g != nullptr && chown(path.c_str(), geteuid(), g->gr_gid) != 0) rc = errno;
  }
  if (rc == 0 && chmod(path.c_str(), mode) != 0) rc = errno;
  if (rc == 0 && listen(fd, 8) != 0) rc = errno;
  if (rc != 0) {
    close(fd);
    unlink(path.c_str());
    return rc;
  }
  *listen_fd = fd;
  return 0;
}

int pipe_server_accept(int listen_fd, int timeout_ms, int* client_fd, uid_t* peer_uid) {
  *client_fd = -1;
  int rc = wait_fd(listen_fd, POLLIN, timeout_ms);
  if (rc != 0) return rc;
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return errno;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (peer_uid != nullptr) {
    *peer_uid = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.uid : uid_t(-1);
  }
  *client_fd = fd;
  return 0;
}

int pipe_read_message(int fd, void* buf, size_t max, size_t* got, int timeout_ms) {
  *got = 0;
  int rc = wait_fd(fd, POLLIN, timeout_ms);
  if (rc != 0) return rc;
  msghdr m{};
  iovec v{buf, max};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  ssize_t n;
  while ((n = recvmsg(fd, &m, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) return errno;
  *got = size_t(n);
  return (m.msg_flags & MSG_TRUNC) ? EMSGSIZE : 0;
}

int pipe_peek_message(int fd, void* buf, size_t max, size_t* size, int timeout_ms) {
  *size = 0;
  int rc = wait_fd(fd, POLLIN, timeout_ms);
  if (rc != 0) return rc;
  ssize_t n;
  // MSG_TRUNC makes the call return the whole message's length even when `max` is smaller.
  while ((n = recv(fd, buf, max, MSG_PEEK | MSG_TRUNC)) < 0 && errno == EINTR) {
  }
  if (n < 0) return errno;
  *size = size_t(n);
  return 0;
}

int pipe_write_message(int fd, const void* data, size_t size) {
  ssize_t n;
  while ((n = send(fd, data, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n < 0) return errno;
  return size_t(n) == size ? 0 : EIO;
}

void pipe_close(int fd) {
  if (fd >= 0) close(fd);
}

void pipe_server_close(const char* name, int listen_fd) {
  pipe_close(listen_fd);
  unlink(pipe_path(name).c_str());
}

int pipe_call(const char* name, const void* request, size_t request_size, void* reply,
              size_t reply_max, size_t* reply_size, int wait_ms, int reply_timeout_ms) {
  *reply_size = 0;
  sockaddr_un a;
  if (!make_address(pipe_path(name), &a)) return kPipeFailed;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return kPipeFailed;
  uint64_t deadline = clock_tick_count64() + uint64_t(wait_ms < 0 ? 0 : wait_ms);
  for (;;) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    int e = errno;
    if (e == ENOENT || e == ECONNREFUSED) {
      close(fd);
      return kPipeNotFound;
    }
    if (e != EAGAIN && e != EINTR) {
      close(fd);
      return kPipeFailed;
    }
    // The server's queue is full: the pipe is busy until a place frees up.
    if (wait_ms >= 0 && clock_tick_count64() >= deadline) {
      close(fd);
      return kPipeBusy;
    }
    clock_sleep_ms(1);
  }
  int rc = pipe_write_message(fd, request, request_size);
  if (rc == 0) rc = pipe_read_message(fd, reply, reply_max, reply_size, reply_timeout_ms);
  close(fd);
  return rc == 0 ? 0 : kPipeFailed;
}
