// The settings pages' form handlers and keys, in process against a temporary profile: the clamps
// and refusals of each form, the two-step tests, the keys of the settings families, and the
// escaping that keeps one form's text from becoming another page's markup.
#include "web/form_handlers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "config/orvireg.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "platform/text.h"
#include "service/ups_records.h"
#include "support/orvictl.h"
#include "web/service_client.h"
#include "web/settings_keys.h"
#include "web/template_keys.h"

namespace {

// One control request as the fake hook from SetUp records it, kept in call order so tests can
// index the requests a post made.
struct Sent {
  uint16_t command;
  uint32_t p1, p2, p3;
};

// Expected words and key texts are written in UTF-8 here and converted with text_utf8_to_cp932,
// because the handlers' output is compared in that converted form.
std::string J(const char* s) { return text_utf8_to_cp932(s); }

// Each test gets a fresh temporary root. The handlers' answer lands in words, each control request
// is appended to sent, and replies chooses what the hook returns per command.
class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Order matters: the product key and its install/Profile value are written before
    // load_IniFile_reg reads the profile name back and SetNameIniFile makes it current, so later
    // load_*_reg calls see the temporary profile.
    RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    // The calendar files go to the data folder.
    save_config_reg(product, root.path().c_str(), "OrviSafe Pro", root.path().c_str());
    RegKey install = nullptr;
    reg_create_key(product, "install", &install);
    reg_set_string(install, "Profile", (root / "OrviPro.ini").c_str());
    reg_close_key(install);
    reg_close_key(product);
    char ini[kOrviPathSize] = {};
    load_IniFile_reg(ini);
    SetNameIniFile(ini);
    // Form state is held across posts (the two-step tests rely on it), so it is cleared before
    // each test; several tests also reset it between rows.
    form_reset();
    // With a pause of 0 no post waits before answering.
    form_set_pause_ms(0);
    // A command with no entry in replies gets 0, so by default every request is answered with 0.
    form_set_control([this](uint16_t c, uint32_t p1, uint32_t p2, uint32_t p3) {
      sent.push_back({c, p1, p2, p3});
      auto it = replies.find(c);
      return it == replies.end() ? 0 : it->second;
    });
    // Default status for every test: letter 'N', vout 1000, state and fExit 0. Tests that need
    // another status call live again.
    live('N', 1000);
  }
  void TearDown() override {
    // The hook captures this, so it is removed before the fixture goes away; status_reset drops
    // the snapshot live installed.
    form_set_control(nullptr);
    status_reset();
  }
  // The status copy the handlers look at.
  void live(char letter, uint16_t vout, int32_t state = 0, int32_t fexit = 0) {
    // The snapshot starts with its own size in four bytes; the base, status and params structs are
    // copied at their offsets and every other byte stays zero.
    uint8_t s[kSnapshotSize] = {};
    uint32_t size = kSnapshotSize;
    memcpy(s, &size, 4);
    UpsBase b{};
    UpsStatus st{};
    UpsParams p{};
    b.wcode = letter;
    b.HttpEnable = 1;
    st.fExit = fexit;
    p.vout = vout;
    p.state = state;
    memcpy(s + kSnapBase, &b, sizeof b);
    memcpy(s + kSnapStatus, &st, sizeof st);
    memcpy(s + kSnapParams, &p, sizeof p);
    // Hands the buffer to the status code as a reply, so the handlers read it as the current
    // status.
    status_take_reply(int(kSnapshotSize), s, StatusHooks{});
  }
  // Runs a post the way a request would: the URL-encoded body is split into entries, words is
  // emptied, form_post runs, and form_get(page, true) then sets the keys the page shows
  // afterwards. The result is form_post's return code.
  int post(int page, const std::string& body, bool view_only = false) {
    entries = web_split_entries(body);
    words.clear();
    int rc = form_post(page, FormPost{&entries, view_only}, &words);
    form_get(page, true);
    return rc;
  }
  // Asks a fresh engine for one key. "<unknown>" stands for a key GetKeyString refuses; otherwise
  // the text is returned and, when n is given, the key's number too.
  std::string key(const std::string& k, int32_t* n = nullptr) {
    std::string t;
    int32_t num = 0;
    TemplateEngine e;
    if (!GetKeyString(e, k, &t, &num)) return "<unknown>";
    if (n) *n = num;
    return t;
  }
  bool sent_command(uint16_t c) const {
    for (const Sent& s : sent)
      if (s.command == c) return true;
    return false;
  }

  // Cleaned up with the fixture, so nothing written under it reaches another test.
  TestRoot root;
  std::vector<Sent> sent;
  std::map<uint16_t, int32_t> replies;
  std::vector<WebEntry> entries;
  std::string words;
};

