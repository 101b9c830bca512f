// The owner of a local TCP client socket: see tcp_peer.h.
#include "platform/tcp_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// 1: found, 0: the kernel has no such socket, -1: the interface cannot be used.
int ask_netlink(uint32_t peer_ip, uint16_t peer_port, uint32_t local_ip, uint16_t local_port,
                uid_t* uid) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.nlh.nlmsg_seq = 1;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The client's socket: its source is the peer, its destination this server.
  msg.req.id.idiag_sport = htons(peer_port);
  msg.req.id.idiag_dport = htons(local_port);
  msg.req.id.idiag_src[0] = peer_ip;
  msg.req.id.idiag_dst[0] = local_ip;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    close(fd);
    return -1;
  }
  alignas(nlmsghdr) char buf[8192];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  if (n <= 0) return -1;
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      auto* e = static_cast<nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof *e)) return -1;
      return e->error == -ENOENT ? 0 : -1;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      continue;
    auto* d = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
    if (d->id.idiag_src[0] != peer_ip || d->id.idiag_dst[0] != local_ip ||
        d->id.idiag_sport != htons(peer_port) || d->id.idiag_dport != htons(local_port))
      continue;
    *uid = uid_t(d->idiag_uid);
    return 1;
  }
  return 0;
}

std::string read_table() {
  std::string text;
  int fd = open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[65536];
  ssize_t n;
  // The table of a busy machine is long; a bound keeps the read short.
  while (text.size() < (64u << 20) && (n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(fd);
  return text;
}

}  // namespace

bool tcp_peer_uid_from_table(const char* table, uint32_t peer_ip, uint16_t peer_port,
                             uint32_t local_ip, uint16_t local_port, uid_t* uid) {
  // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid ...": the
  // addresses as the kernel holds them in memory, printed as one hexadecimal word each.
  const char* line = table;
  while (line && *line) {
    const char* next = strchr(line, '\n');
    unsigned sl, lip, lport, rip, rport, st;
    unsigned long long tx, rx, when, retr, owner;
    unsigned tr;
    if (sscanf(line, " %u: %8X:%4X %8X:%4X %2X %llX:%llX %X:%llX %llX %llu", &sl, &lip, &lport, &rip,
               &rport, &st, &tx, &rx, &tr, &when, &retr, &owner) == 12 &&
        lip == peer_ip && lport == peer_port && rip == local_ip && rport == local_port) {
      *uid = uid_t(owner);
      return true;
    }
    line = next ? next + 1 : nullptr;
  }
  return false;
}

bool tcp_peer_uid(uint32_t peer_ip, uint16_t peer_port, uint32_t local_ip, uint16_t local_port,
                  uid_t* uid) {
  int rc = ask_netlink(peer_ip, peer_port, local_ip, local_port, uid);
  if (rc >= 0) return rc == 1;
  std::string table = read_table();
  return tcp_peer_uid_from_table(table.c_str(), peer_ip, peer_port, local_ip, local_port, uid);
}
