// Mail, log mail, web, interlock, thresholds and the last-event block against real files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_test_root.h"
#include "config/orvireg.h"
#include "platform/registry.h"

namespace {

std::string repeat(char c, size_t n) { return std::string(n, c); }

// The value of `key=` in the profile text, "" when absent.
std::string profile_value(const std::string& text, const std::string& key) {
  // Requiring the preceding newline keeps a key from matching as the suffix of a longer key, and
  // only the first match in the text counts. For "\nSMTP_PORT=465", at moves past the newline, the
  // 9 key characters and "=" to land on '4'.
  size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  // With no line break after the value, find_first_of gives npos, and substr takes the rest of the
  // text.
  return text.substr(at, text.find_first_of("\r\n", at) - at);
}

TEST(SettingsStore, MailDefaultsAndLoadRules) {
  struct Case {
    const char* name;
    const char* profile;
    int port, auth, encr, timeout, popPort;
  };
  // Each case gets its own profile file, and only the mail record is loaded, so the checks cover
  // just the defaults and the clamping of ports and timeout.
  const Case cases[] = {
      {"absent", "", 25, 2, 1, 10, 110},
      {"zero_ports_short_timeout", "[Mail]\nSMTP_PORT=0\nPOP_PORT=0\nSMTP_TOUT=3\n", 25, 2, 1, 10, 110},
      {"negative_timeout", "[Mail]\nSMTP_TOUT=-5\n", 25, 2, 1, 10, 110},
      {"explicit", "[Mail]\nSMTP_PORT=587\nSMTP_AUTH=0\nSMTP_ENCR=2\nSMTP_TOUT=30\nPOP_PORT=995\n", 587, 0, 2, 30, 995},
  };
  ConfigRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root.use_profile(std::string(c.name) + ".ini");
    root.write_profile(c.profile);
    MailSetting m;
    // The 0xAB fill shows that every checked field is set by the loader rather than left over.
    memset(&m, 0xAB, sizeof m);
    EXPECT_EQ(load_MailSet_reg(&m, nullptr, nullptr), 0);
    EXPECT_EQ(m.smtpPort, c.port);
    EXPECT_EQ(m.smtpAuth, c.auth);
    EXPECT_EQ(m.smtpEncr, c.encr);
    EXPECT_EQ(m.smtpTimeout, c.timeout);
    EXPECT_EQ(m.popPort, c.popPort);
    EXPECT_STREQ(m.smtpServer, "");
    EXPECT_STREQ(m.smtpPass, "");
    // Byte 200 lies beyond the 128-byte text read, so its being zero can only come from the
    // loader's memset.
    EXPECT_EQ(m.popServer[200], 0);  // the record is cleared first
  }
}

TEST(SettingsStore, MailRecordAddressesAndPasswordRoundTrip) {
  ConfigRoot root;
  MailSetting out;
  memset(&out, 0, sizeof out);
  strcpy(out.smtpServer, "smtp.example.jp");
  out.smtpPort = 465;
  out.smtpAuth = 1;
  out.smtpEncr = 2;
  strcpy(out.smtpUser, "ups-admin");
  // The 63 characters plus the terminator fill the 64-byte block.
  const std::string password = repeat('p', 60) + "X!9";  // 63 characters, the most that fits
  strcpy(out.smtpPass, password.c_str());
  strcpy(out.smtpFrom, "ups@example.jp");
  out.smtpTimeout = 45;
  strcpy(out.popServer, repeat('s', 200).c_str());  // only 127 characters are kept
  out.popPort = 995;
  strcpy(out.smtpOption, "--tls-certcheck=off");
  char addresses[kOrviMailAddressCount][kOrviMailAddressSize] = {};
  for (int i = 0; i < kOrviMailAddressCount; ++i) snprintf(addresses[i], kOrviMailAddressSize, "a%d@x.jp", i);
  ASSERT_EQ(save_MailSet_reg(&out, addresses, "test@x.jp"), 0);

  const std::string text = root.read_profile();
  EXPECT_EQ(text.find(password), std::string::npos);  // never in plain text
  // ini_write_struct writes the 64-byte block as 130 characters, whatever the password.
  EXPECT_EQ(profile_value(text, "SMTP_PASS").size(), 130u);
  EXPECT_EQ(profile_value(text, "SMTP_EVGP1_1"), "a0@x.jp");
  // Index 7 lands in group 2, slot 4.
  EXPECT_EQ(profile_value(text, "SMTP_EVGP2_4"), "a7@x.jp");

  MailSetting in;
  char back[kOrviMailAddressCount][kOrviMailAddressSize];
  char test[kOrviMailAddressSize];
  ASSERT_EQ(load_MailSet_reg(&in, back, test), 0);
  EXPECT_STREQ(in.smtpServer, out.smtpServer);
  EXPECT_EQ(in.smtpPort, 465);
  EXPECT_EQ(in.smtpAuth, 1);
  EXPECT_EQ(in.smtpEncr, 2);
  EXPECT_STREQ(in.smtpUser, "ups-admin");
  EXPECT_EQ(std::string(in.smtpPass), password);
  EXPECT_STREQ(in.smtpFrom, "ups@example.jp");
  EXPECT_EQ(in.smtpTimeout, 45);
  EXPECT_EQ(std::string(in.popServer), repeat('s', 127));
  EXPECT_EQ(in.popPort, 995);
  EXPECT_STREQ(in.smtpOption, "--tls-certcheck=off");
  for (int i = 0; i < kOrviMailAddressCount; ++i) EXPECT_STREQ(back[i], addresses[i]);
  EXPECT_STREQ(test, "test@x.jp");
}

