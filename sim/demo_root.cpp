// orvi-demo-root: prepares a demonstration or test root the way the installer would, and shows the
// configuration the system reads from it.
//
// It writes the product key (installation and data folders, program paths, the profile path) and,
// when the profile does not exist yet, the installer's initial settings with the log files in the
// data folder. It refuses to run without ORVIPRO_ROOT, so it can never change this machine's own
// settings.
//
//   ORVIPRO_ROOT=/tmp/demo orvi-demo-root                            prepare and show
//   ORVIPRO_ROOT=/tmp/demo orvi-demo-root --install-service PROGRAM  register and start the service
//   ORVIPRO_ROOT=/tmp/demo orvi-demo-root --stop-service             stop it and remove it
//   ORVIPRO_ROOT=/tmp/demo orvi-demo-root --set SECTION KEY VALUE    change one profile setting
//   ORVIPRO_ROOT=/tmp/demo orvi-demo-root --web-account USER PASS    the web pages' login
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/orvireg.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "platform/clock.h"

namespace {

int fail(const char* what, int rc) {
  fprintf(stderr, "orvi-demo-root: %s (error %d)\n", what, rc);
  return 1;
}

void set_install_text(RegKey k, const char* name, const std::string& value) {
  reg_set_string(k, name, value.c_str());
}

}  // namespace

// Registers the service with the local supervisor of the root and starts it.
int install_service(const char* program) {
  ServiceConfig cfg;
  cfg.name = "OrviPro";
  cfg.display_name = "OrviSafe Pro";
  cfg.command_line = program;
  int rc = svcm_create(cfg);
  if (rc != 0 && rc != EEXIST) return fail("cannot register the service", rc);
  rc = svcm_start("OrviPro");
  if (rc != 0 && rc != EALREADY) return fail("cannot start the service", rc);
  printf("service OrviPro started (%s back end)\n", svcm_backend_name());
  return 0;
}

int stop_service() {
  svcm_control("OrviPro", kCtrlStop);
  uint32_t state = 0;
  for (int i = 0; i < 100 && (svcm_query("OrviPro", &state) != 0 || state != kSvcStopped); ++i) {
    clock_sleep_ms(100);
  }
  svcm_delete("OrviPro");
  printf("service OrviPro stopped\n");
  return 0;
}

int main(int argc, char** argv) {
  if (!path_has_root()) {
    fprintf(stderr, "orvi-demo-root: set ORVIPRO_ROOT to a demonstration folder first\n");
    return 2;
  }
  if (argc == 3 && strcmp(argv[1], "--install-service") == 0) return install_service(argv[2]);
  if (argc == 2 && strcmp(argv[1], "--stop-service") == 0) return stop_service();
  if (argc == 5 && strcmp(argv[1], "--set") == 0) {
    char ini[kOrviPathSize];
    if (load_IniFile_reg(ini) != 0) return fail("no profile yet: run orvi-demo-root first", 0);
    if (!ini_write_string(argv[2], argv[3], argv[4], ini)) return fail("cannot write the profile", errno);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "--web-account") == 0) {
    // The password is kept scrambled in the profile: written through the settings store.
    char ini[kOrviPathSize];
    if (load_IniFile_reg(ini) != 0) return fail("no profile yet: run orvi-demo-root first", 0);
    SetNameIniFile(ini);
    WebSetting web{};
    load_WebSet_reg(&web);
    snprintf(web.userName, sizeof web.userName, "%s", argv[2]);
    snprintf(web.password, sizeof web.password, "%s", argv[3]);
    if (save_WebSet_reg(&web) != 0) return fail("cannot write the profile", errno);
    return 0;
  }
  if (argc != 1) {
    fprintf(stderr, "usage: orvi-demo-root [--install-service PROGRAM | --stop-service | --set S K V"
                    " | --web-account USER PASS]\n");
    return 2;
  }
  std::string install = path_install_default(), data = path_data_default();
  for (const std::string& dir : {install, data, path_runtime_dir()}) {
    if (int rc = path_make_dirs(dir); rc != 0) return fail(("cannot create " + dir).c_str(), rc);
  }
  std::string profile = data + "/OrviPro.ini";
  bool fresh = access(profile.c_str(), F_OK) != 0;

  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  if (product == nullptr) return fail("cannot create the product key", 0);
  if (int rc = save_config_reg(product, install.c_str(), "OrviSafe Pro", data.c_str()); rc != 0) {
    return fail("cannot write the Config key", rc);
  }
  RegKey config = nullptr;
  if (reg_create_key(product, "Config", &config) == 0) {
    set_install_text(config, "ProductName", "OrviSafe Pro");
    reg_close_key(config);
  }
  RegKey inst = nullptr;
  if (int rc = reg_create_key(product, "install", &inst); rc != 0) return fail("cannot write install", rc);
  set_install_text(inst, "Profile", profile);
  set_install_text(inst, "ServProc", install + "/OrviProSv");
  set_install_text(inst, "ServProcExe", "OrviProSv");
  set_install_text(inst, "HttpProc", install + "/OrviProHttp");
  set_install_text(inst, "HttpProcExe", "OrviProHttp");
  set_install_text(inst, "RebootProc", install + "/OrviReboot");
  set_install_text(inst, "SmtpProc", "/usr/bin/msmtp");
  set_install_text(inst, "SmtpProcExe", "msmtp");
  reg_close_key(inst);
  reg_close_key(product);

  char path[kOrviPathSize];
  load_IniFile_reg(path);
  SetNameIniFile(path);
  if (fresh) {
    profiles p{};
    load_allconfig_reg(nullptr, &p, nullptr);
    snprintf(p.dlog_fname, sizeof p.dlog_fname, "%s/datalog.dat", data.c_str());
    snprintf(p.elog_fname, sizeof p.elog_fname, "%s/eventlog.dat", data.c_str());
    snprintf(p.flog_fname, sizeof p.flog_fname, "%s/orvisafelog.log", data.c_str());
    snprintf(p.wlog_fname, sizeof p.wlog_fname, "%s/webmenulog.log", data.c_str());
    p.dlog_enable = p.elog_enable = p.flog_enable = 1;
    p.dlog_max = 1000;
    if (save_log_reg(nullptr, &p) != 0 || save_shutdown_reg(nullptr, &p) != 0) {
      return fail("cannot write the profile", 0);
    }
  }

  profiles p{};
  static EventSetting events[kOrviEventSlots];
  load_allconfig_reg(nullptr, &p, events);
  printf("profile:        %s%s\n", path, fresh ? " (new)" : "");
  printf("UPS port:       %s (PORTNO %d)\n", p.portName, p.portNo);
  printf("shutdown:       delay1 %us, delay2 %us, delay0 %us, mode %s\n", p.delay1, p.delay2,
         p.delay0, p.shutdownMode != 0 ? "hibernate" : "shut down");
  printf("data log:       %s, %d records, every %us\n", p.dlog_fname, p.dlog_max, p.logInterval);
  printf("event log:      %s, %d records\n", p.elog_fname, p.elog_max);
  printf("program log:    %s, %d KB\n", p.flog_fname, p.flog_max);
  printf("daily schedule: %s %02u:%02u-%02u:%02u\n", p.dailyEnable != 0 ? "on" : "off", p.StHour,
         p.StMinute, p.EnHour, p.EnMinute);
  return 0;
}
