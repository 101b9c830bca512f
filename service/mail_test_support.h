// What the mail tests share: a temporary installation with its own temporary folder, mail settings
// pointing at a local SMTP sink, and stand-in mail programs (small scripts) for the cases the real
// msmtp cannot show on demand: a hang, a given exit code, what it was started with.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "config/config_test_root.h"
#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/test_root.h"
#include "service/mail.h"
#include "tests/smtp_sink.h"

namespace mail_test {

// A clock whose sleeps return at once (the 5 s retry wait, the 50 ms between event mails) and
// whose time can be moved; the tick count stays real.
inline std::atomic<int64_t> g_offset_ms{0};
inline int64_t fake_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         g_offset_ms.load();
}
inline void fast_sleep(uint32_t) {}
inline const ClockSource kQuickClock = {fake_now_ms, nullptr, fast_sleep};

class MailRoot {
 public:
  MailRoot() {
    const char* old = getenv("TMPDIR");
    old_tmpdir_ = old != nullptr ? old : "";
    had_tmpdir_ = old != nullptr;
    tmp_ = cfg_.root() + "/tmp";
    std::filesystem::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
    mail_set_program("/usr/bin/msmtp");
    mail_set_start_time(0);
    mail_set_exec_limit_ms(100000);
    g_offset_ms = 0;
  }
  ~MailRoot() {
    clock_set_source(nullptr);
    mail_set_exec_limit_ms(100000);
    if (had_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // Mail settings for the sink: no authentication, no encryption, the given addresses in group 1
  // and `group2` in group 2.
  void use_sink(const smtp_test::SmtpSink& sink, const std::vector<std::string>& group1,
                const std::vector<std::string>& group2 = {}) {
    MailSetting ms{};
    snprintf(ms.smtpServer, sizeof ms.smtpServer, "127.0.0.1");
    ms.smtpPort = sink.port();
    ms.smtpAuth = 0;
    ms.smtpEncr = 0;
    snprintf(ms.smtpFrom, sizeof ms.smtpFrom, "ups@example.test");
    ms.smtpTimeout = 10;
    ms.popPort = 110;
    char groups[kOrviMailAddressCount][kOrviMailAddressSize] = {};
    for (size_t i = 0; i < group1.size() && i < 4; ++i) {
      snprintf(groups[i], sizeof groups[i], "%s", group1[i].c_str());
    }
    for (size_t i = 0; i < group2.size() && i < 4; ++i) {
      snprintf(groups[4 + i], sizeof groups[4 + i], "%s", group2[i].c_str());
    }
    save_MailSet_reg(&ms, groups, nullptr);
  }

  MailSetting settings() {
    MailSetting ms;
    load_MailSet_reg(&ms, nullptr, nullptr);
    return ms;
  }

  // A stand-in mail program: a shell script with `body`, made executable; returns its path.
  std::string program(const std::string& name, const std::string& body) {
    std::string path = cfg_.root() + "/" + name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  // The files left in the temporary folder.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) out.push_back(e.path());
    return out;
  }

  std::string path(const std::string& rel) const { return cfg_.root() + "/" + rel; }
  const std::string& tmp() const { return tmp_; }

 private:
  ConfigRoot cfg_;
  std::string tmp_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

}  // namespace mail_test