// Each row posts one field and reads it back from the profile. Traced: Delay3=5 is raised to 10,
// 123456 is lowered to 9999, and text gives 10. For Delay1, a negative value or one past 64 bits
// gives 99999. Delay0=20 is kept as is.
TEST_F(Forms, ShutdownClampsEachField) {
  struct Row {
    const char* body;
    // A pointer to a member lets one table check a different profiles field per row.
    uint32_t profiles::*field;
    uint32_t expected;
  } rows[] = {
      {"Delay3=5", &profiles::delay3, 10},
      {"Delay3=123456", &profiles::delay3, 9999},
      {"Delay3=abc", &profiles::delay3, 10},
      {"Delay1=123456", &profiles::delay1, 99999},
      {"Delay1=-5", &profiles::delay1, 99999},
      {"Delay1=99999999999999999999", &profiles::delay1, 99999},
      {"Delay2=1000", &profiles::delay2, 999},
      {"Delay2=-1", &profiles::delay2, 999},
      {"Delay0=1000", &profiles::delay0, 999},
      {"Delay0=20", &profiles::delay0, 20},
  };
  for (const Row& r : rows) {
    // Cleared per row, so sent_command sees only this row's requests.
    sent.clear();
    ASSERT_EQ(post(11, r.body), 0) << r.body;
    profiles p{};
    load_shutprm_reg(nullptr, &p);
    EXPECT_EQ(p.*r.field, r.expected) << r.body;
    EXPECT_EQ(words, J("設定\n")) << r.body;
    // A taken shutdown post is followed by CONTROL_CHGSHUT.
    EXPECT_TRUE(sent_command(CONTROL_CHGSHUT)) << r.body;
  }
}

// The rows run in order on one profile. A post naming SysShutdown or UpsStop, whatever its value
// (even with no "="), stores 0 for that flag, and a post without it stores 1. Any nonzero
// SysDownmode or AXUF_type, 7 or -3, is stored as 1.
TEST_F(Forms, ShutdownFlagsAndModes) {
  struct Row {
    const char* body;
    int sys_shutdown, ups_stop, mode, axuf;
  } rows[] = {
      {"Delay1=60", 1, 1, -1, -1},
      {"SysShutdown=", 0, 1, -1, -1},
      {"SysShutdown&UpsStop=x", 0, 0, -1, -1},
      {"SysDownmode=7&AXUF_type=-3", 1, 1, 1, 1},
      {"SysDownmode=0&AXUF_type=0", 1, 1, 0, 0},
  };
  for (const Row& r : rows) {
    post(11, r.body);
    profiles p{};
    load_shutprm_reg(nullptr, &p);
    EXPECT_EQ(p.ups_sys_shutdown, r.sys_shutdown) << r.body;
    EXPECT_EQ(p.ups_stop, r.ups_stop) << r.body;
    // -1 in a row means the mode is not checked.
    if (r.mode >= 0) EXPECT_EQ(p.shutdownMode, r.mode) << r.body;
    if (r.axuf >= 0) EXPECT_EQ(p.axufType, r.axuf) << r.body;
  }
  int32_t n = 0;
  EXPECT_EQ(key("StSysDownModeS", &n), J("シャットダウン"));
  // The key's number is compared as the signed 32-bit pattern 0x80000000.
  EXPECT_EQ(n, int32_t(0x80000000u));
}

