// The web port's firewall rule through ufw, firewalld, nftables, a command of the administrator's
// choice, or a dry run that only records what would have been done.
#include "platform/firewall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/process.h"

namespace {

// How long one run of a firewall tool may take (firewall-cmd --reload on a large zone is slow).
constexpr uint32_t kToolWaitMs = 30000;

bool name_ok(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c == '\n' || c == '\r' || c == '"' || c == '\\' || c == '\0') return false;
  return true;
}

int run_tool(const std::vector<std::string>& argv, std::string* out = nullptr) {
  return proc_run(argv, kToolWaitMs, out);
}

bool program_found(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  dirs += ":/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && access(path_join(dir, name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool ufw_active() {
  if (!program_found("ufw")) return false;
  std::string out;
  return run_tool({"ufw", "status"}, &out) == 0 && out.find("Status: active") != std::string::npos;
}

bool firewalld_running() {
  return program_found("firewall-cmd") && run_tool({"firewall-cmd", "--state"}) == 0;
}

int nft_ruleset(std::string* out) {
  if (!program_found("nft")) return ENOENT;
  return run_tool({"nft", "-a", "list", "ruleset"}, out);
}

std::string nft_comment(const std::string& name, int port) {
  return name + ":" + std::to_string(port);
}

int nft_add(const std::string& name, int port) {
  std::string rules;
  int rc = nft_ruleset(&rules);
  if (rc != 0) return rc;
  for (const NftRuleRef& c : fw_nft_input_chains(rules)) {
    rc = run_tool({"nft", "insert", "rule", c.family, c.table, c.chain, "tcp", "dport",
                   std::to_string(port), "accept", "comment", "\"" + nft_comment(name, port) + "\""});
    if (rc != 0) return rc;
  }
  return 0;
}

int nft_delete(const std::string& name, int port) {
  std::string rules;
  int rc = nft_ruleset(&rules);
  if (rc != 0) return rc;
  for (const NftRuleRef& r : fw_nft_rule_handles(rules, nft_comment(name, port))) {
    rc = run_tool({"nft", "delete", "rule", r.family, r.table, r.chain, "handle", r.handle});
    if (rc != 0) return rc;
  }
  return 0;
}

int dry_run(const char* op, const std::string& name, int port) {
  path_make_dirs(path_runtime_dir());
  int fd = open(fw_dry_run_log().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  std::string line = std::string(op) + " " + name + " " + std::to_string(port) + "\n";
  int rc = write(fd, line.data(), line.size()) == ssize_t(line.size()) ? 0 : EIO;
  close(fd);
  return rc;
}

int change(bool add, const std::string& name, int port) {
  if (!name_ok(name) || port <= 0 || port > 65535) return EINVAL;
  const std::string backend = fw_backend();
  if (backend == "dry-run") return dry_run(add ? "add" : "delete", name, port);
  if (backend == "none") return 0;
  if (backend == "nft") return add ? nft_add(name, port) : nft_delete(name, port);
  std::vector<std::vector<std::string>> cmds = fw_commands(backend, add, name, port);
  if (cmds.empty()) return EINVAL;
  int result = 0;
  for (size_t i = 0; i < cmds.size(); ++i) {
    int rc = run_tool(cmds[i]);
    // firewalld refuses to remove what is not there; only the last step (the reload) of a delete
    // decides. An add fails at its first failing step.
    if (backend == "firewalld" && !add && i + 1 < cmds.size()) continue;
    if (rc != 0) return rc;
    result = rc;
  }
  return result;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The words of a line up to its first "{" or "#".
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string w;
  for (char c : line) {
    if (c == '{' || c == '#') break;
    if (c == ' ' || c == '\t') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) out.push_back(w);
  return out;
}

// Walks the listing and calls `rule` for every line inside a chain, with the chain's place.
template <class F>
void walk_ruleset(const std::string& ruleset, F rule) {
  std::string family, table, chain;
  size_t pos = 0;
  while (pos < ruleset.size()) {
    size_t end = ruleset.find('\n', pos);
    if (end == std::string::npos) end = ruleset.size();
    std::string line = trim(ruleset.substr(pos, end - pos));
    pos = end + 1;
    std::vector<std::string> w = words(line);
    if (w.size() >= 3 && w[0] == "table") {
      family = w[1];
      table = w[2];
      chain.clear();
    } else if (w.size() >= 2 && w[0] == "chain" && !table.empty()) {
      chain = w[1];
    } else if (line == "}") {
      if (!chain.empty()) chain.clear();
      else table.clear();
    } else if (!chain.empty()) {
      rule(family, table, chain, line);
    }
  }
}

}  // namespace

