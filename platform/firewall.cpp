// The web port's firewall rule through ufw, firewalld, nftables, a command of the administrator's
// choice, or a dry run that only records what would have been done.
#include "platform/firewall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/process.h"

namespace {

// How long one run of a firewall tool may take (firewall-cmd --reload on a large zone is slow).
constexpr uint32_t kToolWaitMs = 30000;

// The name is rejected when empty or when it holds a line end, a quote, a backslash or NUL. It is
// later placed inside quotes in nft comments and in firewall-cmd and ufw arguments.
bool name_ok(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '\\' || c == '\0') return false;
  return true;
}

// Each entry must be a dotted IPv4 address. An empty list passes and means "from anywhere".
bool sources_ok(const std::vector<std::string>& sources) {
  for (const std::string& a : sources) {
    in_addr ip{};
    if (inet_pton(AF_INET, a.c_str(), &ip) != 1) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& items, const char* between) {
  std::string out;
  // For example, {"a","b"} with ", " gives "a, b", and an empty list gives "".
  for (const std::string& i : items) out += (out.empty() ? "" : between) + i;
  return out;
}

int run_tool(const std::vector<std::string>& argv, std::string* out = nullptr) {
  return proc_run(argv, kToolWaitMs, out);
}

bool program_found(const char* name) {
  const char* path = getenv("PATH");
  // With PATH unset or empty, a standard search list is used instead.
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  // The sbin folders are always searched last, because firewall tools are often installed there
  // even when PATH leaves them out.
  dirs += ":/usr/sbin:/sbin";
  size_t start = 0;
  // Empty entries, such as those from "::" or a trailing ':', are skipped rather than read as the
  // current folder.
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
  // The tool counts as active only when it runs and its status output says "Status: active". An
  // installed but inactive ufw does not count.
  return run_tool({"ufw", "status"}, &out) == 0 && out.find("Status: active") != std::string::npos;
}

bool firewalld_running() {
  return program_found("firewall-cmd") && run_tool({"firewall-cmd", "--state"}) == 0;
}

int nft_ruleset(std::string* out) {
  // ENOENT stands for "nft is not installed". fw_backend then treats nftables as unavailable.
  if (!program_found("nft")) return ENOENT;
  return run_tool({"nft", "-a", "list", "ruleset"}, out);
}

// For example, the rule name "web" and port 8080 give the comment "web:8080". nft_delete looks
// rules up by the same text.
std::string nft_comment(const std::string& name, int port) {
  return name + ":" + std::to_string(port);
}

int nft_add(const std::string& name, int port, const std::vector<std::string>& sources) {
  std::string rules;
  int rc = nft_ruleset(&rules);
  if (rc != 0) return rc;
  // A rule is inserted at the head of every input-hooked chain of the ip, ip6 and inet families.
  // The first failing insert stops the loop, so chains already changed keep their rules.
  for (const NftRuleRef& c : fw_nft_input_chains(rules)) {
    std::vector<std::string> cmd = {"nft", "insert", "rule", c.family, c.table, c.chain};
    if (!sources.empty()) {
      // The list is of IPv4 addresses: an IPv6-only chain gets nothing, so it stays closed.
      if (c.family == "ip6") continue;
      cmd.insert(cmd.end(), {"ip", "saddr", "{ " + joined(sources, ", ") + " }"});
    }
    cmd.insert(cmd.end(), {"tcp", "dport", std::to_string(port), "accept", "comment",
                           "\"" + nft_comment(name, port) + "\""});
    rc = run_tool(cmd);
    if (rc != 0) return rc;
  }
  return 0;
}

int nft_delete(const std::string& name, int port) {
  std::string rules;
  int rc = nft_ruleset(&rules);
  if (rc != 0) return rc;
  // Every rule whose comment matches is removed, whatever chain holds it. Finding none is a
  // success.
  for (const NftRuleRef& r : fw_nft_rule_handles(rules, nft_comment(name, port))) {
    rc = run_tool({"nft", "delete", "rule", r.family, r.table, r.chain, "handle", r.handle});
    if (rc != 0) return rc;
  }
  return 0;
}

int dry_run(const char* op, const std::string& name, int port, const std::vector<std::string>& sources) {
  path_make_dirs(path_runtime_dir());
  int fd = open(fw_dry_run_log().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  std::string line = std::string(op) + " " + name + " " + std::to_string(port);
  if (!sources.empty()) line += " from " + joined(sources, ",");
  line += "\n";
  int rc = write(fd, line.data(), line.size()) == ssize_t(line.size()) ? 0 : EIO;
  close(fd);
  return rc;
}

// Runs `cmds` in order; the first failure ends the run with its code. With `lenient`, only the last
// command's failure counts (firewalld refuses to remove what is not there).
int run_all(const std::vector<std::vector<std::string>>& cmds, bool lenient = false) {
  for (size_t i = 0; i < cmds.size(); ++i) {
    int rc = run_tool(cmds[i]);
    // For example, with three commands where the first two fail and the third succeeds, a lenient
    // run returns 0.
    if (rc != 0 && !(lenient && i + 1 < cmds.size())) return rc;
  }
  return 0;
}

int ufw_change(bool add, const std::string& name, int port, const std::vector<std::string>& sources) {
  std::string added;
  // The listing is read first so that fw_ufw_commands can skip rules that already exist and find
  // the ones carrying our comment.
  int rc = run_tool({"ufw", "show", "added"}, &added);
  if (rc != 0) return rc;
  return run_all(fw_ufw_commands(add, name, port, sources, added));
}

std::string firewalld_service(int port) { return "orvipro-" + std::to_string(port); }

int firewalld_change(bool add, const std::string& name, int port,
                     const std::vector<std::string>& sources) {
  std::string short_name;
  // No such service: firewall-cmd fails (INVALID_SERVICE); nothing of ours is there.
  const bool exists = run_tool({"firewall-cmd", "--permanent", "--service=" + firewalld_service(port),
                                "--get-short"}, &short_name) == 0;
  // firewall-cmd ends its output with a line end, and that must go before the short name is
  // compared with the rule name.
  while (!short_name.empty() && (short_name.back() == '\n' || short_name.back() == '\r')) {
    short_name.pop_back();
  }
  std::string rich;
  int rc = run_tool({"firewall-cmd", "--permanent", "--list-rich-rules"}, &rich);
  if (rc != 0) return rc;
  // When our service already exists, an add first removes it together with its rich rules. Those
  // rules are then gone, so `rich` is cleared, and the service is built anew with the new sources.
  if (add && exists) {
    if (short_name != name) return EEXIST;  // the administrator's service of that name
    rc = run_all(fw_firewalld_commands(false, name, port, sources, &short_name, rich), true);
    if (rc != 0) return rc;
    rich.clear();
  }
  std::vector<std::vector<std::string>> cmds =
      fw_firewalld_commands(add, name, port, sources, exists && !add ? &short_name : nullptr, rich);
  return run_all(cmds, !add);
}

int change(bool add, const std::string& name, int port, const std::vector<std::string>& sources) {
  // Every backend gets the same checks: a valid name, a port in 1..65535, and IPv4 sources only.
  if (!name_ok(name) || port <= 0 || port > 65535 || !sources_ok(sources)) return EINVAL;
  const std::string backend = fw_backend();
  if (backend == "dry-run") return dry_run(add ? "add" : "delete", name, port, sources);
  // "none" means no firewall was found to manage, so the change counts as done.
  if (backend == "none") return 0;
  if (backend == "nft") return add ? nft_add(name, port, sources) : nft_delete(name, port);
  if (backend == "ufw") return ufw_change(add, name, port, sources);
  if (backend == "firewalld") return firewalld_change(add, name, port, sources);
  // Any other value must be of the "command:" form. An unknown backend name yields no commands and
  // EINVAL.
  std::vector<std::vector<std::string>> cmds = fw_commands(backend, add, name, port, sources);
  if (cmds.empty()) return EINVAL;
  return run_all(cmds);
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
    // Text from '{' or '#' on is dropped. For example, "table inet filter {" gives table, inet,
    // filter, and the "# handle 5" tail of a rule line is not part of its words.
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
    // Entering a table resets the chain. A chain line counts only inside a table.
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
      // Only lines inside a chain reach `rule`. Table-level and chain header lines never do.
      rule(family, table, chain, line);
    }
  }
}

}  // namespace

