// Who is on the other end of a TCP connection that comes from this machine.
//
// Stands in for the owner of a connection in the TCP table (GetExtendedTcpTable with the owning
// process). A loopback client's socket is a socket of this machine, and the kernel records the user
// that created it: asked by its four-tuple over the socket-diagnostics netlink interface, or, where
// that is not available, read from /proc/net/tcp. Nothing here waits longer than one second.
// Callable from any thread.
#pragma once

#include <cstdint>
#include <sys/types.h>

// The user that owns the client socket of a connection from `peer_ip`:`peer_port` to `local_ip`:
// `local_port` (IPv4, first octet in the low byte; ports in host order), as the server sees it.
// True with *uid filled when the kernel knows the socket; false when it does not (a client of
// another machine, or one that is gone).
bool tcp_peer_uid(uint32_t peer_ip, uint16_t peer_port, uint32_t local_ip, uint16_t local_port,
                  uid_t* uid);

// The same from /proc/net/tcp only (`table` is the file's text): the fallback, and its tests.
bool tcp_peer_uid_from_table(const char* table, uint32_t peer_ip, uint16_t peer_port,
                             uint32_t local_ip, uint16_t local_port, uid_t* uid);
