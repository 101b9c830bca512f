/*
 * Checks that start_reboot_tool runs the program stored as RebootProc under the product key's
 * install subkey, passing -t2 for a restart and -s otherwise, each followed by the service name.
 */
#include "service/service_main.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/test_root.h"

TEST(ServiceMain, RestartToolGetsItsModeAndTheServiceName) {
  TestRoot root;
  std::string tool = root / "reboot-tool", out = root / "args";
  std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> " << out << "\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  RegKey install = nullptr;
  ASSERT_EQ(reg_create_key(product, "install", &install), 0);
  reg_set_string(install, "RebootProc", tool.c_str());
  reg_close_key(install);
  reg_close_key(product);

  start_reboot_tool(true);
  // The tool is spawned without being waited for, so the test waits for the first run's output
  // before the second call to keep the two appended lines in call order.
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) clock_sleep_ms(10);
  start_reboot_tool(false);
  std::string got;
  for (int i = 0; i < 200; ++i) {
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    got = ss.str();
    // 23 characters is the whole expected text: 12 for "-t2 OrviPro\n" plus 11 for "-s OrviPro\n".
    if (got.size() >= 23) break;
    clock_sleep_ms(10);
  }
  EXPECT_EQ(got, "-t2 OrviPro\n-s OrviPro\n");
}
