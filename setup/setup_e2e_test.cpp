// The whole life of an installation in a throwaway root, as a new user would go through it: the
// release bundle made by the release script, `setup --yes` with the UPS simulator on COM1, the
// service running under the local supervisor and answering the status tool and the web page; an
// update over it that keeps the settings, folders and links; then `remove`, after which nothing of
// the product is left under the root but hidden files.
#include <gtest/gtest.h>
#include <set>
#include <sys/inotify.h>

#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_http_client.h"

namespace {

namespace fs = std::filesystem;
using e2e::slurp;
using e2e::reserved_port;
using e2e::spawn;
using e2e::wait_exit;
using e2e::wait_until;

// Every file below `root` (relative), hidden ones left out.
std::set<std::string> visible_files(const std::string& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory()) out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

class SetupLife : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvipro-bundle-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    work_ = tmpl;
    bundle_ = work_ + "/bundle";
    std::string cmd = "bash '" ORVI_BUNDLE_SCRIPT "' '" ORVI_BUILD_DIR "' '" + bundle_ + "' > '" + work_ + "/bundle.log' 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << slurp(work_ + "/bundle.log");
    // A web port of this test's own.
    port_ = reserved_port();
    std::string inf = slurp(bundle_ + "/SETUP.INF");
    size_t at = inf.find("WebPort=38900");
    ASSERT_NE(at, std::string::npos);
    inf.replace(at, 13, "WebPort=" + std::to_string(port_));
    write_file(bundle_ + "/SETUP.INF", inf);
  }
  void TearDown() override {
    // Whatever a failed test left running.
    svcm_control("OrviPro", kCtrlStop);
    for (int i = 0; i < 100 && fs::exists(root_ / "run/orvipro/OrviPro.supervisor.pid"); ++i) {
      uint32_t state = 0;
      if (svcm_query("OrviPro", &state) != 0 || state == kSvcStopped) break;
      clock_sleep_ms(100);
    }
    if (sim_ > 0) {
      kill(sim_, SIGTERM);
      wait_exit(sim_, 5000);
    }
    std::error_code ec;
    fs::remove_all(work_, ec);
  }
  int run(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"ORVIPRO_ROOT=" + root_.path(), "LANG=C"};
    all.insert(all.end(), env.begin(), env.end());
    return wait_exit(spawn(program, args, all, work_ + "/run.log"), 60000);
  }
  // A copy of sleep at `path`, running until the test ends it.
  pid_t run_copy(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file("/bin/sleep", path);
    fs::permissions(path, fs::perms(0755));
    pid_t pid = spawn(path, {"60"}, {}, work_ + "/copy.log");
    wait_until([&] { return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec_) == path; }, 5000);
    return pid;
  }
  bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
  std::string install() const { return root_ / "opt/orvipro"; }
  std::string data() const { return root_ / "var/lib/orvipro"; }
  std::string profile() const { return data() + "/OrviPro.ini"; }
  bool running() {
    uint32_t state = 0;
    return svcm_query("OrviPro", &state) == 0 && state == kSvcRunning;
  }

  TestRoot root_;
  std::string work_, bundle_;
  int port_ = 0;
  pid_t sim_ = -1;
  std::error_code ec_;
};