// A row per page of what a cancelled, view-only or refused post does: the words, whether a
// control request went out, and the result.
TEST_F(Forms, CancelsAndRefusals) {
  struct Row {
    const char* name;
    int page;
    std::string body;
    bool view_only;
    char letter;
    uint16_t vout;
    int rc;
    const char* words;
    bool any_sent;
  } rows[] = {
      {"shutdown NO", 11, "Delay1=5&submit=NO", false, 'N', 1000, 0, "取消", false},
      {"shutdown view-only", 11, "Delay1=5", true, 'N', 1000, 0, "取消", false},
      {"autostop view-only", 16, "Delay3=30&submit=YES", true, 'N', 1000, 0, "取消", false},
      {"autostop output off", 16, "Delay3=30&submit=YES", false, 'N', 0, 0, "出力電圧 off", false},
      {"skip not F", 18, "submit=1", false, 'N', 1000, 0, "電源復旧待機時間 未実行", false},
      {"skip not X", 18, "submit=2", false, 'F', 1000, 0, "シャットダウン待機 未実行", false},
      {"skip view-only", 18, "submit=1", true, 'F', 1000, 0, "取消", false},
      {"skip other", 18, "submit=9", false, 'F', 1000, 0, "再表示", false},
      {"stop view-only", 17, "submit=YES", true, 'X', 1000, 0, "再表示", false},
      {"lamp view-only", 51, "submit=YES", true, 'N', 1000, 0, "取消", false},
      {"buzzer NO", 52, "submit=NO", false, 'N', 1000, 0, "取消", false},
      {"battery view-only", 53, "submit=YES", true, 'N', 1000, 0, "取消", false},
      {"ups port out of list", 31, "ComPort=999", false, 'N', 1000, 2, "取消", true},
      {"ups view-only", 31, "ComPort=0&Buzzer=1", true, 'N', 1000, 0, "取消", true},
      {"events NO", 32, "popup_1=1&submit=NO", false, 'N', 1000, 0, "取消", false},
      {"mail view-only", 33, "mode=Input&SmtpServer=x", true, 'N', 1000, 0, "取消", false},
      {"mail too long", 33, "mode=Input&SmtpServer=" + std::string(128, 'a'), false, 'N',
       1000, 2, "設定エラー", false},
      {"mail test without pending", 33, "mode=Test&submit=YES", false, 'N', 1000, 0, "再表示", false},
      {"log NO", 36, "DlogEnable=1&submit=NO", false, 'N', 1000, 0, "取消 or 設定エラー", false},
      {"logmail view-only", 44, "mode=Input&submit=DlogSend", true, 'N', 1000, 0, "取消", false},
      {"interlock view-only", 19, "mode=Input&inIp1=1.2.3.4", true, 'N', 1000, 0, "取消", false},
      {"schedule bad hour", 12, "Regularly=1&StHour=24", false, 'N', 1000, 2, "定時設定 : 取消", false},
      {"calendar bad date", 12, "CalendarS=1&SpecificDate=2024-13-01", false, 'N', 1000, 6,
       "指定日設定 : 取消", false},
      {"logoff NO", 63, "submit=NO", false, 'N', 1000, 0, "取消", false},
  };
  // Each row sets its own status letter and vout and starts from cleared form state and an empty
  // sent list.
  for (const Row& r : rows) {
    live(r.letter, r.vout);
    form_reset();
    sent.clear();
    EXPECT_EQ(post(r.page, r.body, r.view_only), r.rc) << r.name;
    EXPECT_EQ(words, J(r.words) + "\n") << r.name;
    // The port list is asked of the service (CONTROL_SCANUSB) when the UPS page loads; that is
    // the only request a refused post may make.
    bool other = false;
    // Any request other than CONTROL_SCANUSB fails the row.
    for (const Sent& s : sent) other = other || s.command != CONTROL_SCANUSB;
    EXPECT_EQ(other, false) << r.name;
    (void)r.any_sent;
  }
}

// Each row posts the stop form and checks the one CONTROL_EXIT request. Traced from row 1:
// Delay3=30, Delay4=2 and Method=10000 give p1 = 30 + 2*65536 + 10000. In row 3, Delay4=5000
// appears as 999 in p1's upper half.
TEST_F(Forms, AutoStopSendsTheStopOrder) {
  struct Row {
    const char* body;
    uint32_t p1, p2, p3;
    int32_t reply;
    const char* message;
  } rows[] = {
      {"Delay3=30&Delay2=0&Delay4=2&Method=10000&SysDownmode=0", 30 + 2 * 65536 + 10000, 1, 65538, 0,
       "自動終了の実行を開始しました"},
      {"Delay3=5&Delay2=7&Delay4=0&Method=60000&SysShutdown=1&SysDownmode=1", 10 + 65536 + 20000, 7,
       65536 + 65537, 1, "既に自動終了を実行中です"},
      {"Delay3=100&Delay4=5000&Method=0", 100 + 999 * 65536, 60, 65538, -2,
       "サービスプログラムに通知できませんでした"},
  };
  for (const Row& r : rows) {
    sent.clear();
    // The reply to CONTROL_EXIT picks the message: 0, 1 and -2 each give a different text.
    replies[CONTROL_EXIT] = r.reply;
    form_reset();
    ASSERT_EQ(post(16, r.body), 0);
    ASSERT_EQ(sent.size(), 1u) << r.body;
    EXPECT_EQ(sent[0].command, CONTROL_EXIT);
    EXPECT_EQ(sent[0].p1, r.p1) << r.body;
    EXPECT_EQ(sent[0].p2, r.p2) << r.body;
    EXPECT_EQ(sent[0].p3, r.p3) << r.body;
    EXPECT_EQ(key("SsMessage"), J(r.message)) << r.body;
    // SsMessage is shown once; the next read of the key is empty.
    EXPECT_EQ(key("SsMessage"), "") << "one-shot";
  }
  // The stored Delay4 keeps the posted 5000, though the request carried 999.
  EXPECT_EQ(load_delay4_reg(nullptr), 5000);
  // Refused while a stop runs or a power failure is handled.
  struct Refusal {
    int32_t state, fexit;
    const char* words;
  } refusals[] = {{0, 1, "自動終了中"}, {0, 3, "その他の終了中"}, {3, 0, "停電処理中"}, {4, 0, "停電処理中"}};
  for (const Refusal& f : refusals) {
    live('N', 1000, f.state, f.fexit);
    sent.clear();
    post(16, "Delay3=30");
    EXPECT_EQ(words, J(f.words) + "\n");
    EXPECT_TRUE(sent.empty());
  }
}

