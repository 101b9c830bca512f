// TCP client connections.
//
// Stands in for the Winsock client calls (gethostbyname, socket, connect, send, recv with the send
// and receive time-outs set as socket options) of short request-and-answer exchanges such as the
// POP check before a mail. One connection is one descriptor owned by the caller; nothing is shared,
// so every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Why a connection could not be made.
enum TcpConnectResult {
  kTcpOk = 0,
  kTcpNoName = 1,     // the host name could not be resolved
  kTcpNoSocket = 2,   // no socket could be had
  kTcpNoConnect = 3,  // refused, unreachable, or not answered within the time limit
};

// Connects to `host` (a name or an address) at `port`, trying each address the name resolves to,
// and sets the send and receive time limits of the connection to `timeout_ms`; the connect itself
// is given the same limit. Returns a TcpConnectResult; on kTcpOk *fd is the connection.
int tcp_connect(const std::string& host, int port, int timeout_ms, int* fd);

// The IPv4 addresses `host` (a name or a dotted-decimal address) resolves to, first octet in the
// high byte, each once, in the resolver's order. The lookup is given `timeout_ms`: a name server
// that does not answer in time gives kTcpNoName like a name that does not exist (the lookup may
// finish in the background; its result is then dropped). Returns kTcpOk with at least one address,
// or kTcpNoName.
int tcp_resolve_ipv4(const std::string& host, int timeout_ms, std::vector<uint32_t>* out);

// Connects to the dotted-decimal IPv4 `address` at `port` within `connect_ms`, without any name
// lookup (a text that is not an address fails as kTcpNoConnect). No send or receive limits are set;
// see tcp_set_timeouts. Returns a TcpConnectResult; on kTcpOk *fd is the connection.
int tcp_connect_address(const std::string& address, int port, int connect_ms, int* fd);

// Sets the send and receive time limits of the connection. Returns 0 or an errno value.
int tcp_set_timeouts(int fd, int timeout_ms);

// Sends all of `data`. Returns 0 or an errno value (EAGAIN when the time limit passed).
int tcp_send_all(int fd, const void* data, size_t size);

// Receives what has arrived, at most `size` bytes, waiting up to the receive time limit. Returns 0
// with *got > 0, ECONNRESET when the peer closed the connection, or an errno value (EAGAIN when
// the time limit passed).
int tcp_recv_some(int fd, void* buf, size_t size, size_t* got);

// Closes the connection.
void tcp_close(int fd);
