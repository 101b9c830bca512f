// remove: takes OrviSafe Pro off the computer, finding everything through the registry values the
// installer wrote.
//
//   remove [-d [LEVEL]] [--yes]
//
// -d sets a confirmation level for troubleshooting (alone: 9). --yes answers the two confirmations
// for unattended runs; the question whether to restart the computer is never answered for you.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/desktop_entry.h"
#include "platform/paths.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "setup/install_common.h"
#include "setup/remove_passes.h"
#include "setup/safe_path.h"
#include "setup/setup_text.h"
#include "support/orvicmn.h"

namespace {

constexpr const char* kCaption = "OrviSafe Pro Uninstall";

struct Options {
  int level = 0;
  bool yes = false;
  int settle_ms = 5000;  // wait for the ended processes to let go of their files
};

void say(const std::string& text) { setup_say(kCaption, text); }
void say(SetupText id) { setup_say(kCaption, setup_text(id)); }

bool parse_args(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--yes" || a == "-y") {
      o->yes = true;
    } else if (a == "-d") {
      o->level = 9;
      if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') o->level = atoi(argv[++i]);
    } else if (a.rfind("--settle-ms=", 0) == 0) {
      o->settle_ms = atoi(a.c_str() + 12);
      if (o->settle_ms < 0 || o->settle_ms > 60000) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Level-2 questions: asked on the terminal (never answered by --yes).
bool check(const Options& o, int level, const std::string& question) {
  if (o.level < level) return true;
  return setup_ask_yes(kCaption, question, true, false);
}

// Stops and deletes the service, then its system-log source. Returns true when it was deleted.
bool remove_service(const Options& o) {
  if (svcm_exists(kServiceName) != 0) {
    if (o.level >= 1) say(setup_format(kTxtRmOpenService, ENOENT));
    return false;
  }
  int rc = ic_stop_service(600);
  if (rc != 0) {
    say(setup_format(kTxtRmStopService, rc));
    return false;
  }
  if ((rc = svcm_delete(kServiceName)) != 0) {
    say(setup_format(kTxtRmDeleteService, rc));
    return false;
  }
  rc = reg_delete_tree(reg_root(), kEventSourceKey);
  if (rc != 0 && rc != ENOENT) say(kTxtRmRegDeleteKey);
  return true;
}

// The passes over one folder; what stays is added to `pending`.
void empty_folder(const Options& o, const std::string& folder, const std::string& keep,
                  std::vector<std::string>* pending) {
  RemovePassOptions po;
  po.keep_name = keep;
  if (o.level >= 3) {
    po.confirm_file = [](const std::string& path) {
      return setup_ask_yes(kCaption, setup_format(kTxtRmDeleteFile, path.c_str()), true, false);
    };
  }
  if (o.level >= 2) {
    po.on_unreadable = [](const std::string& path) { say(setup_format(kTxtRmFindFirstFile, path.c_str())); };
  }
  RemovePassResult r;
  int rc = rm_delete_contents(folder, po, &r);
  if (rc != 0) {
    if (rc != ENOENT) say(setup_format(kTxtRmFindFirstFile, folder.c_str()));
    return;
  }
  fprintf(stderr, "%s: %s: %d/%d\n", kCaption, folder.c_str(), r.deleted, r.counted);
  pending->insert(pending->end(), r.pending.begin(), r.pending.end());
}

// tmpfiles.d writes a path as one word: blanks and backslashes are escaped.
std::string tmpfiles_word(const std::string& path) {
  std::string out;
  char hex[8];
  for (unsigned char ch : path) {
    if (ch <= ' ' || ch == '\\' || ch == 0x7f) {
      snprintf(hex, sizeof hex, "\\x%02x", ch);
      out += hex;
    } else {
      out.push_back(char(ch));
    }
  }
  return out;
}

// What could not be deleted now is deleted while the machine starts next (systemd-tmpfiles, boot
// only), and the rule file removes itself then.
bool register_pending(const std::vector<std::string>& pending) {
  const std::string folder = path_system("/etc/tmpfiles.d");
  if (sp_make_dirs(folder, 0755) != 0) return false;
  const std::string file = path_join(folder, "orvipro-remove.conf");
  std::string text = "# Left by the OrviSafe Pro uninstaller: deleted at the next start of the machine.\n";
  for (const std::string& p : pending) text += "R! " + tmpfiles_word(p) + "\n";
  text += "r! " + tmpfiles_word("/etc/tmpfiles.d/orvipro-remove.conf") + "\n";
  const std::string tmp = file + ".new";
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  ok = ok && rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// The clean-up run once this program has ended: it deletes the uninstaller, then, when
// `remove_folder`, the installation folder (empty by then). The script is handed to the shell on
// its command line: no file of it exists that anyone could change before it runs as root.
bool start_self_removal(const std::string& remove_path, const std::string& install, bool remove_folder) {
  const std::string pid = std::to_string(getpid());
  std::string s;
  s += "i=0\n";
  s += "while [ $i -lt 150 ] && kill -0 " + pid + " 2>/dev/null; do sleep 0.2; i=$((i+1)); done\n";
  if (!remove_path.empty()) s += "rm -f -- " + sp_shell_quote(remove_path) + "\n";
  s += "cd /\n";
  if (remove_folder && !install.empty()) {
    s += "i=0\n";
    s += "while [ $i -lt 5 ]; do\n";
    s += "  rmdir -- " + sp_shell_quote(install) + " 2>/dev/null\n";
    s += "  [ -e " + sp_shell_quote(install) + " ] || break\n";
    s += "  sleep 1; i=$((i+1))\n";
    s += "done\n";
  }
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", s, "orvipro-remove"};
  spec.cwd = "/";
  pid_t child;
  return proc_spawn(spec, &child) == 0;
}

// Removes an empty registry hive (a machine without any other key in it), the service manager's
// record of the service, and the system's folders of this product when nothing else is in them.
void remove_system_traces(bool service_deleted) {
  if (service_deleted) {
    // The local supervisor ends once the stopped service's entry is gone; it holds a lock on its
    // pid file while it lives. Its files go when it has ended (at most 10 s).
    const std::string base = path_join(path_runtime_dir(), kServiceName);
    const std::string pid = base + ".supervisor.pid";
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      int fd = open(pid.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      ended = fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) close(fd);
      if (!ended) clock_sleep_ms(100);
    }
    if (ended) {
      for (const char* suffix : {".supervisor.pid", ".status", ".supervisor.log"}) unlink((base + suffix).c_str());
    }
  }
  rmdir(path_runtime_dir().c_str());
  const std::string etc = path_system("/etc/orvipro");
  rmdir(path_join(etc, "services").c_str());
  std::vector<std::string> keys;
  if (reg_enum_subkeys(reg_root(), &keys) == 0 && keys.empty()) {
    const std::string hive = path_registry_file();
    struct stat st;
    if (lstat(hive.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
      unlink(hive.c_str());
      unlink((hive + ".lock").c_str());
    }
  }
  rmdir(etc.c_str());
}

int run(int argc, char** argv) {
  Options o;
  if (!parse_args(argc, argv, &o)) {
    fprintf(stderr, "usage: remove [-d [LEVEL]] [--yes]\n");
    return 2;
  }
  // 1. Rights.
  if (!ic_has_rights()) {
    say(kTxtNoRights);
    return 1;
  }
  // 2. 3. What is installed, and the two confirmations.
  const std::string profile = ic_read_text(kInstallKey, "Profile");
  const std::string install = ic_read_text(kConfigKey, "INSTALL");
  if (!setup_ask_yes(kCaption, setup_text(kTxtRmConfirm1), false, o.yes)) return 1;
  if (install.empty()) {
    setup_say("Error", setup_text(kTxtRmNoInfo));
    return 1;
  }
  if (!setup_ask_yes(kCaption, setup_format(kTxtRmConfirm2, install.c_str()), false, o.yes)) return 1;

  // 4.
  say(kTxtRmProgress);

  // 5. The service.
  bool deleted = remove_service(o);
  if (!deleted && o.level >= 2 && setup_ask_yes(kCaption, setup_text(kTxtRmServiceAlreadyDeleted), false, false)) {
    return 1;
  }

  // 6. The monitor and the web server: the ones of this installation only.
  char exe[kOrviPathSize] = "";
  if (load_MoniProcExe_reg(exe, sizeof exe) == 1) ic_end_programs(install, exe);
  if (load_HttpProcExe_reg(exe, sizeof exe) == 1) ic_end_programs(install, exe);

  // 7. - 9. The files, in the folders the installer made its own only.
  clock_sleep_ms(uint32_t(o.settle_ms));
  const std::string remove_proc = ic_read_text(kInstallKey, "RemoveProc");
  std::string keep = remove_proc.substr(remove_proc.rfind('/') + 1);
  if (keep.empty()) keep = "remove";
  std::vector<std::string> pending_install, pending_data;
  const FolderKind install_kind = sp_folder_kind(install);
  const bool install_ours = install_kind == kFolderOurs;
  if (install_ours) {
    empty_folder(o, install, keep, &pending_install);
  } else if (install_kind != kFolderMissing) {
    say(setup_format(kTxtRmFolderNotOurs, install.c_str()));
  }
  if (!check(o, 2, setup_text(kTxtRmPassDone))) return 1;
  const std::string data = ic_read_text(kConfigKey, "DataFolder");
  if (!data.empty() && check(o, 2, setup_format(kTxtRmRmdir, data.c_str()))) {
    const FolderKind data_kind = sp_folder_kind(data);
    if (data_kind == kFolderOurs) {
      empty_folder(o, data, "", &pending_data);
      if (sp_unmark_if_only_marker(data)) {
        int fd = sp_open_folder(data);  // no link in its path
        if (fd >= 0) {
          close(fd);
          rmdir(data.c_str());
        }
      }
    } else if (data_kind != kFolderMissing) {
      say(setup_format(kTxtRmFolderNotOurs, data.c_str()));
    }
    if (!check(o, 2, setup_text(kTxtRmPassDone))) return 1;
  }

  // 10. Links.
  for (const char* name : {"StartLink", "WebLinkName", "AutoLink"}) {
    std::string link = ic_read_text(kInstallKey, name);
    if (!link.empty()) de_remove(link);
  }
  const std::string start_dir = ic_read_text(kInstallKey, "StartDir");
  if (!start_dir.empty()) {
    int fd = sp_open_folder(start_dir);
    if (fd >= 0) {
      close(fd);
      rmdir(start_dir.c_str());
    }
  }

  // 11. The firewall rule of the web port.
  int port = load_FirewallPort_reg();
  if (port != 0) {
    char product[256] = "";
    load_ProduceName_reg(product, sizeof product);
    DeleteFireWall(product, port);
  }

  // 12. The registry.
  RegKey root = reg_root();
  int rc = reg_delete_tree(root, kProductKey);
  if (rc != 0 && rc != ENOENT) say(kTxtRmRegDeleteKey);
  RegKey vendor = nullptr;
  if (reg_open_key(root, kVendorKey, &vendor) == 0) {
    std::vector<std::string> subkeys;
    bool empty = reg_enum_subkeys(vendor, &subkeys) == 0 && subkeys.empty();
    reg_close_key(vendor);
    if (empty) reg_delete_tree(root, kVendorKey);
  }
  rc = reg_delete_tree(root, kUninstallKey);
  if (rc != 0 && rc != ENOENT) say(kTxtRmRegDeleteKey);
  remove_system_traces(deleted);

  // 13. The outcome.
  std::vector<std::string> pending = pending_install;
  pending.insert(pending.end(), pending_data.begin(), pending_data.end());
  if (!pending.empty()) {
    for (const std::string& p : pending) say(setup_format(kTxtRmPending, p.c_str()));
    register_pending(pending);
    std::string folders = install + (pending_data.empty() ? "" : " " + data);
    if (setup_ask_yes("The confirmation", setup_format(kTxtRmRestartAsk, folders.c_str()), false, false)) {
      if (power_do(kPowerRestart) != 0) say(kTxtRmRestartFailed);
    }
  } else {
    say(kTxtRmAllDeleted);
  }

  // 14. The uninstaller and the installation folder go once this program has ended (in a folder
  // that is not ours nothing is deleted, the uninstaller neither).
  if (install_ours) {
    const bool remove_folder = sp_unmark_if_only_marker(install, keep);
    const std::string own = remove_proc == path_join(install, keep) ? remove_proc : "";
    if (!start_self_removal(own, install, remove_folder)) {
      say(setup_format(kTxtRmSelfRemoveFailed, remove_proc.c_str()));
    }
  }
  return pending.empty() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
