// Mail end to end: OrviProSv on the UPS simulator sends its mail through the real msmtp to a local
// SMTP sink: the mail of a mains failure, the mail test and the log-mail test of the control pipe,
// and a scheduled data-log mail with the log as an attachment.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text.h"
#include "resources/orviloc.h"
#include "service/binary_log.h"
#include "support/orvictl.h"
#include "tests/e2e/e2e_support.h"
#include "tests/smtp_sink.h"

using namespace e2e;
using smtp_test::SmtpSink;

namespace {

std::string host_name() {
  char host[128] = "";
  gethostname(host, sizeof host - 1);
  return std::string("\\\\") + host;
}

std::string u8(const std::string& cp932) { return text_cp932_to_utf8(cp932); }

class MailE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    RegKey install = nullptr;
    reg_create_key(product, "install", &install);
    reg_set_string(install, "SmtpProc", "/usr/bin/msmtp");
    reg_close_key(install);
    reg_close_key(product);
    inst_.set("Mail", "SMTP_SERV", "127.0.0.1");
    inst_.set("Mail", "SMTP_PORT", std::to_string(sink_.port()));
    inst_.set("Mail", "SMTP_AUTH", "0");
    inst_.set("Mail", "SMTP_ENCR", "0");
    inst_.set("Mail", "SMTP_FROM", "ups@example.test");
    inst_.set("Mail", "SMTP_EVGP1_1", "first@example.test");
    inst_.set("Mail", "SMTP_EVGP1_3", "third@example.test");
    inst_.set("Mail", "SMTP_EVGP2_1", "other@example.test");
    inst_.set("Shutdown", "DELAY1", "600");  // the service stays up through the mains failure
  }
  void up(const std::vector<std::string>& env = {}) {
    rig_.start({}, env);
    ASSERT_TRUE(wait_until([&] { return rig_.identified(); }, 15000)) << slurp(inst_.program_log());
  }
  // A control frame through the service's control pipe; its result.
  int32_t control(uint16_t code, uint32_t p1) {
    ControlFrame f = control_frame(code, kSenderWeb);
    f.p1 = p1;
    return control_call(&f);
  }

  SmtpSink sink_;
  UpsRig rig_;
  Installed& inst_ = rig_.inst;
};

TEST_F(MailE2E, MainsFailureMailsEveryAddressOfGroup1InJapanese) {
  inst_.set("Event13", "SENDGP1", "1");  // slot 13: event 14, mains failure
  up({"LANG=ja_JP.UTF-8"});
  ASSERT_EQ(rig_.ctl({"mains", "off"}), 0);
  ASSERT_TRUE(sink_.wait_for(1, 30000)) << slurp(inst_.program_log());
  clock_sleep_ms(1000);  // nothing else follows
  std::vector<smtp_test::Message> got = sink_.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rcpt, (std::vector<std::string>{"first@example.test", "third@example.test"}));

  setenv("LANG", "ja_JP.UTF-8", 1);
  char title[256] = "", name[ORVILOC_EVENT_NAME_SIZE] = "";
  load_orvi_string(33, title, sizeof title);
  load_event_name(14, name);
  std::string host = host_name();
  std::string subject = smtp_test::header(got[0].data, "Subject");
  EXPECT_NE(subject.find("=?iso-2022-jp?B?"), std::string::npos);
  EXPECT_EQ(smtp_test::decode_header(subject), u8(title) + " " + u8(name) + " " + host);

  std::vector<std::string> lines =
      smtp_test::lines_of(smtp_test::jis_to_utf8(smtp_test::body(got[0].data)));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], u8(title));
  EXPECT_EQ(lines[1].rfind("日時　　：20", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "ホスト名：" + host);
  EXPECT_EQ(lines[3], "アプリ名：OrviSafePro");
  EXPECT_EQ(lines[4].rfind("内容　　：" + u8(name), 0), 0u) << lines[4];
  EXPECT_TRUE(wait_until([&] {
    return slurp(inst_.program_log()).find("Send Message Mail Group(1) [") != std::string::npos;
  }, 3000));
}

