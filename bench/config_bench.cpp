// Speed of the configuration store: a full configuration load as the service makes it at start and
// on every change command, and one registry value written through to disk.
//
//   build/bench/orvi_bench_config
//
// Goals: load_allconfig_reg under 1 ms with every section and all 42 event slots filled;
// save_UserMode_reg under 2 ms including the sync of the hive.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "config/orvireg.h"
#include "platform/registry.h"

namespace {

// A temporary installation with a profile that has every section filled.
class BenchRoot {
 public:
  // Makes a unique directory under TMPDIR, or under /tmp when TMPDIR is unset or empty, and
  // exports it as ORVIPRO_ROOT. It then records the profile path under the install key and reads
  // it back through load_IniFile_reg before SetNameIniFile, so every later save lands in this
  // root. The steps must run in this order, and fill comes last.
  BenchRoot() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvireg-bench-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX inside tmpl's own buffer and returns that buffer, so
    // root_ copies the name while tmpl is still alive; on failure it returns null and root_ stays
    // empty.
    char* made = mkdtemp(tmpl.data());
    root_ = made != nullptr ? made : "";
    setenv("ORVIPRO_ROOT", root_.c_str(), 1);
    const std::string profile = root_ + "/orvipro.ini";
    RegKey key = 0;
    // A failure to create the key is skipped without a report, and construction goes on.
    if (reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\install", &key) == 0) {
      reg_set_string(key, "Profile", profile.c_str());
      reg_close_key(key);
    }
    char buf[kOrviPathSize];
    load_IniFile_reg(buf);
    SetNameIniFile(buf);
    fill();
  }
  // The error_code form of remove_all keeps a failed removal from throwing out of the destructor,
  // and an empty root_ (mkdtemp failed) means nothing is removed at all.
  ~BenchRoot() {
    unsetenv("ORVIPRO_ROOT");
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

 private:
  // Writes each section once through the library's own save functions, so the load benchmark reads
  // a store with every section present; the memset first leaves every field not set below at zero.
  static void fill() {
    profiles p;
    memset(&p, 0, sizeof p);
    p.delay1 = 120;
    p.delay2 = 60;
    p.delay3 = 180;
    p.delay0 = 30;
    p.logInterval = 60;
    p.buzzer_select = 1;
    p.dlog_enable = p.elog_enable = p.flog_enable = p.wlog_enable = 1;
    p.dlog_max = 6000;
    p.elog_max = 1000;
    p.flog_max = p.wlog_max = 50;
    strcpy(p.dlog_fname, "/var/lib/orvipro/OrviData.log");
    strcpy(p.elog_fname, "/var/lib/orvipro/OrviEvent.log");
    strcpy(p.flog_fname, "/var/lib/orvipro/OrviPro.log");
    strcpy(p.wlog_fname, "/var/lib/orvipro/OrviWeb.log");
    p.dailyEnable = 1;
    p.StHour = 8;
    p.EnHour = 20;
    p.StDayOfWeek = 1;
    p.EnDayOfWeek = 5;
    p.Sun = p.Sat = 1;
    save_shutdown_reg(nullptr, &p);
    save_delay4_reg(nullptr, 5);
    save_ups_reg(nullptr, &p);
    save_upsport_reg(nullptr, 1);
    save_log_reg(nullptr, &p);
    save_daily_reg(nullptr, &p);
    // Each pass fills slot i and saves only that slot by index, so after the loop all
    // kOrviEventSlots slots are written; for i = 0 the command reads
    // "/opt/orvipro/scripts/event01.sh --notify".
    static EventSetting events[kOrviEventSlots];
    for (int i = 0; i < kOrviEventSlots; ++i) {
      EventSetting& e = events[i];
      e.enableNotify = e.enablePopup = e.enableLog = e.enableExec = 1;
      snprintf(e.command, sizeof e.command, "/opt/orvipro/scripts/event%02d.sh --notify", i + 1);
      strcpy(e.path, "/opt/orvipro/scripts");
      e.cmdMode = 1;
      e.sendGp1 = 1;
      save_eventsub_reg(nullptr, events, i);
    }
    // Only the first four switches are given; any further ones up to kOrviDebugSwitches are zero.
    int debug[kOrviDebugSwitches] = {1, 1, 0, 1};
    save_DebugData_reg(nullptr, debug, kOrviDebugSwitches);
    save_DebugFolder_reg(nullptr, "/var/log/orvipro", "/var/log/orvipro", "/var/log/orvipro");
    MailSetting mail{};
    strcpy(mail.smtpServer, "smtp.example.jp");
    mail.smtpPort = 587;
    strcpy(mail.smtpUser, "ups");
    strcpy(mail.smtpPass, "secret");
    // Two addresses are set and every remaining entry is an empty string.
    char addresses[kOrviMailAddressCount][kOrviMailAddressSize] = {"a@example.jp", "b@example.jp"};
    save_MailSet_reg(&mail, addresses, "t@example.jp");
    LogMailSetting logmail[2] = {};
    save_LogMail_reg(logmail, 2);
    WebSetting web{};
    web.HTTP_Enable = 1;
    web.HTTP_Port = 38900;
    strcpy(web.userName, "admin");
    strcpy(web.password, "admin");
    save_WebSet_reg(&web);
    InterlockSetting lk{};
    lk.portNum = 38998;
    strcpy(lk.ipAddress[0], "192.168.0.10");
    save_socketfiles_reg(&lk);
  }

  std::string root_;
};

// The store is built before the timed loop, so only load_allconfig_reg is measured; DoNotOptimize
// on both the count and the profile keeps the load from being dropped.
void BM_LoadAllConfig(benchmark::State& state) {
  BenchRoot root;
  profiles p;
  static EventSetting events[kOrviEventSlots];
  for (auto _ : state) {
    int n = load_allconfig_reg(nullptr, &p, events);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_LoadAllConfig)->Unit(benchmark::kMicrosecond);

void BM_SaveUserMode(benchmark::State& state) {
  BenchRoot root;
  int value = 0;
  for (auto _ : state) {
    // value++ & 3 cycles 0, 1, 2, 3, 0, and so on, so each write stores a value that differs from
    // the one before it.
    int rc = save_UserMode_reg(value++ & 3);
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_SaveUserMode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
