// The files and program output the network library reads (resolv.conf, smb.conf, hosts, the
// neighbour table, avahi-browse) and the firewalls' rule listings (nft, ufw, firewalld): any bytes
// give names that fit the host-entry rules, or none; a delete built from a listing removes only
// rules that carry our name.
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
  for (const auto& cmd : fw_ufw_commands(false, "OrviSafe Pro", 38900, {}, in)) {
    if (cmd.size() < 4 || cmd[1] != "delete" || cmd[cmd.size() - 2] != "comment" ||
        cmd.back() != "OrviSafe Pro") {
      abort();
    }
  }
  fw_ufw_commands(true, "OrviSafe Pro", 38900, {"10.0.0.1"}, in);
  const std::string ours = "OrviSafe Pro";
  for (const auto& cmd : fw_firewalld_commands(false, ours, 38900, {}, &ours, in)) {
    const std::string& last = cmd.back();
    if (last.rfind("--remove-rich-rule=", 0) == 0 &&
        last.find("service name=\"orvipro-38900\"") == std::string::npos) {
      abort();
    }
  }
  return 0;
}