TEST_F(SetupLife, InstallUpdateRemove) {
  sim_ = spawn(std::string(ORVI_BUILD_DIR) + "/bin/upssim",
               {"--com", "1", "--control", work_ + "/upssim.sock"}, {"ORVIPRO_ROOT=" + root_.path()},
               work_ + "/upssim.out");
  ASSERT_TRUE(wait_until([&] { return slurp(root_ / "etc/orvipro/registry.reg").find("=\"COM1\"") != std::string::npos; }, 5000));
  const std::set<std::string> before = visible_files(root_.path());

  // A fresh install, unattended: every question takes its default (COM1, menus for all users).
  ASSERT_EQ(run(bundle_ + "/setup", {"--yes"}), 0) << slurp(work_ + "/run.log");
  EXPECT_NE(slurp(work_ + "/run.log").find("The installation is complete."), std::string::npos);
  EXPECT_EQ(slurp(work_ + "/run.log").find("cannot"), std::string::npos) << slurp(work_ + "/run.log");
  for (const char* f : {"OrviProSv", "OrviProHttp", "remove", "orvi-supervisor", "liborvireg.so", "http/jp/Monitor.hqmx"}) {
    EXPECT_TRUE(fs::exists(install() + "/" + f)) << f;
  }
  EXPECT_NE(slurp(profile()).find("PORTNO=1"), std::string::npos);
  EXPECT_NE(slurp(profile()).find("[Event44]"), std::string::npos);
  EXPECT_NE(slurp(root_ / "etc/orvipro/registry.reg").find("\"INSTALL\"=\"" + install() + "\""), std::string::npos);
  const std::string start_link = root_ / "usr/share/applications/OrviSafe Pro/OrviSafe Pro Monitor.desktop";
  EXPECT_NE(slurp(start_link).find("Exec=\"" + install() + "/OrviProMn\""), std::string::npos);
  EXPECT_TRUE(fs::exists(root_ / "etc/xdg/autostart/OrviSafe Pro Monitor.desktop"));

  // The service runs under the supervisor, talks to the UPS, and serves the status and the web.
  ASSERT_TRUE(wait_until([&] { return running(); }, 10000));
  EXPECT_TRUE(wait_until([&] { return e2e::count_events(data() + "/eventlog.dat", 34) > 0; }, 20000))
      << "the UPS was not identified";
  EXPECT_TRUE(wait_until([&] { return run(install() + "/orvipro-status", {}) == 0; }, 20000));
  EXPECT_TRUE(wait_until([&] { return webtest::request(port_, "GET", "/").status != 0; }, 20000))
      << "no answer on the web port " << port_;

  // An update: the person's settings, the folders, the menu group and the links stay.
  ASSERT_TRUE(ini_write_string("Shutdown", "DELAY1", "77", profile().c_str()));
  fs::remove(start_link);  // the update does not make links again
  ASSERT_EQ(run(bundle_ + "/setup", {"--yes", "--dir=" + root_.path() + "/elsewhere", "--group=Other"}), 0)
      << slurp(work_ + "/run.log");
  EXPECT_NE(slurp(work_ + "/run.log").find("The update is complete."), std::string::npos);
  EXPECT_EQ(slurp(work_ + "/run.log").find("cannot"), std::string::npos) << slurp(work_ + "/run.log");
  EXPECT_NE(slurp(profile()).find("DELAY1=77"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
  EXPECT_FALSE(fs::exists(start_link));
  EXPECT_NE(slurp(root_ / "etc/orvipro/registry.reg").find("\"group\"=\"OrviSafe Pro\""), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return running(); }, 10000));

  // remove: the service, the files, the links, the firewall rule and the keys go.
  RegKey config = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\Config", &config), 0);
  reg_set_dword(config, "FireWall", uint32_t(port_));
  reg_close_key(config);
  write_file(install() + "/.admin-notes", "mine");
  // Another installation's web server runs elsewhere and keeps running; the clean-up after remove
  // writes nothing into the temporary folder.
  const pid_t other_web = run_copy(work_ + "/other/OrviProHttp");
  const std::string tmp = work_ + "/tmp";
  fs::create_directories(tmp);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watch, tmp.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  ASSERT_EQ(run(install() + "/remove", {"--yes", "--settle-ms=200"}, {"TMPDIR=" + tmp}), 0)
      << slurp(work_ + "/run.log");
  EXPECT_NE(slurp(work_ + "/run.log").find("All files were deleted."), std::string::npos);
  EXPECT_FALSE(running());
  EXPECT_NE(slurp(root_ / "run/orvipro/firewall.log").find("delete OrviSafePro " + std::to_string(port_)),
            std::string::npos);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(install() + "/remove"); }, 15000));
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "something was made in the temporary folder";
  close(watch);
  EXPECT_TRUE(alive(other_web));
  kill(other_web, SIGKILL);
  waitpid(other_web, nullptr, 0);
  EXPECT_TRUE(fs::exists(install() + "/.admin-notes"));  // hidden files stay, and so their folder
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_FALSE(fs::exists(root_ / "usr/share/applications/OrviSafe Pro"));
  EXPECT_EQ(slurp(root_ / "etc/orvipro/registry.reg").find("Kanbel"), std::string::npos);
  EXPECT_EQ(slurp(root_ / "etc/orvipro/registry.reg").find("Uninstall"), std::string::npos);
  EXPECT_EQ(slurp(root_ / "etc/orvipro/registry.reg").find("EventLog"), std::string::npos);

  std::set<std::string> after = visible_files(root_.path());
  for (const std::string& f : after) {
    bool allowed = before.count(f) || f == "etc/orvipro/registry.reg" || f == "run/orvipro/firewall.log";
    EXPECT_TRUE(allowed) << "left behind: " << f;
  }
}

