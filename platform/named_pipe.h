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
#include <string>
#include <sys/types.h>

// Results of pipe_call besides 0.
constexpr int kPipeFailed = -1;
constexpr int kPipeNotFound = -2;
constexpr int kPipeBusy = -3;

// The socket path of pipe `name`.
std::string pipe_path(const char* name);

// Creates the listening socket of pipe `name` with `mode` (0666 for everyone, 0660 for the owner
// and `group`, which is used when that group exists). A stale socket file is replaced.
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
// `request`, receives one reply of at most `reply_max` bytes, waiting for it at most
// `reply_timeout_ms` (-1 without limit). Returns 0, kPipeNotFound, kPipeBusy, or kPipeFailed (also
// when the reply did not come in time).
int pipe_call(const char* name, const void* request, size_t request_size, void* reply,
              size_t reply_max, size_t* reply_size, int wait_ms, int reply_timeout_ms = -1);
