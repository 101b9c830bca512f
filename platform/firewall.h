// The inbound TCP port rule of the web interface.
//
// Stands in for the Windows firewall as `netsh` drives it. The rule is made by the firewall the
// machine actually uses, chosen by ORVIPRO_FIREWALL. Every back end tags what it adds with the
// rule's name and removes only what carries that tag, so that a rule of the administrator's for the
// same port (open to all or to some) is never removed nor taken over:
//   "ufw"        ufw allow <port>/tcp comment <name> (with sources: ufw allow from <a> to any port
//                <port> proto tcp comment <name>, one per address); removed with the same rule and
//                the comment, which ufw matches only to a rule with that comment, and only for the
//                rules `ufw show added` lists with it. A rule the administrator already has with the
//                same match (other comment or none) is not added again: ufw would put our comment
//                on it and our delete would then take it away;
//   "firewalld"  a firewalld service of the product's own ("orvipro-<port>", short name <name>)
//                added to the default zone, permanent and at once (with sources: one rich rule per
//                address that accepts that service from it); removed only when the service's short
//                name is <name>, with the rich rules that name the service;
//   "nft"        an accept rule "tcp dport <port>" (with sources: "ip saddr { ... } tcp dport
//                <port>") with the comment "<name>:<port>", put at the top of every base chain of
//                the input hook (families ip, ip6, inet; with sources, IPv4 only: not in ip6 chains);
//                removed by handle, only rules that carry that comment, never another rule. No input
//                chain: nothing filters, nothing to do;
//   "command:<program>"  the program is run as `<program> add|delete <name> <port> [<address>...]`;
//   "dry-run"    nothing is run: one line "add <name> <port>" (with sources: "add <name> <port>
//                from <a>,<b>") or "delete <name> <port>" is appended to
//                <root>/run/orvipro/firewall.log.
// With ORVIPRO_ROOT set the default is the dry run. Without a root: ufw when it is active, else
// firewalld when it runs, else nft when an input chain filters; when none of them filters, "none"
// (every call succeeds and does nothing: there is no firewall to open).
//
// Results keep the convention of the firewall tool: 0 success, otherwise the exit code of the
// failing tool run, or an errno value when a tool could not be started or did not end within 30 s
// (ETIMEDOUT). A name that holds a line end, a quote, an apostrophe or a backslash is refused
// (EINVAL): it goes into firewall rules and into the dry-run record; so is a source that is not a
// dotted-decimal IPv4 address. Calls block their caller until the tools end; callable from any
// thread.
#pragma once

#include <string>
#include <vector>

// The back end in force ("ufw", "firewalld", "nft", "command:...", "dry-run" or "none").
std::string fw_backend();

// Adds the inbound allow rule for TCP `port` named `name`: from anywhere, or only from the IPv4
// addresses of `sources` (dotted decimal) when there are any.
int fw_add_port(const std::string& name, int port, const std::vector<std::string>& sources = {});

// Removes the rules for `port` named `name`, with or without sources (a missing rule is not an
// error).
int fw_delete_port(const std::string& name, int port);

// The dry run's record file.
std::string fw_dry_run_log();

// --- Exposed for the tests and the fuzz target ---

// The command lines of the "command:<program>" back end.
std::vector<std::vector<std::string>> fw_commands(const std::string& backend, bool add,
                                                  const std::string& name, int port,
                                                  const std::vector<std::string>& sources = {});

// The ufw command lines of an add or a delete, given what `ufw show added` lists now.
std::vector<std::vector<std::string>> fw_ufw_commands(bool add, const std::string& name, int port,
                                                      const std::vector<std::string>& sources,
                                                      const std::string& show_added);

// The firewall-cmd command lines of an add or a delete, given the short name of the service
// orvipro-<port> (null when there is no such service) and what `firewall-cmd --permanent
// --list-rich-rules` lists now. An add finds no service of ours (a delete comes first); one of
// another short name is not ours to touch: no commands (the caller refuses the add).
std::vector<std::vector<std::string>> fw_firewalld_commands(bool add, const std::string& name,
                                                            int port,
                                                            const std::vector<std::string>& sources,
                                                            const std::string* service_short,
                                                            const std::string& rich_rules);

// One rule of ours found in `nft -a list ruleset` output: where it is and its handle.
struct NftRuleRef {
  std::string family, table, chain;
  std::string handle;
};

// The base chains of the input hook in `nft -a list ruleset` output ("family table chain").
std::vector<NftRuleRef> fw_nft_input_chains(const std::string& ruleset);

// The rules of `ruleset` whose comment is exactly `comment`.
std::vector<NftRuleRef> fw_nft_rule_handles(const std::string& ruleset, const std::string& comment);
