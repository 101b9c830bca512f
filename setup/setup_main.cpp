// setup: installs or updates OrviSafe Pro from the folder it lies in (SETUP.INF and the cabinet).
//
//   setup [--yes] [--dir=FOLDER] [--group=NAME] [--menu=all|user|none] [--autostart=all|user|none]
//         [--port=USB|COMn] [--no-mail] [--no-web]
//
// Questions are asked on the terminal; --yes takes the default (or the option's value) for each,
// so an unattended install never waits. Every path follows ORVIPRO_ROOT.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/desktop_entry.h"
#include "platform/hid.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/users.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "platform/text.h"
#include "setup/cabinet.h"
#include "setup/install_common.h"
#include "setup/safe_path.h"
#include "setup/setup_inf.h"
#include "setup/setup_text.h"
#include "support/orvicmn.h"

namespace {

constexpr const char* kCaption = "OrviSafe Pro Install";
constexpr uint16_t kUpsVendor = 0x2047, kUpsProduct = 0x093D;
constexpr size_t kGroupNameMax = 30;

enum Placement { kAllUsers = 10, kCurrentUser = 11, kNoPlacement = 12 };

struct Options {
  bool yes = false;
  std::string dir, group, port;
  int menu = 0, autostart = 0;  // 0: not given
  bool no_mail = false, no_web = false;
};

// What the installer decides while it runs.
struct Choices {
  bool update = false;
  std::string install, data, group;
  int menu = kAllUsers, autostart = kAllUsers;
  int port = 1;  // -1 USB, else COMn
  bool mail = true, web = true;
  std::string start_dir, start_link, auto_link;
};

void say(SetupText id) { setup_say(kCaption, setup_text(id)); }
void say(const std::string& text) { setup_say(kCaption, text); }

int usage() {
  fprintf(stderr,
          "usage: setup [--yes] [--dir=FOLDER] [--group=NAME] [--menu=all|user|none]\n"
          "             [--autostart=all|user|none] [--port=USB|COMn] [--no-mail] [--no-web]\n");
  return 2;
}

int placement(const std::string& v) {
  if (v == "all") return kAllUsers;
  if (v == "user") return kCurrentUser;
  if (v == "none") return kNoPlacement;
  return -1;
}

bool parse_args(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&a](const char* prefix, std::string* out) {
      size_t n = strlen(prefix);
      if (a.compare(0, n, prefix) != 0) return false;
      *out = a.substr(n);
      return true;
    };
    std::string v;
    if (a == "--yes" || a == "-y") {
      o->yes = true;
    } else if (a == "--no-mail") {
      o->no_mail = true;
    } else if (a == "--no-web") {
      o->no_web = true;
    } else if (value("--dir=", &o->dir) || value("--group=", &o->group) || value("--port=", &o->port)) {
    } else if (value("--menu=", &v)) {
      if ((o->menu = placement(v)) < 0) return false;
    } else if (value("--autostart=", &v)) {
      if ((o->autostart = placement(v)) < 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The COMn or USB text of a port number.
std::string port_text(int port) { return port < 0 ? "USB" : "COM" + std::to_string(port); }

// -2 when `text` names no port.
int parse_port(const std::string& text) {
  if (text == "USB" || text == "usb") return -1;
  if (text.size() > 3 && strncasecmp(text.c_str(), "COM", 3) == 0) {
    char* end = nullptr;
    long n = strtol(text.c_str() + 3, &end, 10);
    if (*end == '\0' && n >= 1 && n <= 255) return int(n);
  }
  return -2;
}

// "USB" when the UPS is plugged in, then one COMn per port of the SERIALCOMM map, ports 1-255.
std::vector<int> port_list() {
  std::vector<int> ports;
  if (hid_present(kUpsVendor, kUpsProduct)) ports.push_back(-1);
  serial_fill_port_map();
  RegKey key = nullptr;
  std::vector<int> coms;
  if (reg_open_key(reg_root(), "HARDWARE\\DEVICEMAP\\SERIALCOMM", &key) == 0) {
    std::vector<RegValueInfo> values;
    reg_enum_values(key, &values);
    for (const RegValueInfo& v : values) {
      char data[64] = "";
      if (reg_get_string(key, v.name.c_str(), data, sizeof data) != 0) continue;
      int n = parse_port(data);
      if (n >= 1) coms.push_back(n);
    }
    reg_close_key(key);
  }
  std::sort(coms.begin(), coms.end());
  coms.erase(std::unique(coms.begin(), coms.end()), coms.end());
  ports.insert(ports.end(), coms.begin(), coms.end());
  return ports;
}

// The home folder of the person who runs the installer (through sudo: the one who called sudo).
std::string user_home() {
  const char* sudo_user = getenv("SUDO_USER");
  if (sudo_user != nullptr && *sudo_user != '\0') {
    if (struct passwd* pw = getpwnam(sudo_user)) return pw->pw_dir;
  }
  const char* home = getenv("HOME");
  if (home != nullptr && *home == '/') return home;
  if (struct passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return "/root";
}

// The menu folder and the autostart folder of a placement ("" for none).
std::string menu_folder(int where) {
  if (where == kAllUsers) return path_system("/usr/share/applications");
  if (where == kCurrentUser) return path_system(user_home() + "/.local/share/applications");
  return "";
}

std::string autostart_folder(int where) {
  if (where == kAllUsers) return path_system("/etc/xdg/autostart");
  if (where == kCurrentUser) return path_system(user_home() + "/.config/autostart");
  return "";
}

// The message for a failed extraction or folder creation.
std::string error_text(int err, const std::string& what) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return setup_format(kTxtErrNotFound, what.c_str());
    case EACCES:
    case EPERM:
      return setup_format(kTxtErrDenied, what.c_str());
    case ENOMEM:
      return setup_format(kTxtErrNoMemory, what.c_str());
    case EROFS:
      return setup_format(kTxtErrReadOnly, what.c_str());
    case ENOSPC:
    case EDQUOT:
      return setup_format(kTxtErrDiskFull, what.c_str());
    case ELOOP:
      return setup_format(kTxtLinkInPath, what.c_str());
    case EXDEV:
      return setup_format(kTxtErrOutside, what.c_str());
    case EINVAL:
      return setup_format(kTxtErrBadEntry, what.c_str());
    default:
      return setup_format(kTxtErrOther, what.c_str(), strerror(err));
  }
}

// A folder the installer owns: refused when it exists and is not a folder, made otherwise.
bool make_folder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    say(S_ISLNK(st.st_mode) ? setup_format(kTxtLinkInPath, path.c_str())
                            : setup_format(kTxtNotAFolder, path.c_str()));
    return false;
  }
  int rc = sp_make_dirs(path, 0755);
  if (rc == ELOOP) {
    say(setup_format(kTxtLinkInPath, path.c_str()));
    return false;
  }
  if (rc != 0) {
    say(setup_format(kTxtMkdirFailed, path.c_str(), strerror(rc)));
    return false;
  }
  return true;
}

