// The settings dialogs driven as a person drives them: orvipro-settings runs in an 80x24 terminal
// of a private tmux server, keys are sent to it and the screen is read back; afterwards the settings
// in the prepared root are checked. Every screen the tests look at is kept in dialog-screens/ of the
// build folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/orvicmn.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

const std::string kBin = ORVI_BIN_DIR;
const std::string kScreens = ORVI_SCREEN_DIR;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::u32string utf32(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n && i + size_t(k) < s.size(); ++k) cp = cp << 6 | (s[i + size_t(k)] & 0x3F);
    out.push_back(cp);
    i += size_t(n);
  }
  return out;
}

// The text of the message box captioned `caption` on `screen`, its lines joined with one blank,
// ASCII only (the box's frame and button drawn in other characters are left out).
std::string message_box(const std::string& screen, const std::string& caption) {
  std::vector<std::u32string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(utf32(line));
  std::u32string title = utf32("┤ " + caption + " ├");
  for (size_t y = 0; y < lines.size(); ++y) {
    size_t at = lines[y].find(title);
    if (at == std::u32string::npos) continue;
    size_t left = lines[y].rfind(U'┌', at), right = lines[y].find(U'┐', at);
    if (left == std::u32string::npos || right == std::u32string::npos) continue;
    std::string text;
    for (size_t k = y + 1; k < lines.size() && lines[k].size() > left && lines[k][left] != U'└'; ++k)
      for (size_t x = left + 1; x < right && x < lines[k].size(); ++x) {
        char32_t c = x + 1 == right ? U' ' : lines[k][x];
        if (c >= 0x80) c = U' ';
        if (c != U' ' || (!text.empty() && text.back() != ' ')) text.push_back(char(c));
      }
    return text;
  }
  return "";
}

bool has_line(const std::string& screen, const std::string& text) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line == text) return true;
  }
  return false;
}

// One dialog program in a terminal of its own tmux server (a socket inside the root), so that no
// other terminal is ever touched.
class Pane {
 public:
  Pane(const Installed& inst, const std::string& args, const std::string& env = "LANG=C.UTF-8")
      : sock_(inst.path("dialog.tmux" + std::to_string(++count_))), done_(inst.path("dialog.exit")) {
    fs::remove(done_);
    std::string inner = "env -u LC_ALL -u LC_MESSAGES ORVIPRO_ROOT=" + inst.root() + " " + env +
                        " " + kBin + "/orvipro-settings " + args + "; echo $? >" +
                        done_ + "; sleep 120";
    run(tmux() + " -f /dev/null new-session -d -x 80 -y 24 '" + inner + "'");
  }
  ~Pane() { run(tmux() + " kill-server 2>/dev/null"); }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  // tmux key names, one call per group so that an Escape is never glued to what follows.
  void keys(const std::string& names) {
    run(tmux() + " send-keys " + names);
    clock_sleep_ms(150);
  }
  // Clears the entry that has the focus and types `text` into it.
  void retype(const std::string& text) {
    keys("C-a C-k");
    run(tmux() + " send-keys -l '" + text + "'");
    clock_sleep_ms(100);
  }
  std::string screen() { return run(tmux() + " capture-pane -p"); }
  bool wait_for(const std::string& text, int ms = 5000) {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, ms);
  }
  // Waits for an error message box that says `text`.
  bool wait_error(const std::string& text, int ms = 5000) {
    return wait_until([&] { return message_box(screen(), "Error").find(text) != std::string::npos; },
                      ms);
  }
  void keep(const std::string& name) {
    fs::create_directories(kScreens);
    std::ofstream(kScreens + "/" + name + ".txt") << screen();
  }
  // The exit status of the program, -1 when it has not ended within `ms`.
  int exit_code(int ms = 5000) {
    if (!wait_until([&] { return fs::exists(done_) && fs::file_size(done_) > 0; }, ms)) return -1;
    return std::stoi(read_file(done_));
  }

 private:
  std::string tmux() const { return "env -u TMUX tmux -S " + sock_; }
  // A server of its own per pane: a server being killed never meets the next one.
  static inline int count_ = 0;
  std::string sock_, done_;
};

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    RegKey key = 0;
    ASSERT_EQ(reg_create_key(reg_root(), "HARDWARE\\DEVICEMAP\\SERIALCOMM", &key), 0);
    reg_set_string(key, "/dev/ttyS0", "COM1");
    reg_set_string(key, "/dev/ttyS1", "COM2");
    reg_close_key(key);
    inst_.set("Ups", "PORTNO", "1");
    inst_.set("Ups", "BUZZER_SELECT", "0");
    char profile[kOrviPathSize] = {};
    load_IniFile_reg(profile);
    SetNameIniFile(profile);
  }

  // Every file of the root with its content, but the terminal's own files.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(inst_.root())) {
      std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.rfind("dialog.", 0) == 0) continue;
      all[e.path().string()] = read_file(e.path().string());
    }
    return all;
  }

  std::string ini(const char* section, const char* key) {
    char buf[512] = {};
    ini_get_string(section, key, "", buf, sizeof buf, inst_.profile().c_str());
    return buf;
  }

  Installed inst_;
};

