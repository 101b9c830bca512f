// The web server's supervision end to end: OrviProSv runs a stand-in web server, keeps the firewall
// rule of its port in the dry-run record and "Config"\"FireWall", and keeps the web link; the
// control pipe changes the web settings and the monitor's start-with-session entry.
#include <gtest/gtest.h>

#include <chrono>

#include "support/orvictl.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

class WebSupervisionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    // The stand-in web server records its pid and waits, as OrviProHttp would while it serves.
    const std::string web = inst_.path("opt/orvipro/OrviProHttp");
    std::filesystem::create_directories(inst_.path("opt/orvipro"));
    std::ofstream(web) << "#!/bin/sh\n[ \"$1\" = -d ] || exit 9\necho $$ >> " << inst_.path("web-pids")
                       << "\nexec sleep 600\n";
    std::filesystem::permissions(web, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(inst_.path("desktop"));
    RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    RegKey key = nullptr;
    reg_create_key(product, "install", &key);
    reg_set_string(key, "HttpProcExe", web.c_str());
    reg_set_string(key, "HttpProc", web.c_str());
    reg_set_string(key, "WebLink", inst_.path("desktop/OrviSafePro").c_str());
    reg_set_string(key, "MoniProc", inst_.path("opt/orvipro/OrviProMn").c_str());
    reg_set_string(key, "group", "OrviSafe Pro");
    reg_close_key(key);
    reg_create_key(product, "Config", &key);
    reg_set_string(key, "ProductName", "OrviSafe Pro");
    reg_close_key(key);
    reg_close_key(product);
    web_settings(1, 1, 38900);
  }
  void web_settings(int enable, int other, int port) {
    inst_.set("WEBSET", "WEB_ENBLE", std::to_string(enable));
    inst_.set("WEBSET", "WEB_OTHER", std::to_string(other));
    inst_.set("WEBSET", "WEB_PORT", std::to_string(port));
  }
  int32_t command(uint16_t code, uint32_t p1 = 0) {
    ControlFrame f = control_frame(code, 1);
    f.p1 = p1;
    return control_call(&f);
  }
  std::string firewall_log() { return slurp(inst_.path("run/orvipro/firewall.log")); }
  bool log_ends_with(const std::string& tail) {
    std::string log = firewall_log();
    return log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
  }
  std::string link(int port) { return inst_.path("desktop/OrviSafePro_" + std::to_string(port) + ".desktop"); }
  std::vector<int> web_pids() {
    std::vector<int> out;
    std::istringstream in(slurp(inst_.path("web-pids")));
    int pid;
    while (in >> pid) out.push_back(pid);
    return out;
  }

  UpsRig rig_;
  Installed& inst_ = rig_.inst;
};

TEST_F(WebSupervisionE2E, RuleAndLinkFollowTheWebSettings) {
  rig_.start();
  // Enabled and open to others: one rule for the port (removed first, then added), and the link.
  // The port is recorded before the link is written: wait for both.
  ASSERT_TRUE(wait_until([&] { return load_FirewallPort_reg() == 38900 && std::filesystem::exists(link(38900)); },
                         15000))
      << firewall_log();
  EXPECT_EQ(firewall_log(), "delete OrviSafe Pro 38900\nadd OrviSafe Pro 38900\n");
  // The link follows the rule (the port is recorded first), and its name is recorded after it.
  char name[kOrviPathSize] = "";
  EXPECT_TRUE(wait_until([&] {
    load_WebLinkName_reg(name, sizeof name);
    return std::string(name) == link(38900);
  }, 5000)) << name;
  EXPECT_NE(slurp(link(38900)).find("\nURL=http://127.0.0.1:38900/\n"), std::string::npos);

  // The web server killed is back within about a second (started again one second after it ended;
  // the limit leaves a loaded machine slack).
  ASSERT_TRUE(wait_until([&] { return web_pids().size() == 1; }, 5000));
  const int first = web_pids()[0];
  const auto killed = std::chrono::steady_clock::now();
  kill(first, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return web_pids().size() == 2; }, 5000));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count(),
            1800);

  // Others no longer allowed: the rule goes, the link stays.
  web_settings(1, 0, 38900);
  EXPECT_EQ(command(CONTROL_WEBSET), 0);
  EXPECT_TRUE(wait_until([&] { return load_FirewallPort_reg() == 0 && log_ends_with("delete OrviSafe Pro 38900\n"); }, 10000))
      << firewall_log();
  EXPECT_TRUE(std::filesystem::exists(link(38900)));

  // A new port with others allowed: the rule and the link move to it.
  web_settings(1, 1, 8080);
  EXPECT_EQ(command(CONTROL_WEBSET), 0);
  EXPECT_TRUE(wait_until([&] { return load_FirewallPort_reg() == 8080; }, 10000)) << firewall_log();
  EXPECT_TRUE(log_ends_with("delete OrviSafe Pro 8080\nadd OrviSafe Pro 8080\n")) << firewall_log();
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(link(8080)); }, 2000));
  EXPECT_FALSE(std::filesystem::exists(link(38900)));

  // Disabled: no web server, no rule and no link remain.
  web_settings(0, 1, 8080);
  EXPECT_EQ(command(CONTROL_WEBSET), 0);
  EXPECT_TRUE(wait_until([&] { return load_FirewallPort_reg() == 0 && !std::filesystem::exists(link(8080)); }, 10000))
      << firewall_log();
  EXPECT_TRUE(log_ends_with("delete OrviSafe Pro 8080\n")) << firewall_log();
  int last = web_pids().back();
  EXPECT_TRUE(wait_until([&] { return kill(last, 0) != 0; }, 2000));

  // Enabled again, then the service ends: its web server ends with it.
  web_settings(1, 1, 8080);
  EXPECT_EQ(command(CONTROL_WEBSET), 0);
  size_t before = web_pids().size();
  ASSERT_TRUE(wait_until([&] { return web_pids().size() > before; }, 10000));
  last = web_pids().back();
  ASSERT_TRUE(wait_until([&] { return load_FirewallPort_reg() == 8080; }, 10000)) << firewall_log();
  kill(rig_.service, SIGTERM);
  EXPECT_GE(rig_.wait_service(20000), 0);
  EXPECT_TRUE(wait_until([&] { return kill(last, 0) != 0; }, 2000));
  // No rule outlives the service, nor its note in the registry.
  EXPECT_TRUE(log_ends_with("delete OrviSafe Pro 8080\n")) << firewall_log();
  EXPECT_EQ(load_FirewallPort_reg(), 0);
}

