// Tests of the support library's event helpers and of its exported names.
#include "support/orvicmn.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "tests/library_symbols.h"

namespace {

// English texts for the whole test; each ctest run is its own process.
class Orvicmn : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C", 1);
  }
};

TEST_F(Orvicmn, WarningEventsAreExactlyTheListedSet) {
  const std::set<int> warnings = {2,  3,  4,  5,  6,  12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                  22, 23, 24, 25, 26, 27, 29, 30, 31, 32, 34, 35};
  for (int number = 0; number <= 56; ++number) {
    EXPECT_EQ(is_warning_event(number), warnings.count(number) ? 1 : 0) << number;
  }
  for (int number : {-1, -35, 1000, INT_MIN, INT_MAX}) EXPECT_EQ(is_warning_event(number), 0) << number;
}

// The calls reach orviloc (a call bound back to this library would never return).
TEST_F(Orvicmn, NamesAndStatusTextsComeFromTheResourceLibrary) {
  char buf[128];
  EXPECT_EQ(get_event_name(14, buf), 1);
  EXPECT_STREQ(buf, "AC blackout");

  std::strcpy(buf, "unchanged");
  EXPECT_EQ(get_event_name(10, buf), 0);
  EXPECT_STREQ(buf, "unchanged");

  EXPECT_EQ(get_status_string(0x14E, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "While the AC turns on");
  EXPECT_STREQ(get_status_string('Z', buf, 10), "* Communi");
  EXPECT_STREQ(get_status_string('0', buf, sizeof buf), "");
}

TEST_F(Orvicmn, ExportsExactlyTheListedNames) {
  EXPECT_EQ(libtest::exported_names(ORVICMN_PATH), (std::set<std::string>{
                       "is_warning_event", "get_event_name", "get_status_string", "get_timer_data",
                       "get_timer_today", "save_time_data", "AddFireWall", "DeleteFireWall",
                       "ExecProc", "KillProcess", "GetProgramName", "SkipSP", "appendAccessRight",
                       "setupups_dialog", "setuplog_dialog", "setupevent_dialog", "setdaily_dialog",
                       "setcalen_dialog", "AboutDialogBox", "AboutUPSDialogBox", "logfile_dialog",
                       "draw_3D_frame"}));
}

// The dialogs draw with newt, which liborvicmn loads only when one opens: the service and the web
// server, which link this library, must not carry newt and slang for their whole life.
TEST_F(Orvicmn, TheTerminalLibrariesAreLoadedOnlyForADialog) {
  std::string needed = libtest::needed_libraries(ORVICMN_PATH);
  EXPECT_NE(needed.find("liborviplatform"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("libnewt"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("libslang"), std::string::npos) << needed;
}

}  // namespace