TEST(SettingsStore, DamagedOrForeignPasswordBlockDoesNotLoadThePassword) {
  ConfigRoot root;
  MailSetting mail{};
  strcpy(mail.smtpServer, "mx");
  strcpy(mail.smtpUser, "alice");
  strcpy(mail.smtpPass, "secret");
  WebSetting web{};
  web.HTTP_Port = 38900;
  strcpy(web.userName, "admin");
  strcpy(web.password, "secret");
  ASSERT_EQ(save_MailSet_reg(&mail, nullptr, nullptr), 0);
  ASSERT_EQ(save_WebSet_reg(&web), 0);
  const std::string good = root.read_profile();

  // One hexadecimal digit changed in each block.
  for (const char* key : {"SMTP_PASS", "WEB_PASS"}) {
    SCOPED_TRACE(key);
    std::string text = good;
    // Both blocks sit in one profile; the altered digit lies 10 characters into one encoded block,
    // and the other block must still load.
    size_t at = text.find(std::string(key) + "=") + strlen(key) + 1 + 10;
    // Any digit other than '0' becomes '0', so the text always changes.
    text[at] = text[at] == '0' ? '1' : '0';
    root.use_profile(std::string(key) + ".ini");
    root.write_profile(text);
    MailSetting m;
    WebSetting w;
    load_MailSet_reg(&m, nullptr, nullptr);
    load_WebSet_reg(&w);
    const bool mail_damaged = strcmp(key, "SMTP_PASS") == 0;
    EXPECT_STREQ(m.smtpPass, mail_damaged ? "" : "secret");
    EXPECT_STREQ(w.password, mail_damaged ? "secret" : "");
  }

  // A user name changed without saving the password again unscrambles to something else.
  root.use_profile("renamed.ini");
  std::string text = good;
  // 15 is the length of "SMTP_USER=alice".
  text.replace(text.find("SMTP_USER=alice"), 15, "SMTP_USER=bob");
  root.write_profile(text);
  MailSetting m;
  load_MailSet_reg(&m, nullptr, nullptr);
  EXPECT_STRNE(m.smtpPass, "secret");
  // The reader copies at most 63 bytes, so even noise comes out terminated inside the 64-byte
  // field.
  EXPECT_LT(strlen(m.smtpPass), sizeof m.smtpPass);
}