TEST_F(SetupLife, WithoutTheMailProgramAndTheWeb) {
  ASSERT_EQ(run(bundle_ + "/setup", {"--yes", "--no-mail", "--no-web", "--menu=none", "--autostart=none", "--port=USB"}), 0)
      << slurp(work_ + "/run.log");
  EXPECT_FALSE(fs::exists(install() + "/OrviProHttp"));
  EXPECT_FALSE(fs::exists(install() + "/http"));
  std::string reg = slurp(root_ / "etc/orvipro/registry.reg");
  EXPECT_NE(reg.find("\"SmtpProc\"=\"\""), std::string::npos);
  EXPECT_NE(reg.find("\"SmtpProcExe\"=\"\""), std::string::npos);
  EXPECT_EQ(reg.find("\"HttpProc\""), std::string::npos);
  EXPECT_NE(slurp(profile()).find("PORTNO=-1"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "usr/share/applications"));
  ASSERT_EQ(run(install() + "/remove", {"--yes", "--settle-ms=0"}), 0) << slurp(work_ + "/run.log");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(install()); }, 15000));
}

// setup installs only into a folder that is empty, missing or an earlier installation, and remove
// deletes nothing in a folder that is not one the installer made its own.
TEST_F(SetupLife, FoldersThatAreNotOursAreLeftAlone) {
  const std::string tools = root_ / "usr/local/bin";
  write_file(tools + "/backup-tool", "#!/bin/sh\n");
  write_file(tools + "/remove", "#!/bin/sh\n");  // a tool of the same name as the uninstaller
  const std::set<std::string> theirs = {"backup-tool", "remove"};
  auto names = [](const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  };
  const std::vector<std::string> quick = {"--yes", "--no-web", "--menu=none", "--autostart=none", "--port=USB"};
  std::vector<std::string> args = quick;
  args.push_back("--dir=" + tools);
  EXPECT_EQ(run(bundle_ + "/setup", args), 1);
  EXPECT_NE(slurp(work_ + "/run.log").find("already holds other files"), std::string::npos) << slurp(work_ + "/run.log");
  EXPECT_EQ(names(tools), theirs);
  EXPECT_FALSE(fs::exists(root_ / "etc/orvipro/registry.reg") &&
               slurp(root_ / "etc/orvipro/registry.reg").find("Kanbel") != std::string::npos);

  // An installation whose registered folder is such a folder (as an installer that did not check
  // left it): remove ends and deletes nothing there.
  ASSERT_EQ(run(bundle_ + "/setup", quick), 0) << slurp(work_ + "/run.log");
  RegKey config = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\Config", &config), 0);
  reg_set_string(config, "INSTALL", tools.c_str());
  reg_close_key(config);
  const pid_t monitor = run_copy(root_ / "srv/other/OrviProMn");
  ASSERT_EQ(run(install() + "/remove", {"--yes", "--settle-ms=0"}), 0) << slurp(work_ + "/run.log");
  EXPECT_NE(slurp(work_ + "/run.log").find("is no folder made by the OrviSafe Pro installer"), std::string::npos);
  clock_sleep_ms(500);  // the time a clean-up would have had
  EXPECT_EQ(names(tools), theirs);
  EXPECT_TRUE(alive(monitor));
  kill(monitor, SIGKILL);
  waitpid(monitor, nullptr, 0);
  EXPECT_FALSE(fs::exists(data()));  // the data folder was ours
}