// With permitted addresses set, the port is open to them alone; the rule follows a change of them
// without a restart of the web server, and opens to all again when they are cleared.
TEST_F(WebSupervisionE2E, RuleOpensThePortToThePermittedAddressesOnly) {
  // Address entries keep the first octet in the low byte: 192.0.2.7 and 198.51.100.9.
  const std::string first = std::to_string((7u << 24) | (2u << 16) | (0u << 8) | 192u);
  const std::string second = std::to_string((9u << 24) | (100u << 16) | (51u << 8) | 198u);
  inst_.set("WEBSET", "WEB_IP1", first);
  rig_.start();
  ASSERT_TRUE(wait_until([&] { return load_FirewallPort_reg() == 38900; }, 15000)) << firewall_log();
  EXPECT_EQ(firewall_log(), "delete OrviSafe Pro 38900\nadd OrviSafe Pro 38900 from 192.0.2.7\n");
  ASSERT_TRUE(wait_until([&] { return web_pids().size() == 1; }, 5000));

  inst_.set("WEBSET", "WEB_IP3", second);
  EXPECT_EQ(command(CONTROL_WEBSET), 0);
  EXPECT_TRUE(wait_until([&] { return log_ends_with("add OrviSafe Pro 38900 from 192.0.2.7,198.51.100.9\n"); },
                         10000))
      << firewall_log();
  EXPECT_EQ(load_FirewallPort_reg(), 38900);

  inst_.set("WEBSET", "WEB_IP1", "0");
  inst_.set("WEBSET", "WEB_IP3", "0");
  EXPECT_EQ(command(CONTROL_WEBSET), 0);
  EXPECT_TRUE(wait_until([&] { return log_ends_with("delete OrviSafe Pro 38900\nadd OrviSafe Pro 38900\n"); }, 10000))
      << firewall_log();
  EXPECT_EQ(web_pids().size(), 1u) << "the web server serves on";

  kill(rig_.service, SIGTERM);
  EXPECT_GE(rig_.wait_service(20000), 0);
  EXPECT_TRUE(log_ends_with("add OrviSafe Pro 38900\ndelete OrviSafe Pro 38900\n")) << firewall_log();
  EXPECT_EQ(load_FirewallPort_reg(), 0);
}

TEST_F(WebSupervisionE2E, StaleRuleOfAKilledServiceIsRemovedAtTheNextStart) {
  save_FirewallPort_reg(8080);  // what a killed service left behind
  web_settings(1, 0, 8080);
  rig_.start();
  EXPECT_TRUE(wait_until([&] { return load_FirewallPort_reg() == 0 && !firewall_log().empty(); }, 15000));
  EXPECT_EQ(firewall_log(), "delete OrviSafe Pro 8080\n");
}

TEST_F(WebSupervisionE2E, AutostartCommandCreatesAndRemovesTheEntry) {
  inst_.set("WinSet", "AutoStart", inst_.path("autostart"));
  rig_.start();
  ASSERT_TRUE(wait_until([&] { return command(CONTROL_GETREADY) >= 0; }, 15000));
  EXPECT_EQ(command(CONTROL_AUTOSTART, 10), 0);
  const std::string entry = inst_.path("autostart/OrviSafe Pro.desktop");
  std::string text = slurp(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=OrviSafe Pro\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + inst_.path("opt/orvipro/OrviProMn") + "\"\n"), std::string::npos) << text;
  char autolink[kOrviPathSize] = "";
  int mode = 0;
  load_ShortCut_reg(nullptr, nullptr, nullptr, autolink, nullptr, &mode, kOrviPathSize);
  EXPECT_EQ(std::string(autolink), entry);
  EXPECT_EQ(mode, 10);

  EXPECT_EQ(command(CONTROL_AUTOSTART, 12), 0);
  EXPECT_FALSE(std::filesystem::exists(entry));
  load_ShortCut_reg(nullptr, nullptr, nullptr, autolink, nullptr, &mode, kOrviPathSize);
  EXPECT_EQ(std::string(autolink), "");
  EXPECT_EQ(mode, 12);
}

}  // namespace
