// The lists of networks and computers handed to the service.
#include "netlib/orvintw.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"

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

namespace {

bool loopback_address(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("fe00:", 0) == 0 ||
         address.rfind("ff0", 0) == 0;
}

}  // namespace

extern "C" int get_hostlist(OrviHostEntry* hosts, int max) {
  if (hosts == nullptr || max <= 0) return 0;
  std::ifstream in(path_system("/etc/hosts"));
  if (!in) return 0;
  std::vector<std::string> seen;
  int written = 0;
  std::string line;
  while (written < max && std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string address, name;
    if (!(words >> address >> name) || loopback_address(address)) continue;
    name = name.substr(0, name.find('.'));
    // "\\" and the name must fit the 18 characters of a slot.
    if (name.empty() || name.size() > ORVINTW_HOST_SIZE - 3) continue;
    bool again = false;
    for (const std::string& s : seen) again = again || text_iequal(s, name);
    if (again) continue;
    seen.push_back(name);
    text_copy(hosts[written].name, ORVINTW_HOST_SIZE, ("\\\\" + name).c_str());
    ++written;
  }
  return written;
}