std::string fw_backend() {
  const char* v = getenv("ORVIPRO_FIREWALL");
  // A non-empty ORVIPRO_FIREWALL always wins. Next, a configured root means a dry run. After that
  // the tools are probed in the order ufw, firewalld, nftables.
  if (v != nullptr && *v != '\0') return v;
  if (path_has_root()) return "dry-run";
  if (ufw_active()) return "ufw";
  if (firewalld_running()) return "firewalld";
  std::string rules;
  // nftables is chosen only when its ruleset already has an input-hooked chain for the rules to go
  // into.
  if (nft_ruleset(&rules) == 0 && !fw_nft_input_chains(rules).empty()) return "nft";
  return "none";
}

std::string fw_dry_run_log() { return path_join(path_runtime_dir(), "firewall.log"); }

int fw_add_port(const std::string& name, int port, const std::vector<std::string>& sources) {
  return change(true, name, port, sources);
}

int fw_delete_port(const std::string& name, int port) { return change(false, name, port, {}); }

std::vector<std::vector<std::string>> fw_commands(const std::string& backend, bool add,
                                                  const std::string& name, int port,
                                                  const std::vector<std::string>& sources) {
  // For example, "command:/usr/local/bin/fw" gives the argv /usr/local/bin/fw add web 8080
  // followed by the sources. A delete passes no sources. The length check rejects a bare
  // "command:".
  if (backend.rfind("command:", 0) == 0 && backend.size() > 8) {
    std::vector<std::string> cmd = {backend.substr(8), add ? "add" : "delete", name,
                                    std::to_string(port)};
    if (add) cmd.insert(cmd.end(), sources.begin(), sources.end());
    return {cmd};
  }
  return {};
}

