// Parsers of the files and program output that name the local network.
#include "netlib/network_names.h"

#include <sstream>

namespace {

// Splits on any run of whitespace, so tab-separated hosts lines and space-aligned /proc/net/arp
// rows give the same words; no word is empty.
std::vector<std::string> split_blanks(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The trailing carriage return is dropped so CRLF files parse like LF files: "ok\r" would
// otherwise fail the name check.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

bool loopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("ff0", 0) == 0 ||
         address.rfind("fe00:", 0) == 0 || address == "0.0.0.0" || address == "::";
}

}  // namespace

// Rejects control bytes, space, DEL, every non-ASCII byte, backslash, slash and the star that
// get_sendlist appends; an empty name fails too.
bool nn_name_ok(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7F || c == '\\' || c == '/' || c == '*') return false;
  return true;
}

std::vector<std::string> nn_search_domains(const std::string& resolv_conf) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(resolv_conf)) {
    std::vector<std::string> w = split_blanks(line);
    if (w.size() < 2 || (w[0] != "search" && w[0] != "domain")) continue;
    for (size_t i = 1; i < w.size(); ++i) {
      // A word starting with '#' or ';' opens a trailing comment; the rest of the line is ignored.
      if (w[i][0] == '#' || w[i][0] == ';') break;
      std::string d = w[i];
      // "lab.local." becomes "lab.local"; a lone "." keeps its dot and is then refused below.
      if (d.size() > 1 && d.back() == '.') d.pop_back();
      if (nn_name_ok(d) && d != ".") out.push_back(d);
    }
  }
  return out;
}

std::string nn_samba_workgroup(const std::string& smb_conf) {
  bool global = false;
  for (const std::string& raw : lines_of(smb_conf)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Compared in lower case, so "[Global]" opens the section; any other header closes it.
      global = lower(line) == "[global]";
      continue;
    }
    size_t eq = line.find('=');
    if (!global || eq == std::string::npos) continue;
    if (lower(trim(line.substr(0, eq))) != "workgroup") continue;
    std::string value = trim(line.substr(eq + 1));
    // The first workgroup line of the global section decides: "two words" gives "" without looking
    // further.
    return nn_name_ok(value) ? value : "";
  }
  return "";
}

std::vector<HostsEntry> nn_hosts(const std::string& hosts) {
  std::vector<HostsEntry> out;
  for (const std::string& raw : lines_of(hosts)) {
    // A line with an address but no usable name yields no entry, so every returned entry has
    // names[0].
    std::string line = raw.substr(0, raw.find('#'));
    std::vector<std::string> w = split_blanks(line);
    if (w.size() < 2 || loopback(w[0])) continue;
    HostsEntry e;
    e.address = w[0];
    for (size_t i = 1; i < w.size(); ++i) {
      if (nn_name_ok(w[i]) && lower(w[i]) != "localhost" && w[i].rfind("ip6-", 0) != 0) e.names.push_back(w[i]);
    }
    if (!e.names.empty()) out.push_back(e);
  }
  return out;
}

std::vector<std::string> nn_arp_neighbours(const std::string& proc_net_arp) {
  std::vector<std::string> out;
  std::vector<std::string> lines = lines_of(proc_net_arp);
  for (size_t i = 1; i < lines.size(); ++i) {  // the first line is the header
    std::vector<std::string> w = split_blanks(lines[i]);
    // IP address, HW type, Flags, HW address, Mask, Device; flags 0x0 is an incomplete entry.
    if (w.size() < 4 || w[2] == "0x0" || w[3] == "00:00:00:00:00:00") continue;
    // Only IPv4-shaped addresses (digits and dots) are kept.
    if (nn_name_ok(w[0]) && w[0].find_first_not_of("0123456789.") == std::string::npos) out.push_back(w[0]);
  }
  return out;
}

std::vector<std::string> nn_avahi_hosts(const std::string& avahi_output) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(avahi_output)) {
    if (line.empty() || line[0] != '=') continue;
    // =;interface;protocol;service name;type;domain;host name;address;port;txt
    std::vector<std::string> f;
    size_t start = 0;
    // At most eight fields are split; port and TXT data are never examined.
    for (int i = 0; i < 8; ++i) {
      size_t end = line.find(';', start);
      if (end == std::string::npos) {
        f.push_back(line.substr(start));
        break;
      }
      f.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    if (f.size() < 7) continue;
    std::string host = f[6];
    // "printer-3.local" becomes "printer-3"; the suffix match is case-sensitive.
    if (host.size() > 6 && host.compare(host.size() - 6, 6, ".local") == 0) host.resize(host.size() - 6);
    if (nn_name_ok(host)) out.push_back(host);
  }
  return out;
}