TEST_F(Dialogs, UpsPortAndBuzzerAreStoredAndTheEndCodeSaysWhatChanged) {
  Pane pane(inst_, "ups");
  ASSERT_TRUE(pane.wait_for("UPS Settings")) << pane.screen();
  EXPECT_TRUE(pane.wait_for("COM2"));
  EXPECT_NE(pane.screen().find("USB"), std::string::npos);
  pane.keys("Down");       // COM1 -> COM2
  pane.keys("Tab Up");     // buzzer OFF -> ON
  pane.keep("ups");
  pane.keys("F12");
  EXPECT_EQ(pane.exit_code(), 0x11);  // port (1) and buzzer (0x1000, carried as 0x10)
  EXPECT_EQ(ini("Ups", "PORTNO"), "2");
  EXPECT_EQ(ini("Ups", "BUZZER_SELECT"), "1");
}

TEST_F(Dialogs, UpsDialogInJapanese) {
  Pane pane(inst_, "ups", "LANG=ja_JP.UTF-8 LC_CTYPE=C.UTF-8");
  ASSERT_TRUE(pane.wait_for("UPS設定")) << pane.screen();
  EXPECT_TRUE(pane.wait_for("ブザー"));
  pane.keep("ups-ja");
  pane.keys("Escape");
  EXPECT_EQ(pane.exit_code(), 0);
}

TEST_F(Dialogs, LogChecksComeInTheirOrderWithTheirMessages) {
  Pane pane(inst_, "log");
  ASSERT_TRUE(pane.wait_for("Log Settings")) << pane.screen();
  // Spoil every field, in the order of the form: interval, then per log its amount and file.
  const char* bad[9] = {"5", "5", "rel.log", "5", "rel.log", "5", "rel.log", "5", "rel.log"};
  for (const char* text : bad) {
    pane.retype(text);
    pane.keys("Tab");
  }
  pane.keep("log");
  // The refusals in order, with what mends each field (the field has the focus again).
  const std::string dir = inst_.root();
  const struct {
    const char* message;
    std::string mend;
  } steps[] = {
      {"From 100 to 99999.", "1000"},
      {"From 10 to 9999.", "90"},
      {"Begin the file name with a drive letter and a colon.", dir + "/data.log"},
      {"From 100 to 9999.", "500"},
      {"Begin the file name with a drive letter and a colon.", dir + "/event.log"},
      {"From 50 to 1000.", "100"},
      {"Begin the file name with a drive letter and a colon.", dir + "/orvi.log"},
      {"From 50 to 1000.", "200"},
      {"Begin the file name with a drive letter and a colon.", dir + "/web.log"},
  };
  int n = 0;
  for (const auto& s : steps) {
    pane.keys("F12");
    ASSERT_TRUE(pane.wait_error(s.message)) << "step " << n << "\n" << pane.screen();
    if (n == 0) pane.keep("log-refused");
    pane.keys("Enter");
    ASSERT_TRUE(wait_until([&] { return message_box(pane.screen(), "Error").empty(); }, 3000));
    pane.retype(s.mend);
    ++n;
  }
  pane.keys("F12");
  EXPECT_EQ(pane.exit_code(), 1) << pane.screen();
  EXPECT_EQ(ini("Log", "DLOG_MAX"), "1000");
  EXPECT_EQ(ini("Log", "LOG_INTERVAL"), "90");
  EXPECT_EQ(ini("Log", "WLOGFNAME"), dir + "/web.log");
  EXPECT_EQ(ini("Log", "ELOG_MAX"), "500");
}

