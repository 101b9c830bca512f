// The mail text pieces on arbitrary settings and texts: the msmtp configuration written from the
// mail settings, the extra options' filter, the Shift_JIS to ISO-2022-JP conversion and the header
// encoding. Input: the first two bytes pick the authentication and encryption modes; the rest,
// split at zero bytes, fills the text settings, the extra options, and then serves as the text to
// convert.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "config/orvireg.h"
#include "fuzz/fuzz_root.h"
#include "service/mail.h"

namespace {

void fill(char* field, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(field, text.data(), n);
  field[n] = '\0';
}

bool all_ascii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_make_root();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<std::string> parts(1);
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += char(data[i]);
    }
  }
  parts.resize(7);

  MailSetting ms{};
  ms.smtpAuth = data[0] % 8;
  if (ms.smtpAuth == 1) ms.smtpAuth = 0;  // the POP check would dial out
  ms.smtpEncr = data[1] % 4;
  ms.smtpPort = data[0] * 7;
  ms.smtpTimeout = data[1];
  fill(ms.smtpServer, sizeof ms.smtpServer, parts[0]);
  fill(ms.smtpUser, sizeof ms.smtpUser, parts[1]);
  fill(ms.smtpPass, sizeof ms.smtpPass, parts[2]);
  fill(ms.smtpFrom, sizeof ms.smtpFrom, parts[3]);
  std::string conf;
  if (mail_config_text(ms, &conf) == 0) {
    // No setting can add a line of its own: every line starts with a key the writer puts there.
    std::istringstream lines(conf);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("passwordeval", 0) == 0 || line.rfind("eval", 0) == 0) __builtin_trap();
    }
  }

  // The options that pass are whole "--name=value" words without blanks, none of them one that
  // runs a program, writes a file or reads another configuration, and nothing else passes.
  std::vector<std::string> words;
  std::string bad;
  if (mail_split_options(parts[6].c_str(), &words, &bad)) {
    for (const std::string& w : words) {
      size_t eq = w.find('=');
      if (w.rfind("--", 0) != 0 || eq == std::string::npos || eq + 1 == w.size()) __builtin_trap();
      if (w.find_first_of(" \t\r\n") != std::string::npos) __builtin_trap();
      for (const char* refused : {"--passwordeval=", "--logfile=", "--file=", "--pretend",
                                  "--serverinfo", "--rmqs", "--eval"}) {
        if (w.rfind(refused, 0) == 0) __builtin_trap();
      }
    }
  } else if (!words.empty() || bad.empty()) {
    __builtin_trap();
  }

  std::string text = parts[4] + parts[5];
  std::string jis;
  mail_sjis_to_jis(text, true, &jis);
  if (!all_ascii(jis)) __builtin_trap();
  // The conversion always ends in ASCII (an escape byte in the text itself is copied as it is).
  size_t last = jis.rfind('\x1b');
  if (text.find('\x1b') == std::string::npos && last != std::string::npos &&
      jis.compare(last, 3, "\x1b(B") != 0) {
    __builtin_trap();
  }
  if (!all_ascii(mail_header_encode(text))) __builtin_trap();
  mail_charset(text);
  return 0;
}
