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

TEST(Firewall, DryRunRecordsEachChangeAndRefusesBadInput) {
  TestRoot root;
  unsetenv("ORVIPRO_FIREWALL");
  EXPECT_EQ(fw_backend(), "dry-run");
  EXPECT_EQ(fw_delete_port("OrviSafe Pro", 38900), 0);
  EXPECT_EQ(fw_add_port("OrviSafe Pro", 38900), 0);
  struct {
    const char* name;
    int port;
  } bad[] = {{"", 80}, {"a\nadd x 1", 80}, {"q\"uote", 80}, {"back\\slash", 80}, {"ok", 0}, {"ok", 65536}};
  for (const auto& b : bad) EXPECT_EQ(fw_add_port(b.name, b.port), EINVAL) << b.name << " " << b.port;
  EXPECT_EQ(read_file(root / "run/orvipro/firewall.log"),
            "delete OrviSafe Pro 38900\nadd OrviSafe Pro 38900\n");
}

TEST(Firewall, CommandLinesOfEachBackend) {
  struct {
    const char* backend;
    bool add;
    std::vector<std::vector<std::string>> want;
  } rows[] = {
      {"ufw", true, {{"ufw", "allow", "8080/tcp", "comment", "W"}}},
      {"ufw", false, {{"ufw", "delete", "allow", "8080/tcp"}}},
      {"firewalld", true,
       {{"firewall-cmd", "--permanent", "--new-service=orvipro-8080"},
        {"firewall-cmd", "--permanent", "--service=orvipro-8080", "--set-short=W"},
        {"firewall-cmd", "--permanent", "--service=orvipro-8080", "--add-port=8080/tcp"},
        {"firewall-cmd", "--permanent", "--add-service=orvipro-8080"},
        {"firewall-cmd", "--reload"}}},
      {"firewalld", false,
       {{"firewall-cmd", "--permanent", "--remove-service=orvipro-8080"},
        {"firewall-cmd", "--permanent", "--delete-service=orvipro-8080"},
        {"firewall-cmd", "--reload"}}},
      {"command:/x/fw", true, {{"/x/fw", "add", "W", "8080"}}},
      {"command:/x/fw", false, {{"/x/fw", "delete", "W", "8080"}}},
      {"command:", true, {}},
      {"iptables", true, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(fw_commands(r.backend, r.add, "W", 8080), r.want) << r.backend;
}

TEST(Firewall, CommandBackendGetsArgumentsAndItsExitCodeIsTheResult) {
  TestRoot root;
  const std::string script = root / "fw.sh";
  write_file(script, "#!/bin/sh\necho \"$@\" >> " + (root / "calls") + "\n[ \"$1\" = add ] && exit 3\nexit 0\n");
  chmod(script.c_str(), 0755);
  setenv("ORVIPRO_FIREWALL", ("command:" + script).c_str(), 1);
  EXPECT_EQ(fw_delete_port("Orvi Pro", 80), 0);
  EXPECT_EQ(fw_add_port("Orvi Pro", 80), 3);
  EXPECT_EQ(read_file(root / "calls"), "delete Orvi Pro 80\nadd Orvi Pro 80\n");
  setenv("ORVIPRO_FIREWALL", "command:/nonexistent/fw", 1);
  EXPECT_EQ(fw_add_port("Orvi Pro", 80), ENOENT);
  unsetenv("ORVIPRO_FIREWALL");
}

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
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0].family + " " + chains[0].table + " " + chains[0].chain, "inet filter input");
  EXPECT_EQ(chains[1].family + " " + chains[1].table + " " + chains[1].chain, "ip6 f6 INPUT");
  std::vector<NftRuleRef> ours = fw_nft_rule_handles(kRuleset, "OrviSafe Pro:38900");
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0].chain + "/" + ours[0].handle, "input/7");
  EXPECT_EQ(ours[1].chain + "/" + ours[1].handle, "forward/10");
  EXPECT_TRUE(fw_nft_input_chains("").empty());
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
  char c = 'r';
  if (write(out, &c, 1) != 1) _exit(1);
  while (read(in, &c, 1) == 1) {
    char answer = '0';
    if (c == 's') {
      answer = run("ip link set lo up && ip addr add 10.213.0.2/24 dev orvi1 && ip link set orvi1 up") == 0
                   ? '1' : '0';
    } else if (c == 'c') {
      int fd = -1;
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
  if (unshare(CLONE_NEWNET) != 0) return 77;
  int to_client[2], from_client[2];
  if (pipe(to_client) != 0 || pipe(from_client) != 0) return 2;
  pid_t client = fork();
  if (client == 0) {
    close(to_client[1]);
    close(from_client[0]);
    client_loop(to_client[0], from_client[1]);
  }
  // Only the client writes answers: when it ends, a read here ends too.
  close(to_client[0]);
  close(from_client[1]);
  auto ask = [&](char c) {
    char a = 0;
    if (write(to_client[1], &c, 1) != 1 || read(from_client[0], &a, 1) != 1) return 'x';
    return a;
  };
  char ready = 0;
  if (read(from_client[0], &ready, 1) != 1) return 77;
  int step = 0;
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
  write_file(rules,
             "table inet site {\n chain input {\n  type filter hook input priority 0; policy drop;\n"
             "  iif lo accept\n  ct state established,related accept\n  meta l4proto icmp accept\n"
             "  tcp dport 22 accept comment \"site ssh\"\n }\n}\n");
  if (run("nft -f " + rules) != 0) return finish(77);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(38900);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0) return finish(3);
  setenv("ORVIPRO_FIREWALL", "nft", 1);
  ++step;  // 4: blocked before the rule
  if (ask('c') != '0') return finish(3 + step);
  ++step;  // 5: the add succeeds
  if (fw_delete_port("OrviSafe Pro", 38900) != 0 || fw_add_port("OrviSafe Pro", 38900) != 0) return finish(3 + step);
  ++step;  // 6: reachable with the rule
  if (ask('c') != '1') return finish(3 + step);
  ++step;  // 7: the site's own rule is still there after our delete, ours is gone
  if (fw_delete_port("OrviSafe Pro", 38900) != 0) return finish(3 + step);
  ++step;  // 8: blocked again
  if (ask('c') != '0') return finish(3 + step);
  ++step;  // 9: the site's rule survived
  FILE* p = popen("nft list ruleset", "r");
  std::string listing;
  char buf[512];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) listing += buf;
  if (p != nullptr) pclose(p);
  if (listing.find("site ssh") == std::string::npos || listing.find("OrviSafe") != std::string::npos) {
    return finish(3 + step);
  }
  return finish(0);
}

TEST(Firewall, RealNftRuleOpensThePortOnlyWhileItExists) {
  if (geteuid() != 0 || run("(command -v nft && command -v ip)") != 0) {
    GTEST_SKIP() << "needs root, nft and ip to build network namespaces of its own";
  }
  TestRoot root;
  pid_t pid = fork();
  if (pid == 0) _exit(server_side());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "network namespaces or veth links are not available here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

}  // namespace