TEST(SettingsStore, WebSettingsDefaultsAndRoundTrip) {
  ConfigRoot root;
  WebSetting d;
  memset(&d, 0xAB, sizeof d);
  ASSERT_EQ(load_WebSet_reg(&d), 0);
  EXPECT_EQ(d.HTTP_Enable, 0);
  EXPECT_EQ(d.HTTP_SelfPass, 0);
  EXPECT_EQ(d.HTTP_SelfTimeout, 0);
  EXPECT_EQ(d.HTTP_OtherAllow, 0);
  EXPECT_EQ(d.HTTP_OtherTimeout, 15);
  EXPECT_EQ(d.HTTP_Port, 38900);
  EXPECT_STREQ(d.userName, "");
  EXPECT_STREQ(d.password, "");
  for (const WebAccessEntry& a : d.access) {
    EXPECT_EQ(a.ipAddress, 0u);
    EXPECT_EQ(a.viewOnly, 1);
  }

  WebSetting out{};
  out.HTTP_Enable = 1;
  out.HTTP_SelfPass = 1;
  out.HTTP_SelfTimeout = 5;
  out.HTTP_OtherAllow = 1;
  out.HTTP_OtherTimeout = 30;
  out.HTTP_Port = 256;  // low byte zero: the noise key is empty
  strcpy(out.userName, "operator");
  const std::string password = repeat('w', 63);
  strcpy(out.password, password.c_str());
  out.access[0] = {0xC800000Au, 0};  // 10.0.0.200: top bit set
  out.access[1] = {0x0101A8C0u, 1};  // 192.168.1.1
  out.access[3] = {0xFFFFFFFFu, 0};
  ASSERT_EQ(save_WebSet_reg(&out), 0);

  const std::string text = root.read_profile();
  // 0xC800000A is 200·2^24 + 10 = 3355443210.
  EXPECT_EQ(profile_value(text, "WEB_IP1"), "3355443210");  // unsigned decimal
  EXPECT_EQ(profile_value(text, "WEB_IP4"), "4294967295");
  EXPECT_EQ(profile_value(text, "WEB_ENBLE"), "1");
  EXPECT_EQ(text.find(password), std::string::npos);

  WebSetting in;
  ASSERT_EQ(load_WebSet_reg(&in), 0);
  EXPECT_EQ(in.HTTP_Enable, 1);
  EXPECT_EQ(in.HTTP_SelfPass, 1);
  EXPECT_EQ(in.HTTP_SelfTimeout, 5);
  EXPECT_EQ(in.HTTP_OtherAllow, 1);
  EXPECT_EQ(in.HTTP_OtherTimeout, 30);
  EXPECT_EQ(in.HTTP_Port, 256);
  EXPECT_STREQ(in.userName, "operator");
  EXPECT_EQ(std::string(in.password), password);
  for (int i = 0; i < kOrviWebAccessEntries; ++i) {
    SCOPED_TRACE(i);
    // Addresses with the top bit set, and 0xFFFFFFFF, still come back intact.
    EXPECT_EQ(in.access[i].ipAddress, out.access[i].ipAddress);
    EXPECT_EQ(in.access[i].viewOnly, out.access[i].viewOnly);
  }
}

TEST(SettingsStore, InterlockDefaultsAndChecksumWithTopBit) {
  ConfigRoot root;
  root.write_profile("[OrviSafeLK]\nIP01=192.168.0.5\n");
  InterlockSetting d;
  // The loader does not clear the record, so the 0xAB fill checks that each field gets its value
  // or its default.
  memset(&d, 0xAB, sizeof d);
  ASSERT_EQ(load_socketfiles_reg(&d), 0);
  EXPECT_EQ(d.portNum, 38998);
  EXPECT_STREQ(d.ipAddress[0], "192.168.0.5");
  for (int i = 0; i < kOrviInterlockPeers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.shutDown[i], 1);
    EXPECT_EQ(d.message[i], 0);
    EXPECT_EQ(d.crAuth[i], 0);
    EXPECT_EQ(d.passwdCrc[i], 0u);
    if (i > 0) {
      EXPECT_STREQ(d.ipAddress[i], "");
    }
  }

  InterlockSetting out{};
  out.portNum = 0;  // a stored 0 loads as the default port
  strcpy(out.ipAddress[7], "peer8");
  out.passwdCrc[0] = 0xCA6598D0u;
  out.passwdCrc[7] = 0x7FFFFFFFu;
  out.shutDown[3] = 0;
  out.message[2] = 1;
  out.crAuth[5] = 1;
  root.use_profile("roundtrip.ini");
  ASSERT_EQ(save_socketfiles_reg(&out), 0);
  const std::string text = root.read_profile();
  // 0xCA6598D0 read as a signed 32-bit number is -899311408.
  EXPECT_EQ(profile_value(text, "PASSWD01"), "-899311408");
  EXPECT_EQ(profile_value(text, "PASSWD08"), "2147483647");

  InterlockSetting in;
  ASSERT_EQ(load_socketfiles_reg(&in), 0);
  EXPECT_EQ(in.portNum, 38998);
  EXPECT_STREQ(in.ipAddress[7], "peer8");
  EXPECT_EQ(in.passwdCrc[0], 0xCA6598D0u);
  EXPECT_EQ(in.passwdCrc[7], 0x7FFFFFFFu);
  EXPECT_EQ(in.shutDown[3], 0);
  EXPECT_EQ(in.shutDown[4], 0);  // saved as 0 from the zeroed record
  EXPECT_EQ(in.message[2], 1);
  EXPECT_EQ(in.crAuth[5], 1);
  // A null record is not written and returns 0.
  EXPECT_EQ(save_socketfiles_reg(nullptr), 0);
}

