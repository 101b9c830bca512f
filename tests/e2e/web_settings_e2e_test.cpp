// The settings pages end to end in headless Chromium, driven through chromedriver: the service on
// the simulated UPS starts OrviProHttp, the browser logs in with Basic authentication (the
// credentials in the address), fills the forms and clicks their buttons. The settings reach the
// service (its program log says it reloaded them), an automatic stop is ordered and cancelled, the
// mail test reaches a local SMTP sink through the real msmtp in both of its steps, and a view-only
// client's posts are all treated as cancelled. A screenshot of every settings page is kept as an
// artefact and checked against a blank page.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_driver.h"
#include "tests/e2e/web_rig.h"
#include "tests/smtp_sink.h"

using namespace e2e;

namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(WebSettingsE2E, FormsInABrowserReachTheService) {
  if (!browser_installed()) GTEST_SKIP() << "chromium and chromedriver are needed";
  smtp_test::SmtpSink sink;
  UpsRig rig;
  int port = reserved_port();
  WebSetting web = web_settings_on(port);
  web.HTTP_SelfPass = 1;       // the browser on this computer logs in too
  web.HTTP_OtherAllow = 1;
  web.access[0].viewOnly = 1;  // remote clients may only look
  install_web_server(rig, web, {{"SmtpProc", "/usr/bin/msmtp"}});
  // A view-only client (a remote one) comes later from 127.0.0.2 through a relay, a port forwarded
  // to the server's: the name its browser uses is configured with that port.
  RemoteRelay relay(port, "127.0.0.2");
  rig.inst.set("WEBSET", "WEB_HOSTS", "127.0.0.1:" + std::to_string(relay.port()));
  rig.inst.set("Log", "ENABLEWEBLOG", "1");
  rig.inst.set("Log", "WLOGFNAME", rig.inst.path("weblog.log"));
  rig.inst.set("Log", "WLOG_MAX", "100");
  rig.inst.set("Shutdown", "DELAY1", "600");
  ASSERT_TRUE(start_web_rig(rig, port, 401, "/Shutdown"));
  auto program_log = [&] { return slurp(rig.inst.program_log()); };

  Browser b(rig.inst);
  ASSERT_TRUE(b.ok()) << slurp(rig.inst.path("chromedriver.out"));
  const std::string shots = std::string(ORVI_ARTIFACT_DIR) + "/web-settings/";
  b.go("about:blank");
  const size_t blank = b.screenshot(shots + "blank.png");
  const std::string site = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto open = [&](const std::string& base, const std::string& page) {
    b.go(base + page);
    return wait_until([&] { return b.run("return document.querySelector('.article') ? document.readyState : ''") == "complete"; },
                      10000);
  };
  auto body_text = [&] { return b.run("return document.body ? document.body.textContent : ''"); };

  // The shutdown delays, typed into the page's form: the service reloads them and the page shows them.
  ASSERT_TRUE(open("http://admin:secret@127.0.0.1:" + std::to_string(port) + "/", "Shutdown"))
      << b.run("return document.documentElement.outerHTML");
  ASSERT_TRUE(b.fill("[name=Delay1]", "777"));
  ASSERT_TRUE(b.click_and_load("button[name=submit][value=YES]"));
  EXPECT_TRUE(wait_until([&] { return program_log().find("CONTROL_CHGSHUT(3) delay1=777") != std::string::npos; },
                         10000)) << program_log();
  EXPECT_EQ(b.run("return document.querySelector('[name=Delay1]').value"), "777");

  // The checkboxes say what a tick does: clicked by their words, ticked they make the service shut
  // the OS down and stop the UPS, unticked they leave both alone.
  auto tick = [&](const std::string& label, bool on) {
    return b.run("var l = Array.from(document.querySelectorAll('label')).find(function (x) {"
                 " return x.textContent.trim() === " + json_quoted(label) + "; });"
                 "if (!l) return ''; var box = l.querySelector('input[type=checkbox]');"
                 "if (box.checked !== " + std::string(on ? "true" : "false") + ") l.click();"
                 "return String(box.checked);");
  };
  auto last_chgshut = [&] {
    std::string log = program_log();
    size_t at = log.rfind("CONTROL_CHGSHUT(3)");
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  };
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    ASSERT_EQ(tick("OSをシャットダウンする", on), on ? "true" : "false");
    ASSERT_EQ(tick("UPSを停止する", on), on ? "true" : "false");
    const std::string before = last_chgshut();
    ASSERT_TRUE(b.click_and_load("button[name=submit][value=YES]"));
    const std::string effect = on ? "sys_shutdown=0, ups_stop=0" : "sys_shutdown=1, ups_stop=1";
    EXPECT_TRUE(wait_until([&] {
      const std::string l = last_chgshut();
      return l != before && l.find(effect) != std::string::npos;
    }, 10000)) << last_chgshut();
    EXPECT_EQ(tick("OSをシャットダウンする", on), on ? "true" : "false") << "shown as saved";
  }

  // An automatic stop, cancelled at once. It is refused ("output off") until the simulator's output
  // voltage has been read, so the form is sent again until it is taken.
  const std::string started = "自動終了の実行を開始しました";
  bool taken = wait_until([&] {
    if (!open(site, "AutoStop")) return false;
    b.fill("[name=Delay3]", "600");
    b.fill("[name=Delay2]", "600");
    b.fill("[name=Delay4]", "1");
    b.click("select[name=Method] option[value='20000']");
    tick("OSをシャットダウンする", true);
    b.click_and_load("button[name=submit][value=YES]");
    return body_text().find(started) != std::string::npos;
  }, 20000);
  EXPECT_TRUE(taken) << body_text();
  EXPECT_TRUE(wait_until([&] { return program_log().find("CONTROL_EXIT(3) UPS Stopping.") != std::string::npos; },
                         10000)) << program_log();
  // The ticked box: the order's system-shutdown word 1 gives the setting 0, the OS is shut down.
  EXPECT_TRUE(wait_until([&] { return program_log().find("sysdown=1(0)") != std::string::npos; }, 10000))
      << program_log();
  ASSERT_TRUE(open(site, "StopShutdown"));
  ASSERT_TRUE(b.click_and_load("button[name=submit][value=YES]"));
  EXPECT_TRUE(wait_until([&] { return program_log().find("CONTROL_ABORTSHUT(3)") != std::string::npos; },
                         10000)) << program_log();

  // The mail test in its two steps, to the local sink: the settings with a test group, then the send.
  ASSERT_TRUE(open(site, "MailSetting"));
  ASSERT_TRUE(b.fill("[name=SmtpServer]", "127.0.0.1"));
  ASSERT_TRUE(b.fill("[name=SmtpPort]", std::to_string(sink.port())));
  ASSERT_TRUE(b.click("select[name=SmtpEnct] option:nth-child(1)"));  // Off
  ASSERT_TRUE(b.click("select[name=SmtpAuth] option:nth-child(1)"));  // Off
  ASSERT_TRUE(b.fill("[name=SmtpFrom]", "ups@example.test"));
  ASSERT_TRUE(b.fill("[name=SmtpEvGp1_1]", "admin@example.test"));
  ASSERT_TRUE(b.click("select[name=MailTest] option[value='1']"));
  ASSERT_TRUE(b.click_and_load("form:has(input[value=Input]) button[value=YES]"));
  ASSERT_NE(b.text("#mail-test").find("admin@example.test"), std::string::npos) << body_text();
  b.screenshot(shots + "MailSetting-test.png");
  ASSERT_TRUE(b.click_and_load("form:has(input[value=Test]) button[value=YES]"));
  EXPECT_TRUE(wait_until([&] { return !sink.messages().empty(); }, 20000));
  EXPECT_NE(b.text("#mail-result").find("正常"), std::string::npos) << body_text();
  if (!sink.messages().empty()) {
    EXPECT_EQ(sink.messages()[0].rcpt.at(0), "admin@example.test");
  }
  b.screenshot(shots + "MailSetting-result.png");

  // Interlock: the page never shows a stored password's checksum, and a refusal is gone from the
  // page once a later post is taken (here one that asks for a test, cancelled before it runs).
  ASSERT_TRUE(open(site, "Interlock"));
  // Out of the box every entry would send notices, each without an address: only entry 2 does here.
  b.run("document.querySelectorAll('input[name^=inDown]').forEach(function (x) { x.checked = false; })");
  ASSERT_TRUE(b.click("[name=inDown2]"));
  ASSERT_TRUE(b.fill("[name=inPass2]", "x"));
  ASSERT_TRUE(b.click_and_load("form:has(input[value=Input]) button[value=YES]"));
  EXPECT_NE(b.text("#post-error").find("通知先2のIPアドレスが未記入です"), std::string::npos) << body_text();
  ASSERT_TRUE(b.click("[name=inDown2]"));
  ASSERT_TRUE(b.fill("[name=inIp1]", "127.0.0.1"));
  ASSERT_TRUE(b.fill("[name=inPass1]", "secret"));
  ASSERT_TRUE(b.click("[name=inDown1]"));
  ASSERT_TRUE(b.click("[name=inTest1]"));
  ASSERT_TRUE(b.click_and_load("form:has(input[value=Input]) button[value=YES]"));
  EXPECT_NE(b.text("#lk-test").find("127.0.0.1"), std::string::npos) << body_text();
  EXPECT_EQ(b.run("return document.getElementById('post-error') ? 'shown' : ''"), "") << body_text();
  EXPECT_EQ(b.run("return document.querySelector('[name=inPass1]').value"), "        ");
  ASSERT_TRUE(b.click_and_load("form:has(input[value=Test]) button[value=NO]"));

  // Every settings page, each screenshot larger than a blank page's. LogOff ends the session, so
  // it comes last.
  for (const char* p : {"Shutdown", "AutoStop", "StopShutdown", "SkipDelay", "Schedule", "Interlock",
                        "UpsSetting", "EventSetting", "MailSetting", "LogSetting", "LogMail",
                        "TestLamp", "TestBuzzer", "TestBattery", "LogOff"}) {
    EXPECT_TRUE(open(site, p)) << p;
    EXPECT_GT(b.screenshot(shots + p + ".png"), blank * 2) << p;
  }

  // A view-only client (a remote one; its slot may only look): whatever its browser sends is
  // cancelled. The browser reaches the server from 127.0.0.2 through the relay.
  const std::string remote = "http://admin:secret@127.0.0.1:" + std::to_string(relay.port()) + "/";
  const std::string before = slurp(rig.inst.profile());
  const size_t controls = count_of(program_log(), "CONTROL_");
  struct Post {
    const char* page;
    const char* button;
    const char* words;
  } posts[] = {
      {"Shutdown", "button[value=YES]", "取消"},
      {"AutoStop", "button[value=YES]", "取消"},
      {"StopShutdown", "button[value=YES]", "再表示"},
      {"SkipDelay", "button[value='1']", "取消"},
      {"MailSetting", "form:has(input[value=Input]) button[value=YES]", "取消"},
      {"LogSetting", "button[value=YES]", "取消 or 設定エラー"},
      {"Interlock", "form:has(input[value=Input]) button[value=YES]", "取消"},
      {"TestLamp", "button[value=YES]", "取消"},
  };
  for (const Post& p : posts) {
    SCOPED_TRACE(p.page);
    ASSERT_TRUE(open(remote, p.page)) << b.run("return document.documentElement.outerHTML");
    EXPECT_NE(body_text().find("閲覧のみ許可されています"), std::string::npos);
    if (std::string(p.page) == "Shutdown") b.screenshot(shots + "Shutdown-view-only.png");
    ASSERT_TRUE(b.click_and_load(p.button));
    const std::string line = "127.0.0.2 [" + std::string(p.page) + "] : " +
                             text_utf8_to_cp932("操作 : ") + text_utf8_to_cp932(p.words);
    EXPECT_TRUE(wait_until([&] { return slurp(rig.inst.path("weblog.log")).find(line) != std::string::npos; },
                           5000));
  }
  EXPECT_EQ(slurp(rig.inst.profile()), before);
  EXPECT_EQ(count_of(program_log(), "CONTROL_"), controls) << program_log();
}

}  // namespace
