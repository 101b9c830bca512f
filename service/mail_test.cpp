// The mail layer: msmtp's configuration, the header and body encodings, the three kinds of message,
// the run of msmtp with its results, and the POP check.
#include "service/mail.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/text.h"
#include "service/program_log.h"
#include "service/mail_test_support.h"

using mail_test::MailRoot;
using smtp_test::SmtpSink;

namespace {

std::string cp932(const std::string& u8) { return text_utf8_to_cp932(u8); }

MailSetting base_setting() {
  MailSetting ms{};
  snprintf(ms.smtpServer, sizeof ms.smtpServer, "mail.example.test");
  ms.smtpPort = 587;
  snprintf(ms.smtpUser, sizeof ms.smtpUser, "ups");
  snprintf(ms.smtpPass, sizeof ms.smtpPass, "secret");
  snprintf(ms.smtpFrom, sizeof ms.smtpFrom, "ups@example.test");
  ms.smtpTimeout = 30;
  ms.popPort = 110;
  return ms;
}

TEST(MailConfig, EveryAuthenticationAndEncryptionMode) {
  struct Row {
    int auth;
    const char* line;
  } auths[] = {
      {0, "auth off\n"},       {2, "auth on\n"},          {3, "auth login\n"},
      {4, "auth plain\n"},     {5, "auth cram-md5\n"},    {6, "auth digest-md5\n"},
      {7, "auth scram-sha-1\n"}, {8, "auth gssapi\n"},
  };
  struct Enc {
    int encr;
    const char* lines;
  } encs[] = {
      {0, "tls off\n"},
      {1, "tls on\ntls_certcheck off\n"},
      {2, "tls on\ntls_starttls on\ntls_certcheck off\n"},
      {3, "tls on\ntls_starttls off\ntls_certcheck off\n"},
  };
  for (const Row& a : auths) {
    for (const Enc& e : encs) {
      MailSetting ms = base_setting();
      ms.smtpAuth = a.auth;
      ms.smtpEncr = e.encr;
      std::string text;
      ASSERT_EQ(mail_config_text(ms, &text), 0) << a.auth << "/" << e.encr;
      EXPECT_EQ(text, std::string("account default\nhost mail.example.test\nport 587\nuser ups\n"
                                  "password secret\n") +
                          a.line + e.lines +
                          "from ups@example.test\ntimeout 30\n"
                          "tls_priorities NORMAL:-VERS-SSL3.0\n")
          << a.auth << "/" << e.encr;
    }
  }
  for (int bad_auth : {-1, 9}) {
    MailSetting ms = base_setting();
    ms.smtpAuth = bad_auth;
    std::string text = "stale";
    EXPECT_EQ(mail_config_text(ms, &text), kMailBadMode) << bad_auth;
    EXPECT_EQ(text, "");
  }
  MailSetting ms = base_setting();
  ms.smtpEncr = 4;
  std::string text;
  EXPECT_EQ(mail_config_text(ms, &text), kMailBadMode);
}

TEST(MailConfig, DefaultsEmptyCredentialsAndHostileSettings) {
  // An empty user name turns authentication off, with neither user nor password line.
  MailSetting ms = base_setting();
  ms.smtpUser[0] = '\0';
  ms.smtpAuth = 3;
  ms.smtpEncr = 0;
  ms.smtpPort = 0;
  ms.smtpTimeout = 0;
  std::string text;
  ASSERT_EQ(mail_config_text(ms, &text), 0);
  EXPECT_EQ(text,
            "account default\nhost mail.example.test\nport 25\npassword secret\nauth off\n"
            "tls off\nfrom ups@example.test\ntimeout 10\ntls_priorities NORMAL:-VERS-SSL3.0\n");
  ms.smtpPass[0] = '\0';
  ASSERT_EQ(mail_config_text(ms, &text), 0);
  EXPECT_EQ(text.find("password"), std::string::npos);
  EXPECT_NE(text.find("auth off\n"), std::string::npos);

  // A line break in a setting cannot add a configuration line (one that runs a program, say);
  // blanks at either end survive msmtp's reading through quotes.
  ms = base_setting();
  ms.smtpEncr = 0;
  snprintf(ms.smtpServer, sizeof ms.smtpServer, "mail.example.test\npasswordeval touch /tmp/x");
  snprintf(ms.smtpPass, sizeof ms.smtpPass, " pass word ");
  snprintf(ms.smtpUser, sizeof ms.smtpUser, "\"u\"");
  ASSERT_EQ(mail_config_text(ms, &text), 0);
  EXPECT_EQ(text.find("passwordeval"), std::string::npos);
  EXPECT_NE(text.find("host mail.example.test\n"), std::string::npos);
  EXPECT_NE(text.find("password \" pass word \"\n"), std::string::npos);
  EXPECT_NE(text.find("user \"\"u\"\"\n"), std::string::npos);

  // No sender: the product word at the host name.
  ms.smtpFrom[0] = '\0';
  ASSERT_EQ(mail_config_text(ms, &text), 0);
  EXPECT_NE(text.find("from OrviSafePro@"), std::string::npos);
  EXPECT_EQ(text.find("from OrviSafePro@\\"), std::string::npos);
}

TEST(MailText, CharacterSetsAndHeaderEncoding) {
  struct Row {
    const char* name;
    std::string text;
    int set;
  } rows[] = {
      {"ascii", "Power failure \\\\host", 0},
      {"iso-2022-jp", "\x1b$B$\"\x1b(B", 1},
      {"euc-jp", "\xa4\xa2\xa4\xa4", 2},
      {"shift_jis", cp932("停電"), 3},
  };
  for (const Row& r : rows) EXPECT_EQ(mail_charset(r.text), r.set) << r.name;

  EXPECT_EQ(mail_header_encode("Event occurs Power failure \\\\host"),
            "Event occurs Power failure \\\\host");

  // Japanese: the ASCII before the first escape stays, one encoded word follows up to the end of
  // the last escape sequence, and the ASCII after it stays too.
  std::string subject = cp932("Event 停電 と 復電 \\\\host");
  std::string encoded = mail_header_encode(subject);
  const std::string word = "=?iso-2022-jp?B?";
  ASSERT_EQ(encoded.rfind("Event " + word, 0), 0u) << encoded;
  size_t end = encoded.find("?=");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(encoded.find(word, word.size()), std::string::npos);  // one word only
  EXPECT_EQ(encoded.substr(end + 2), " \\\\host");
  EXPECT_EQ(smtp_test::decode_header(encoded), "Event 停電 と 復電 \\\\host");
  // The encoded text is 7-bit.
  for (char c : encoded) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

  // EUC-JP input is encoded as well.
  EXPECT_EQ(smtp_test::decode_header(mail_header_encode("x \xa4\xa2")), "x あ");

  // Bytes no conversion takes never reach the header as 8-bit bytes.
  for (const char* bad : {"\x1b$B\xff\xfe", "ab\xff\xd4" "edad \xbe", "\x83\x9f\x00"}) {
    for (char c : mail_header_encode(bad)) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << bad;
  }
}

TEST(MailText, ShiftJisToIso2022Jp) {
  // Every half-width katakana becomes its full-width twin, and 0xA0 a blank.
  std::string half;
  for (int c = 0xA1; c <= 0xDF; ++c) half.push_back(char(c));
  std::string jis;
  ASSERT_TRUE(mail_sjis_to_jis(half + "\xa0" + "A", true, &jis));
  EXPECT_EQ(smtp_test::jis_to_utf8(jis),
            "。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノ"
            "ハヒフヘホマミムメモヤユヨラリルレロワン゛゜ A");

  // The bytes themselves: one escape into JIS X 0208, one back, nothing 8-bit.
  ASSERT_TRUE(mail_sjis_to_jis(cp932("a停電b"), true, &jis));
  EXPECT_EQ(jis, "a\x1b$BDd\x45\x45\x1b(Bb");
  // The wave dash of CP932 is JIS 0x2141 (a conversion through Unicode loses it).
  ASSERT_TRUE(mail_sjis_to_jis("\x81\x60", true, &jis));
  EXPECT_EQ(jis, "\x1b$B!A\x1b(B");
  // Each line of a multi-line text is back in ASCII before its line feed.
  ASSERT_TRUE(mail_sjis_to_jis(cp932("停\n電"), true, &jis));
  EXPECT_EQ(jis, "\x1b$BDd\x1b(B\n\x1b$B\x45\x45\x1b(B");

  // An invalid sequence ends the conversion; what came before is kept, in ASCII at the end.
  struct Bad {
    std::string in;
    std::string out;
  } bad[] = {
      {"AB\x81", "AB"},
      {cp932("停") + "\xfd" + "x", "\x1b$BDd\x1b(B"},
      {"A\x82\x20" "B", "A"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(mail_sjis_to_jis(b.in, true, &jis));
    EXPECT_EQ(jis, b.out);
  }
}

TEST(MailMessage, HeadersTextAndFileBodies) {
  MailRoot root;
  MailSetting ms = base_setting();
  char to[4][kOrviMailAddressSize] = {"a@example.test", "", "c@example.test\nBcc: spy@x.test",
                                      "d@example.test"};
  std::string msg;
  ASSERT_EQ(mail_text_message(ms, 3, to, "Test", cp932("本文\n2行目").c_str(), &msg), 0);
  EXPECT_EQ(msg,
            "From: ups@example.test\nTo: a@example.test\nTo: c@example.test\nSubject: Test\n"
            "Mime-Version: 1.0\nContent-Type: text/plain; charset=ISO-2022-JP\n"
            "Content-Transfer-Encoding: 7bit\n\n\x1b$BK\\J8\x1b(B\n2\x1b$B9TL\\\x1b(B\n");

  char none[4][kOrviMailAddressSize] = {};
  EXPECT_EQ(mail_text_message(ms, 4, none, "Test", "x", &msg), kMailNoAddress);
  EXPECT_EQ(mail_text_message(ms, 1, &to[1], "Test", "x", &msg), kMailNoAddress);

  // A file body: the lead text and an empty line, then the file converted line by line, or as it
  // is without conversion.
  write_file(root.path("body.txt"), cp932("行1\r\nline 2\n"));
  ASSERT_EQ(mail_file_message(ms, 1, to, "S", "Lead", root.path("body.txt").c_str(), 1, &msg), 0);
  size_t at = msg.find("\n\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(msg.substr(at + 2), "Lead\n\n\x1b$B9T\x1b(B1\nline 2\n");
  ASSERT_EQ(mail_file_message(ms, 1, to, "S", "", root.path("body.txt").c_str(), 0, &msg), 0);
  EXPECT_EQ(msg.substr(msg.find("\n\n") + 2), cp932("行1\r\nline 2\n"));
}

TEST(MailMessage, AttachmentInBase64LinesOf54Bytes) {
  MailRoot root;
  MailSetting ms = base_setting();
  char to[4][kOrviMailAddressSize] = {"a@example.test"};
  std::string data;
  for (int i = 0; i < 100; ++i) data.push_back(char('A' + i % 26));
  write_file(root.path("log/OrviData.txt"), data);
  std::string msg;
  ASSERT_EQ(mail_attach_message(ms, 1, to, "S", "Lead", root.path("log/OrviData.txt").c_str(),
                                1700000000, &msg),
            0);
  const std::string b = "17000000001700000000";
  std::string want_tail =
      "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n"
      "This is a multi-part message in MIME format.\n\n"
      "--" + b + "\nContent-Type: text/plain; charset=ISO-2022-JP\n"
      "Content-Transfer-Encoding: 7bit\n\nLead\n\n"
      "--" + b + "\nContent-Type: application/octet-stream;\n\tname=\"OrviData.txt\"\n"
      "Content-Transfer-Encoding: base64\nContent-Disposition: attachment;\n"
      "\tfilename=\"OrviData.txt\"\n\n" +
      mail_base64(data.data(), 54) + "\n" + mail_base64(data.data() + 54, 46) + "\n\n--" + b +
      "--\n\n";
  ASSERT_GE(msg.size(), want_tail.size());
  EXPECT_EQ(msg.substr(msg.size() - want_tail.size()), want_tail);
  EXPECT_EQ(mail_base64(data.data(), 54).size(), 72u);
  std::string last = mail_base64(data.data() + 54, 46);
  EXPECT_EQ(last.size(), 64u);
  EXPECT_EQ(last.substr(62), "==");
  EXPECT_EQ(SmtpSink::decode_base64(mail_base64(data.data(), 54) + last), data);

  // CR LF pairs of the file are read as line feeds.
  write_file(root.path("crlf.txt"), "a\r\nb\r\n");
  ASSERT_EQ(mail_attach_message(ms, 1, to, "S", "", root.path("crlf.txt").c_str(), 1, &msg), 0);
  EXPECT_NE(msg.find("\n" + mail_base64("a\nb\n", 4) + "\n"), std::string::npos);
  // No lead text, no lead part's text.
  EXPECT_NE(msg.find("Content-Transfer-Encoding: 7bit\n\n--11\n"), std::string::npos);
}

// ---- Sending through the real msmtp ----

TEST(MailSend, TextMailThroughMsmtpToTheSink) {
  MailRoot root;
  SmtpSink sink;
  root.use_sink(sink, {"one@example.test", "", "two@example.test"});
  MailSetting ms = root.settings();
  char groups[8][kOrviMailAddressSize];
  load_MailSet_reg(nullptr, groups, nullptr);
  std::string subject = cp932("停電 \\\\host");
  std::string body = cp932("1行目\n2行目ｱｲｳ");
  ASSERT_EQ(SendMsmtpText(&ms, 4, groups, subject.c_str(), body.c_str()), 0);
  std::vector<smtp_test::Message> got = sink.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, "ups@example.test");
  EXPECT_EQ(got[0].rcpt, (std::vector<std::string>{"one@example.test", "two@example.test"}));
  EXPECT_EQ(smtp_test::decode_header(smtp_test::header(got[0].data, "Subject")),
            "停電 \\\\host");
  EXPECT_EQ(smtp_test::jis_to_utf8(smtp_test::body(got[0].data)), "1行目\n2行目アイウ\n");
  // Both temporary files are gone.
  EXPECT_TRUE(root.temp_files().empty());
}

TEST(MailSend, UserAndPasswordReachTheServerAsWritten) {
  MailRoot root;
  SmtpSink sink;
  root.use_sink(sink, {"one@example.test"});
  MailSetting ms = root.settings();
  ms.smtpAuth = 4;  // plain
  snprintf(ms.smtpUser, sizeof ms.smtpUser, "ups user");
  snprintf(ms.smtpPass, sizeof ms.smtpPass, " p#ss\"w\\ ");
  char to[4][kOrviMailAddressSize] = {"one@example.test"};
  ASSERT_EQ(SendMsmtpText(&ms, 1, to, "S", "B"), 0);
  ASSERT_EQ(sink.messages().size(), 1u);
  EXPECT_EQ(sink.messages()[0].auth, std::string("\0ups user\0 p#ss\"w\\ ", 19));
}

TEST(MailSend, TheFilesArePrivateAndTheProgramGetsTheMessageAndItsOptions) {
  MailRoot root;
  // A stand-in that records the mode of its configuration file, its arguments and its input.
  std::string seen = root.path("seen");
  mail_set_program(root.program(
      "fake-msmtp", "stat -c %a \"$2\" > " + seen + "; echo \"$@\" >> " + seen + "; cat >> " +
                        seen));
  SmtpSink sink;
  root.use_sink(sink, {"one@example.test"});
  MailSetting ms = root.settings();
  snprintf(ms.smtpOption, sizeof ms.smtpOption, "--timeout=5  --from=bounce@example.test\t--auth=off");
  char to[4][kOrviMailAddressSize] = {"one@example.test"};
  ASSERT_EQ(SendMsmtpText(&ms, 1, to, "Subj", "Body"), 0);
  std::string s = read_file(seen);
  EXPECT_EQ(s.substr(0, 4), "600\n");
  EXPECT_NE(s.find(" -t --timeout=5 --from=bounce@example.test --auth=off\n"), std::string::npos) << s;
  EXPECT_NE(s.find("To: one@example.test\nSubject: Subj\n"), std::string::npos) << s;
  EXPECT_TRUE(root.temp_files().empty());
}

TEST(MailSend, OptionsThatCouldRunOrHideSomethingAreRefused) {
  MailRoot root;
  std::string ran = root.path("ran");
  mail_set_program(root.program("fake-msmtp", "touch " + ran));
  ASSERT_EQ(InitOrvisafeLog(root.path("orvisafe.log").c_str(), 1 << 16), 1);
  SmtpSink sink;
  root.use_sink(sink, {"one@example.test"});
  char to[4][kOrviMailAddressSize] = {"one@example.test"};
  for (const char* bad :
       {"--passwordeval=touch /tmp/x", "--passw=x", "-C /tmp/other.conf", "--file=/tmp/x",
        "-X /tmp/log", "--logfile=/tmp/log", "--pretend", "--serverinfo", "extra@example.test",
        "-f", "-tC/tmp/x", "--",
        // A value-taking option without its value would swallow the next word, and the word
        // after that would reach msmtp unchecked.
        "--user -f evil@example.com", "--from -f --logfile=/tmp/x",
        "--user=a --auth=plain --from -f --passwordeval=/tmp/x.sh",
        // Short options and options without a value are not taken either.
        "-f bounce@example.test", "-v", "--tls", "--from=", "--port=25 -N never"}) {
    MailSetting ms = root.settings();
    snprintf(ms.smtpOption, sizeof ms.smtpOption, "%s", bad);
    size_t log_before = orvilog_content().size();
    EXPECT_EQ(SendMsmtpText(&ms, 1, to, "S", "B"), kMailBadMode) << bad;
    EXPECT_NE(orvilog_content().find("is not allowed; nothing sent", log_before), std::string::npos)
        << bad;
  }
  end_orvisafe_log();
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_TRUE(root.temp_files().empty());
}

TEST(MailSend, ResultsOfTheProgramAndOfMissingPieces) {
  MailRoot root;
  SmtpSink sink;
  root.use_sink(sink, {"one@example.test"});
  MailSetting ms = root.settings();
  char to[4][kOrviMailAddressSize] = {"one@example.test"};
  char none[4][kOrviMailAddressSize] = {};
  std::string ran = root.path("ran");

  // No address: 5, and the program is not started.
  mail_set_program(root.program("fake-msmtp", "touch " + ran));
  EXPECT_EQ(SendMsmtpText(&ms, 4, none, "S", "B"), kMailNoAddress);
  EXPECT_FALSE(std::filesystem::exists(ran));
  // No program configured: 3, nothing written.
  mail_set_program("");
  EXPECT_EQ(SendMsmtpText(&ms, 1, to, "S", "B"), kMailNoProgram);
  // A program that is not there: 100 + the error number.
  mail_set_program(root.path("no-such-msmtp"));
  EXPECT_EQ(SendMsmtpText(&ms, 1, to, "S", "B"), kMailStartFailed + ENOENT);
  // Exit codes: 0 is success, n is 20000 + n.
  mail_set_program(root.program("exit1", "exit 1"));
  EXPECT_EQ(SendMsmtpText(&ms, 1, to, "S", "B"), 20001);
  EXPECT_TRUE(root.temp_files().empty());

  // The real msmtp: a server that refuses the recipient, and one that cannot be reached (a
  // temporary failure, not retried long after the start).
  mail_set_program("/usr/bin/msmtp");
  sink.refuse("RCPT", "550");
  int rc = SendMsmtpText(&ms, 1, to, "S", "B");
  EXPECT_GT(rc, 20000);
  EXPECT_NE(rc, 20075);
  EXPECT_TRUE(sink.messages().empty());
  {
    SmtpSink gone;
    ms.smtpPort = gone.port();
  }
  EXPECT_EQ(SendMsmtpText(&ms, 1, to, "S", "B"), 20075);
  EXPECT_TRUE(root.temp_files().empty());
}

TEST(MailSend, TemporaryFailureIsRetriedOnlyInTheFirstMinute) {
  MailRoot root;
  clock_set_source(&mail_test::kQuickClock);
  // Fails for now on its first run, succeeds on the second; counts its runs.
  std::string runs = root.path("runs");
  mail_set_program(root.program(
      "flaky", "echo run >> " + runs + "; [ $(wc -l < " + runs + ") -ge 2 ] && exit 0; exit 75"));
  SmtpSink sink;
  root.use_sink(sink, {"one@example.test"});
  MailSetting ms = root.settings();
  char to[4][kOrviMailAddressSize] = {"one@example.test"};

  mail_set_start_time(clock_now() - 10);
  EXPECT_EQ(SendMsmtpText(&ms, 1, to, "S", "B"), 0);
  EXPECT_EQ(read_file(runs), "run\nrun\n");

  std::filesystem::remove(runs);
  mail_set_start_time(clock_now() - 600);  // ten minutes after the start
  EXPECT_EQ(SendMsmtpText(&ms, 1, to, "S", "B"), 20075);
  EXPECT_EQ(read_file(runs), "run\n");
}

TEST(MailSend, AHungProgramIsEndedAtTheLimit) {
  MailRoot root;
  mail_set_program(root.program("hang", "cat > /dev/null; exec sleep 60"));
  mail_set_exec_limit_ms(300);
  SmtpSink sink;
  root.use_sink(sink, {"one@example.test"});
  MailSetting ms = root.settings();
  char to[4][kOrviMailAddressSize] = {"one@example.test"};
  EXPECT_EQ(SendMsmtpText(&ms, 1, to, "S", "B"), kMailTimeout);
  EXPECT_TRUE(root.temp_files().empty());
}

// ---- POP before SMTP ----

// A POP server of one session: answers each line with the next of `answers` and keeps what it got.
class PopServer {
 public:
  explicit PopServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      for (size_t i = 0; i < answers_.size(); ++i) {
        if (i > 0) {
          char buf[256];
          ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          got_.append(buf, size_t(n));
        }
        std::string line = answers_[i] + "\r\n";
        send(c, line.data(), line.size(), MSG_NOSIGNAL);
      }
      close(c);
    });
  }
  ~PopServer() {
    shutdown(fd_, SHUT_RDWR);  // ends a wait for a client that never came
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // What the client sent, once the session is over.
  std::string got() {
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  std::vector<std::string> answers_;
  int fd_ = -1;
  int port_ = 0;
  std::string got_;
  std::thread thread_;
};

TEST(MailPop, LogsInAndOutBeforeTheMail) {
  PopServer pop({"+OK ready", "+OK user", "+OK pass", "+OK 0 0", "+OK bye"});
  MailSetting ms = base_setting();
  ms.smtpAuth = 1;
  ms.smtpEncr = 0;
  snprintf(ms.popServer, sizeof ms.popServer, "127.0.0.1");
  ms.popPort = pop.port();
  std::string text;
  ASSERT_EQ(mail_config_text(ms, &text), 0);
  EXPECT_NE(text.find("auth off\n"), std::string::npos);
  EXPECT_EQ(pop.got(), "USER ups\nPASS secret\nSTAT\nQUIT\n");
}

TEST(MailPop, EachRefusalHasItsResult) {
  struct Row {
    const char* name;
    std::vector<std::string> answers;
    int result;
  } rows[] = {
      {"greeting", {"-ERR busy"}, kPopBadGreeting},
      {"user", {"+OK", "-ERR no such user"}, kPopLoginRefused},
      {"password", {"+OK", "+OK", "-ERR wrong"}, kPopLoginRefused},
      {"stat", {"+OK", "+OK", "+OK", "-ERR"}, kPopStatRefused},
      {"closed early", {"+OK", "+OK"}, kPopRecvFailed},
  };
  for (const Row& r : rows) {
    PopServer pop(r.answers);
    MailSetting ms = base_setting();
    ms.smtpAuth = 1;
    snprintf(ms.popServer, sizeof ms.popServer, "127.0.0.1");
    ms.popPort = pop.port();
    ms.smtpTimeout = 2;
    std::string text = "stale";
    EXPECT_EQ(mail_config_text(ms, &text), r.result) << r.name;
    EXPECT_EQ(text, "") << r.name;
  }
  // Nobody listening; and the SMTP server stands in for an empty POP server name.
  int port;
  {
    PopServer gone({});
    port = gone.port();
  }
  MailSetting ms = base_setting();
  ms.smtpAuth = 1;
  snprintf(ms.smtpServer, sizeof ms.smtpServer, "127.0.0.1");
  ms.popPort = port;
  EXPECT_EQ(CheckPOPauth(&ms), kPopNoConnect);
}

TEST(MailPop, ARefusedPopCheckSendsNothing) {
  MailRoot root;
  SmtpSink sink;
  root.use_sink(sink, {"one@example.test"});
  PopServer pop({"+OK", "-ERR"});
  MailSetting ms = root.settings();
  snprintf(ms.smtpUser, sizeof ms.smtpUser, "ups");
  snprintf(ms.smtpPass, sizeof ms.smtpPass, "secret");
  ms.smtpAuth = 1;
  ms.popPort = pop.port();
  char to[4][kOrviMailAddressSize] = {"one@example.test"};
  EXPECT_EQ(SendMsmtpText(&ms, 1, to, "S", "B"), kPopLoginRefused);
  EXPECT_EQ(sink.sessions(), 0);
  EXPECT_TRUE(root.temp_files().empty());
}

}  // namespace
