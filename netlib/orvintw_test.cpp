/*
 * Exercises the network library through its exported C functions and through the pure parsers it
 * uses. Most tests build a fresh test root, write only the system files, registry and profile they
 * need under it, and expect the library to read exactly those. Service checks run against a
 * one-shot HTTP server bound to 127.0.0.2. Shutdown notices run against an interlock receiver on a
 * loopback port in this process. Each such server must be started before the call it answers and
 * is torn down at scope end.
 */
#include "netlib/orvintw.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "config/config_test_root.h"
#include "lk/lk_receiver.h"
#include "netlib/network_names.h"
#include "platform/tcp_server.h"
#include "platform/wakeup.h"
#include "platform/netif.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "platform/tcp_client.h"
#include "tests/library_symbols.h"
#include "tests/reserved_port.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <atomic>
#include <thread>
#include <arpa/inet.h>

namespace {

// The exact export set: adding or dropping any exported function fails this test.
TEST(OrvintwExports, TheLibrarysFunctions) {
  EXPECT_EQ(libtest::exported_names(ORVINTW_PATH),
            (std::set<std::string>{"get_sendlist", "get_hostlist", "get_service", "remote_shutdown",
                                   "SelectShutServerDialog",
                                   "SelectServerDialog"}));
}

// The dialog draws with newt, which the library loads only when it opens: the service, which links
// this library for its network list, must not carry newt and slang for its whole life.
TEST(OrvintwExports, TheTerminalLibrariesAreLoadedOnlyForTheDialog) {
  std::string needed = libtest::needed_libraries(ORVINTW_PATH);
  EXPECT_NE(needed.find("liborviplatform"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("libnewt"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("libslang"), std::string::npos) << needed;
}

// A fresh root has no resolv.conf or smb.conf, so the list falls back to the interfaces that are
// up. One spare slot is given and every byte is preset to 0x7E. With eth0 and wlan0 up, two
// entries are written. The byte at offset 38, the start of the third slot, must still read 0x7E.
TEST(GetSendlist, WithoutSearchDomainsOneStarredEntryPerUsableInterface) {
  TestRoot root;
  std::vector<std::string> up;
  ASSERT_EQ(netif_up_names(&up), 0);
  for (const std::string& n : up) EXPECT_NE(n, "lo");

  // Slots are filled in 19-byte steps; the byte after the last slot written stays untouched.
  std::vector<OrviHostEntry> hosts(up.size() + 1);
  memset(hosts.data(), 0x7E, hosts.size() * sizeof(OrviHostEntry));
  int n = get_sendlist(hosts.data(), int(hosts.size()));
  ASSERT_EQ(n, int(up.size()));
  for (int i = 0; i < n; ++i) {
    // Slots are addressed by raw 19-byte offsets, checking that OrviHostEntry has no padding
    // between names.
    const char* slot = reinterpret_cast<const char*>(hosts.data()) + i * ORVINTW_HOST_SIZE;
    size_t len = strnlen(slot, ORVINTW_HOST_SIZE);
    ASSERT_LT(len, size_t(ORVINTW_HOST_SIZE)) << "slot " << i << " not terminated";
    EXPECT_EQ(std::string(slot, len), up[size_t(i)] + "*");
  }
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(hosts.data())[n * ORVINTW_HOST_SIZE], 0x7E);
}

// Zero, negative and null arguments return 0 before anything is read or written. With max 1, a
// single interface or domain suffices to fill the only slot.
TEST(GetSendlist, NeverMoreThanTheMaximum) {
  TestRoot root;
  std::vector<std::string> up;
  ASSERT_EQ(netif_up_names(&up), 0);
  OrviHostEntry one[2];
  memset(one, 0x7E, sizeof one);
  int n = get_sendlist(one, 1);
  EXPECT_EQ(n, up.empty() ? 0 : 1);
  EXPECT_EQ(static_cast<unsigned char>(one[1].name[0]), 0x7E);  // the second slot is not touched
  EXPECT_EQ(get_sendlist(one, 0), 0);
  EXPECT_EQ(get_sendlist(one, -5), 0);
  EXPECT_EQ(get_sendlist(nullptr, 5000), 0);
}


// Reads each slot as a C string, relying on the terminator fill writes.
std::vector<std::string> entries(const OrviHostEntry* hosts, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(hosts[i].name);
  return out;
}

TEST(NetworkNames, ParsersTakeOnlyWellFormedNames) {
  EXPECT_EQ(nn_search_domains("# c\nnameserver 1.1.1.1\nsearch corp.example.com lab.local. # x\n"
                              "domain WORKGROUP\nsearch\nsearch bad\\name a/b ok\r\n"),
            (std::vector<std::string>{"corp.example.com", "lab.local", "WORKGROUP", "ok"}));
  EXPECT_EQ(nn_samba_workgroup("[homes]\nworkgroup = NOTTHIS\n[Global]\n ; c\n  WorkGroup = OFFICE \n"), "OFFICE");
  EXPECT_EQ(nn_samba_workgroup("[global]\nworkgroup = two words\n"), "");
  EXPECT_EQ(nn_samba_workgroup(""), "");
  std::vector<HostsEntry> hosts = nn_hosts(
      "127.0.0.1 localhost\n::1 ip6-localhost ip6-loopback\n127.0.1.1 me\n"
      "192.168.1.5 nas nas.lan # storage\n10.0.0.7\n# 10.0.0.8 gone\nfe00::0 ip6-localnet\n");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].address, "192.168.1.5");
  EXPECT_EQ(hosts[0].names, (std::vector<std::string>{"nas", "nas.lan"}));
  EXPECT_EQ(nn_arp_neighbours("IP address       HW type     Flags       HW address            Mask     Device\n"
                              "192.168.1.5      0x1         0x2         aa:bb:cc:dd:ee:ff     *        eth0\n"
                              "192.168.1.9      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                              "192.168.1.1      0x1         0x2         11:22:33:44:55:66     *        eth0\n"),
            (std::vector<std::string>{"192.168.1.5", "192.168.1.1"}));
  EXPECT_EQ(nn_avahi_hosts("+;eth0;IPv4;printer;_ipp._tcp;local\n"
                           "=;eth0;IPv4;printer;_ipp._tcp;local;printer-3.local;192.168.1.20;631;\"x\"\n"
                           "=;eth0;IPv4;evil;_http._tcp;local;a\\b.local;1.2.3.4;80;\n=;short\n"),
            (std::vector<std::string>{"printer-3"}));
}

// "corp.example.com*" is 17 characters and fits. "a-very-long-domain-name.example*" is 32
// characters and is left out. "CORP.example.com" repeats the first domain apart from letter case.
// The Samba workgroup comes after all domains.
TEST(GetSendlist, SearchDomainsAndSambaWorkgroup) {
  TestRoot root;
  write_file(root / "etc/resolv.conf", "search corp.example.com a-very-long-domain-name.example\ndomain CORP.example.com\n");
  write_file(root / "etc/samba/smb.conf", "[global]\n workgroup = WORKGROUP\n");
  OrviHostEntry hosts[10];
  int n = get_sendlist(hosts, 10);
  // Too long for a slot: left out, not cut; the same domain in other letters: once.
  EXPECT_EQ(entries(hosts, n), (std::vector<std::string>{"corp.example.com*", "WORKGROUP*"}));
  EXPECT_EQ(get_sendlist(hosts, 1), 1);
}

TEST(GetHostlist, NeighboursAndHostsFile) {
  TestRoot root;
  char self[256] = "";
  gethostname(self, sizeof self - 1);
  write_file(root / "etc/hosts", "127.0.0.1 localhost\n192.168.1.5 nas\n192.168.1.6 printer\n192.168.1.7 " +
                                     std::string(self) + "\n10.1.1.1 name-much-too-long-for-a-slot\n");
  write_file(root / "proc/net/arp", "IP address HW type Flags HW address Mask Device\n"
                                     "192.168.1.6 0x1 0x2 aa:bb:cc:dd:ee:ff * eth0\n"
                                     "192.168.1.50 0x1 0x2 aa:bb:cc:dd:ee:00 * eth0\n");
  OrviHostEntry hosts[10];
  int n = get_hostlist(hosts, 10);
  EXPECT_EQ(entries(hosts, n), (std::vector<std::string>{"\\\\printer", "\\\\192.168.1.50", "\\\\nas"}));
  EXPECT_EQ(get_hostlist(hosts, 0), 0);
  EXPECT_EQ(get_hostlist(hosts, 2), 2);
}

// A one-shot HTTP server on 127.0.0.2 that answers every request with `reply`.
struct WebStandIn {
  int fd = -1, port = 0;
  std::thread t;
  explicit WebStandIn(const std::string& reply) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    listen(fd, 4);
    // Accepts one connection, reads once and answers with the fixed reply. A second connection
    // would never be served.
    t = std::thread([this, reply] {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[1024];
      if (recv(c, buf, sizeof buf, 0) > 0) send(c, reply.data(), reply.size(), 0);
      close(c);
    });
  }
  ~WebStandIn() {
    // Shutting the listening socket down makes a thread still waiting in accept return, so the
    // join cannot hang when get_service never connected.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    t.join();
  }
};