TEST_F(MailE2E, MailTestAndLogMailTestThroughTheControlPipe) {
  up();
  int32_t rc = control(CONTROL_MAILTEST, 0);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(sink_.messages().size(), 1u);
  smtp_test::Message m = sink_.messages()[0];
  EXPECT_EQ(smtp_test::header(m.data, "Subject"), "E-mail transmitting test " + host_name());
  EXPECT_EQ(m.rcpt, (std::vector<std::string>{"first@example.test", "third@example.test"}));
  EXPECT_EQ(control(CONTROL_MAILTEST, 1), 0);
  ASSERT_EQ(sink_.messages().size(), 2u);
  EXPECT_EQ(sink_.messages()[1].rcpt, std::vector<std::string>{"other@example.test"});

  // The event log, all of it, inline, to the data-log mail's addresses (the event log mail has
  // none of its own).
  inst_.set("MailLogD", "sdSender2", "logs@example.test");
  EXPECT_EQ(control(CONTROL_LOGMAIL, 0), 0);
  EXPECT_EQ(control(CONTROL_LOGMAILTEST, 1), 0);
  ASSERT_EQ(sink_.messages().size(), 3u);
  m = sink_.messages()[2];
  EXPECT_EQ(m.rcpt, std::vector<std::string>{"logs@example.test"});
  char started[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(1, started);
  EXPECT_NE(smtp_test::body(m.data).find(std::string(started) + " [Ver."), std::string::npos)
      << m.data;

  // A server that refuses: 20000 + msmtp's exit code.
  sink_.refuse("RCPT", "550");
  rc = control(CONTROL_MAILTEST, 0);
  EXPECT_GT(rc, 20000);
  std::string line = "CONTROL_MAILTEST(3) Mail send test. Endcode=" + std::to_string(rc);
  EXPECT_TRUE(wait_until([&] { return slurp(inst_.program_log()).find(line) != std::string::npos; },
                         3000))
      << slurp(inst_.program_log());
}

TEST_F(MailE2E, ScheduledDataLogMailCarriesTheLogAsAnAttachment) {
  // Three records written before the service starts, and a scheduled time long past: the
  // dispatcher's first round mails them.
  std::string log = inst_.path("var/lib/orvipro/datalog.dat");
  for (int i = 1; i <= 3; ++i) {
    DataLogInputs in{};
    in.vin = uint16_t(1000 + i);
    in.vout = 1000;
    in.fin = 600;
    DataLogRecord r;
    build_data_record(in, SystemTime{2024, 3, 2, 5, 12, 0, uint16_t(i), 0}, &r);
    ASSERT_EQ(append_log_record(log, &r, kDataRecordSize, 6000), 0);
  }
  inst_.set("MailLogD", "sdMode", "1");
  inst_.set("MailLogD", "sdNextStime", "1");
  inst_.set("MailLogD", "sdInterHour", "3");
  inst_.set("MailLogD", "sdAttach", "1");
  inst_.set("MailLogD", "sdSender0", "logs@example.test");
  up();
  ASSERT_TRUE(sink_.wait_for(1, 20000)) << slurp(inst_.program_log());
  smtp_test::Message m = sink_.messages()[0];
  EXPECT_EQ(m.rcpt, std::vector<std::string>{"logs@example.test"});
  std::string b = smtp_test::body(m.data);
  size_t part = b.find("Content-Transfer-Encoding: base64\n");
  ASSERT_NE(part, std::string::npos) << b;
  size_t start = b.find("\n\n", part) + 2;
  std::string attached = SmtpSink::decode_base64(b.substr(start, b.find("\n--", start) - start));
  std::vector<std::string> lines = smtp_test::lines_of(attached);
  ASSERT_GE(lines.size(), 4u) << attached;
  EXPECT_EQ(lines[0],
            "    Data     Time    Vin   Vout  Fin   Load Vbatt  Temp Cbatt HVin  LVin  Event");
  EXPECT_EQ(lines[1].substr(0, 37), "2024/03/05 12:00:01 100.1 100.0  60.0");
  EXPECT_EQ(lines[3].substr(0, 25), "2024/03/05 12:00:03 100.3");
  // The next time is set and kept in the profile.
  EXPECT_TRUE(wait_until([&] {
    return int64_t(int32_t(ini_get_int("MailLogD", "sdNextStime", 0, inst_.profile().c_str()))) > clock_now();
  }, 5000));
  EXPECT_TRUE(wait_until([&] {
    return slurp(inst_.program_log()).find("Next Send time [DataLog]") != std::string::npos;
  }, 3000));
}

// The service's end (event 35) reaches mail and the user's program like any other event.
TEST_F(MailE2E, TheEndOfTheServiceIsMailedAndRunsItsProgram) {
  inst_.set("Event34", "SENDGP1", "1");  // slot 34: event 35, service end
  inst_.set("Event34", "ENABLEEXEC", "1");
  inst_.set("Event34", "COMMAND", "touch ended-here");
  inst_.set("Event34", "PATH", inst_.root());
  up();
  kill(rig_.service, SIGTERM);
  ASSERT_EQ(rig_.wait_service(30000), 0) << slurp(inst_.program_log());
  ASSERT_TRUE(sink_.wait_for(1, 1000)) << slurp(inst_.program_log());
  std::vector<smtp_test::Message> got = sink_.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rcpt, (std::vector<std::string>{"first@example.test", "third@example.test"}));
  char name[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(35, name);
  EXPECT_NE(smtp_test::header(got[0].data, "Subject").find(name), std::string::npos)
      << got[0].data;
  EXPECT_TRUE(wait_until([&] { return access(inst_.path("ended-here").c_str(), F_OK) == 0; }, 5000));
}

// A mail test whose mail program takes long answers its own client only when the mail ends; other
// clients of the control pipe are answered meanwhile.
TEST_F(MailE2E, AMailTestMakesNoOtherControlClientWait) {
  std::string gate = inst_.path("gate");
  std::string program = inst_.path("slow-msmtp");
  std::ofstream(program) << "#!/bin/sh\nwhile [ ! -e " << gate << " ]; do sleep 0.05; done\n"
                         << "exec /usr/bin/msmtp \"$@\"\n";
  chmod(program.c_str(), 0755);
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  RegKey install = nullptr;
  reg_create_key(product, "install", &install);
  reg_set_string(install, "SmtpProc", program.c_str());
  reg_close_key(install);
  reg_close_key(product);
  up();
  auto test = std::async(std::launch::async, [&] { return control(CONTROL_MAILTEST, 0); });
  // Until the gate opens the mail cannot end; every other command is answered meanwhile.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(control(CONTROL_MAILSET, 0), 0);
  EXPECT_EQ(test.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  std::ofstream(gate) << "";
  ASSERT_EQ(test.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(test.get(), 0);
  EXPECT_EQ(sink_.messages().size(), 1u);
}

}  // namespace
