// The inbound TCP port rule of the web interface.
//
// Stands in for the Windows firewall as `netsh` drives it. The rule is made by the firewall the
// machine actually uses, chosen by ORVIPRO_FIREWALL:
//   "ufw"        ufw allow <port>/tcp comment <name>, removed with ufw delete allow <port>/tcp;
//   "firewalld"  a firewalld service of the product's own ("orvipro-<port>", short name <name>)
//                added to the default zone, permanent and at once;
//   "nft"        an accept rule "tcp dport <port>" with the comment "<name>:<port>", put at the top
//                of every base chain of the input hook (families ip, ip6, inet); removed by handle,
//                only rules that carry that comment, never another rule. No input chain: nothing
//                filters, nothing to do;
//   "command:<program>"  the program is run as `<program> add|delete <name> <port>`;
//   "dry-run"    nothing is run: one line "add <name> <port>" or "delete <name> <port>" is
//                appended to <root>/run/orvipro/firewall.log.
// With ORVIPRO_ROOT set the default is the dry run. Without a root: ufw when it is active, else
// firewalld when it runs, else nft when an input chain filters; when none of them filters, "none"
// (every call succeeds and does nothing: there is no firewall to open).
//
// Results keep the convention of the firewall tool: 0 success, otherwise the exit code of the
// failing tool run, or an errno value when a tool could not be started or did not end within 30 s
// (ETIMEDOUT). A name that holds a line end, a quote or a backslash is refused (EINVAL): it goes
// into firewall rules and into the dry-run record. Calls block their caller until the tools end;
// callable from any thread.
#pragma once

#include <string>
#include <vector>

// The back end in force ("ufw", "firewalld", "nft", "command:...", "dry-run" or "none").
std::string fw_backend();

// Adds the inbound allow rule for TCP `port` named `name`.
int fw_add_port(const std::string& name, int port);

// Removes the rule for `port` named `name` (a missing rule is not an error).
int fw_delete_port(const std::string& name, int port);

// The dry run's record file.
std::string fw_dry_run_log();

// --- Exposed for the tests and the fuzz target ---

// The command lines a back end runs for an add (`add` true) or a delete. The nft delete depends on
// the rule set (fw_nft_rule_handles); it is not listed here.
std::vector<std::vector<std::string>> fw_commands(const std::string& backend, bool add,
                                                  const std::string& name, int port);

// One rule of ours found in `nft -a list ruleset` output: where it is and its handle.
struct NftRuleRef {
  std::string family, table, chain;
  std::string handle;
};

// The base chains of the input hook in `nft -a list ruleset` output ("family table chain").
std::vector<NftRuleRef> fw_nft_input_chains(const std::string& ruleset);

// The rules of `ruleset` whose comment is exactly `comment`.
std::vector<NftRuleRef> fw_nft_rule_handles(const std::string& ruleset, const std::string& comment);