namespace {

// One line of `ufw show added`: the rule's words (without "ufw" and the comment) and its comment.
struct UfwAdded {
  std::vector<std::string> rule;
  std::string comment;
};

std::vector<UfwAdded> ufw_added(const std::string& listing) {
  std::vector<UfwAdded> out;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) end = listing.size();
    std::string line = trim(listing.substr(pos, end - pos));
    pos = end + 1;
    if (line.rfind("ufw ", 0) != 0) continue;
    UfwAdded a;
    // ufw refuses an apostrophe in a comment, so the comment is all between the quotes.
    size_t c = line.find(" comment '");
    if (c != std::string::npos) {
      // " comment '" is 10 characters long, so the comment runs from c+10 to just before the final
      // quote. A line whose comment does not end in a quote is skipped.
      if (line.back() != '\'' || line.size() < c + 11) continue;
      a.comment = line.substr(c + 10, line.size() - c - 11);
      line.resize(c);
    }
    std::vector<std::string> w = words(line);
    // Parsing starts only on lines that begin with "ufw ", so w always holds "ufw" first, and that
    // word is dropped.
    a.rule.assign(w.begin() + 1, w.end());
    out.push_back(a);
  }
  return out;
}

// The rule words ufw lists for an allow of `port`/tcp from anywhere, or from `source`.
std::vector<std::string> ufw_rule(int port, const std::string& source) {
  const std::string p = std::to_string(port);
  if (source.empty()) return {"allow", p + "/tcp"};
  return {"allow", "from", source, "to", "any", "port", p, "proto", "tcp"};
}

// True when `rule` allows `port`/tcp from anywhere or from one address (the two shapes we add).
bool ufw_rule_for_port(const std::vector<std::string>& rule, int port) {
  if (rule == ufw_rule(port, "")) return true;
  // The size check comes first, so rule[2] exists. Any source address in the from-address shape
  // matches.
  return rule.size() == 9 && rule == ufw_rule(port, rule[2]);
}

}  // namespace

std::vector<std::vector<std::string>> fw_ufw_commands(bool add, const std::string& name, int port,
                                                      const std::vector<std::string>& sources,
                                                      const std::string& show_added) {
  const std::vector<UfwAdded> listed = ufw_added(show_added);
  std::vector<std::vector<std::string>> out;
  if (!add) {
    for (const UfwAdded& a : listed) {
      // A rule is removed only when it carries this name as its comment and has one of the two
      // shapes for this port.
      if (a.comment != name || !ufw_rule_for_port(a.rule, port)) continue;
      // With the comment, ufw removes only the rule that carries it.
      std::vector<std::string> cmd = {"ufw", "delete"};
      cmd.insert(cmd.end(), a.rule.begin(), a.rule.end());
      cmd.insert(cmd.end(), {"comment", name});
      out.push_back(cmd);
    }
    return out;
  }
  std::vector<std::string> from = sources;
  // With no sources, one empty entry stands for the single rule from anywhere.
  if (from.empty()) from.push_back("");
  for (const std::string& source : from) {
    const std::vector<std::string> rule = ufw_rule(port, source);
    bool present = false;
    for (const UfwAdded& a : listed) present = present || a.rule == rule;
    // Ours already, or the administrator's: either way the port is open to that source, and an
    // add would only move the administrator's rule under our name.
    if (present) continue;
    std::vector<std::string> cmd = {"ufw"};
    cmd.insert(cmd.end(), rule.begin(), rule.end());
    cmd.insert(cmd.end(), {"comment", name});
    out.push_back(cmd);
  }
  return out;
}

