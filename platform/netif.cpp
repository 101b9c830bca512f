// Network interfaces from getifaddrs.
#include "platform/netif.h"

#include <algorithm>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

int netif_up_names(std::vector<std::string>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return errno;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || a->ifa_addr == nullptr) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // Every interface also has a link-layer entry (AF_PACKET); only an IP address makes it usable.
    int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    std::string name = a->ifa_name;
    if (std::find(out->begin(), out->end(), name) == out->end()) out->push_back(name);
  }
  freeifaddrs(list);
  return 0;
}
