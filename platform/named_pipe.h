// Local message channels between the service and its clients.
//
// Stands in for the Windows named pipes in message mode (CreateNamedPipe, ConnectNamedPipe,
// CallNamedPipe). A pipe `\\.\pipe\NAME` is the Unix domain socket <root>/run/orvipro/NAME of type
// SOCK_SEQPACKET: message boundaries are kept, one request message and one reply message per call,
// and a reply of length zero is a message of length zero.
//
// "Pipe not found" (no service) is a missing socket or a refused connection; "pipe busy" is a
// connect that does not complete within the client's wait. The server learns the user id of each
// client (SO_PEERCRED). Results are 0 or an errno value unless stated. Callable from any thread;
// one connection is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Results of pipe_call besides 0.
constexpr int kPipeFailed = -1;
constexpr int kPipeNotFound = -2;
constexpr int kPipeBusy = -3;

// How long pipe_call waits for the reply once its request is sent, unless told otherwise.
constexpr int kPipeReplyWaitMs = 5000;

// The socket path of pipe `name`.
std::string pipe_path(const char* name);

// Creates the listening socket of pipe `name` with `mode` (0666 for everyone, 0660 for the owner
// and `group`, which is used when that group exists). A stale socket file is replaced. The socket
// is made in a folder of its own that only we can enter and moved into place once its owner and
// mode are right, so no client can reach it before, and the process's umask is left alone.
int pipe_server_open(const char* name, unsigned mode, const char* group, int* listen_fd);

// Waits up to `timeout_ms` (-1: without limit) for a client. ETIMEDOUT when none came.
int pipe_server_accept(int listen_fd, int timeout_ms, int* client_fd, uid_t* peer_uid);

// Reads one message of at most `max` bytes within `timeout_ms`. A longer message is cut (EMSGSIZE
// is returned with the first `max` bytes in `buf`).
int pipe_read_message(int fd, void* buf, size_t max, size_t* got, int timeout_ms);

// Looks at the next message without taking it: up to `max` bytes into `buf`, its whole length into
// `size`. A server that closes a connection without taking the message it peeked makes the
// client's call fail (the client sees the connection reset) instead of seeing an empty reply.
int pipe_peek_message(int fd, void* buf, size_t max, size_t* size, int timeout_ms);

// Writes one message.
int pipe_write_message(int fd, const void* data, size_t size);

void pipe_close(int fd);

// Closes the listening socket and removes its file.
void pipe_server_close(const char* name, int listen_fd);

// One call from a client: connects (waiting at most `wait_ms`, -1 without limit), sends
// `request`, receives one reply of at most `reply_max` bytes within `reply_ms` (always bounded: a
// negative value means kPipeReplyWaitMs). Returns 0, kPipeNotFound, kPipeBusy, or kPipeFailed (a
// reply that did not come in time among others).
int pipe_call(const char* name, const void* request, size_t request_size, void* reply,
              size_t reply_max, size_t* reply_size, int wait_ms, int reply_ms = kPipeReplyWaitMs);

// A server's side of many connections at once. Every connection it holds waits for its request
// in one poll together with the listening socket and the server's wake-ups, so a client that
// connects and says nothing delays nobody else: it is closed when its deadline passes, and a user
// id holding its share of connections has any further one closed at once. The server thread
// sleeps in that poll without a periodic time-out. Used by one thread.
struct PipeServerLimits {
  int request_wait_ms;  // a connection whose request has not come by then is closed
  size_t per_user;      // connections one user id may hold waiting
  size_t total;         // connections held waiting in all
};

// A connection whose request is ready to be read, and the user id of its client.
struct PipeRequest {
  int fd = -1;
  uid_t uid = uid_t(-1);
};

// Result of PipeServer::next when a wake-up was raised or `max_wait_ms` passed.
constexpr int kPipeWoken = -4;

class PipeServer {
 public:
  explicit PipeServer(const PipeServerLimits& limits) : limits_(limits) {}
  ~PipeServer() { drop_all(); }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Waits until a held connection has its request to read: returns 0 with it in `ready`, which
  // is then the caller's to answer and close. Returns kPipeWoken when `wake1` or `wake2` (each
  // may be -1) is readable, or after `max_wait_ms` (-1: no limit); the caller clears its
  // wake-up. New connections are taken from `listen_fd` meanwhile; while `refuse` is set, each is
  // closed at once and those held are closed too, so that no client waits on a server that does
  // not answer. Another result is an error of the listening socket (an errno value): the caller
  // makes it again.
  int next(int listen_fd, int wake1, int wake2, bool refuse, int max_wait_ms, PipeRequest* ready);

  // Closes every connection held.
  void drop_all();

  // Connections held waiting for their request.
  size_t held() const { return held_.size(); }

 private:
  struct Held {
    int fd;
    uid_t uid;
    uint64_t deadline;
  };
  // Takes what waits on the listening socket. Returns 0 or an error of the socket.
  int take_new(int listen_fd, bool refuse, int wake1, int wake2, uint64_t now);
  void drop(size_t i);

  PipeServerLimits limits_;
  std::vector<Held> held_;
  uint64_t accept_pause_until_ = 0;  // out of descriptors: the listening socket rests till then
  size_t next_first_ = 0;            // where the next scan for a ready request starts (fairness)
};