// sent is not cleared here, so each request is found at the next index. Page 18 sends p1 50000 for
// submit=1 when the letter is 'F', and p1 60000 for submit=2 when it is 'X'. The refusal rows
// above show the other letters refused.
TEST_F(Forms, SkipAndStopRequests) {
  live('F', 1000);
  post(18, "submit=1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].p1, 50000u);
  live('X', 1000);
  post(18, "submit=2");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].p1, 60000u);
  post(17, "submit=YES");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].command, CONTROL_ABORTSHUT);
  EXPECT_EQ(words, J("実行\n"));
}

// A taken row sends one request whose p1 has every bit set. A refused row sets PtPostError to "2"
// with a message naming the entry, and sends nothing.
TEST_F(Forms, InterlockEntriesAreChecked) {
  struct Row {
    const char* body;
    const char* error;  // "" when the form is taken
  } rows[] = {
      {"mode=Input&inIp1=10.0.0.1&inPass1=secret&inDown1=1", ""},
      {"mode=Input&inDown2=1&inPass2=x", "通知先2のIPアドレスが未記入です"},
      {"mode=Input&inIp3=10.0.0.300&inPass3=x&inMess3=1", "通知先3のIPアドレスの指定に誤りがあります"},
      {"mode=Input&inIp3=10.0.0.1x&inPass3=x", "通知先3のIPアドレスの指定に誤りがあります"},
      {"mode=Input&inIp4=10.0.0.4&inDown4=1", "通知先4のパスワードが未記入です"},
      {"mode=Input&inIp5=10.0.0.5&inPass5=0123456789012345678901234567890x&inDown5=1",
       "通知先5のパスワードは31文字までです"},
  };
  for (const Row& r : rows) {
    form_reset();
    sent.clear();
    ASSERT_EQ(post(19, r.body), 0);
    if (*r.error) {
      EXPECT_EQ(key("PtPostError"), "2") << r.body;
      EXPECT_EQ(key("PtPostErrStr"), J(r.error)) << r.body;
      EXPECT_EQ(words, J("設定エラー\n"));
      EXPECT_TRUE(sent.empty());
    } else {
      EXPECT_EQ(words, J("設定\n"));
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].p1, uint32_t(-1));
    }
  }
  // The port: above 65535 held there, 0 or text gives the default.
  for (auto [value, port] : {std::pair{"70000", 65535}, {"0", 38998}, {"x", 38998}, {"1234", 1234}}) {
    post(19, std::string("mode=Input&inPortNum=") + value);
    InterlockSetting lk{};
    load_socketfiles_reg(&lk);
    EXPECT_EQ(lk.portNum, port) << value;
  }
}

// The second post is taken, and its error key is "1" with an empty message. The earlier refusal's
// text is gone, and the pending test shows the IP it will use.
TEST_F(Forms, InterlockTestIsTwoSteps) {
  // A refusal first: the next post, taken, shows nothing of it beside its test.
  post(19, "mode=Input&inDown2=1&inPass2=x");
  EXPECT_EQ(key("PtPostError"), "2");
  post(19, "mode=Input&inIp1=10.0.0.1&inPass1=secret&inDown1=1&inTest1=1");
  EXPECT_EQ(words, J("テスト実行\n"));
  EXPECT_EQ(key("InTestIP"), "10.0.0.1");
  EXPECT_EQ(key("PtPostError"), "1");
  EXPECT_EQ(key("PtPostErrStr"), "");
  sent.clear();
  // The reply -22 is shown as "Error code=22".
  replies[CONTROL_INTERLOCK] = -22;
  post(19, "mode=Test&submit=YES");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].p1, 0u);
  EXPECT_NE(key("InLkTestMess").find("Error code=22<br>"), std::string::npos);
  EXPECT_EQ(key("PtPostErrStr"), "");
}

