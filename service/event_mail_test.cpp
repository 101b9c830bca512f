// Event mail: the mail of an event goes out on its own thread, and the thread table is swept.
#include "service/event_mail.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "service/mail_test_support.h"
#include "service/program_log.h"
#include "service/service_state.h"

using mail_test::MailRoot;
using smtp_test::SmtpSink;

namespace {

// Heap-allocated because start_event_mail takes ownership. The time text is fixed so that the
// expected body is the same on every run.
EventMailRequest* request(const char* name, const char* subject, int group) {
  auto* r = new EventMailRequest{};
  snprintf(r->name, sizeof r->name, "%s", name);
  snprintf(r->subject, sizeof r->subject, "%s", subject);
  snprintf(r->time, sizeof r->time, "2024/01/02  3:04:05");
  r->group = group;
  return r;
}

class EventMail : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    // The leading backslashes are kept, and they appear unchanged in the subject and in the host
    // line.
    snprintf(computer_name, sizeof computer_name, "\\\\testhost");
    InitOrvisafeLog(root_.path("orvisafelog.log").c_str(), 64 * 1024);
  }
  void TearDown() override {
    // Waits up to 10 s so no sender thread outlives this test's sink and log.
    event_mail_stop(10000);
    end_orvisafe_log();
  }
  bool logged(const std::string& text) {
    // Polls for up to 500 × 20 ms = 10 s, since the sender thread writes the log line after the
    // mail is sent.
    for (int i = 0; i < 500; ++i) {
      if (orvilog_content().find(text) != std::string::npos) return true;
      usleep(20 * 1000);
    }
    return false;
  }
  MailRoot root_;
};

TEST_F(EventMail, GoesToItsGroupOnAThreadOfItsOwn) {
  SmtpSink sink;
  // Group 2 has two empty entries between its addresses, and the expected recipients below leave
  // them out.
  root_.use_sink(sink, {"g1@example.test"}, {"g2a@example.test", "", "", "g2d@example.test"});
  start_event_mail(request("Power failure", "Power failure[line 1]", 1));
  ASSERT_TRUE(sink.wait_for(1, 20000));
  smtp_test::Message m = sink.messages()[0];
  EXPECT_EQ(m.rcpt, (std::vector<std::string>{"g2a@example.test", "g2d@example.test"}));
  EXPECT_EQ(smtp_test::decode_header(smtp_test::header(m.data, "Subject")),
            "Event occurs Power failure \\\\testhost");
  EXPECT_EQ(smtp_test::jis_to_utf8(smtp_test::body(m.data)),
            "Event occurs\n"
            "日時　　：2024/01/02  3:04:05\n"
            "ホスト名：\\\\testhost\n"
            "アプリ名：OrviSafePro\n"
            "内容　　：Power failure[line 1]\n");
  // Group index 1 is logged as Group(2), because the log adds one.
  EXPECT_TRUE(logged("Send Message Mail Group(2) [Power failure[line 1]] Success."));

  // The finished thread's slot is freed by the next sweep.
  EXPECT_EQ(event_mail_slots_taken(), 1);
  sweep_event_mail();
  EXPECT_EQ(event_mail_slots_taken(), 0);
}

TEST_F(EventMail, AThreadStillRunningAfter200SecondsIsGivenUp) {
  clock_set_source(&mail_test::kQuickClock);
  SmtpSink sink;
  root_.use_sink(sink, {"g1@example.test"});
  // The mail program hangs for 60 s, so the sender is still running at both sweeps below.
  mail_set_program(root_.program("hang", "cat > /dev/null; exec sleep 60"));
  start_event_mail(request("Overload", "Overload", 0));
  EXPECT_EQ(event_mail_slots_taken(), 1);
  // 150 s is under the 200 s limit, so this sweep keeps the thread. The next sweep, at 201 s, is
  // over it.
  mail_test::g_offset_ms = 150 * 1000;
  sweep_event_mail();
  EXPECT_EQ(event_mail_slots_taken(), 1);  // young enough to stay
  mail_test::g_offset_ms = 201 * 1000;
  sweep_event_mail();
  EXPECT_EQ(event_mail_slots_taken(), 0);
  // The thread was told to end: its mail program is ended and the mail counts as timed out.
  EXPECT_TRUE(logged("Send Message Mail Group(1) [Overload] Error=6"));
}

}  // namespace