// A folder the installer may install into: missing, empty, or an earlier installation of ours
// (its marker). Says why otherwise. A link in the path or a file in the way is left to
// make_folder, which says so.
bool folder_usable(const std::string& path) {
  switch (sp_folder_kind(path)) {
    case kFolderForeign:
      say(setup_format(kTxtFolderForeign, path.c_str()));
      return false;
    case kFolderUnsafe:
      say(setup_format(kTxtFolderUnsafe, path.c_str()));
      return false;
    default:
      return true;
  }
}

// make_folder, then the marker that makes the folder ours for a later update and the uninstaller.
bool make_our_folder(const std::string& path) {
  if (!folder_usable(path) || !make_folder(path)) return false;
  // Made just now, or found empty or ours: anything else in it now came after the check.
  if (sp_folder_kind(path) == kFolderForeign) {
    say(setup_format(kTxtFolderForeign, path.c_str()));
    return false;
  }
  int rc = sp_mark_folder(path);
  if (rc != 0) {
    say(setup_format(kTxtMarkFailed, path.c_str(), strerror(rc)));
    return false;
  }
  return true;
}

// A folder given by the person: absolute, no "..", and inside the root when one is set.
bool folder_ok(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos ||
      (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0)) {
    return false;
  }
  if (path_has_root()) {
    const std::string root = path_root();
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
  }
  return true;
}

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string basename_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Registry writes that remember the first failure.
struct RegWriter {
  int first = 0;
  void keep(int rc) {
    if (first == 0) first = rc;
  }
  void text(RegKey key, const char* name, const std::string& value) { keep(reg_set_string(key, name, value.c_str())); }
  void dword(RegKey key, const char* name, uint32_t value) { keep(reg_set_dword(key, name, value)); }
};