// The page never shows the stored checksum (the peer takes it as the password): eight blanks
// stand for a stored password and keep it when they come back.
TEST_F(Forms, InterlockPasswordEntries) {
  // shown holds the checksum as eight hex digits. Posting that text stores the checksum of the
  // text itself, so the stored value cannot be posted back as the password.
  const uint32_t secret = LK_crc32("secret", 6);
  char shown[16];
  snprintf(shown, sizeof shown, "%08X", secret);
  const struct {
    const char* posted;  // URL-encoded
    uint32_t stored;
    bool refused;
  } rows[] = {
      {"++++++++", secret, false},
      {"%20%20%20%20%20%20%20%20", secret, false},
      {"", 0, false},
      {"+++", 0, false},
      {"+%09+", 0, false},
      {"++++++++++", 0, false},
      {"new", LK_crc32("new", 3), false},
      {"+secret+", LK_crc32(" secret ", 8), false},
      {shown, LK_crc32(shown, 8), false},
      {"0123456789012345678901234567890x", secret, true},
  };
  for (const auto& r : rows) {
    form_reset();
    // Every row first stores "secret", so each starts with a stored password that the page shows
    // as eight blanks.
    post(19, "mode=Input&inIp1=10.0.0.1&inPass1=secret");
    ASSERT_EQ(key("InPass[0]"), "        ");
    // Exactly eight blanks, as '+' or %20, keep the stored value. Empty, three, ten or mixed
    // blanks store 0. A password with blanks around text keeps those blanks. A 32-character
    // password is refused and leaves "secret".
    post(19, std::string("mode=Input&inIp1=10.0.0.1&inPass1=") + r.posted);
    EXPECT_EQ(key("PtPostError"), r.refused ? "2" : "0") << r.posted;
    InterlockSetting lk{};
    load_socketfiles_reg(&lk);
    EXPECT_EQ(lk.passwdCrc[0], r.stored) << r.posted;
    form_get(19, false);
    // After a plain form_get, the blanks appear only while a nonzero checksum is stored.
    EXPECT_EQ(key("InPass[0]"), r.stored ? "        " : "") << r.posted;
  }
}

// With MailTest=1 the save sends CONTROL_MAILSET and leaves a test pending (PtPostError "1"). The
// status text lists group 1's addresses, and the password is shown as eight blanks.
TEST_F(Forms, MailSettingsAndTest) {
  post(33,
       "mode=Input&SmtpServer=mail.example&SmtpPort=2525&SmtpFrom=ups%40example&SmtpAuth=PLAIN&"
       "SmtpEnct=Bogus&SmtpPassword=pw&SmtpEvGp1_1=a%40example&MailTest=1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, CONTROL_MAILSET);
  EXPECT_EQ(sent[0].p1, 0x1u | 0x2 | 0x4 | 0x20 | 0x40 | 0x10000);
  EXPECT_EQ(key("PtPostError"), "1");
  EXPECT_EQ(key("MlSmtpTestSt"), J("グループ1の送信先に送信します<br>") + "  a@example<br>" + J("送信を開始します"));
  EXPECT_EQ(key("MlSmtpDummyPass"), "        ");
  int32_t n;
  EXPECT_EQ(key("MlSmtpAuth", &n), "PLAIN");
  EXPECT_EQ(n, 4);
  // Eight spaces keep the password; the test runs on the next post.
  sent.clear();
  // The pending test runs on the mode=Test post as one CONTROL_MAILTEST with p1 0. Its reply code
  // and a text naming msmtp are shown.
  replies[CONTROL_MAILTEST] = 102;
  post(33, "mode=Test&submit=YES");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, CONTROL_MAILTEST);
  EXPECT_EQ(sent[0].p1, 0u);
  EXPECT_NE(key("MlSmtpTestRt").find("Error code=102<br>"), std::string::npos);
  EXPECT_NE(key("MlSmtpTestRt").find("msmtp"), std::string::npos);
  // A reply word the request itself failed with shows signed; the mail program's crash code does not.
  for (auto [reply, shown] : {std::pair{int32_t(-2), "Error code=-2<br>"},
                              {int32_t(0xC0004E25u), "Error code=3221245477<br>"}}) {
    // Each loop arms a new test before running it, because running a test uses up the pending one.
    post(33, "mode=Input&MailTest=1");
    replies[CONTROL_MAILTEST] = reply;
    post(33, "mode=Test&submit=YES");
    EXPECT_NE(key("MlSmtpTestRt").find(shown), std::string::npos) << key("MlSmtpTestRt");
  }
  // Eight spaces keep the stored password "pw".
  post(33, "mode=Input&SmtpPassword=        ");
  MailSetting m{};
  load_MailSet_reg(&m, nullptr, nullptr);
  EXPECT_STREQ(m.smtpPass, "pw");
  // Refusals of the test: a port out of range, a group without address.
  struct Row {
    const char* body;
    std::string error;
  } rows[] = {
      {"mode=Input&SmtpPort=0", "Port number"},
      {"mode=Input&PopPort=65536", "Port number"},
      {"mode=Input&MailTest=2", J("グループ2の送信先が全て未指定です")},
      {"mode=Input&SmtpServer=&MailTest=1", J("SMTPサーバが未指定です")},
  };
  // Each refusal sets error "2", leaves a message containing the row's text, and sends nothing.
  for (const Row& r : rows) {
    form_reset();
    sent.clear();
    post(33, r.body);
    EXPECT_EQ(key("PtPostError"), "2") << r.body;
    EXPECT_NE(key("PtPostErrStr").find(r.error), std::string::npos) << r.body << key("PtPostErrStr");
    EXPECT_TRUE(sent.empty()) << r.body;
  }
}

