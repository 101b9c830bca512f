#include "platform/firewall.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/tcp_client.h"
#include "platform/test_root.h"

namespace {

// The record holds exactly three lines, a delete and two adds. None of the refused calls below may
// add a line, or a name such as "a\nadd x 1" could forge a record of its own.
TEST(Firewall, DryRunRecordsEachChangeAndRefusesBadInput) {
  TestRoot root;
  // With TestRoot in force and no back end named, the default must be the dry run.
  unsetenv("ORVIPRO_FIREWALL");
  EXPECT_EQ(fw_backend(), "dry-run");
  EXPECT_EQ(fw_delete_port("OrviSafe Pro", 38900), 0);
  EXPECT_EQ(fw_add_port("OrviSafe Pro", 38900), 0);
  EXPECT_EQ(fw_add_port("OrviSafe Pro", 38900, {"192.0.2.7", "10.0.0.1"}), 0);
  struct {
    const char* name;
    int port;
    std::vector<std::string> sources;
  } bad[] = {{"", 80, {}},          {"a\nadd x 1", 80, {}}, {"q\"uote", 80, {}},
             {"it's", 80, {}},      {"back\\slash", 80, {}}, {"ok", 0, {}},
             {"ok", 65536, {}},     {"ok", 80, {"10.0.0.1", "10.0.0.0/8"}},
             {"ok", 80, {"host.example"}}, {"ok", 80, {"::1"}}};
  // Each row is refused with EINVAL. The rows are an empty name, a line end, a quote, an
  // apostrophe, a backslash, ports 0 and 65536, and sources given as a CIDR range, a host name or
  // an IPv6 address. A mixed list fails as a whole even though its first address is valid.
  for (const auto& b : bad) EXPECT_EQ(fw_add_port(b.name, b.port, b.sources), EINVAL) << b.name << " " << b.port;
  // With sources, the addresses follow "from", joined by commas with no spaces.
  EXPECT_EQ(read_file(root / "run/orvipro/firewall.log"),
            "delete OrviSafe Pro 38900\nadd OrviSafe Pro 38900\nadd OrviSafe Pro 38900 from 192.0.2.7,10.0.0.1\n");
}

// What `ufw show added` lists on a machine where the administrator opened the web port too.
const char* kUfwAdded =
    "Added user rules (see 'ufw status' for running firewall):\n"
    "ufw allow 22/tcp\n"
    "ufw allow 38900/tcp comment 'site web'\n"
    "ufw allow from 10.0.0.5 to any port 38900 proto tcp comment 'W'\n"
    "ufw allow from 10.0.0.8 to any port 38900 proto tcp\n"
    "ufw allow 38900/tcp comment 'Wx'\n"
    "ufw allow 38900 comment 'W'\n"
    "ufw allow from 10.0.0.6 to any port 8080 proto tcp comment 'W'\n"
    "ufw allow in on eth0 to any port 38900 proto tcp comment 'W'\n";

TEST(Firewall, UfwTouchesOnlyRulesWithItsComment) {
  using Cmds = std::vector<std::vector<std::string>>;
  struct {
    const char* name;
    bool add;
    int port;
    std::vector<std::string> sources;
    const char* listing;
    Cmds want;
  } rows[] = {
      {"delete: only the rules of this port that carry the comment", false, 38900, {}, kUfwAdded,
       {{"ufw", "delete", "allow", "from", "10.0.0.5", "to", "any", "port", "38900", "proto", "tcp",
         "comment", "W"}}},
      {"add: the administrator's rule for the port stays his", true, 38900, {}, kUfwAdded, {}},
      {"add from addresses: the ones not yet open", true, 38900, {"10.0.0.5", "10.0.0.7", "10.0.0.8"},
       kUfwAdded,
       {{"ufw", "allow", "from", "10.0.0.7", "to", "any", "port", "38900", "proto", "tcp", "comment", "W"}}},
      {"add on a port nobody opened", true, 8081, {},
       "Added user rules (see 'ufw status' for running firewall):\n(None)\n",
       {{"ufw", "allow", "8081/tcp", "comment", "W"}}},
      {"delete where there is nothing", false, 8081, {}, "", {}},
      {"delete our rule open to all", false, 8081, {}, "ufw allow 8081/tcp comment 'W'\n",
       {{"ufw", "delete", "allow", "8081/tcp", "comment", "W"}}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(fw_ufw_commands(r.add, "W", r.port, r.sources, r.listing), r.want) << r.name;
  }
}

TEST(Firewall, FirewalldTouchesOnlyItsOwnService) {
  using Cmds = std::vector<std::vector<std::string>>;
  // A service whose short name is "Site web" belongs to the administrator, so both its add and its
  // delete produce no commands.
  const std::string ours = "W", other = "Site web";
  // On delete, only the first rich rule names exactly orvipro-8080. The orvipro-80800 rule merely
  // starts with that text, and the port-based rule is the administrator's, so exactly one
  // --remove-rich-rule is expected.
  const std::string rich =
      "rule family=\"ipv4\" source address=\"10.0.0.5\" service name=\"orvipro-8080\" accept\n"
      "rule family=\"ipv4\" source address=\"10.0.0.9\" service name=\"orvipro-80800\" accept\n"
      "rule family=\"ipv4\" source address=\"10.0.0.5\" port port=\"8080\" protocol=\"tcp\" accept\n";
  struct {
    const char* name;
    bool add;
    std::vector<std::string> sources;
    const std::string* service_short;
    Cmds want;
  } rows[] = {
      {"add open to all", true, {}, nullptr,
       {{"firewall-cmd", "--permanent", "--new-service=orvipro-8080"},
        {"firewall-cmd", "--permanent", "--service=orvipro-8080", "--set-short=W"},
        {"firewall-cmd", "--permanent", "--service=orvipro-8080", "--add-port=8080/tcp"},
        {"firewall-cmd", "--permanent", "--add-service=orvipro-8080"},
        {"firewall-cmd", "--reload"}}},
      {"add from addresses", true, {"10.0.0.5", "10.0.0.6"}, nullptr,
       {{"firewall-cmd", "--permanent", "--new-service=orvipro-8080"},
        {"firewall-cmd", "--permanent", "--service=orvipro-8080", "--set-short=W"},
        {"firewall-cmd", "--permanent", "--service=orvipro-8080", "--add-port=8080/tcp"},
        {"firewall-cmd", "--permanent",
         "--add-rich-rule=rule family=\"ipv4\" source address=\"10.0.0.5\" service name=\"orvipro-8080\" accept"},
        {"firewall-cmd", "--permanent",
         "--add-rich-rule=rule family=\"ipv4\" source address=\"10.0.0.6\" service name=\"orvipro-8080\" accept"},
        {"firewall-cmd", "--reload"}}},
      {"add over a service of that name", true, {}, &other, {}},
      {"delete ours with its rich rule", false, {}, &ours,
       {{"firewall-cmd", "--permanent",
         "--remove-rich-rule=rule family=\"ipv4\" source address=\"10.0.0.5\" service name=\"orvipro-8080\" accept"},
        {"firewall-cmd", "--permanent", "--remove-service=orvipro-8080"},
        {"firewall-cmd", "--permanent", "--delete-service=orvipro-8080"},
        {"firewall-cmd", "--reload"}}},
      {"delete: the service is the administrator's", false, {}, &other, {}},
      {"delete: no such service", false, {}, nullptr, {}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(fw_firewalld_commands(r.add, "W", 8080, r.sources, r.service_short, rich), r.want) << r.name;
  }
}

// The back ends as AddFireWall drives them (a delete, then an add) against stand-ins for ufw and
// firewall-cmd that list an administrator's rule for the same port and record what they are asked.
TEST(Firewall, AddAfterDeleteLeavesTheAdministratorsRule) {
  TestRoot root;
  const std::string bin = root / "bin";
  write_file(bin + "/ufw",
             "#!/bin/sh\necho \"ufw $*\" >> " + (root / "calls") + "\n"
             "[ \"$1 $2\" = 'show added' ] && printf '%s\\n' \"Added user rules (see 'ufw status' for running firewall):\" "
             "'ufw allow 38900/tcp' \"ufw allow from 10.0.0.5 to any port 38900 proto tcp comment 'W'\"\nexit 0\n");
  write_file(bin + "/firewall-cmd",
             "#!/bin/sh\necho \"firewall-cmd $*\" >> " + (root / "calls") + "\n"
             "case \"$*\" in *--get-short) exit 101;; *--list-rich-rules) "
             "echo 'rule family=\"ipv4\" source address=\"10.0.0.5\" port port=\"38900\" protocol=\"tcp\" accept';; esac\n"
             "exit 0\n");
  chmod((bin + "/ufw").c_str(), 0755);
  chmod((bin + "/firewall-cmd").c_str(), 0755);
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  struct {
    const char* backend;
    std::vector<std::string> sources;
    const char* calls;
  } rows[] = {
      {"ufw", {},
       "ufw show added\nufw delete allow from 10.0.0.5 to any port 38900 proto tcp comment W\n"
       "ufw show added\n"},
      {"firewalld", {"10.0.0.5"},
       "firewall-cmd --permanent --service=orvipro-38900 --get-short\n"
       "firewall-cmd --permanent --list-rich-rules\n"
       "firewall-cmd --permanent --service=orvipro-38900 --get-short\n"
       "firewall-cmd --permanent --list-rich-rules\n"
       "firewall-cmd --permanent --new-service=orvipro-38900\n"
       "firewall-cmd --permanent --service=orvipro-38900 --set-short=W\n"
       "firewall-cmd --permanent --service=orvipro-38900 --add-port=38900/tcp\n"
       "firewall-cmd --permanent --add-rich-rule=rule family=\"ipv4\" source address=\"10.0.0.5\" "
       "service name=\"orvipro-38900\" accept\n"
       "firewall-cmd --reload\n"},
  };
  for (const auto& r : rows) {
    // Each back end starts with an empty record, so the comparison covers that row's calls only.
    unlink((root / "calls").c_str());
    setenv("ORVIPRO_FIREWALL", r.backend, 1);
    EXPECT_EQ(fw_delete_port("W", 38900), 0) << r.backend;
    EXPECT_EQ(fw_add_port("W", 38900, r.sources), 0) << r.backend;
    EXPECT_EQ(read_file(root / "calls"), r.calls) << r.backend;
  }
  setenv("PATH", path.c_str(), 1);
  unsetenv("ORVIPRO_FIREWALL");
}

TEST(Firewall, CommandBackendGetsArgumentsAndItsExitCodeIsTheResult) {
  EXPECT_EQ(fw_commands("command:/x/fw", true, "W", 8080, {"10.0.0.1", "10.0.0.2"}),
            (std::vector<std::vector<std::string>>{{"/x/fw", "add", "W", "8080", "10.0.0.1", "10.0.0.2"}}));
  EXPECT_EQ(fw_commands("command:/x/fw", false, "W", 8080),
            (std::vector<std::vector<std::string>>{{"/x/fw", "delete", "W", "8080"}}));
  // An empty program after "command:" and an unknown back end name both give no command lines.
  EXPECT_TRUE(fw_commands("command:", true, "W", 8080).empty());
  EXPECT_TRUE(fw_commands("iptables", true, "W", 8080).empty());
  TestRoot root;
  const std::string script = root / "fw.sh";
  // The script records its arguments and fails adds with exit code 3, which fw_add_port must
  // return unchanged while the delete returns 0.
  write_file(script, "#!/bin/sh\necho \"$@\" >> " + (root / "calls") + "\n[ \"$1\" = add ] && exit 3\nexit 0\n");
  chmod(script.c_str(), 0755);
  setenv("ORVIPRO_FIREWALL", ("command:" + script).c_str(), 1);
  EXPECT_EQ(fw_delete_port("Orvi Pro", 80), 0);
  EXPECT_EQ(fw_add_port("Orvi Pro", 80), 3);
  EXPECT_EQ(read_file(root / "calls"), "delete Orvi Pro 80\nadd Orvi Pro 80\n");
  setenv("ORVIPRO_FIREWALL", "command:/nonexistent/fw", 1);
  // A program that cannot be started gives the errno value, here ENOENT, rather than an exit code.
  EXPECT_EQ(fw_add_port("Orvi Pro", 80), ENOENT);
  unsetenv("ORVIPRO_FIREWALL");
}

// The canned ruleset is built around near misses. Handle 8's comment ends in 389000, and handle
// 9's comment contains ours only as part of a longer text. The forward chain's handle 10 does
// carry our comment. The nat chain hooks prerouting, and the bridge chain hooks input in a family
// the back end does not use.
const char* kRuleset =
    "table inet filter { # handle 1\n"
    "\tchain input { # handle 1\n"
    "\t\ttype filter hook input priority filter; policy drop;\n"
    "\t\ttcp dport 38900 accept comment \"OrviSafe Pro:38900\" # handle 7\n"
    "\t\ttcp dport 38900 accept comment \"OrviSafe Pro:389000\" # handle 8\n"
    "\t\ttcp dport 22 accept comment \"ssh OrviSafe Pro:38900\" # handle 9\n"
    "\t\tct state established,related accept # handle 4\n"
    "\t}\n"
    "\tchain forward { # handle 2\n"
    "\t\ttype filter hook forward priority filter; policy drop;\n"
    "\t\ttcp dport 38900 accept comment \"OrviSafe Pro:38900\" # handle 10\n"
    "\t}\n"
    "}\n"
    "table ip nat { # handle 2\n"
    "\tchain pre { # handle 1\n"
    "\t\ttype nat hook prerouting priority dstnat; policy accept;\n"
    "\t}\n"
    "}\n"
    "table bridge br { # handle 3\n"
    "\tchain in { # handle 1\n"
    "\t\ttype filter hook input priority filter; policy accept;\n"
    "\t}\n"
    "}\n"
    "table ip6 f6 { # handle 4\n"
    "\tchain INPUT { # handle 1\n"
    "\t\ttype filter hook input priority 0; policy accept;\n"
    "\t}\n"
    "}\n";

TEST(Firewall, NftListingGivesInputChainsAndOnlyOurRules) {
  std::vector<NftRuleRef> chains = fw_nft_input_chains(kRuleset);
  // Of the three input-hook chains, the bridge one is left out, which leaves inet filter input and
  // ip6 f6 INPUT in listing order.
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0].family + " " + chains[0].table + " " + chains[0].chain, "inet filter input");
  EXPECT_EQ(chains[1].family + " " + chains[1].table + " " + chains[1].chain, "ip6 f6 INPUT");
  // The comment must match exactly, but the chain need not be an input chain: handles 7 and 10 are
  // found, while 8 and 9 are not.
  std::vector<NftRuleRef> ours = fw_nft_rule_handles(kRuleset, "OrviSafe Pro:38900");
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0].chain + "/" + ours[0].handle, "input/7");
  EXPECT_EQ(ours[1].chain + "/" + ours[1].handle, "forward/10");
  EXPECT_TRUE(fw_nft_input_chains("").empty());
  // Empty or malformed listings yield nothing instead of failing.
  EXPECT_TRUE(fw_nft_rule_handles("garbage { } } }\n\"", "x").empty());
}