std::vector<std::vector<std::string>> fw_firewalld_commands(bool add, const std::string& name,
                                                            int port,
                                                            const std::vector<std::string>& sources,
                                                            const std::string* service_short,
                                                            const std::string& rich_rules) {
  const std::string p = std::to_string(port);
  const std::string svc = "orvipro-" + p;
  if (add) {
    // The caller removes an existing service before adding, so a non-null short name here yields
    // no commands.
    if (service_short != nullptr) return {};
    std::vector<std::vector<std::string>> out = {
        {"firewall-cmd", "--permanent", "--new-service=" + svc},
        {"firewall-cmd", "--permanent", "--service=" + svc, "--set-short=" + name},
        {"firewall-cmd", "--permanent", "--service=" + svc, "--add-port=" + p + "/tcp"}};
    // With no sources, the service is opened in the zone for everyone. With sources, it is
    // reachable only through one IPv4 rich rule per address.
    if (sources.empty()) {
      out.push_back({"firewall-cmd", "--permanent", "--add-service=" + svc});
    }
    for (const std::string& a : sources) {
      out.push_back({"firewall-cmd", "--permanent", "--add-rich-rule=rule family=\"ipv4\" source address=\"" +
                                                        a + "\" service name=\"" + svc + "\" accept"});
    }
    // The changes are all --permanent, so a reload is needed to apply them to the running
    // firewall.
    out.push_back({"firewall-cmd", "--reload"});
    return out;
  }
  // Only a service of ours (its short name is the rule's name) is removed, with what names it.
  if (service_short == nullptr || *service_short != name) return {};
  std::vector<std::vector<std::string>> out;
  const std::string mention = "service name=\"" + svc + "\"";
  size_t pos = 0;
  while (pos < rich_rules.size()) {
    size_t end = rich_rules.find('\n', pos);
    if (end == std::string::npos) end = rich_rules.size();
    const std::string rule = trim(rich_rules.substr(pos, end - pos));
    pos = end + 1;
    const size_t at = rule.find(mention);
    // A rich rule is kept for removal only if it starts with "rule " and names our service, with
    // the mention at its end or followed by a blank.
    if (rule.rfind("rule ", 0) != 0 || at == std::string::npos ||
        (at + mention.size() < rule.size() && rule[at + mention.size()] != ' ')) {
      continue;
    }
    out.push_back({"firewall-cmd", "--permanent", "--remove-rich-rule=" + rule});
  }
  // The service is taken out of the zone before it is deleted, and the reload then applies both
  // steps.
  out.push_back({"firewall-cmd", "--permanent", "--remove-service=" + svc});
  out.push_back({"firewall-cmd", "--permanent", "--delete-service=" + svc});
  out.push_back({"firewall-cmd", "--reload"});
  return out;
}

std::vector<NftRuleRef> fw_nft_input_chains(const std::string& ruleset) {
  std::vector<NftRuleRef> out;
  walk_ruleset(ruleset, [&](const std::string& f, const std::string& t, const std::string& c,
                            const std::string& line) {
    if (f != "ip" && f != "ip6" && f != "inet") return;
    std::vector<std::string> w = words(line);
    // A chain header line such as "type filter hook input priority 0; policy accept;" has words
    // type, filter, hook, input. The "input;" form covers a header with nothing after the hook.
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
    // The comment must end the line or be followed by a blank.
    if (after < line.size() && line[after] != ' ') return;
    size_t h = line.rfind("# handle ");
    // The handle marker must come after the comment. Its text must be all digits, or the line is
    // skipped.
    if (h == std::string::npos || h < after) return;
    std::string handle = trim(line.substr(h + 9));
    if (handle.empty() || handle.find_first_not_of("0123456789") != std::string::npos) return;
    out.push_back({f, t, c, handle});
  });
  return out;
}