std::string fw_backend() {
  const char* v = getenv("ORVIPRO_FIREWALL");
  if (v != nullptr && *v != '\0') return v;
  if (path_has_root()) return "dry-run";
  if (ufw_active()) return "ufw";
  if (firewalld_running()) return "firewalld";
  std::string rules;
  if (nft_ruleset(&rules) == 0 && !fw_nft_input_chains(rules).empty()) return "nft";
  return "none";
}

std::string fw_dry_run_log() { return path_join(path_runtime_dir(), "firewall.log"); }

int fw_add_port(const std::string& name, int port) { return change(true, name, port); }

int fw_delete_port(const std::string& name, int port) { return change(false, name, port); }

std::vector<std::vector<std::string>> fw_commands(const std::string& backend, bool add,
                                                  const std::string& name, int port) {
  const std::string p = std::to_string(port);
  if (backend == "ufw") {
    if (add) return {{"ufw", "allow", p + "/tcp", "comment", name}};
    return {{"ufw", "delete", "allow", p + "/tcp"}};
  }
  if (backend == "firewalld") {
    const std::string svc = "orvipro-" + p;
    if (add) {
      return {{"firewall-cmd", "--permanent", "--new-service=" + svc},
              {"firewall-cmd", "--permanent", "--service=" + svc, "--set-short=" + name},
              {"firewall-cmd", "--permanent", "--service=" + svc, "--add-port=" + p + "/tcp"},
              {"firewall-cmd", "--permanent", "--add-service=" + svc},
              {"firewall-cmd", "--reload"}};
    }
    return {{"firewall-cmd", "--permanent", "--remove-service=" + svc},
            {"firewall-cmd", "--permanent", "--delete-service=" + svc},
            {"firewall-cmd", "--reload"}};
  }
  if (backend.rfind("command:", 0) == 0 && backend.size() > 8) {
    return {{backend.substr(8), add ? "add" : "delete", name, p}};
  }
  return {};
}

std::vector<NftRuleRef> fw_nft_input_chains(const std::string& ruleset) {
  std::vector<NftRuleRef> out;
  walk_ruleset(ruleset, [&](const std::string& f, const std::string& t, const std::string& c,
                            const std::string& line) {
    if (f != "ip" && f != "ip6" && f != "inet") return;
    std::vector<std::string> w = words(line);
    if (w.size() >= 4 && w[0] == "type" && w[2] == "hook" && (w[3] == "input" || w[3] == "input;")) {
      out.push_back({f, t, c, ""});
    }
  });
  return out;
}

std::vector<NftRuleRef> fw_nft_rule_handles(const std::string& ruleset, const std::string& comment) {
  std::vector<NftRuleRef> out;
  const std::string want = "comment \"" + comment + "\"";
  walk_ruleset(ruleset, [&](const std::string& f, const std::string& t, const std::string& c,
                            const std::string& line) {
    size_t at = line.find(want);
    if (at == std::string::npos) return;
    size_t after = at + want.size();
    if (after < line.size() && line[after] != ' ') return;
    size_t h = line.rfind("# handle ");
    if (h == std::string::npos || h < after) return;
    std::string handle = trim(line.substr(h + 9));
    if (handle.empty() || handle.find_first_not_of("0123456789") != std::string::npos) return;
    out.push_back({f, t, c, handle});
  });
  return out;
}
