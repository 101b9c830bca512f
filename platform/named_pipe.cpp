// Named pipes as SOCK_SEQPACKET Unix domain sockets under the runtime folder.
#include "platform/named_pipe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/users.h"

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
  // The socket is bound in a private folder (mode 0700) and renamed into place once its owner and
  // mode are right: no client can connect before, and the process's umask, which other threads'
  // files depend on, is never touched.
  std::string dir = path_join(path_runtime_dir(), ".bind-XXXXXX");
  if (mkdtemp(&dir[0]) == nullptr) return errno;
  std::string bound = path_join(dir, name);
  sockaddr_un b;
  int fd = -1;
  if (!make_address(bound, &b)) rc = ENAMETOOLONG;
  if (rc == 0) {
    // Non-blocking: a server takes what waits until the queue is empty, and never sleeps in
    // accept when a client left between poll and accept.
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) rc = errno;
  }
  if (rc == 0 && bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) rc = errno;
  if (rc == 0 && group != nullptr && *group != '\0') {
    gid_t gid;
    if (user_group_id(group, &gid) && chown(bound.c_str(), geteuid(), gid) != 0) rc = errno;
  }
  if (rc == 0 && chmod(bound.c_str(), mode) != 0) rc = errno;
  // Room for a burst of clients: the server takes them all at each wake-up.
  if (rc == 0 && listen(fd, 32) != 0) rc = errno;
  // Replaces at once a socket left by a service that died.
  if (rc == 0 && rename(bound.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) {
    if (fd >= 0) close(fd);
    unlink(bound.c_str());
  }
  rmdir(dir.c_str());
  if (rc != 0) return rc;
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
              size_t reply_max, size_t* reply_size, int wait_ms, int reply_ms) {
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
  if (rc == 0) {
    rc = pipe_read_message(fd, reply, reply_max, reply_size, reply_ms < 0 ? kPipeReplyWaitMs : reply_ms);
  }
  close(fd);
  return rc == 0 ? 0 : kPipeFailed;
}

// PipeServer.

void PipeServer::drop(size_t i) {
  close(held_[i].fd);
  held_[i] = held_.back();
  held_.pop_back();
}

void PipeServer::drop_all() {
  for (const Held& h : held_) close(h.fd);
  held_.clear();
}

int PipeServer::take_new(int listen_fd, bool refuse, int wake1, int wake2, uint64_t now) {
  // A bounded number per round, so that a stream of new connections cannot starve the answers.
  for (int n = 0; n < 64; ++n) {
    if (refuse) {
      // The refusal may have ended meanwhile (its end raises a wake-up before any caller that
      // should be answered connects): such a caller is left in the queue for the next round.
      pollfd w[2] = {{wake1, POLLIN, 0}, {wake2, POLLIN, 0}};
      if (poll(w, 2, 0) > 0) return 0;
    }
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED || e == EPROTO) return 0;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // Nothing can be taken for now; the queue waits a little instead of waking us in a loop.
        accept_pause_until_ = now + 100;
        return 0;
      }
      return e;
    }
    if (refuse || held_.size() >= limits_.total) {
      close(fd);
      continue;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    uid_t uid = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.uid : uid_t(-1);
    size_t mine = 0;
    for (const Held& h : held_) mine += h.uid == uid ? 1 : 0;
    if (mine >= limits_.per_user) {
      close(fd);
      continue;
    }
    held_.push_back({fd, uid, now + uint64_t(limits_.request_wait_ms)});
  }
  return 0;
}

int PipeServer::next(int listen_fd, int wake1, int wake2, bool refuse, int max_wait_ms,
                     PipeRequest* ready) {
  ready->fd = -1;
  ready->uid = uid_t(-1);
  if (refuse) drop_all();
  uint64_t start = clock_tick_count64();
  std::vector<pollfd> p;
  for (;;) {
    uint64_t now = clock_tick_count64();
    // Closes the connections whose request did not come in time, and finds the nearest deadline.
    int timeout = -1;
    if (max_wait_ms >= 0) {
      uint64_t end = start + uint64_t(max_wait_ms);
      timeout = now >= end ? 0 : int(end - now);
    }
    for (size_t i = 0; i < held_.size();) {
      if (held_[i].deadline <= now) {
        drop(i);
        continue;
      }
      int left = int(held_[i].deadline - now);
      if (timeout < 0 || left < timeout) timeout = left;
      ++i;
    }
    bool resting = accept_pause_until_ > now;
    if (resting) {
      int left = int(accept_pause_until_ - now);
      if (timeout < 0 || left < timeout) timeout = left;
    }
    p.clear();
    p.push_back({resting ? -1 : listen_fd, POLLIN, 0});
    p.push_back({wake1, POLLIN, 0});
    p.push_back({wake2, POLLIN, 0});
    for (const Held& h : held_) p.push_back({h.fd, POLLIN, 0});
    int r = poll(p.data(), nfds_t(p.size()), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    now = clock_tick_count64();
    if (p[1].revents != 0 || p[2].revents != 0) return kPipeWoken;
    // The held connections as they were polled (take_new only adds at the end).
    size_t polled = p.size() - 3;
    if (polled > 0) {
      size_t first = next_first_ % polled;
      for (size_t k = 0; k < polled; ++k) {
        size_t i = (first + k) % polled;
        short ev = p[3 + i].revents;
        if (ev & POLLIN) {
          ready->fd = held_[i].fd;
          ready->uid = held_[i].uid;
          held_[i].fd = -1;
          next_first_ = i + 1;
          break;
        }
      }
      // Gone clients leave; the ready one leaves the set (it is the caller's now). Back to front,
      // as drop moves the last entry into the freed place.
      for (size_t i = polled; i-- > 0;) {
        if (held_[i].fd < 0) {
          held_[i] = held_.back();
          held_.pop_back();
        } else if (p[3 + i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
          drop(i);
        }
      }
    }
    if (p[0].revents & (POLLERR | POLLNVAL)) return p[0].revents & POLLNVAL ? EBADF : EIO;
    if (p[0].revents & POLLIN) {
      int rc = take_new(listen_fd, refuse, wake1, wake2, now);
      if (rc != 0 && ready->fd < 0) return rc;
    }
    if (ready->fd >= 0) return 0;
    if (r == 0 && max_wait_ms >= 0 && now >= start + uint64_t(max_wait_ms)) return kPipeWoken;
  }
}