TEST_F(SetupLife, RefusesALinkInTheInstallationPath) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directories(root_ / "opt");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "opt/orvipro");
  EXPECT_EQ(run(bundle_ + "/setup", {"--yes"}), 1);
  EXPECT_NE(slurp(work_ + "/run.log").find("symbolic link"), std::string::npos) << slurp(work_ + "/run.log");
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  // A folder outside the root is refused too: tests never write outside it.
  EXPECT_EQ(run(bundle_ + "/setup", {"--yes", "--dir=/opt/orvipro-test-outside"}), 1);
  EXPECT_FALSE(fs::exists("/opt/orvipro-test-outside"));
}

// The run path (RUNPATH or RPATH) of an ELF file: its elements, or {} without one; nullopt-like
// {"?"} when the file is no ELF file readelf can read.
std::vector<std::string> run_path(const std::string& file) {
  std::string cmd = "readelf -d '" + file + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {"?"};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return {"?"};
  std::vector<std::string> elements;
  for (const char* tag : {"(RUNPATH)", "(RPATH)"}) {
    size_t at = out.find(tag);
    if (at == std::string::npos) continue;
    size_t open = out.find('[', at), close = out.find(']', open);
    std::string list = out.substr(open + 1, close - open - 1) + ":";
    for (size_t from = 0, colon; (colon = list.find(':', from)) != std::string::npos; from = colon + 1)
      elements.push_back(list.substr(from, colon - from));
  }
  return elements;
}

bool is_elf(const std::string& file) {
  return fs::is_regular_file(file) && slurp(file).compare(0, 4, "\x7f" "ELF") == 0;
}

// Programs and libraries look for libraries only beside themselves: the built ones in bin/, the
// bundle's setup and remove, and everything the cabinet installs. No run path has an empty element
// (the loader takes it for the current folder, wherever root happens to run a program from); the
// tests built outside bin/ look in bin/ only.
TEST_F(SetupLife, ProgramsLookForLibrariesOnlyBesideThemselves) {
  const std::string cab = work_ + "/cab";
  fs::create_directories(cab);
  ASSERT_EQ(system(("gcab -x -C '" + cab + "' '" + bundle_ + "/orvipro.cab' > /dev/null").c_str()), 0);
  const std::vector<std::string> origin = {"$ORIGIN"};
  std::set<std::string> checked;
  for (const std::string& dir : {std::string(ORVI_BIN_DIR), bundle_, cab}) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!is_elf(e.path())) continue;
      std::vector<std::string> rp = run_path(e.path());
      EXPECT_TRUE(rp.empty() || rp == origin) << e.path() << ": " << testing::PrintToString(rp);
      checked.insert(e.path());
    }
  }
  for (const std::string& f : {std::string(ORVI_BIN_DIR) + "/OrviProHttp", bundle_ + "/setup",
                               bundle_ + "/liborvireg.so", cab + "/OrviProSv", cab + "/remove"}) {
    EXPECT_TRUE(checked.count(f)) << f;
  }
  for (const auto& e : fs::directory_iterator(std::string(ORVI_BUILD_DIR) + "/tests")) {
    if (!is_elf(e.path())) continue;
    EXPECT_EQ(run_path(e.path()), std::vector<std::string>{"$ORIGIN/../bin"}) << e.path();
  }
}

