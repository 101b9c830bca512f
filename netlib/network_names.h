// Where the network library finds the names of the local network, as pure parsers of the texts it
// reads, so that the tests and the fuzz target see exactly what the library sees.
//
//   resolv.conf     "search" and "domain" lines: the DNS search domains, which stand for the
//                   workgroups and domains of Windows network browsing;
//   smb.conf        "workgroup =" of the [global] section, when Samba is configured;
//   hosts           the names of addresses that are not loopback;
//   /proc/net/arp   the IPv4 neighbours that have a link-layer address;
//   avahi-browse -atrp   the host names of resolved mDNS services ("=" lines), without ".local".
// Every name is checked: printable ASCII without blanks, backslashes or slashes, so that nothing
// from a file can bend the host-entry format. All functions are pure.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> nn_search_domains(const std::string& resolv_conf);
std::string nn_samba_workgroup(const std::string& smb_conf);

struct HostsEntry {
  std::string address;
  std::vector<std::string> names;
};
std::vector<HostsEntry> nn_hosts(const std::string& hosts);
std::vector<std::string> nn_arp_neighbours(const std::string& proc_net_arp);
std::vector<std::string> nn_avahi_hosts(const std::string& avahi_output);

// True when `name` may stand in a host entry.
bool nn_name_ok(const std::string& name);