TEST_F(Forms, LogSettingsNeedNamesAndClampMaxima) {
  // A data log enabled with an empty name is refused with error "1", and nothing is sent.
  post(36, "DlogEnable=1&DlogFname=&ElogFname=e.dat");
  EXPECT_EQ(key("PtPostError"), "1");
  EXPECT_EQ(key("PtPostErrStr"), J("計測ログファイル名が未記入です。"));
  EXPECT_TRUE(sent.empty());
  form_reset();
  // Root is the data folder, so this name passes the folder rule. Traced clamps: DlogMax 5 becomes
  // 10, ElogMax 1000000 becomes 99999, FlogMax 0 becomes 1, WlogMax 5000 becomes 1000, and the
  // interval 3 becomes 10.
  post(36, "DlogEnable=1&DlogFname=" + root / "d.dat" +
               "&DlogMax=5&ElogMax=1000000&FlogMax=0&WlogMax=5000&DlogInterval=3");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, CONTROL_CHGLOG);
  profiles p{};
  load_logprm_reg(nullptr, &p);
  load_upsprm_reg(nullptr, &p);
  EXPECT_EQ(p.dlog_max, 10);
  EXPECT_EQ(p.elog_max, 99999);
  EXPECT_EQ(p.flog_max, 1);
  EXPECT_EQ(p.wlog_max, 1000);
  EXPECT_EQ(p.logInterval, 10);
  // A 261-character name gives result 2.
  EXPECT_EQ(post(36, "DlogFname=" + std::string(261, 'a')), 2);
}