TEST(SettingsStore, LogMailDefaultsAndRoundTrip) {
  ConfigRoot root;
  LogMailSetting d[2];
  memset(d, 0xAB, sizeof d);
  EXPECT_EQ(load_LogMail_reg(d, 2), 2);
  EXPECT_EQ(d[0].sdInterDay, 1);
  EXPECT_EQ(d[1].sdInterDay, 1);
  EXPECT_EQ(d[0].sdMode, 0);
  EXPECT_EQ(d[1].sdSendLine, 0);
  EXPECT_STREQ(d[1].sdSender3, "");
  // A zero or negative count returns 0 without touching the array.
  EXPECT_EQ(load_LogMail_reg(d, 0), 0);
  EXPECT_EQ(load_LogMail_reg(d, -1), 0);

  LogMailSetting out[2] = {};
  out[0] = {3, 1, 15, 2, 7, 30, 1700000000, 500, 4, 1, "d0@x", "d1@x", "", "d3@x"};
  out[1] = {1, 2, 28, 6, 23, 59, 1700003600, 0, 0, 0, "e0@x", "", "", ""};
  ASSERT_EQ(save_LogMail_reg(out, 2), 0);
  const std::string text = root.read_profile();
  EXPECT_NE(text.find("[MailLogD]"), std::string::npos);
  EXPECT_NE(text.find("[MailLogE]"), std::string::npos);
  // profile_value finds the first occurrence, and that one lies in the MailLogD section.
  EXPECT_EQ(profile_value(text, "sdNextStime"), "1700000000");

  LogMailSetting in[3];
  // Three elements are loaded although only two were saved, which exercises the rule that every
  // element after the first reads the second section.
  ASSERT_EQ(load_LogMail_reg(in, 3), 3);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(in[i].sdMode, out[i].sdMode);
    EXPECT_EQ(in[i].sdInterMode, out[i].sdInterMode);
    EXPECT_EQ(in[i].sdInterDay, out[i].sdInterDay);
    EXPECT_EQ(in[i].sdInterWeek, out[i].sdInterWeek);
    EXPECT_EQ(in[i].sdInterHour, out[i].sdInterHour);
    EXPECT_EQ(in[i].sdInterMin, out[i].sdInterMin);
    EXPECT_EQ(in[i].sdNextStime, out[i].sdNextStime);
    EXPECT_EQ(in[i].sdSendLine, out[i].sdSendLine);
    EXPECT_EQ(in[i].sdSended, out[i].sdSended);
    EXPECT_EQ(in[i].sdAttach, out[i].sdAttach);
    EXPECT_STREQ(in[i].sdSender0, out[i].sdSender0);
    EXPECT_STREQ(in[i].sdSender1, out[i].sdSender1);
    EXPECT_STREQ(in[i].sdSender3, out[i].sdSender3);
  }
  // A third element reads the event-log section again.
  EXPECT_EQ(in[2].sdInterDay, 28);
  EXPECT_STREQ(in[2].sdSender0, "e0@x");
}

class ThresholdStore : public ::testing::Test {
 protected:
  static ThresholdSetting caller_defaults() {
    ThresholdSetting t;
    // Treats the record as 26 consecutive int32 fields from VOUT_LOW, matching the table's 26
    // entries; each gets 1000+i, so any overwrite is visible.
    int32_t* w = &t.VOUT_LOW;
    for (int i = 0; i < 26; ++i) w[i] = 1000 + i;
    return t;
  }
  ConfigRoot root_;
};

