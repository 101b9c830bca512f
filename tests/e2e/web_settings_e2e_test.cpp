// The settings pages end to end: the service on the simulated UPS starts OrviProHttp; the forms are
// posted as a browser sends them, and headless Chromium shows every page. The settings reach the service (its program log says
// it reloaded them), an automatic stop is ordered and cancelled, the mail test reaches a local SMTP
// sink through the real msmtp, and a view-only client's posts change nothing. A screenshot of
// every settings page is kept as an artefact and checked against a blank page.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_rig.h"
#include "tests/smtp_sink.h"

using namespace e2e;
using webtest::Reply;
using webtest::request;

namespace {

TEST(WebSettingsE2E, FormsInABrowserReachTheService) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is needed";
  smtp_test::SmtpSink sink;
  UpsRig rig;
  int port = free_port();
  WebSetting web = web_settings_on(port);
  web.HTTP_OtherAllow = 1;
  web.access[0].viewOnly = 1;  // remote clients may only look
  install_web_server(rig, web, {{"SmtpProc", "/usr/bin/msmtp"}});
  rig.inst.set("Log", "ENABLEWEBLOG", "1");
  rig.inst.set("Log", "WLOGFNAME", rig.inst.path("weblog.log"));
  rig.inst.set("Log", "WLOG_MAX", "100");
  rig.inst.set("Shutdown", "DELAY1", "600");
  ASSERT_TRUE(start_web_rig(rig, port, 200, "/Shutdown"));
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto program_log = [&] { return slurp(rig.inst.program_log()); };

  auto post = [&](const std::string& page, const std::string& body) {
    return request(port, "POST", "/" + page, "Content-Type: application/x-www-form-urlencoded\r\n",
                   "127.0.0.1", body);
  };

  // The shutdown delays, posted as the page's form sends them: the service reloads them.
  Reply r = post("Shutdown", "Delay1=777&Delay2=60&Delay3=5&Delay0=10&SysDownmode=0&AXUF_type=0&submit=YES");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(wait_until([&] { return program_log().find("CONTROL_CHGSHUT(3) delay1=777") != std::string::npos; },
                         10000)) << program_log();
  EXPECT_NE(r.body.find("name=\"Delay1\" value=\"777\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("name=\"Delay3\" value=\"10\""), std::string::npos) << "clamped";

  // An automatic stop, cancelled at once.
  // Refused ("output off") until the simulator's output voltage has been read.
  const std::string started = text_utf8_to_cp932("自動終了の実行を開始しました");
  wait_until([&] {
    r = post("AutoStop", "Delay3=600&Delay2=600&Delay4=1&Method=20000&SysDownmode=0&submit=YES");
    return r.body.find(started) != std::string::npos;
  }, 20000);
  EXPECT_TRUE(wait_until([&] { return program_log().find("CONTROL_EXIT(3) UPS Stopping.") != std::string::npos; },
                         10000)) << program_log();
  EXPECT_NE(r.body.find(started), std::string::npos);
  post("StopShutdown", "submit=YES");
  EXPECT_TRUE(wait_until([&] { return program_log().find("CONTROL_ABORTSHUT(3)") != std::string::npos; },
                         10000)) << program_log();