TEST_F(Dialogs, EventDialogWritesAllSlots) {
  Pane pane(inst_, "event");
  ASSERT_TRUE(pane.wait_for("Event Settings")) << pane.screen();
  EXPECT_TRUE(pane.wait_for("OrviPro operation beginning"));
  pane.keys("Tab Space");  // pop-up message of the first event
  pane.keep("event");
  pane.keys("F12");
  EXPECT_EQ(pane.exit_code(), 1);
  for (int slot = 0; slot < 42; ++slot) {
    char section[16];
    snprintf(section, sizeof section, "Event%02d", slot);
    EXPECT_EQ(ini(section, "ENABLELOG"), "1") << section;
    EXPECT_EQ(ini(section, "ENABLEPOPUP"), slot == 0 ? "1" : "0") << section;
  }
}

TEST_F(Dialogs, TimetableRefusesHour24WithItsMessage) {
  Pane pane(inst_, "daily");
  ASSERT_TRUE(pane.wait_for("Timetable")) << pane.screen();
  pane.keys("Tab");
  pane.retype("24");
  pane.keys("F12");
  ASSERT_TRUE(pane.wait_error("A set value exceeds the range.(hour:0 to 23 minute:0 to 59)"))
      << pane.screen();
  pane.keep("daily-refused");
  pane.keys("Enter");
  ASSERT_TRUE(wait_until([&] { return message_box(pane.screen(), "Error").empty(); }, 3000));
  pane.retype("7");
  pane.keys("F12");
  EXPECT_EQ(pane.exit_code(), 1);
  profiles p{};
  load_dailyprm_reg(nullptr, &p);
  EXPECT_EQ(p.StHour, 7);
}

TEST_F(Dialogs, CalendarDayIsWrittenToTheYearsFile) {
  SystemTime now{};
  clock_local_time(&now);
  Pane pane(inst_, "calendar");
  ASSERT_TRUE(pane.wait_for("Calendar")) << pane.screen();
  pane.keep("calendar");
  pane.keys("Enter");  // today's row opens the day
  ASSERT_TRUE(pane.wait_for("Day off")) << pane.screen();
  pane.keys("Tab Tab Space");  // the third choice: day off
  pane.keep("calendar-day");
  pane.keys("F12");
  ASSERT_TRUE(wait_until([&] { return pane.screen().find("Day off") != std::string::npos &&
                                      pane.screen().find("Edit day") != std::string::npos; }, 3000));
  pane.keys("F12");
  EXPECT_EQ(pane.exit_code(), 1) << pane.screen();
  unsigned char year[kCalendarFileSize] = {};
  ASSERT_EQ(get_timer_data(nullptr, "", now.wYear, year), 1);
  CalendarDay day =
      calendar_day_decode(year + ((now.wMonth - 1) * 31 + (now.wDay - 1)) * kCalendarEntrySize);
  EXPECT_EQ(day.dayMode, kCalendarDayOff);
}

