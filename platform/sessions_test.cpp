#include "platform/sessions.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

#include "platform/test_root.h"

namespace {

namespace fs = std::filesystem;

struct UtmpRow {
  short type;
  const char* user;
  const char* line;
  const char* host;
  pid_t pid;
};

// Writes <root>/run/utmp with the given records, as login programs would.
void write_utmp(const TestRoot& root, std::initializer_list<UtmpRow> rows) {
  fs::create_directories(root / "run");
  std::ofstream f(root / "run/utmp", std::ios::binary);
  for (const UtmpRow& r : rows) {
    utmpx u{};
    u.ut_type = r.type;
    u.ut_pid = r.pid;
    strncpy(u.ut_user, r.user, sizeof u.ut_user);
    strncpy(u.ut_line, r.line, sizeof u.ut_line);
    strncpy(u.ut_host, r.host, sizeof u.ut_host);
    f.write(reinterpret_cast<const char*>(&u), sizeof u);
  }
}

void set_active_vt(const TestRoot& root, const char* vt) {
  fs::create_directories(root / "sys/class/tty/tty0");
  std::ofstream(root / "sys/class/tty/tty0/active") << vt << "\n";
}

std::string my_name() { return getpwuid(geteuid())->pw_name; }

// A pseudo-terminal in raw mode (bytes pass unchanged), listed in utmp by its line "pts/N". The
// test keeps the slave open too, so the terminal outlives the pop-up's own open and close.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string line;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(master);
    unlockpt(master);
    std::string name = ptsname(master);
    slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    line = name.substr(strlen("/dev/"));
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  std::string drain() {
    std::string got;
    char buf[4096];
    for (int idle = 0; idle < 20;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, size_t(n));
        idle = 0;
      } else {
        ++idle;
        usleep(5000);
      }
    }
    return got;
  }
};

TEST(Sessions, OnlyUserProcessesAreListedWithTheConsoleMarked) {
  TestRoot root;
  set_active_vt(root, "tty2");
  std::string long_user(sizeof(utmpx{}.ut_user), 'u');  // fills the field, no terminator
  write_utmp(root, {
                       {BOOT_TIME, "reboot", "~", "6.1.0", 0},
                       {LOGIN_PROCESS, "LOGIN", "tty1", "", 410},
                       {USER_PROCESS, "alice", "pts/3", "10.0.0.7", 1200},
                       {DEAD_PROCESS, "bob", "pts/4", "", 1300},
                       {USER_PROCESS, "carol", "tty2", "", 1400},
                       {USER_PROCESS, "", "pts/9", "", 1450},
                       {USER_PROCESS, "dave", ":0", ":0", 1500},
                       {USER_PROCESS, long_user.c_str(), "tty3", "", 1600},
                   });
  std::vector<SessionInfo> s;
  ASSERT_EQ(sess_list(&s), 0);
  struct {
    const char* user;
    const char* line;
    const char* host;
    pid_t pid;
    bool console;
  } want[] = {{"alice", "pts/3", "10.0.0.7", 1200, false},
              {"carol", "tty2", "", 1400, true},
              {"dave", ":0", ":0", 1500, true},
              {long_user.c_str(), "tty3", "", 1600, false}};
  ASSERT_EQ(s.size(), std::size(want));
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].id, i + 1);
    EXPECT_EQ(s[i].user, want[i].user);
    EXPECT_EQ(s[i].line, want[i].line);
    EXPECT_EQ(s[i].host, want[i].host);
    EXPECT_EQ(s[i].pid, want[i].pid);
    EXPECT_EQ(s[i].console, want[i].console) << s[i].line;
  }

  set_active_vt(root, "tty5");  // carol's console is no longer the one shown
  ASSERT_EQ(sess_list(&s), 0);
  EXPECT_FALSE(s[1].console);
  EXPECT_TRUE(s[2].console);

  fs::remove(root / "run/utmp");
  EXPECT_EQ(sess_list(&s), ENOENT);
  EXPECT_TRUE(s.empty());
}

TEST(Sessions, ConsoleUserPrefersTheActiveVirtualConsole) {
  TestRoot root;
  set_active_vt(root, "tty2");
  SessionUser u;
  write_utmp(root, {{USER_PROCESS, "alice", "pts/3", "", 1}});
  EXPECT_EQ(sess_console_user(&u), ENOENT);  // logged in, but not at the console

  write_utmp(root, {{USER_PROCESS, "nobody", ":1", "", 1},
                    {USER_PROCESS, my_name().c_str(), "tty2", "", 2}});
  ASSERT_EQ(sess_console_user(&u), 0);
  passwd* pw = getpwuid(geteuid());
  EXPECT_EQ(u.name, pw->pw_name);
  EXPECT_EQ(u.uid, pw->pw_uid);
  EXPECT_EQ(u.gid, pw->pw_gid);
  EXPECT_EQ(u.home, pw->pw_dir);

  write_utmp(root, {{USER_PROCESS, "orvipro-no-such-user", "tty2", "", 2}});
  EXPECT_EQ(sess_console_user(&u), ENOENT);
}

