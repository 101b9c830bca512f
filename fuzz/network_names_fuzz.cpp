// The files and program output the network library reads (resolv.conf, smb.conf, hosts, the
// neighbour table, avahi-browse) and the firewall's rule listing: any bytes give names that fit the
// host-entry rules, or none.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "netlib/network_names.h"
#include "platform/firewall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  auto check = [](const std::string& n) {
    if (!nn_name_ok(n)) abort();
  };
  for (const std::string& n : nn_search_domains(in)) check(n);
  std::string wg = nn_samba_workgroup(in);
  if (!wg.empty()) check(wg);
  for (const HostsEntry& e : nn_hosts(in))
    for (const std::string& n : e.names) check(n);
  for (const std::string& n : nn_arp_neighbours(in)) check(n);
  for (const std::string& n : nn_avahi_hosts(in)) check(n);
  for (const NftRuleRef& r : fw_nft_rule_handles(in, "OrviSafe Pro:38900"))
    if (r.handle.empty()) abort();
  fw_nft_input_chains(in);
  return 0;
}