// Text in the registry and the profile is CP932; names typed on the terminal are UTF-8.
std::string cp932(const std::string& utf8) {
  std::string out;
  return text_convert(utf8.c_str(), "UTF-8", "CP932", &out) ? out : utf8;
}

std::string read_file_text(const std::string& path, size_t max) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  ssize_t n;
  while (text.size() < max && (n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(fd);
  return text;
}

// Shows a text file of the medium (license terms) when there is a terminal to read it.
void show_terms(const std::string& path) {
  if (!isatty(STDIN_FILENO)) return;
  std::string text = read_file_text(path, 256 * 1024);
  fwrite(text.data(), 1, text.size(), stderr);
  fputc('\n', stderr);
}

// Stops what runs of the system installed in `install` before its files are replaced.
void stop_installed(const std::string& install) {
  char exe[kOrviPathSize] = "";
  if (load_MoniProcExe_reg(exe, sizeof exe) == 1) ic_end_programs(install, exe);
  ic_stop_service(300);
  if (load_HttpProcExe_reg(exe, sizeof exe) == 1) ic_end_programs(install, exe);
  clock_sleep_ms(1000);
}

// The desktop entry that starts `target`, named `name`.
int write_link(const std::string& path, const std::string& name, const std::string& target,
               const std::string& work_dir, const std::string& comment) {
  return de_write(path, de_format({{"Type", "Application"},
                                   {"Name", name},
                                   {"Comment", comment},
                                   {"Exec", de_quote_exec(target)},
                                   {"Path", work_dir},
                                   {"Terminal", "false"}}));
}

void make_links(const SetupInf& inf, Choices* c) {
  const std::string moni = path_join(c->install, inf.MoniProc);
  const std::string name = inf.ShortCutName.empty() ? "OrviSafe Pro" : inf.ShortCutName;
  std::string menu = menu_folder(c->menu);
  if (!menu.empty()) {
    c->start_dir = path_join(menu, c->group);
    if (sp_make_dirs(c->start_dir, 0755) == 0) {
      c->start_link = path_join(c->start_dir, name + ".desktop");
      write_link(c->start_link, name, moni, c->install, c->group);
    } else {
      c->start_dir.clear();
    }
  }
  std::string autostart = autostart_folder(c->autostart);
  if (!autostart.empty() && sp_make_dirs(autostart, 0755) == 0) {
    c->auto_link = path_join(autostart, name + ".desktop");
    write_link(c->auto_link, name, moni, c->install, c->group);
  }
}

// Writes one extra event section (slots the service does not use yet) with the store's defaults.
bool write_spare_event(int slot, const EventSetting& e, const std::string& file) {
  char section[16];
  snprintf(section, sizeof section, "Event%02d", slot);
  bool ok = WritePrivateProfileInt(section, "ENABLENOTIFY", e.enableNotify, file.c_str()) != 0;
  ok &= WritePrivateProfileInt(section, "ENABLEPOPUP", e.enablePopup, file.c_str()) != 0;
  ok &= WritePrivateProfileInt(section, "ENABLELOG", e.enableLog, file.c_str()) != 0;
  ok &= WritePrivateProfileInt(section, "ENABLEEXEC", e.enableExec, file.c_str()) != 0;
  ok &= ini_write_string(section, "COMMAND", e.command, file.c_str());
  ok &= ini_write_string(section, "PATH", e.path, file.c_str());
  ok &= WritePrivateProfileInt(section, "CMD_MODE", e.cmdMode, file.c_str()) != 0;
  ok &= WritePrivateProfileInt(section, "SENDGP1", e.sendGp1, file.c_str()) != 0;
  ok &= WritePrivateProfileInt(section, "SENDGP2", e.sendGp2, file.c_str()) != 0;
  return ok;
}

long initparm(const SetupInf& inf, const char* name) {
  auto it = inf.InitParm.find(name);
  return it == inf.InitParm.end() ? 0 : it->second;
}

// The initial settings: the [InitParm] values on a fresh install, what is there on an update.
bool write_settings(const SetupInf& inf, const Choices& c, RegKey product) {
  profiles p{};
  static EventSetting events[kOrviEventSlots];
  load_allconfig_reg(nullptr, &p, events);
  bool ok = true;
  if (!c.update) {
    p.logInterval = uint16_t(initparm(inf, "interval"));
    p.delay1 = uint32_t(initparm(inf, "delay1"));
    p.delay2 = uint32_t(initparm(inf, "delay2"));
    p.delay3 = uint32_t(initparm(inf, "delay3"));
    p.delay0 = uint32_t(initparm(inf, "delay0"));
    p.dlog_enable = int32_t(initparm(inf, "EnableDlog"));
    p.dlog_max = int32_t(initparm(inf, "dlog_max"));
    p.elog_enable = int32_t(initparm(inf, "EnableElog"));
    p.elog_max = int32_t(initparm(inf, "elog_max"));
    p.flog_enable = int32_t(initparm(inf, "EnableFlog"));
    p.flog_max = int32_t(initparm(inf, "flog_max"));
    if (inf.InitParm.count("EnableWlog")) p.wlog_enable = int32_t(initparm(inf, "EnableWlog"));
    if (inf.InitParm.count("wlog_max")) p.wlog_max = int32_t(initparm(inf, "wlog_max"));
    const struct {
      char* field;
      const char* name;
    } files[] = {{p.dlog_fname, "datalog.dat"},
                 {p.elog_fname, "eventlog.dat"},
                 {p.flog_fname, "orvisafelog.log"},
                 {p.wlog_fname, "webmenulog.log"}};
    for (const auto& f : files) text_copy(f.field, kOrviPathSize, path_join(c.data, f.name).c_str());
    p.dailyEnable = int32_t(initparm(inf, "EnableEveryDay"));
    p.StHour = uint16_t(initparm(inf, "StHour"));
    p.StMinute = uint16_t(initparm(inf, "StMinute"));
    p.EnHour = uint16_t(initparm(inf, "EnHour"));
    p.EnMinute = uint16_t(initparm(inf, "EnMinute"));
    p.DayOrWeek = int32_t(initparm(inf, "DayOrWeek"));
    p.StDayOfWeek = uint16_t(initparm(inf, "StDayOfWeek"));
    p.EnDayOfWeek = uint16_t(initparm(inf, "EnDayOfWeek"));
    p.axufType = int32_t(initparm(inf, "AXUFtype"));
    p.portNo = c.port;
    ok &= save_delay4_reg(nullptr, int(initparm(inf, "delay4"))) == 0;
    ok &= save_upsport_reg(nullptr, c.port) == 0;
    ok &= save_AutoStart_ini(nullptr, autostart_folder(c.autostart).c_str()) == 1;  // 1: written
  }
  ok &= save_shutdown_reg(nullptr, &p) == 0;
  ok &= save_ups_reg(nullptr, &p) == 0;
  ok &= save_log_reg(nullptr, &p) == 0;
  ok &= save_daily_reg(nullptr, &p) == 0;
  char file[kOrviPathSize] = "";
  GetNameIniFile(file);
  for (int slot = 0; slot < kOrviEventSlots; ++slot) ok &= save_eventsub_reg(nullptr, events, slot) == 0;
  for (int slot = kOrviEventSlots; slot < 45; ++slot) ok &= write_spare_event(slot, events[0], file);

  WebSetting web{};
  load_WebSet_reg(&web);
  if (!c.update && c.web) {
    web.HTTP_Enable = int32_t(inf.WebEnable);
    if (inf.WebPort > 0 && inf.WebPort < 65536) web.HTTP_Port = int32_t(inf.WebPort);
  }
  ok &= save_WebSet_reg(&web) == 0;

  RegWriter w;
  if (!c.update) {
    // Measurement thresholds and their display ranges.
    RegKey ups = nullptr;
    if (reg_create_key(product, "Ups", &ups) == 0) {
      const char* names[][2] = {
          {"VOUT_LOW", "vout_low"},   {"VOUT_HIGH", "vout_high"},   {"VOUT_MIN", "vout_min"},   {"VOUT_MAX", "vout_max"},
          {"IOUT_LOW", "iout_low"},   {"IOUT_HIGH", "iout_high"},   {"IOUT_MIN", "iout_min"},   {"IOUT_MAX", "iout_max"},
          {"VBATT_LOW", "vbatt_low"}, {"VBATT_HIGH", "vbatt_high"}, {"VBATT_MIN", "vbatt_min"}, {"VBATT_MAX", "vbatt_max"},
          {"TEMP_LOW", "temp_low"},   {"TEMP_HIGH", "temp_high"},   {"TEMP_MIN", "temp_min"},   {"TEMP_MAX", "temp_max"},
          {"VIN_LOW", "vin_low"},     {"VIN_HIGH", "vin_high"},     {"VIN_MIN", "vin_min"},     {"VIN_MAX", "vin_max"},
          {"BATP_LOW", "batp_low"},   {"BATP_HIGH", "batp_high"},   {"BATP_MIN", "batp_min"},   {"BATP_MAX", "batp_max"},
          {"LIFE_WARN", "life_warn"}, {"LIFE_ERROR", "life_error"},
      };
      for (const auto& n : names) w.dword(ups, n[0], uint32_t(initparm(inf, n[1])));
      reg_close_key(ups);
    } else {
      ok = false;
    }
  }
  RegKey config = nullptr;
  if (reg_create_key(product, "Config", &config) == 0) {
    w.text(config, "ProductName", inf.ProductName);
    reg_close_key(config);
  }
  RegKey event = nullptr;
  if (reg_create_key(product, "Event", &event) == 0) reg_close_key(event);
  return ok && w.first == 0;
}

// The group whose members may use the control socket and edit the settings. Under ORVIPRO_ROOT the
// machine's group database is left alone: the group is used when it exists.
int ensure_group() {
  if (getgrnam(kGroupName) != nullptr) return 0;
  if (path_has_root()) return ENOENT;
  std::string out;
  int rc = proc_run({"groupadd", "--system", kGroupName}, 30000, &out);
  return rc == 0 && getgrnam(kGroupName) != nullptr ? 0 : (rc != 0 ? rc : ENOENT);
}

// The person who ran the installer through sudo administers the system: it joins the group, whose
// members' browsers on this computer need no password for the web pages. Under ORVIPRO_ROOT the
// machine's group database is left alone.
void add_installing_user() {
  const char* user = getenv("SUDO_USER");
  if (path_has_root() || user == nullptr || *user == '\0' || strcmp(user, "root") == 0) return;
  struct passwd* pw = getpwnam(user);
  if (pw == nullptr || pw->pw_uid == 0 || user_is_admin(pw->pw_uid, {kGroupName})) return;
  std::string out;
  int rc = proc_run({"usermod", "-a", "-G", kGroupName, user}, 30000, &out);
  if (rc == 0) say(setup_format(kTxtGroupMember, user, kGroupName));
  else say(setup_format(kTxtGroupError, kGroupName, out.c_str()));
}

int run(int argc, char** argv) {
  Options opt;
  if (!parse_args(argc, argv, &opt)) return usage();

  // 1. Rights.
  if (!ic_has_rights()) {
    say(kTxtNoRights);
    return 1;
  }

  // 4. The installation description.
  const std::string source = ic_program_folder();
  const std::string inf_path = path_join(source, "SETUP.INF");
  SetupInf inf;
  int rc = setup_inf_read(inf_path, &inf);
  if (rc != kInfOk) {
    say(setup_format(rc == kInfBadSection ? kTxtInfBadSection : kTxtInfMissing, inf_path.c_str()));
    return 1;
  }
  const std::string def_dir = inf.DefDir.empty() ? "orvipro" : inf.DefDir;
  if (!plain_name(def_dir) || !plain_name(inf.CabFile) || inf.ServProc.empty() || inf.RemoveProc.empty()) {
    say(setup_format(kTxtInfBadSection, inf_path.c_str()));
    return 1;
  }
  if (inf.Profile.empty()) inf.Profile = "OrviPro.ini";

  // 5. An update when the product's configuration key exists.
  Choices c;
  {
    RegKey config = nullptr;
    c.update = reg_open_key(reg_root(), kConfigKey, &config) == 0;
    if (c.update) reg_close_key(config);
  }
  if (c.update) {
    c.install = ic_read_text(kConfigKey, "INSTALL");
    c.group = ic_read_text(kConfigKey, "STARTMENU");
    c.data = ic_read_text(kConfigKey, "DataFolder");
    if (!folder_ok(c.install)) c.install = path_join(path_system("/opt"), def_dir);
    if (!folder_usable(c.install)) return 1;
    if (!setup_ask_yes(kCaption, setup_format(kTxtUpdateConfirm, inf.AppName.c_str(), c.install.c_str()), true,
                       opt.yes)) {
      say(kTxtCancelled);
      return 1;
    }
    stop_installed(c.install);
  }

  // 6. Agreement and the mail program's terms.
  const std::string license = path_join(source, "LICENSE.txt");
  if (access(license.c_str(), R_OK) == 0) {
    show_terms(license);
    if (!setup_ask_yes(kCaption, setup_text(kTxtAgreement), false, opt.yes)) {
      say(kTxtCancelled);
      return 1;
    }
  }
  c.mail = !opt.no_mail;
  const std::string mail_terms = path_join(source, "msmtp_COPYING.txt");
  if (c.mail && access(mail_terms.c_str(), R_OK) == 0) {
    show_terms(mail_terms);
    c.mail = setup_ask_yes(kCaption, setup_text(kTxtMailTerms), true, opt.yes);
  }
  c.web = !opt.no_web;

  // 7. Folder, menu group and placements, UPS port (fresh installs only).
  if (!c.update) {
    std::string def = opt.dir.empty() ? path_join(path_system("/opt"), def_dir) : opt.dir;
    for (;;) {
      c.install = setup_ask_text(kCaption, setup_text(kTxtAskFolder), def, opt.yes);
      while (c.install.size() > 1 && c.install.back() == '/') c.install.pop_back();
      if (!folder_ok(c.install)) {
        say(setup_format(kTxtMkdirFailed, c.install.c_str(), strerror(EINVAL)));
      } else if (folder_usable(c.install)) {
        break;
      }
      if (opt.yes || !isatty(STDIN_FILENO)) return 1;
    }
    std::string group = opt.group.empty() ? (inf.StartMenu.empty() ? "OrviSafe Pro" : inf.StartMenu) : opt.group;
    for (;;) {
      c.group = setup_ask_text(kCaption, setup_text(kTxtAskGroup), group, opt.yes);
      if (plain_name(c.group) && c.group.size() <= kGroupNameMax) break;
      say(setup_format(kTxtMkdirFailed, c.group.c_str(), strerror(EINVAL)));
      if (opt.yes || !isatty(STDIN_FILENO)) return 1;
    }
    const std::vector<std::string> where = {"all users", "this user", "none"};
    c.menu = opt.menu != 0 ? opt.menu
                           : kAllUsers + int(setup_ask_choice(kCaption, setup_text(kTxtAskMenu), where, 0, opt.yes));
    c.autostart = opt.autostart != 0
                      ? opt.autostart
                      : kAllUsers + int(setup_ask_choice(kCaption, setup_text(kTxtAskAutostart), where, 0, opt.yes));
    std::vector<int> ports = port_list();
    if (!opt.port.empty()) {
      c.port = parse_port(opt.port);
      if (c.port == -2) return usage();
    } else if (!ports.empty()) {
      std::vector<std::string> names;
      size_t def_port = 0;
      for (size_t i = 0; i < ports.size(); ++i) {
        names.push_back(port_text(ports[i]));
        if (ports[i] == 1 && ports[0] != -1) def_port = i;
      }
      c.port = ports[setup_ask_choice(kCaption, setup_text(kTxtAskPort), names, def_port, opt.yes)];
    }
  }

  // 8. The data folder.
  if (c.data.empty() || !folder_ok(c.data)) c.data = path_join(path_system("/var/lib"), def_dir);
  if (!make_our_folder(c.data)) return 1;

  // 9. The installation folder.
  if (!make_our_folder(c.install)) return 1;

  // 10. The program files.
  CabOptions cab;
  cab.install_mail = c.mail;
  cab.install_web = c.web;
  cab.on_locked = [](const std::string& name, int attempt) {
    say(setup_format(kTxtLocked, name.c_str(), attempt));
  };
  CabResult result;
  const std::string cab_path = path_join(source, inf.CabFile);
  rc = cab_extract(cab_path, c.install, cab, &result);
  if (rc != 0) {
    say(rc == EIO ? setup_format(kTxtErrCabinet, cab_path.c_str())
                  : error_text(rc, result.name.empty() ? c.install : path_join(c.install, result.name)));
    return 1;
  }

  // 11. The service.
  const std::string serv = path_join(c.install, inf.ServProc);
  if (svcm_exists(kServiceName) == 0) {
    if (ic_stop_service(300) != 0 || svcm_set_command_line(kServiceName, ic_quote_command(serv).c_str()) != 0) {
      say(kTxtRemoveError);
      return 1;
    }
  } else {
    ServiceConfig sc;
    sc.name = kServiceName;
    sc.display_name = kServiceName;
    sc.command_line = ic_quote_command(serv);
    sc.auto_start = true;
    sc.restart_sec = 10;
    if ((rc = svcm_create(sc)) != 0) {
      say(setup_format(kTxtServiceInstallError, strerror(rc)));
      return 1;
    }
  }

  // 12. The system-log source: the message texts live in the resource library.
  RegWriter w;
  {
    RegKey source_key = nullptr;
    if ((rc = reg_create_key(reg_root(), kEventSourceKey, &source_key)) == 0) {
      const std::string messages = path_join(c.install, "liborviloc.so");
      w.keep(reg_set_value(source_key, "EventMessageFile", kRegExpandSz, messages.c_str(),
                           uint32_t(messages.size() + 1)));
      w.dword(source_key, "TypesSupported", 7);
      reg_close_key(source_key);
    } else {
      w.keep(rc);
    }
  }

  // 13. Menu and autostart entries (kept as they are on an update).
  if (!c.update) {
    make_links(inf, &c);
  } else {
    c.group = ic_read_text(kInstallKey, "group");
    c.start_dir = ic_read_text(kInstallKey, "StartDir");
    c.start_link = ic_read_text(kInstallKey, "StartLink");
    c.auto_link = ic_read_text(kInstallKey, "AutoLink");
    RegKey inst = nullptr;
    uint32_t v;
    if (reg_open_key(reg_root(), kInstallKey, &inst) == 0) {
      if (reg_get_dword(inst, "StartMenu", &v) == 0) c.menu = int(v);
      if (reg_get_dword(inst, "AutoStart", &v) == 0) c.autostart = int(v);
      reg_close_key(inst);
    }
    if (c.group.empty()) c.group = ic_read_text(kConfigKey, "STARTMENU");
  }

  // 14. The product key and the initial settings.
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  if (product == nullptr) {
    say(setup_format(kTxtRegistryError, kProductKey));
    return 1;
  }
  // A typed group name is UTF-8; one read back from the registry on an update is CP932 already.
  const std::string group_text = c.update ? c.group : cp932(c.group);
  w.keep(save_config_reg(product, c.install.c_str(), group_text.c_str(), c.data.c_str()));
  RegKey inst = nullptr;
  if ((rc = reg_create_key(product, "install", &inst)) != 0) {
    reg_close_key(product);
    say(setup_format(kTxtRegistryError, kInstallKey));
    return 1;
  }
  auto proc = [&c](const std::string& name) { return name.empty() ? std::string() : path_join(c.install, name); };
  std::string smtp;
  if (c.mail && !inf.SmtpProc.empty()) smtp = inf.SmtpProc[0] == '/' ? inf.SmtpProc : proc(inf.SmtpProc);
  w.text(inst, "group", group_text);
  w.text(inst, "StartDir", c.start_dir);
  w.text(inst, "StartLink", c.start_link);
  w.text(inst, "AutoLink", c.auto_link);
  w.text(inst, "ShortCutName", inf.ShortCutName);
  w.dword(inst, "StartMenu", uint32_t(c.menu));
  w.dword(inst, "AutoStart", uint32_t(c.autostart));
  if (c.web) {
    w.text(inst, "WebLink", c.start_dir.empty() ? std::string() : path_join(c.start_dir, inf.WebMenuName));
    w.text(inst, "HttpProc", proc(inf.HttpProc));
    w.text(inst, "HttpProcExe", basename_of(inf.HttpProc));
    w.text(inst, "HttpHelp", proc(inf.HttpHelp));
  }
  w.text(inst, "ServProc", proc(inf.ServProc));
  w.text(inst, "ServProcExe", basename_of(inf.ServProc));
  w.text(inst, "MoniProc", proc(inf.MoniProc));
  w.text(inst, "MoniProcExe", basename_of(inf.MoniProc));
  w.text(inst, "SmtpProc", smtp);
  w.text(inst, "SmtpProcExe", smtp.empty() ? std::string() : basename_of(smtp));
  w.text(inst, "RebootProc", proc(inf.RebootProc));
  w.text(inst, "RemoveProc", proc(inf.RemoveProc));
  w.text(inst, "ServProcName", inf.ServProcName);
  w.text(inst, "MoniProcName", inf.MoniProcName);
  w.text(inst, "HttpProcName", inf.HttpProcName);
  const std::string profile = path_join(c.data, inf.Profile);
  w.text(inst, "Profile", profile);
  reg_close_key(inst);

  char ini[kOrviPathSize] = "";
  load_IniFile_reg(ini);
  SetNameIniFile(ini);
  bool settings_ok = write_settings(inf, c, product);
  reg_close_key(product);
  if (!settings_ok) say(setup_format(kTxtSettingsError, profile.c_str()));

  // 15. The uninstaller's registration.
  RegKey uninstall = nullptr;
  if ((rc = reg_create_key(reg_root(), kUninstallKey, &uninstall)) == 0) {
    w.text(uninstall, "DisplayName", "OrviSafePro");
    w.text(uninstall, "UninstallString", proc(inf.RemoveProc));
    reg_close_key(uninstall);
  } else {
    w.keep(rc);
  }
  if (w.first != 0) say(setup_format(kTxtRegistryError, strerror(w.first)));

  // 16. The group and its right on the settings profile.
  if ((rc = ensure_group()) == 0) {
    if (appendAccessRight(profile.c_str(), kGroupName, kAccessGenericRead | kAccessGenericWrite) != 0) {
      say(setup_format(kTxtGroupError, kGroupName, profile.c_str()));
    }
    add_installing_user();
  } else if (!path_has_root()) {
    say(setup_format(kTxtGroupError, kGroupName, strerror(rc)));
  }

  // 17. Start the service when it is stopped. Its restart after a failure (10 s) is part of its
  // registration with the service manager.
  uint32_t state = kSvcStopped;
  if (svcm_query(kServiceName, &state) == 0 && state == kSvcStopped) {
    rc = svcm_start(kServiceName);
    if (rc != 0 && rc != EALREADY) say(setup_format(kTxtServiceStartError, strerror(rc)));
  }
  say(c.update ? kTxtUpdated : kTxtInstalled);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
