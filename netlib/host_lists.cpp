// The lists of computers and workgroups of the local network, the service check of a computer, and
// the remote shutdown notice.
#include "netlib/orvintw.h"

#include <cstring>
#include <unistd.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/orvireg.h"
#include "netlib/network_names.h"
#include "platform/netif.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tcp_client.h"
#include "platform/text.h"
#include "support/orvictl.h"

static_assert(sizeof(OrviHostEntry) == ORVINTW_HOST_SIZE, "host entries are fixed 19-byte slots");

namespace {

// How long the mDNS browser may take to dump its cache, and a web port to answer.
constexpr uint32_t kAvahiWaitMs = 3000;
constexpr int kWebProbeMs = 2000;

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  if (s.size() > (4u << 20)) s.resize(4u << 20);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

std::string own_name() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return "";
  std::string n = name;
  return n.substr(0, n.find('.'));
}

// Fills the slots with `names` (each with `prefix` and `suffix`), skipping duplicates (any letter
// case) and names that do not fit a slot. Returns the count written.
int fill(OrviHostEntry* hosts, int max, const std::vector<std::string>& names, const char* prefix,
         const char* suffix) {
  std::set<std::string> seen;
  int written = 0;
  for (const std::string& n : names) {
    if (written >= max) break;
    std::string entry = prefix + n + suffix;
    if (entry.size() > ORVINTW_HOST_SIZE - 1 || !seen.insert(lower(n)).second) continue;
    text_copy(hosts[written].name, ORVINTW_HOST_SIZE, entry.c_str());
    ++written;
  }
  return written;
}

bool is_local(const std::string& computer) {
  std::string c = computer;
  while (!c.empty() && c[0] == '\\') c.erase(0, 1);
  const std::string l = lower(c);
  return l.empty() || l == "localhost" || l == "127.0.0.1" || l == "::1" || l == lower(own_name());
}

}  // namespace

extern "C" {

int get_hostlist(OrviHostEntry* hosts, int max) {
  if (hosts == nullptr || max <= 0) return 0;
  std::vector<std::string> names;
  if (access(path_system("/run/avahi-daemon/socket").c_str(), F_OK) == 0) {
    std::string out;
    if (proc_run({"avahi-browse", "-a", "-t", "-r", "-p"}, kAvahiWaitMs, &out) == 0) names = nn_avahi_hosts(out);
  }
  std::vector<HostsEntry> table = nn_hosts(read_text(path_system("/etc/hosts")));
  // Neighbours by the name the hosts file gives their address, else by the address itself.
  for (const std::string& ip : nn_arp_neighbours(read_text(path_system("/proc/net/arp")))) {
    std::string name = ip;
    for (const HostsEntry& e : table) {
      if (e.address == ip) {
        name = e.names[0];
        break;
      }
    }
    names.push_back(name);
  }
  for (const HostsEntry& e : table) names.push_back(e.names[0]);
  // A slot holds a computer's own name: the domain part of a host-table name is left off (an
  // address stays whole).
  const std::string self = lower(own_name());
  std::vector<std::string> others;
  for (const std::string& n : names) {
    const bool address = n.find_first_not_of("0123456789.") == std::string::npos;
    const std::string name = address ? n : n.substr(0, n.find('.'));
    if (lower(name) != self) others.push_back(name);
  }
  return fill(hosts, max, others, "\\\\", "");
}

int get_sendlist(OrviHostEntry* hosts, int max) {
  if (hosts == nullptr || max <= 0) return 0;
  std::vector<std::string> groups = nn_search_domains(read_text(path_system("/etc/resolv.conf")));
  std::string samba = nn_samba_workgroup(read_text(path_system("/etc/samba/smb.conf")));
  if (!samba.empty()) groups.push_back(samba);
  // A computer without search domains or Samba still has its networks: the interfaces that are up
  // stand for them, so that "no network" means what it says.
  if (groups.empty()) {
    std::vector<std::string> up;
    if (netif_up_names(&up) != 0) return 0;
    groups = up;
  }
  return fill(hosts, max, groups, "", "*");
}

int get_service(const char* computer, const char* service) {
  if (service == nullptr || lower(service) != "orvipro") return 0;
  std::string c = computer == nullptr ? "" : computer;
  if (is_local(c)) {
    uint8_t snapshot[kSnapshotSize];
    char request[kStatusRequestSize] = {};
    memcpy(request, kStatusRequestText, sizeof kStatusRequestText);
    size_t got = 0;
    return pipe_call(kStatusPipeName, request, sizeof request, snapshot, sizeof snapshot, &got,
                     kStatusWaitNetlib) == 0 ? 1 : 0;
  }
  while (!c.empty() && c[0] == '\\') c.erase(0, 1);
  if (!nn_name_ok(c)) return 0;
  // Another computer: its web port answers an unauthenticated request with this product's realm.
  WebSetting web{};
  load_IniFile_reg(nullptr);  // the profile's path, for a process that has not read it yet
  load_WebSet_reg(&web);
  const int port = web.HTTP_Port > 0 && web.HTTP_Port < 65536 ? web.HTTP_Port : 38900;
  int fd = -1;
  if (tcp_connect(c, port, kWebProbeMs, &fd) != kTcpOk) return 0;
  // The Host a browser would send: the web server refuses a request for a name without its port.
  const std::string host = c.find(':') != std::string::npos ? "[" + c + "]" : c;
  const std::string request = "GET / HTTP/1.0\r\nHost: " + host + ":" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::string reply;
  if (tcp_send_all(fd, request.data(), request.size()) == 0) {
    char buf[2048];
    size_t got = 0;
    while (reply.size() < 16384 && tcp_recv_some(fd, buf, sizeof buf, &got) == 0) {
      reply.append(buf, got);
      if (reply.find("\r\n\r\n") != std::string::npos) break;
    }
  }
  tcp_close(fd);
  std::string head = lower(reply.substr(0, reply.find("\r\n\r\n")));
  return head.rfind("http/1.", 0) == 0 &&
                 head.find("\r\nwww-authenticate: basic realm=\"orvisafepro\"") != std::string::npos
             ? 1 : 0;
}


}  // extern "C"
