// The registry side of the store: profile path, installer values, program names, user mode.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_test_root.h"
#include "config/orvireg.h"
#include "platform/registry.h"

namespace {

RegKey product_subkey(const char* name) {
  RegKey key = 0;
  reg_create_key(reg_root(), (std::string("SOFTWARE\\Kanbel\\OrviPro\\") + name).c_str(), &key);
  return key;
}

// Deletes the whole product tree so later loads see no product key at all; when the parent key
// cannot be opened, nothing is removed.
void remove_product() {
  RegKey soft = 0;
  if (reg_create_key(reg_root(), "SOFTWARE\\Kanbel", &soft) == 0) {
    reg_delete_tree(soft, "OrviPro");
    reg_close_key(soft);
  }
}

TEST(RegistryValues, ProfilePathResultsAndCopies) {
  ConfigRoot root;
  char buf[kOrviPathSize];
  char copy[kOrviPathSize];

  // This test traces three result codes. It returns 0 when the Profile value is read, 1 when the
  // product key exists but the value is absent, and -1 when the product key itself is gone.
  ASSERT_EQ(load_IniFile_reg(buf), 0);
  EXPECT_EQ(std::string(buf), root.profile());
  load_IniFile_Get(copy);
  EXPECT_STREQ(copy, buf);

  RegKey install = product_subkey("Install");  // the same key as "install"
  // Removing only the value keeps the key, which is what separates result 1 from result -1 below.
  reg_delete_value(install, "Profile");
  reg_close_key(install);
  // Filling the buffer with 'x' proves the loader writes the empty string itself on failure
  // instead of relying on a zeroed buffer.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(load_IniFile_reg(buf), 1);
  EXPECT_STREQ(buf, "");
  load_IniFile_Get(copy);
  EXPECT_STREQ(copy, "");  // copied even when the read failed

  // With the tree removed the loader cannot open its key and reports -1, yet still empties the
  // buffer.
  remove_product();
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(load_IniFile_reg(buf), -1);
  EXPECT_STREQ(buf, "");

  // The write path is this process's own and is cut to its field.
  const std::string long_path = "/" + std::string(400, 'q');
  // The path is 401 characters long, and reading it back yields only its first 260 characters.
  SetNameIniFile(long_path.c_str());
  GetNameIniFile(copy);
  EXPECT_EQ(std::string(copy), long_path.substr(0, 260));
}

TEST(RegistryValues, InstallTextReaders) {
  // Pairs each install-key value name with the loader that reads it, so one loop checks every
  // loader's buffer-and-size contract.
  struct Case {
    const char* value;
    int (*load)(char*, int);
  };
  const Case cases[] = {
      {"SmtpProc", load_mailProc_reg},       {"MoniProcName", load_MoniProcName_reg},
      {"ServProcExe", load_ServProcExe_reg}, {"MoniProcExe", load_MoniProcExe_reg},
      {"HttpProcExe", load_HttpProcExe_reg}, {"HttpProc", load_HttpProc_reg},
      {"RebootProc", load_RebootProc_reg},   {"StartDir", load_StartDir_reg},
      {"WebLink", load_WebLink_reg},         {"WebLinkName", load_WebLinkName_reg},
  };
  ConfigRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    char buf[64];
    memset(buf, 'x', sizeof buf);
    // On a fresh root the value is absent: the loader returns 0 and still clears the 'x'-filled
    // buffer.
    EXPECT_EQ(c.load(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");

    RegKey install = product_subkey("install");
    const std::string text = std::string("/opt/orvipro/") + c.value;
    reg_set_string(install, c.value, text.c_str());
    reg_close_key(install);
    // Once the value is written, the loader returns 1 and the full text fits the 64-byte buffer.
    EXPECT_EQ(c.load(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), text);
    // A 6-byte buffer keeps five characters plus the terminator, so the text is cut to "/opt/".
    char small[6];
    c.load(small, sizeof small);
    EXPECT_STREQ(small, "/opt/");
  }
  // The saver writes the same install value that load_WebLinkName_reg reads and returns 0 on
  // success.
  EXPECT_EQ(save_WebLinkName_reg("OrviSafe Web"), 0);
  char name[32];
  EXPECT_EQ(load_WebLinkName_reg(name, sizeof name), 1);
  EXPECT_STREQ(name, "OrviSafe Web");
}

TEST(RegistryValues, InstallerConfigurationAndShortcuts) {
  ConfigRoot root;
  // The product key is opened for writing under OpenOrviRegRootKey, then save_config_reg stores
  // the install path, the start-menu group and the data path.
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  ASSERT_NE(product, nullptr);
  ASSERT_EQ(save_config_reg(product, "/opt/orvipro", "OrviSafe Pro", "/var/lib/orvipro"), 0);
  reg_close_key(product);

  RegKey config = 0;
  RegKey readable = ReadOpenOrviRegKey(OpenOrviRegRootKey());
  ASSERT_NE(readable, nullptr);
  ASSERT_EQ(reg_open_key(readable, "Config", &config), 0);
  reg_close_key(readable);
  struct Dword {
    const char* name;
    uint32_t value;
  };
  // save_config_reg also creates these DWORDs under Config, and v starts at 99 so a value that is
  // never read shows up.
  for (const Dword& d : {Dword{"SLEEP_TIME", 0}, Dword{"SLEEP_TIME02", 1}, Dword{"ORVW-MK1AA", 0}}) {
    uint32_t v = 99;
    EXPECT_EQ(reg_get_dword(config, d.name, &v), 0) << d.name;
    EXPECT_EQ(v, d.value) << d.name;
  }
  char text[64];
  ASSERT_EQ(reg_get_string(config, "STARTMENU", text, sizeof text), 0);
  EXPECT_STREQ(text, "OrviSafe Pro");
  reg_close_key(config);

  char path[kOrviPathSize];
  EXPECT_EQ(load_installpath_reg(path), 0);
  EXPECT_STREQ(path, "/opt/orvipro");
  EXPECT_EQ(load_Datapath_reg(path), 0);
  EXPECT_STREQ(path, "/var/lib/orvipro");

  // An absent value loads as 0, and after a save the loader returns the saved number.
  EXPECT_EQ(load_UserMode_reg(), 0);
  EXPECT_EQ(save_UserMode_reg(3), 0);
  EXPECT_EQ(load_UserMode_reg(), 3);
  EXPECT_EQ(load_FirewallPort_reg(), 0);
  EXPECT_EQ(save_FirewallPort_reg(38900), 0);
  EXPECT_EQ(load_FirewallPort_reg(), 38900);

  // The "x" and -5 sentinels show which outputs load_ShortCut_reg overwrites.
  char moni[64] = "x", group[64] = "x", shortcut[64] = "x", autolink[64] = "x";
  int start_menu = -5, auto_start = -5;
  // It returns 1 even before any value exists: string outputs are cleared, while absent integer
  // flags are left as they were.
  EXPECT_EQ(load_ShortCut_reg(moni, group, shortcut, autolink, &start_menu, &auto_start, 64), 1);
  EXPECT_STREQ(moni, "");
  EXPECT_EQ(start_menu, -5);  // absent flags keep the caller's value
  RegKey install = product_subkey("install");
  reg_set_string(install, "MoniProc", "/opt/orvipro/OrviProMn");
  reg_set_string(install, "group", "OrviSafe");
  reg_set_string(install, "ShortCutName", "OrviSafe Pro Monitor");
  reg_set_dword(install, "StartMenu", 10);
  reg_close_key(install);
  // The saver stores both the autostart link path and the auto_start flag that are read back
  // below.
  ASSERT_EQ(save_AutoLink_reg("/home/u/.config/autostart/orvi.desktop", 11), 0);
  EXPECT_EQ(load_ShortCut_reg(moni, group, shortcut, autolink, &start_menu, &auto_start, 64), 1);
  EXPECT_STREQ(moni, "/opt/orvipro/OrviProMn");
  EXPECT_STREQ(group, "OrviSafe");
  EXPECT_STREQ(shortcut, "OrviSafe Pro Monitor");
  EXPECT_STREQ(autolink, "/home/u/.config/autostart/orvi.desktop");
  EXPECT_EQ(start_menu, 10);
  EXPECT_EQ(auto_start, 11);
  // A null output is skipped, and a size of 4 cuts the group name to three characters plus the
  // terminator.
  EXPECT_EQ(load_ShortCut_reg(nullptr, group, nullptr, nullptr, nullptr, nullptr, 4), 1);
  EXPECT_STREQ(group, "Orv");

  remove_product();
  // Once the read-open fails, load_ShortCut_reg returns 0 and clears moni, and
  // load_installpath_reg returns -1.
  EXPECT_EQ(ReadOpenOrviRegKey(reg_root()), nullptr);
  EXPECT_EQ(load_ShortCut_reg(moni, nullptr, nullptr, nullptr, nullptr, nullptr, 64), 0);
  EXPECT_STREQ(moni, "");
  EXPECT_EQ(load_installpath_reg(path), -1);
}

TEST(RegistryValues, SaversReportWhenTheHiveCannotBeWritten) {
  ConfigRoot root;
  // The hive's folder is a plain file: neither the key nor the value can be written.
  std::error_code ec;
  // Errors go into ec, so a missing folder does not throw before the file takes its place.
  std::filesystem::remove_all(root.root() + "/etc", ec);
  std::ofstream(root.root() + "/etc") << "not a folder";
  EXPECT_NE(save_UserMode_reg(1), 0);
  EXPECT_NE(save_FirewallPort_reg(80), 0);
  EXPECT_NE(save_AutoLink_reg("/x", 10), 0);
  EXPECT_NE(save_WebLinkName_reg("x"), 0);
  // An all-zero block is enough here, because only the write failure is checked.
  unsigned char block[kLastEventBlockSize] = {};
  EXPECT_NE(save_work_event_reg(nullptr, block), 0);
  // Unlike the savers, the write-open reports its failure as nullptr rather than as a nonzero
  // code.
  EXPECT_EQ(WriteOpenOrviRegKey(OpenOrviRegRootKey()), nullptr);
}

}  // namespace