TEST(SessionPopup, ReachesTheTerminalAsUtf8WithCrLf) {
  TestRoot root;
  Pty pty;
  write_utmp(root, {{USER_PROCESS, my_name().c_str(), pty.line.c_str(), "", getpid()}});
  std::vector<SessionInfo> s;
  ASSERT_EQ(sess_list(&s), 0);
  ASSERT_EQ(s.size(), 1u);
  // CP932: 停電 (power failure); an escape sequence in a message must not reach the terminal.
  EXPECT_EQ(sess_popup(s[0], "OrviSafe Pro ", "2024/03/05  7:08:09\n\x92\xe2\x93\x64[\x1b[2J]"), 0);
  EXPECT_EQ(pty.drain(), "\r\nOrviSafe Pro \r\n2024/03/05  7:08:09\r\n停電[?[2J]\r\n");
}

TEST(SessionPopup, NeverWaitsForATerminalThatDoesNotRead) {
  TestRoot root;
  Pty pty;
  write_utmp(root, {{USER_PROCESS, my_name().c_str(), pty.line.c_str(), "", getpid()}});
  std::vector<SessionInfo> s;
  ASSERT_EQ(sess_list(&s), 0);
  ASSERT_EQ(s.size(), 1u);
  // Fill the terminal's output buffer: nobody reads the other end.
  fcntl(pty.slave, F_SETFL, fcntl(pty.slave, F_GETFL) | O_NONBLOCK);
  std::string block(4096, 'x');
  while (write(pty.slave, block.data(), block.size()) > 0) {
  }
  // The terminal layer may move a little of the buffer on meanwhile, so the pop-up may get a few
  // bytes out; what does not fit is dropped.
  std::string message = std::string(1 << 20, 'm') + "END";
  auto popup = std::async(std::launch::async, [&] { return sess_popup(s[0], "t", message.c_str()); });
  if (popup.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    pty.drain();  // let the stuck write finish so the test can end
    FAIL() << "the pop-up waited for the terminal";
  }
  int rc = popup.get();
  EXPECT_TRUE(rc == 0 || rc == EAGAIN) << rc;
  EXPECT_EQ(pty.drain().find("END"), std::string::npos);
}

TEST(SessionPopup, WritesOnlyToTerminalsInDev) {
  TestRoot root;
  Pty pty;
  fs::create_directories(root / "dev");
  std::ofstream(root / "dev/tty9") << "";  // a plain file where a terminal should be
  std::string climbing = "pts/../" + pty.line;  // leads to a terminal, but not by a plain name
  // A link to a terminal, and a device that is not a terminal (opening some devices does things).
  fs::create_symlink("/dev/" + pty.line, root / "dev/tty8");
  bool made_null = mknod((root / "dev/tty7").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  for (const std::string& line : {std::string("tty9"), std::string("tty8"), std::string("tty7"),
                                  climbing, std::string(""), std::string(":0")}) {
    if (line == "tty7" && !made_null) continue;
    SessionInfo s{1, "orvipro-no-such-user", line, "", 1, false};
    EXPECT_NE(sess_popup(s, "t", "m"), 0) << line;
  }
  EXPECT_EQ(fs::file_size(root / "dev/tty9"), 0u);
  EXPECT_EQ(pty.drain(), "");
}

TEST(SessionPopup, DesktopSessionGetsANotification) {
  TestRoot root;
  passwd* pw = getpwuid(geteuid());
  // A user session bus and a notify-send that records what it was asked to show.
  std::string run = root / ("run/user/" + std::to_string(pw->pw_uid));
  fs::create_directories(run);
  std::ofstream(run + "/bus") << "";
  fs::create_directories(root / "bin");
  std::string record = root / "notified";
  {
    std::ofstream script(root / "bin/notify-send");
    script << "#!/bin/sh\n{ printf '%s|' \"$@\"; echo \"$DBUS_SESSION_BUS_ADDRESS\"; } > '"
           << record << ".tmp' && mv '" << record << ".tmp' '" << record << "'\n";
  }
  chmod((root / "bin/notify-send").c_str(), 0755);
  chmod(root.path().c_str(), 0755);
  std::string old_path = getenv("PATH");
  setenv("PATH", (root / "bin:" + old_path).c_str(), 1);

  SessionInfo s{1, pw->pw_name, ":0", "", 1, true};
  int rc = sess_popup(s, "OrviSafe Pro", "\x92\xe2\x93\x64");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(rc, 0);
  std::string got;
  for (int i = 0; i < 1000 && !fs::exists(record); ++i) usleep(10000);
  std::ifstream f(record);
  std::getline(f, got);
  EXPECT_EQ(got, "--app-name=OrviPro|--|OrviSafe Pro|停電|unix:path=" + run + "/bus");
}

}  // namespace
