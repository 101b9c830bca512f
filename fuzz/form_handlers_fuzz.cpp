// The settings pages' form handlers: an arbitrary body entry list posted to every page, by a
// view-only user or not, against a profile in a temporary root. Nothing may crash, nothing saved
// (the working copies are what the handlers save) or sent may leave its documented range, and no
// log name is saved that root may not write.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/orvireg.h"
#include "fuzz/fuzz_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/orvictl.h"
#include "web/form_handlers.h"
#include "web/log_name_check.h"
#include "web/settings_keys.h"

namespace {

int g_page = 0;
std::string g_root;  // also the data folder

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string root = fuzz_make_root();
  g_root = root;
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  // The calendar files go to the data folder.
  save_config_reg(product, root.c_str(), "OrviSafe Pro", root.c_str());
  RegKey install = nullptr;
  reg_create_key(product, "install", &install);
  reg_set_string(install, "Profile", (root + "/OrviPro.ini").c_str());
  reg_close_key(install);
  reg_close_key(product);
  char ini[kOrviPathSize] = {};
  load_IniFile_reg(ini);
  SetNameIniFile(ini);
  form_set_pause_ms(0);
  form_set_control([](uint16_t command, uint32_t p1, uint32_t, uint32_t) -> int32_t {
    // An automatic stop never turns into a skip request.
    if (command == CONTROL_EXIT && g_page == 16 && (p1 & 0xFFFF) >= 50000) abort();
    if (command == CONTROL_EXIT && g_page == 16 && (p1 >> 16) > 999) abort();
    return int32_t(p1 % 7) - 3;
  });
}

void check(bool ok) {
  if (!ok) abort();
}

void check_ranges() {
  const FormState& s = form_state();
  check(s.shut.delay0 <= 999 && s.shut.delay1 <= 99999 && s.shut.delay2 <= 999);
  check(s.shut.delay3 <= 9999 && (s.shut.delay3 >= 10 || !s.shut_loaded));
  check(s.shut.shutdownMode <= 1 && s.shut.axufType >= 0 && s.shut.axufType <= 1);
  if (s.as_loaded) {
    check(s.as_delay3 >= 10 && s.as_delay3 <= 9999 && s.as_delay2 >= 0 && s.as_delay2 <= 9999);
    check(s.as_delay4 >= 1 && s.as_delay4 <= 99999);
    check(s.as_method == 0 || s.as_method == 10000 || s.as_method == 20000 || s.as_method == 30000);
  }
  check(s.lk.portNum >= 0 && s.lk.portNum <= 65535);
  for (const auto& ip : s.lk.ipAddress) check(strnlen(ip, sizeof ip) < sizeof ip);
  if (s.lg_loaded) {
    check(s.logs.dlog_max >= 10 && s.logs.dlog_max <= 99999);
    check(s.logs.elog_max >= 10 && s.logs.elog_max <= 99999);
    check(s.logs.flog_max >= 1 && s.logs.flog_max <= 1000);
    check(s.logs.wlog_max >= 1 && s.logs.wlog_max <= 1000);
    check(s.logs.logInterval >= 10);
  }
  for (const LogMailSetting& l : s.lm) {
    check(l.sdSendLine == 0 || (l.sdSendLine >= 100 && l.sdSendLine <= 99999));
    check(l.sdInterHour >= 0 && l.sdInterHour <= 23 && l.sdInterMin >= 0 && l.sdInterMin <= 59);
  }
  check(s.daily.StHour <= 23 && s.daily.EnHour <= 23 && s.daily.StMinute <= 59 &&
        s.daily.EnMinute <= 59 && s.daily.StDayOfWeek <= 6 && s.daily.EnDayOfWeek <= 6);
  check(s.cal_year >= 2000 && s.cal_year <= 2100 && s.cal_month >= 1 && s.cal_month <= 12);
  check(s.mail.smtpPort >= 0 && s.mail.smtpPort <= 65535 && s.mail.popPort >= 0 &&
        s.mail.popPort <= 65535);
  check(strnlen(s.mail.smtpServer, sizeof s.mail.smtpServer) < sizeof s.mail.smtpServer);
  check(strnlen(s.mail.smtpPass, sizeof s.mail.smtpPass) < sizeof s.mail.smtpPass);
  for (const auto& a : s.mail_addr) check(strnlen(a, sizeof a) < sizeof a);
  for (const EventSetting& e : s.ev)
    check(strnlen(e.command, sizeof e.command) < sizeof e.command && strnlen(e.path, sizeof e.path) < sizeof e.path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size < 2) return 0;
  static const int kPages[] = {11, 12, 16, 17, 18, 19, 31, 32, 33, 36, 44, 51, 52, 53, 63};
  g_page = kPages[data[0] % (sizeof kPages / sizeof kPages[0])];
  bool view_only = data[1] & 1;
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<WebEntry> entries = web_split_entries(body);
  std::string words;
  form_post(g_page, FormPost{&entries, view_only}, &words);
  form_get(g_page, true);
  check_ranges();
  if (g_page == 36 && words == text_utf8_to_cp932("設定\n")) {
    // Saved log names are ones root may write: in the data folder or a folder only root writes,
    // and not naming a file that is not such a log.
    profiles p{};
    load_logprm_reg(nullptr, &p);
    const char* names[4] = {p.dlog_fname, p.elog_fname, p.flog_fname, p.wlog_fname};
    const LogNameKind kinds[4] = {kLogNameData, kLogNameEvent, kLogNameText, kLogNameText};
    for (int i = 0; i < 4; ++i) check(log_name_check(names[i], g_root, kinds[i]) == kLogNameOk);
  }
  // Every key a settings page shows, on what the post left.
  static const char* const kKeys[] = {
      "StDelay1", "StSysDownModeS", "RsStDayOfWeek", "RsOffDayOfWeek[3]", "ScCalList", "ScDay[29]",
      "AsDelay4", "AsStatus", "InIp[7]", "InPass[0]", "InLkTestMess", "UsUpsPort", "UsPortName[1]",
      "EvRowName[1]", "EvProgramPath[42]", "MlSmtpEnct", "MlSmtpAuth", "MlSmtpEvGp[1][3]",
      "MlSmtpTestSt", "MlSmtpTestRt", "LgDlogFname", "LmIntvalTime[1]", "LmIntvalMode[0]",
      "LmSender[1][2]", "PtPostErrStr", "PtCalYMD", "SsMessage", "SsLogOffExec"};
  TemplateEngine e;
  e.SsIx = data[1];
  for (const char* k : kKeys) {
    std::string t;
    int32_t n;
    settings_key_string(e, k, &t, &n);
  }
  return 0;
}