// Root writes and replaces the log files: a name outside the data folder and the folders only root
// can write, or one naming a file that is not such a log, is refused and nothing of the post is
// saved.
TEST_F(Forms, LogNamesRootWouldWriteAreRefused) {
  // An existing non-log file inside the data folder, for the row that names a file of the wrong
  // kind.
  write_file(root / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
  const std::string folder = "ファイル名には、データフォルダか管理者だけが書き込めるフォルダのファイルを指定して下さい。";
  const struct {
    std::string body;
    std::string error;
  } rows[] = {
      {"DlogFname=/tmp/datalog.dat", J("計測ログ") + J(folder.c_str())},
      {"ElogFname=" + root / "passwd", J("イベントログファイル名が、イベントログではない既存のファイルを指しています。")},
      {"FlogFname=/etc/passwd", J("OrviSafe情報ログファイル名が、OrviSafe情報ログではない既存のファイルを指しています。")},
      {"WlogEnable=1&WlogFname=weblog.log", J("Webメニュー情報ログ") + J(folder.c_str())},
      {"DlogFname=" + root / "sub/../passwd", J("計測ログ") + J(folder.c_str())},
      {"DlogFname=" + root / "one.dat&ElogFname=" + root / "one.dat",
       J("イベントログファイル名が、計測ログと同じファイルです。")},
  };
  for (const auto& r : rows) {
    form_reset();
    sent.clear();
    // The profile's bytes are compared before and after, so a refused post must leave it
    // unchanged.
    const std::string before = read_file(root / "OrviPro.ini");
    // DlogMax=500 is added so that any save would change the profile.
    post(36, r.body + "&DlogMax=500");
    EXPECT_EQ(key("PtPostError"), "1") << r.body;
    EXPECT_EQ(key("PtPostErrStr"), r.error) << r.body;
    EXPECT_EQ(words, J("取消 or 設定エラー\n")) << r.body;
    EXPECT_TRUE(sent.empty()) << r.body;
    EXPECT_EQ(read_file(root / "OrviPro.ini"), before) << r.body;
  }
  // A name in the data folder, new or a log of that kind, is taken.
  form_reset();
  // A new file name directly in the data folder is taken and stored as given.
  post(36, "ElogFname=" + root / "eventlog.dat");
  EXPECT_EQ(words, J("設定\n"));
  profiles p{};
  load_logprm_reg(nullptr, &p);
  EXPECT_EQ(std::string(p.elog_fname), root / "eventlog.dat");
}

TEST_F(Forms, LogMailFields) {
  // Two requests go out, the first CONTROL_LOGMAIL with its low bit set. The time 7:05 shows as
  // "07:05", and DlogNum=50 shows as "100".
  post(44, "mode=Input&DlogModel1=1&DlogTime=7:05&DlogNum=50&DlogAddress1=x%40y&ElogNum=0");
  EXPECT_EQ(words, J("設定\n"));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].command, CONTROL_LOGMAIL);
  EXPECT_EQ(sent[0].p1 & 1u, 1u);
  EXPECT_EQ(key("LmIntvalTime[0]"), "07:05");
  EXPECT_EQ(key("LmLineNum[0]"), "100");
  EXPECT_EQ(key("LmSender[0][0]"), "x@y");
  EXPECT_EQ(key("LmIntval[0]"), "1");
  // The hour must be below 24 and the minute below 60, in exactly two parts.
  for (const char* bad : {"24:00", "7:60", "x", "7:05:01"}) {
    form_reset();
    post(44, std::string("mode=Input&ElogTime=") + bad);
    EXPECT_EQ(key("PtPostErrStr"), J("イベントログの時間指定に誤りがあります.")) << bad;
  }
  form_reset();
  post(44, "mode=Input&ElogModel2=1");
  EXPECT_EQ(key("PtPostErrStr"), J("イベントログの送信先が全て未指定です"));
  // Send now, in two steps.
  form_reset();
  sent.clear();
  // DlogSend leaves a send pending; the mode=Send post then makes one CONTROL_LOGMAILTEST with p1
  // 0.
  post(44, "mode=Input&DlogAddress1=x%40y&submit=DlogSend");
  EXPECT_EQ(key("PtPostError"), "1");
  sent.clear();
  post(44, "mode=Send&submit=YES");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, CONTROL_LOGMAILTEST);
  EXPECT_EQ(sent[0].p1, 0u);
}

TEST_F(Forms, ScheduleTimetableAndCalendar) {
  // OffDayOfWeek0 sets Sun. The end day 5 shows as the matching weekday text.
  post(12, "Regularly=1&EnableEveryday=1&OffDayOfWeek0=1&StHour=8&StMinute=30&EnHour=20&EnDayOfWeek=5");
  profiles d{};
  load_dailyprm_reg(nullptr, &d);
  EXPECT_EQ(d.dailyEnable, 1);
  EXPECT_EQ(d.Sun, 1);
  EXPECT_EQ(d.Mon, 0);
  EXPECT_EQ(d.StHour, 8);
  EXPECT_EQ(key("RsEnDayOfWeek"), J("金"));
  EXPECT_EQ(key("RsOffDayOfWeek[0]"), "1");
  // Year 1999 and month 13 show as 2000-12-01, and that month's list is empty.
  post(12, "CalendarM=1&wYear=1999&wMonth=13");
  EXPECT_EQ(key("PtCalYMD"), "2000-12-01");
  EXPECT_EQ(key("ScCalList"), "");
  // Saving a date sends CONTROL_NOWDAY, and the list holds one entry with the date zero-padded.
  post(12, "CalendarS=1&SpecificDate=2030-2-3&EnableSpecific=1&StHour=6&StMinute=7&EnOff=1");
  EXPECT_TRUE(sent_command(CONTROL_NOWDAY));
  EXPECT_EQ(key("ScCalList"), "2030,02,03,1,0,6,7,0,0,0,1;");
  EXPECT_EQ(key("ScDay[30]", nullptr), "");
  int32_t n = 0;
  // Day 30 of February gives empty text and the number -1.
  key("ScDay[30]", &n);
  EXPECT_EQ(n, -1);  // no February 30
}