// Realm "Other" gives 0. The third reply carries the right realm only after the blank line, so it
// sits outside the header block and gives 0. "garbage" lacks the "http/1." start.
TEST(GetService, LocalThroughTheStatusSocketRemoteThroughTheWebPort) {
  struct {
    std::string reply;
    int want;
  } rows[] = {
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"OrviSafePro\"\r\n\r\n", 1},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Other\"\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nWWW-Authenticate: Basic realm=\"OrviSafePro\"\r\n", 0},
      {"garbage", 0},
  };
  for (const auto& r : rows) {
    TestRoot root;
    WebStandIn web(r.reply);
    write_file(root / "etc/orvipro/registry.reg",
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kanbel\\OrviPro\\install]\n\"Profile\"=\"" + (root / "p.ini") + "\"\n");
    write_file(root / "p.ini", "[WEBSET]\r\nWEB_PORT=" + std::to_string(web.port) + "\r\n");
    EXPECT_EQ(get_service("127.0.0.2", "OrviPro"), r.want) << r.reply;
    EXPECT_EQ(get_service("\\\\127.0.0.2", "Other"), 0);
  }
  TestRoot root;
  // Both names take the local path, and no service answers on the status socket here.
  EXPECT_EQ(get_service("", "OrviPro"), 0);           // no service: no status socket
  EXPECT_EQ(get_service("localhost", "OrviPro"), 0);
  // A port held by this test and listened on by nobody.
  write_file(root / "etc/orvipro/registry.reg",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kanbel\\OrviPro\\install]\n\"Profile\"=\"" + (root / "p.ini") + "\"\n");
  write_file(root / "p.ini", "[WEBSET]\r\nWEB_PORT=" + std::to_string(reserved_port()) + "\r\n");
  EXPECT_EQ(get_service("127.0.0.3", "OrviPro"), 0);
}

