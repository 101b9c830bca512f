// The lists of networks and computers handed to the service.
#include "netlib/orvintw.h"

#include <string>
#include <vector>

#include "platform/netif.h"
#include "platform/text.h"

static_assert(sizeof(OrviHostEntry) == ORVINTW_HOST_SIZE, "host entries are fixed 19-byte slots");

extern "C" int get_sendlist(OrviHostEntry* hosts, int max) {
  if (hosts == nullptr || max <= 0) return 0;
  std::vector<std::string> names;
  if (netif_up_names(&names) != 0) return 0;
  int written = 0;
  for (const std::string& n : names) {
    if (written == max) break;
    // Interface names are at most 15 characters, so the "*" always fits in the 18 of a slot.
    std::string entry = n.substr(0, ORVINTW_HOST_SIZE - 2) + "*";
    text_copy(hosts[written].name, ORVINTW_HOST_SIZE, entry.c_str());
    ++written;
  }
  return written;
}