TEST_F(Dialogs, CancelLeavesEveryFileUntouched) {
  const struct {
    const char* args;
    const char* caption;
    const char* change;
  } rows[] = {
      {"ups", "UPS Settings", "Down"},
      {"log", "Log Settings", "C-k 7"},
      {"event", "Event Settings", "Tab Space"},
      {"daily", "Timetable", "Space"},
      {"calendar", "Calendar", "Down"},
      {"about", "Ver.7.02.03", "Tab"},
  };
  for (const auto& r : rows) {
    std::map<std::string, std::string> before = files();
    Pane pane(inst_, r.args);
    ASSERT_TRUE(pane.wait_for(r.caption)) << r.args << "\n" << pane.screen();
    pane.keys(r.change);
    pane.keys("Escape");
    EXPECT_EQ(pane.exit_code(), r.args == std::string("about") ? 1 : 0) << r.args;
    EXPECT_TRUE(files() == before) << r.args;
  }
}

TEST_F(Dialogs, AboutBoxAndTraceSettings) {
  Pane pane(inst_, "about");
  ASSERT_TRUE(pane.wait_for("OrviSafe Pro Ver.7.02.03")) << pane.screen();
  EXPECT_NE(pane.screen().find("Model: ORVW-MK1AA"), std::string::npos);
  pane.keep("about");
  pane.keys("F9");
  ASSERT_TRUE(pane.wait_for("Debug20")) << pane.screen();
  pane.keep("trace");
  // Service output: File (as installed) -> COM1; Debug01 typed in decimal.
  pane.keys("Down");
  pane.keys("Tab Tab Tab Tab Tab Tab");  // folders and outputs of the three, then Debug01
  pane.retype("17");
  pane.keys("F12");
  EXPECT_EQ(pane.exit_code(), 1) << pane.screen();
  EXPECT_EQ(load_dprintf_service_reg(nullptr), 1);
  int values[20] = {};
  load_DebugData_reg(values, 20);
  EXPECT_EQ(values[0], 17);
}

TEST_F(Dialogs, UpsInformationWithoutTheService) {
  Pane pane(inst_, "upsinfo");
  ASSERT_TRUE(pane.wait_for("UPS Information")) << pane.screen();
  EXPECT_NE(pane.screen().find("S/N."), std::string::npos);
  pane.keep("upsinfo");
  pane.keys("Enter");
  EXPECT_EQ(pane.exit_code(), 1);
}

TEST_F(Dialogs, ServerSelectionAddsFromTheHostTable) {
  write_file(inst_.path("etc/hosts"), "127.0.0.1 localhost\n10.0.0.1 alpha\n10.0.0.2 beta\n");
  Pane pane(inst_, "servers");
  ASSERT_TRUE(pane.wait_for("Select Servers")) << pane.screen();
  EXPECT_TRUE(pane.wait_for("beta"));
  pane.keys("Down");         // beta into the name box
  pane.keys("Tab Tab Enter");  // name box, Add
  ASSERT_TRUE(wait_until([&] {
    std::string s = pane.screen();
    return s.find("beta", s.find("Chosen")) != std::string::npos;
  }, 3000)) << pane.screen();
  pane.keep("servers");
  pane.keys("F12");
  EXPECT_EQ(pane.exit_code(), 1);
  // The chosen names are printed on the terminal once the dialog is gone.
  EXPECT_TRUE(wait_until([&] { return has_line(pane.screen(), "beta"); }, 3000)) << pane.screen();
}

TEST_F(Dialogs, WithoutATerminalTheDialogIsCancelledAtOnce) {
  std::string out = run("ORVIPRO_ROOT=" + inst_.root() + " LANG=C " + kBin +
                        "/orvipro-settings ups </dev/null 2>&1; echo exit=$?");
  EXPECT_NE(out.find("needs a terminal"), std::string::npos) << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  EXPECT_EQ(ini("Ups", "PORTNO"), "1");
}

}  // namespace