TEST_F(Forms, EventPathsAreChecked) {
  std::string prog = root / "run.sh";
  write_file(prog, "#!/bin/sh\n");
  // A program path is split: EvExecPath shows its folder, which here is root.
  post(32, "execute_1=1&programpath_1=" + prog);
  EXPECT_EQ(words, J("設定\n"));
  EXPECT_EQ(key("EvExecPath[1]"), root.path());
  EXPECT_EQ(key("EvExecute[1]"), "1");
  struct Row {
    std::string body;
    const char* error;
  } rows[] = {
      {"programpath_1=" + root / "missing", "設定されたプログラムは存在しません"},
      {"programpath_1=" + root.path(), "設定されたプログラムは存在しません"},
      {"execpath_1=" + root / "missing", "設定されたディレクトリは存在しません"},
      {"execpath_1=" + prog, "設定されたディレクトリ名はディレクトリではありません"},
  };
  // Each bad path sets a message and sends nothing: a missing program, a folder given as the
  // program, a missing folder, and a file given as the folder.
  for (const Row& r : rows) {
    form_reset();
    sent.clear();
    post(32, r.body);
    EXPECT_NE(key("PtPostErrStr").find(J(r.error)), std::string::npos) << r.body;
    EXPECT_TRUE(sent.empty());
  }
  form_reset();
  // A 261-character path sets error "1".
  post(32, "programpath_1=" + std::string(261, 'a'));
  EXPECT_EQ(key("PtPostError"), "1");
}

// Text saved through one form is shown escaped on every page; the messages that carry HTML hold
// user text only escaped.
TEST_F(Forms, SavedTextNeverBecomesMarkup) {
  post(33, "mode=Input&SmtpServer=%3Cscript%3Ex%3C%2Fscript%3E&SmtpFrom=a%22b&SmtpEvGp1_1=%3Cb%3E&MailTest=1");
  // After the reset, form_get(33, false) fills the keys from what was stored, not from the post.
  form_reset();
  form_get(33, false);
  EXPECT_EQ(key("MlSmtpServer"), "&lt;script&gt;x&lt;/script&gt;");
  EXPECT_EQ(key("MlSmtpFrom"), "a&quot;b");
  EXPECT_EQ(key("MlSmtpEvGp1[0]"), "&lt;b&gt;");
  post(33, "mode=Input&MailTest=1");
  // The test's status text holds the address escaped, next to its own markup.
  EXPECT_NE(key("MlSmtpTestSt").find("  &lt;b&gt;<br>"), std::string::npos);
  post(36, "DlogFname=%3Cimg%3E");
  EXPECT_EQ(key("LgDlogFname"), "&lt;img&gt;");
  post(19, "mode=Input&inIp1=%3Cx%3E");
  EXPECT_EQ(key("InIp[0]"), "&lt;x&gt;");
}

TEST_F(Forms, KeysOutsideTheirTablesAreUnknown) {
  // Indexes past a table's end or negative, a missing index, trailing text, too many indexes, and
  // day 0 are all unknown.
  for (const char* k : {"InIp[8]", "InIp[-1]", "InIp", "EvPopup[0]", "EvPopup[43]", "MlSmtpEvGp[2][0]",
                        "MlSmtpEvGp[0][4]", "LmIntval[2]", "RsOffDayOfWeek[7]", "StNoSuchKey",
                        "InIp[1]x", "InIp[1][2][3]", "ScDay[0]"})
    EXPECT_EQ(key(k), "<unknown>") << k;
  TemplateEngine e;
  // An index written as SsIx is taken from the engine's SsIx field, so this reads crAuth[3].
  e.SsIx = 3;
  std::string t;
  int32_t n;
  form_state().lk.crAuth[3] = 1;
  ASSERT_TRUE(settings_key_string(e, "InCRAuth[SsIx]", &t, &n));
  EXPECT_EQ(n, 1);
}

TEST_F(Forms, LogOffAndBattery) {
  // The log-off post sets SsLogOffExec. form_after_render reports true for the first render and
  // false after that.
  post(63, "submit=YES");
  EXPECT_EQ(key("SsLogOffExec"), "1");
  EXPECT_TRUE(form_after_render(63));
  EXPECT_FALSE(form_after_render(63));
  // The reply -1 to CONTROL_UPSTEST gives SsBattTest "0" and a message that this model does not
  // support the battery test.
  replies[CONTROL_UPSTEST] = -1;
  post(53, "submit=YES");
  EXPECT_EQ(key("SsBattTest"), "0");
  EXPECT_EQ(key("SsBattTestRt"), J("この機種ではバッテリテストはサポートしていません。"));
}

}  // namespace