// Without the right to change the system, setup says so in the user's language and changes nothing.
TEST_F(SetupLife, NoRightsMessageInTheUsersLanguage) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run setup as another user";
  fs::permissions(work_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (const char* lang : {"LANG=C", "LANG=ja_JP.UTF-8"}) {
    std::string out = work_ + "/norights.log";
    fs::remove(out);
    pid_t pid = spawn("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", bundle_ + "/setup", "--yes"},
                      {"ORVIPRO_ROOT=" + root_.path(), lang, "LC_ALL="}, out);
    EXPECT_EQ(wait_exit(pid, 30000), 1) << slurp(out);
    std::string text = slurp(out);
    if (std::string(lang) == "LANG=C") {
      EXPECT_NE(text.find("OrviSafe Pro Install: It is unauthorized.\nPlease install by the user who has the "
                          "Administrator authority."), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("権限がありません"), std::string::npos) << text;
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "opt"));
  EXPECT_FALSE(fs::exists(root_ / "etc"));
}

// The Debian package: what it holds, and its maintainer scripts run against the throwaway root as
// dpkg would run them (install, upgrade, remove, purge), leaving nothing behind.
TEST_F(SetupLife, DebianPackage) {
  std::string cmd = "bash '" ORVI_DEB_SCRIPT "' '" + bundle_ + "' '" + work_ + "/deb' 9.9 > '" + work_ + "/deb.log' 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << slurp(work_ + "/deb.log");
  std::string deb;
  for (const auto& e : fs::directory_iterator(work_ + "/deb")) deb = e.path().string();
  ASSERT_NE(deb.find("orvisafe-pro_9.9_"), std::string::npos);
  ASSERT_EQ(system(("dpkg-deb -c '" + deb + "' > '" + work_ + "/contents' && dpkg-deb -f '" + deb +
                    "' Depends > '" + work_ + "/depends'").c_str()), 0);
  for (const char* f : {"./usr/lib/orvipro/bundle/setup", "./usr/lib/orvipro/bundle/remove",
                        "./usr/lib/orvipro/bundle/orvipro.cab", "./usr/lib/orvipro/bundle/SETUP.INF",
                        "./usr/lib/orvipro/bundle/liborvireg.so"}) {
    EXPECT_NE(slurp(work_ + "/contents").find(f), std::string::npos) << f;
  }
  EXPECT_NE(slurp(work_ + "/depends").find("libarchive"), std::string::npos);
  EXPECT_NE(slurp(work_ + "/depends").find("libmicrohttpd"), std::string::npos);

  ASSERT_EQ(system(("dpkg-deb -x '" + deb + "' '" + root_.path() + "' && dpkg-deb -e '" + deb + "' '" +
                    work_ + "/ctrl'").c_str()), 0);
  const std::string ctrl = work_ + "/ctrl/";
  ASSERT_EQ(run(ctrl + "postinst", {"configure"}), 0) << slurp(work_ + "/run.log");
  EXPECT_TRUE(fs::exists(install() + "/OrviProSv"));
  EXPECT_TRUE(wait_until([&] { return running(); }, 10000));
  ASSERT_TRUE(ini_write_string("Shutdown", "DELAY2", "88", profile().c_str()));
  ASSERT_EQ(run(ctrl + "prerm", {"upgrade", "9.9"}), 0);  // an upgrade keeps everything
  ASSERT_EQ(run(ctrl + "postinst", {"configure", "9.9"}), 0) << slurp(work_ + "/run.log");
  EXPECT_NE(slurp(profile()).find("DELAY2=88"), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return running(); }, 10000));

  ASSERT_EQ(run(ctrl + "prerm", {"remove"}), 0) << slurp(work_ + "/run.log");
  EXPECT_FALSE(running());
  EXPECT_TRUE(wait_until([&] { return !fs::exists(install()); }, 15000));
  // dpkg deletes the package's own files, then runs postrm.
  fs::remove_all(root_ / "usr/lib/orvipro");
  fs::remove_all(root_ / "usr/share/doc/orvisafe-pro");
  ASSERT_EQ(run(ctrl + "postrm", {"purge"}), 0);
  for (const std::string& f : visible_files(root_.path())) {
    EXPECT_TRUE(f == "run/orvipro/firewall.log") << "left behind: " << f;
  }
  EXPECT_FALSE(fs::exists(root_ / "etc/orvipro"));
}

}  // namespace