TEST(RemoteShutdown, NoPeerConfiguredForTheComputer) {
  TestRoot root;
  EXPECT_EQ(remote_shutdown("somehost", nullptr, 30, 0, 0), 0);
  EXPECT_EQ(remote_shutdown(nullptr, "x", 30, 0, 0), 0);
  EXPECT_STREQ(ORVINTW_SHUTDOWN_MESSAGE, "Your computer is being shut down.  Save any work that may be lost!");
}

// An interlock receiver in this process: orvi-lk's frame check on a loopback port, counting the
// shutdown notices it accepts.
class InProcessReceiver {
 public:
  // Requests whose frame lk_frame_wanted accepts go to lk_receive with this receiver's config and
  // its persistent state. Only a shutdown verdict counts, and the receiver's reply bytes go back
  // to the sender.
  explicit InProcessReceiver(LkReceiverConfig config) : config_(config) {
    TcpServerOptions o;
    o.address = "127.0.0.1";
    int err = 0;
    server_ = tcp_server_open(o, &err);
    stop_ = wakeup_open();
    thread_ = std::thread([this] {
      tcp_server_run(
          server_, stop_, [](const uint8_t* d, size_t n) { return lk_frame_wanted(d, n); },
          [this](const TcpRequest& r, std::string* reply) {
            LkOutcome o = lk_receive(r.data, r.size, r.peer_ip, 1000, config_, &state_,
                                     0x1357, 0xfeedf00d + uint32_t(accepted_));
            accepted_ += o.verdict == kLkShutdown;
            reply->assign(reinterpret_cast<const char*>(o.reply), o.reply_size);
          });
    });
  }
  ~InProcessReceiver() {
    // Raising the wakeup ends tcp_server_run; the server is closed only after the join so the loop
    // never uses a closed server.
    wakeup_raise(stop_);
    thread_.join();
    tcp_server_close(server_);
    wakeup_close(stop_);
  }
  int port() { return tcp_server_port(server_); }
  int accepted() const { return accepted_; }