// --- A real nftables firewall in network namespaces of the test's own ---

int run(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// The client namespace: on 'c' tries to connect to the server's web port and answers '1' or '0'.
void client_loop(int in, int out) {
  if (unshare(CLONE_NEWNET) != 0) {
    perror("client unshare");
    _exit(77);
  }
  // The 'r' byte tells the server that this process's namespace exists, so orvi1 can be moved into
  // it by pid.
  char c = 'r';
  if (write(out, &c, 1) != 1) _exit(1);
  while (read(in, &c, 1) == 1) {
    char answer = '0';
    if (c == 's') {
      answer = run("ip link set lo up && ip addr add 10.213.0.2/24 dev orvi1 && ip link set orvi1 up") == 0
                   ? '1' : '0';
    } else if (c == 'c') {
      int fd = -1;
      // Under the policy drop the SYN goes unanswered, so the 700 ms timeout ends the attempt and
      // the answer stays '0'.
      if (tcp_connect("10.213.0.1", 38900, 700, &fd) == kTcpOk) {
        answer = '1';
        tcp_close(fd);
      }
    } else {
      _exit(0);
    }
    if (write(out, &answer, 1) != 1) _exit(1);
  }
  _exit(0);
}

// The server namespace. Exit code: 0 passed, 77 namespaces or veth not available, else the step
// that failed.
int server_side() {
  // Every setup failure returns 77, which the test turns into a skip.
  if (unshare(CLONE_NEWNET) != 0) return 77;
  int to_client[2], from_client[2];
  if (pipe(to_client) != 0 || pipe(from_client) != 0) return 2;
  pid_t client = fork();
  if (client == 0) {
    close(to_client[1]);
    close(from_client[0]);
    // client_loop never returns: each of its paths ends in _exit.
    client_loop(to_client[0], from_client[1]);
  }
  // Only the client writes answers: when it ends, a read here ends too.
  close(to_client[0]);
  close(from_client[1]);
  // A broken pipe gives 'x', which matches neither '0' nor '1', so every later check fails.
  auto ask = [&](char c) {
    char a = 0;
    if (write(to_client[1], &c, 1) != 1 || read(from_client[0], &a, 1) != 1) return 'x';
    return a;
  };
  char ready = 0;
  // Moving orvi1 into the client's namespace before this byte arrives could place it in the wrong
  // namespace.
  if (read(from_client[0], &ready, 1) != 1) return 77;
  int step = 0;
  // 'q' is neither 's' nor 'c', so the client exits; it is then reaped before the code is
  // returned.
  auto finish = [&](int code) {
    ask('q');
    waitpid(client, nullptr, 0);
    return code;
  };
  if (run("ip link set lo up && ip link add orvi0 type veth peer name orvi1 && ip link set orvi1 netns " +
          std::to_string(client) + " && ip addr add 10.213.0.1/24 dev orvi0 && ip link set orvi0 up") != 0) {
    return finish(77);
  }
  if (ask('s') != '1') return finish(77);
  const std::string rules = std::string(getenv("ORVIPRO_ROOT")) + "/rules.nft";
  // The site's ruleset drops all else and accepts loopback, established traffic, ICMP and ssh.
  // Port 38900 is shut until a rule opens it.
  write_file(rules,
             "table inet site {\n chain input {\n  type filter hook input priority 0; policy drop;\n"
             "  iif lo accept\n  ct state established,related accept\n  meta l4proto icmp accept\n"
             "  tcp dport 22 accept comment \"site ssh\"\n }\n}\n");
  if (run("nft -f " + rules) != 0) return finish(77);
  // The listener binds every address of this namespace, so whether a connect succeeds depends only
  // on the firewall.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(38900);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0) return finish(3);
  // ORVIPRO_ROOT is set, so without this line the default would be the dry run and nothing would
  // change.
  setenv("ORVIPRO_FIREWALL", "nft", 1);
  // A failure returns 3 + step, so its exit code names the step in the comments: the first
  // increment gives 4.
  ++step;  // 4: blocked before the rule
  if (ask('c') != '0') return finish(3 + step);
  ++step;  // 5: the add succeeds
  // A delete comes before the add, in the same order the back ends are driven elsewhere.
  if (fw_delete_port("OrviSafe Pro", 38900) != 0 || fw_add_port("OrviSafe Pro", 38900) != 0) return finish(3 + step);
  ++step;  // 6: reachable with the rule
  if (ask('c') != '1') return finish(3 + step);
  ++step;  // 7: the site's own rule is still there after our delete, ours is gone
  if (fw_delete_port("OrviSafe Pro", 38900) != 0) return finish(3 + step);
  ++step;  // 8: blocked again
  if (ask('c') != '0') return finish(3 + step);
  ++step;  // 9: the site's rule survived
  auto listing = [] {
    FILE* p = popen("nft list ruleset", "r");
    std::string text;
    char buf[512];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) text += buf;
    if (p != nullptr) pclose(p);
    return text;
  };
  if (listing().find("site ssh") == std::string::npos || listing().find("OrviSafe") != std::string::npos) {
    return finish(3 + step);
  }
  ++step;  // 10: open to another address only: the client stays out
  if (fw_delete_port("OrviSafe Pro", 38900) != 0 || fw_add_port("OrviSafe Pro", 38900, {"10.213.0.99"}) != 0 ||
      ask('c') != '0') {
    return finish(3 + step);
  }
  ++step;  // 11: open to the client's address: it gets in
  if (fw_delete_port("OrviSafe Pro", 38900) != 0 || fw_add_port("OrviSafe Pro", 38900, {"10.213.0.2"}) != 0 ||
      ask('c') != '1') {
    return finish(3 + step);
  }
  ++step;  // 12: and out again when the rule goes
  if (fw_delete_port("OrviSafe Pro", 38900) != 0 || ask('c') != '0') return finish(3 + step);
  ++step;  // 13: the administrator opens the same port himself; our add and delete leave his rule
  // The inner double quotes reach nft so that it takes "site web" as one comment string.
  if (run("nft add rule inet site input tcp dport 38900 accept comment '\"site web\"'") != 0) {
    return finish(3 + step);
  }
  // After our add and delete, the client still gets in through the administrator's rule alone,
  // which proves our delete left it.
  if (fw_delete_port("OrviSafe Pro", 38900) != 0 || fw_add_port("OrviSafe Pro", 38900) != 0 ||
      fw_delete_port("OrviSafe Pro", 38900) != 0 || ask('c') != '1') {
    return finish(3 + step);
  }
  ++step;  // 14: his rule is there, ours is not
  if (listing().find("site web") == std::string::npos || listing().find("OrviSafe") != std::string::npos) {
    return finish(3 + step);
  }
  return finish(0);
}

TEST(Firewall, RealNftRuleOpensThePortOnlyWhileItExists) {
  if (geteuid() != 0 || run("(command -v nft && command -v ip)") != 0) {
    GTEST_SKIP() << "needs root, nft and ip to build network namespaces of its own";
  }
  TestRoot root;
  // Only the child unshares namespaces, so the test process keeps its own network.
  pid_t pid = fork();
  if (pid == 0) _exit(server_side());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "network namespaces or veth links are not available here";
  // Any code other than 0 and 77 is the number of the step that failed.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

}  // namespace