  // The mail test, in two steps, to the local sink.
  r = post("MailSetting", "mode=Input&SmtpServer=127.0.0.1&SmtpPort=" + std::to_string(sink.port()) +
                              "&SmtpEnct=Off&SmtpAuth=Off&SmtpFrom=ups%40example.test&"
                              "SmtpEvGp1_1=admin%40example.test&MailTest=1&submit=YES");
  ASSERT_NE(r.body.find("id=\"mail-test\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("admin@example.test<br>"), std::string::npos);
  r = post("MailSetting", "mode=Test&submit=YES");
  EXPECT_TRUE(wait_until([&] { return !sink.messages().empty(); }, 20000));
  EXPECT_NE(r.body.find("id=\"mail-result\""), std::string::npos) << r.body;
  if (!sink.messages().empty()) {
    EXPECT_EQ(sink.messages()[0].rcpt.at(0), "admin@example.test");
  }

  // Headless Chromium shows every settings page; a screenshot of each is kept, and each is larger
  // than one of a blank page.
  std::filesystem::create_directories(ORVI_ARTIFACT_DIR);
  std::string flags = "--headless --no-sandbox --disable-gpu --disable-dev-shm-usage --user-data-dir=" +
                      rig.inst.path("chromium") + " --window-size=1100,900 ";
  auto shoot = [&](const std::string& url, const std::string& png) {
    std::filesystem::remove(png);
    std::string cmd = "cd " + rig.inst.path("") + " && timeout 30 /usr/bin/chromium " + flags +
                      "--screenshot=" + png + " " + url + " >/dev/null 2>&1";
    std::system(cmd.c_str());
    return std::filesystem::exists(png) ? std::filesystem::file_size(png) : 0;
  };
  size_t blank = shoot("about:blank", rig.inst.path("blank.png"));
  for (const char* p : {"Shutdown", "AutoStop", "StopShutdown", "SkipDelay", "Schedule", "Interlock",
                        "UpsSetting", "EventSetting", "MailSetting", "LogSetting", "LogMail",
                        "TestLamp", "TestBuzzer", "TestBattery", "LogOff"}) {
    size_t size = shoot(base + p, std::string(ORVI_ARTIFACT_DIR) + "/" + p + ".png");
    EXPECT_GT(size, blank * 2) << p;
  }

  // A view-only client (a remote one; its slot may only look): every post is cancelled.
  const std::string auth = "Authorization: Basic YWRtaW46c2VjcmV0\r\n";
  const char* form = "application/x-www-form-urlencoded";
  std::string before = slurp(rig.inst.profile());
  std::string control_lines = program_log();
  size_t controls = 0;
  for (size_t at = 0; (at = control_lines.find("CONTROL_", at)) != std::string::npos; ++at) ++controls;
  struct Post {
    const char* page;
    const char* body;
    const char* words;
  } posts[] = {
      {"Shutdown", "Delay1=5&submit=YES", "取消"},
      {"AutoStop", "Delay3=30&submit=YES", "取消"},
      {"StopShutdown", "submit=YES", "再表示"},
      {"SkipDelay", "submit=1", "取消"},
      {"MailSetting", "mode=Input&SmtpServer=evil&submit=YES", "取消"},
      {"LogSetting", "DlogEnable=1&DlogFname=x&submit=YES", "取消 or 設定エラー"},
      {"Interlock", "mode=Input&inIp1=10.0.0.9&submit=YES", "取消"},
      {"TestLamp", "submit=YES", "取消"},
  };
  // The remote slot's session starts with one request asked for credentials.
  request(port, "GET", "/Monitor", auth, "127.0.0.2");
  for (const Post& p : posts) {
    // The browser sends a form like this one.
    Reply r = request(port, "POST", std::string("/") + p.page,
                      auth + "Content-Type: " + form + "\r\n", "127.0.0.2", p.body);
    EXPECT_EQ(r.status, 200) << p.page;
    std::string line = std::string(p.page) + "] : " + text_utf8_to_cp932("操作 : ") + text_utf8_to_cp932(p.words);
    EXPECT_TRUE(wait_until([&] { return slurp(rig.inst.path("weblog.log")).find(line) != std::string::npos; },
                           5000)) << p.page;
  }
  EXPECT_EQ(slurp(rig.inst.profile()), before);
  control_lines = program_log();
  size_t after = 0;
  for (size_t at = 0; (at = control_lines.find("CONTROL_", at)) != std::string::npos; ++at) ++after;
  EXPECT_EQ(after, controls) << control_lines;
}

}  // namespace