 private:
  LkReceiverConfig config_;
  LkReceiverState state_;
  TcpServer* server_ = nullptr;
  int stop_ = -1;
  // Atomic because the server thread increments it while the test thread reads it.
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Each row gets a new receiver (new port) and its own profile file, so nothing carries over
// between rows. "plain where a challenge is required" sends without a challenge to a receiver that
// demands one, giving result 0 and no accepted notice. The wrong-password rows store kPass^4,
// which differs from the receiver's kPass.
TEST(RemoteShutdown, SendsTheInterlockNoticePlainOrAfterAChallenge) {
  constexpr uint32_t kPass = 0xca6598d0;  // LK_crc32 of "abc"
  struct Row {
    const char* name;
    bool receiver_challenge;
    int32_t stored;  // the peer's PASSWD01
    int crauth;
    int result;
    int accepted;
  } const rows[] = {
      {"plain", false, int32_t(kPass), 0, 1, 1},
      {"after a challenge", false, int32_t(kPass), 1, 1, 1},
      {"challenge required", true, int32_t(kPass), 1, 1, 1},
      {"plain where a challenge is required", true, int32_t(kPass), 0, 0, 0},
      {"wrong password", false, int32_t(kPass ^ 4), 0, 0, 0},
      {"wrong password after a challenge", false, int32_t(kPass ^ 4), 1, 0, 0},
  };
  ConfigRoot root;
  int n = 0;
  for (const Row& r : rows) {
    InProcessReceiver rx({kPass, r.receiver_challenge});
    root.use_profile("case" + std::to_string(n++) + ".ini");
    // The password is written as signed decimal because it is cast through int32_t.
    root.write_profile("[OrviSafeLK]\nPORTNUM=" + std::to_string(rx.port()) +
                       "\nIP03=127.0.0.1\nPASSWD03=" + std::to_string(r.stored) +
                       "\nCRAuth03=" + std::to_string(r.crauth) + "\n");
    EXPECT_EQ(remote_shutdown("\\\\127.0.0.1", nullptr, 30, 0, 0), r.result) << r.name;
    EXPECT_EQ(rx.accepted(), r.accepted) << r.name;
  }
}

// A process that has read no profile path yet (the desktop monitor calling only this), and a
// computer named as the computer list names it: the library reads the path itself and resolves the
// name before it compares it with the peers' addresses. A computer that is no peer gets 0.
TEST(RemoteShutdown, FindsThePeerByNameWithTheProfileItReadsItself) {
  constexpr uint32_t kPass = 0xca6598d0;
  ConfigRoot root;
  // One receiver serves all rows, so its count is compared with the running sum of expected
  // results.
  InProcessReceiver rx({kPass, false});
  struct Row {
    const char* name;
    const char* computer;
    const char* peer_address;
    int result;
  } const rows[] = {
      {"address", "\\\\127.0.0.1", "127.0.0.1", 1},
      {"name", "\\\\localhost", "127.0.0.1", 1},
      {"name in other letters", "LocalHost", "127.0.0.1", 1},
      {"name of another computer", "localhost", "127.0.0.2", 0},
      {"address of another computer", "127.0.0.3", "127.0.0.2", 0},
  };
  int n = 0, accepted = 0;
  for (const Row& r : rows) {
    const std::string profile = root.root() + "/case" + std::to_string(n++) + ".ini";
    std::ofstream(profile) << "[OrviSafeLK]\nPORTNUM=" << rx.port() << "\nIP05=" << r.peer_address
                           << "\nPASSWD05=" << int32_t(kPass) << "\n";
    // This process last read another profile path; the registry names the new one.
    RegKey key = 0;
    // The process first caches none.ini as its profile path, then the registry is switched without
    // reloading. A correct result proves remote_shutdown reloads the path.
    ASSERT_EQ(reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\install", &key), 0);
    reg_set_string(key, "Profile", (root.root() + "/none.ini").c_str());
    load_IniFile_reg(nullptr);
    reg_set_string(key, "Profile", profile.c_str());
    reg_close_key(key);
    EXPECT_EQ(remote_shutdown(r.computer, nullptr, 30, 0, 0), r.result) << r.name;
    accepted += r.result;
    EXPECT_EQ(rx.accepted(), accepted) << r.name;
  }
}

}  // namespace