TEST_F(ThresholdStore, AbsentOrEmptyKeyLeavesTheCallersValues) {
  ThresholdSetting t = caller_defaults();
  // The loader returns 1 and leaves every field as it was.
  EXPECT_EQ(load_upsenv_reg(nullptr, &t), 1);  // no "Ups" key at all
  ThresholdSetting expected = caller_defaults();
  EXPECT_EQ(memcmp(&t, &expected, sizeof t), 0);

  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  ASSERT_NE(product, nullptr);
  ASSERT_EQ(save_resume_reg(product), 0);  // creates the empty "Ups" key
  reg_close_key(product);
  // With the key present but holding no values, the loader returns 0 and still changes nothing.
  EXPECT_EQ(load_upsenv_reg(nullptr, &t), 0);
  EXPECT_EQ(memcmp(&t, &expected, sizeof t), 0);
}

TEST_F(ThresholdStore, PresentValuesOverwriteTheirOwnFields) {
  RegKey ups = 0;
  ASSERT_EQ(reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\Ups", &ups), 0);
  reg_set_dword(ups, "VIN_MAX", 1300);
  reg_set_dword(ups, "VIN_MIN", 0);
  // -100 is stored as a DWORD and must load back as int32 -100.
  reg_set_dword(ups, "TEMP_MIN", static_cast<uint32_t>(-100));
  reg_set_dword(ups, "LIFE_ERROR", 3);
  reg_close_key(ups);

  ThresholdSetting t = caller_defaults();
  ASSERT_EQ(load_upsenv_reg(nullptr, &t), 0);
  ThresholdSetting expected = caller_defaults();
  expected.VIN_MAX = 1300;
  expected.VIN_MIN = 0;
  expected.TEMP_MIN = -100;
  expected.LIFE_ERROR = 3;
  EXPECT_EQ(memcmp(&t, &expected, sizeof t), 0);
}

TEST(LastEventBlock, RoundTripAndResultCodes) {
  ConfigRoot root;
  unsigned char block[kLastEventBlockSize];
  memset(block, 0x5A, sizeof block);

  // Removes the product tree so the first load fails at the product-key stage.
  auto remove_product = [] {
    RegKey soft = 0;
    if (reg_create_key(reg_root(), "SOFTWARE\\Kanbel", &soft) == 0) {
      reg_delete_tree(soft, "OrviPro");
      reg_close_key(soft);
    }
  };
  remove_product();
  // The codes step from 2 to 3 to 4 as the product key, then "Log", then the value come into
  // being.
  EXPECT_EQ(load_work_event_reg(nullptr, block), 2);  // no product key

  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(load_work_event_reg(nullptr, block), 3);  // no "Log"

  RegKey log = 0;
  ASSERT_EQ(reg_create_key(product, "Log", &log), 0);
  EXPECT_EQ(load_work_event_reg(nullptr, block), 4);  // no value

  // A value of the wrong size is refused and leaves the caller's block alone.
  const unsigned char short_value[16] = {1, 2, 3};
  // The stored value is 16 bytes, not kLastEventBlockSize, which exercises the size check.
  ASSERT_EQ(reg_set_value(log, "upswork", kRegBinary, short_value, sizeof short_value), 0);
  EXPECT_EQ(load_work_event_reg(nullptr, block), 4);
  EXPECT_EQ(block[0], 0x5A);
  reg_close_key(log);
  reg_close_key(product);

  unsigned char out[kLastEventBlockSize];
  for (uint32_t i = 0; i < sizeof out; ++i) out[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(save_work_event_reg(nullptr, out), 0);
  unsigned char in[kLastEventBlockSize] = {};
  ASSERT_EQ(load_work_event_reg(nullptr, in), 0);
  EXPECT_EQ(memcmp(in, out, sizeof in), 0);

  // Saving creates "Log" (and the product key) when they are missing.
  remove_product();
  ASSERT_EQ(save_work_event_reg(nullptr, out), 0);
  memset(in, 0, sizeof in);
  EXPECT_EQ(load_work_event_reg(nullptr, in), 0);
  EXPECT_EQ(memcmp(in, out, sizeof in), 0);
}

}  // namespace
