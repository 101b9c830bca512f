/*
 * Drives holidex_run end to end in temporary folders and compares every calendar file it leaves
 * byte for byte with calendars built here by calendar_day_encode. Each case writes an input file
 * and runs the program through run(), which fixes the year at 2013 and the messages in English. It
 * then checks the exit code, the exact message text and, for each of the eleven years 2013 to
 * 2023, whether the file exists and what it holds. Further tests cover update mode, argument and
 * path checks, and an output folder that cannot be written.
 */
#include "tools/holidex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "platform/test_root.h"
#include "support/orvicmn.h"

namespace {

// One entry to place: month and day pick the slot, and `entry` is encoded as it stands.
struct Day {
  int month, day;
  CalendarDay entry;
};

// Builds a whole calendar file: kCalendarFileSize zero bytes with each listed day encoded at slot
// (month - 1) * 31 + day - 1 of 12 bytes, so every month has 31 slots whether or not the day
// exists. For 28 February the slot is 31 + 27 = 58, at byte 696. A later Day for the same date
// overwrites the earlier one.
std::string calendar(const std::vector<Day>& days) {
  std::string bytes(kCalendarFileSize, '\0');
  for (const Day& d : days) {
    calendar_day_encode(&d.entry, reinterpret_cast<unsigned char*>(&bytes[((d.month - 1) * 31 + d.day - 1) * 12]));
  }
  return bytes;
}

// "" when the files are equal, else where they differ first (calendars are too long to print).
std::string diff(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  char text[160];
  // The byte at the first difference is shown as 0 to 255, or -1 on the side that has already
  // ended; i = 26 falls in entry 2, the third slot.
  snprintf(text, sizeof text, "sizes %zu/%zu, first difference at byte %zu (entry %zu): %d, want %d", got.size(),
           want.size(), i, i / 12, i < got.size() ? (unsigned char)got[i] : -1, i < want.size() ? (unsigned char)want[i] : -1);
  return text;
}

// Runs the program code in English with `args`, in the year 2013. Returns the exit code and the
// messages.
int run(const std::vector<std::string>& args, std::string* messages) {
  // LC_ALL=C makes holidex_run write the English messages that the expected texts in these tests
  // hold.
  setenv("LC_ALL", "C", 1);
  char* buf = nullptr;
  size_t size = 0;
  // open_memstream collects everything holidex_run prints; buf and size are only complete after
  // fclose, so that order is needed.
  FILE* out = open_memstream(&buf, &size);
  int rc = holidex_run(args, 2013, out);
  fclose(out);
  *messages = std::string(buf, size);
  free(buf);
  return rc;
}

TEST(Holidex, InputFilesGiveExitCodesMessagesAndExactFiles) {
  const CalendarDay up1050{1, 0, 1, 10, 50, 0, 0};
  struct Row {
    const char* name;
    std::string input;
    int code;
    std::string message;                  // "" = no output
    std::map<int, std::string> files;     // year -> exact content; years not listed must not exist
  } rows[] = {
      {"one start", "2013/01/02,10:50,up\n", 0, "", {{2013, calendar({{1, 2, up1050}})}}},
      {"start then DEL", "2013/01/02,10:50,up\r\n2013/01/02,0:0,DEL\r\n", 0, "", {{2013, calendar({})}}},
      {"start and stop in either order, last wins, CR LF, comments, blanks",
       "; comment\n# another\n\n2014/12/31,23:59,OFF\r\n2014/12/31,7:5,ON tail words\n"
       "2014/12/31,8:06,on\n2014/2/28,0:0,X\n2023/6/1,1:2,-\n",
       0, "",
       {{2014, calendar({{12, 31, {1, 0, 0, 8, 6, 23, 59}}, {2, 28, {2, 1, 1, 0, 0, 0, 0}}})},
        {2023, calendar({{6, 1, {2, 1, 1, 0, 0, 0, 0}}})}}},
      {"X keeps the times", "2015/3/3,9:00,UP\n2015/3/3,0:00,x\n", 0, "",
       {{2015, calendar({{3, 3, {2, 0, 1, 9, 0, 0, 0}}})}}},
      {"leap day", "2016/2/29,12:00,DOWN\n", 0, "", {{2016, calendar({{2, 29, {1, 1, 0, 0, 0, 12, 0}}})}}},
      {"years outside the eleven are skipped", "2012/1/1,1:1,UP\n2024/1/1,1:1,UP\n2013/5/5,5:5,UP\n", 0, "",
       {{2013, calendar({{5, 5, {1, 0, 1, 5, 5, 0, 0}}})}}},
      {"April 31", "2013/04/31,10:00,up\n", 4, "Date/time error, line 1 [2013/04/31,10:00,up]\n", {}},
      {"25:60", "\n2013/1/1,25:60,UP\n", 4, "Date/time error, line 2 [2013/1/1,25:60,UP]\n", {}},
      {"no 29 February", "2013/2/29,1:00,UP\n", 4, "Date/time error, line 1 [2013/2/29,1:00,UP]\n", {}},
      {"minute 60", "2013/2/1,1:60,UP\n", 4, "Date/time error, line 1 [2013/2/1,1:60,UP]\n", {}},
      {"month 13", "2013/13/1,1:00,UP\n", 4, "Date/time error, line 1 [2013/13/1,1:00,UP]\n", {}},
      {"negative hour", "2013/1/1,-1:00,UP\n", 4, "Date/time error, line 1 [2013/1/1,-1:00,UP]\n", {}},
      {"unknown action", "2013/1/1,1:00,START\n", 4, "Action error, line 1 [2013/1/1,1:00,START]\n", {}},
      {"missing action", "2013/1/1,1:00,\n", 4, "Format error, line 1 [2013/1/1,1:00,]\n", {}},
      {"missing minute", "2013/1/1,1,UP\n", 4, "Format error, line 1 [2013/1/1,1,UP]\n", {}},
      {"wrong separator", "2013-1-1,1:00,UP\n", 4, "Format error, line 1 [2013-1-1,1:00,UP]\n", {}},
      {"text", "hello\n", 4, "Format error, line 1 [hello]\n", {}},
      {"number too large", "99999999999/1/1,1:00,UP\n", 4, "Format error, line 1 [99999999999/1/1,1:00,UP]\n", {}},
      {"malformed line of another year is still an error", "2099/1/1,1:00\n", 4,
       "Format error, line 1 [2099/1/1,1:00]\n", {}},
      {"control characters are not shown raw", "2013/1/1,1:00,\x1b[2J\n", 4,
       "Action error, line 1 [2013/1/1,1:00,?[2J]\n", {}},
      {"a date error of a later year stops after the earlier years are written",
       "2013/1/2,10:50,UP\n2014/4/31,1:00,UP\n", 4, "Date/time error, line 2 [2014/4/31,1:00,UP]\n",
       {{2013, calendar({{1, 2, up1050}})}}},
  };
  // Each case gets a fresh TestRoot holding a stale cal2020.dat. This lets the rows show both that
  // a successful run removes the calendar of a year with no orders and that a failing run stops
  // before it reaches 2020.
  for (const Row& r : rows) {
    TestRoot root;
    // Files of later years that exist are deleted when the input names nothing for them.
    write_file(root / "out/cal2020.dat", "old");
    write_file(root / "in.txt", r.input);
    std::string messages;
    EXPECT_EQ(run({root / "in.txt", root / "out"}, &messages), r.code) << r.name;
    EXPECT_EQ(messages, r.message) << r.name;
    // Every one of the eleven years is checked: a listed year must match exactly, 2020 must still
    // be the stale file after an error, and any other year must not exist.
    for (int year = 2013; year <= 2023; ++year) {
      const std::string path = root / ("out/cal" + std::to_string(year) + ".dat");
      auto want = r.files.find(year);
      if (want != r.files.end()) {
        EXPECT_EQ(diff(read_file(path), want->second), "") << r.name << " " << year;
      } else if (year == 2020 && r.code != 0) {
        EXPECT_EQ(read_file(path), "old") << r.name;  // stopped before that year
      } else {
        EXPECT_FALSE(std::filesystem::exists(path)) << r.name << " " << year;
      }
    }
  }
}

// In update mode (/o) existing calendars are the starting point. 2014 has no orders and must stay
// as it was. In 2013 the UP order changes 2 January while 1 January is kept. cal2015.dat is not
// 4464 bytes long, so it is replaced by a calendar built from zeros.
TEST(Holidex, UpdateModeKeepsOtherYearsAndDays) {
  TestRoot root;
  const std::string kept2014 = calendar({{7, 7, {1, 0, 0, 1, 2, 3, 4}}});
  write_file(root / "cal2014.dat", kept2014);
  write_file(root / "cal2013.dat", calendar({{1, 1, {2, 0, 0, 0, 0, 0, 0}}, {1, 2, {1, 1, 0, 0, 0, 18, 0}}}));
  write_file(root / "cal2015.dat", "short file");  // not a calendar: started afresh
  write_file(root / "in.txt", "2013/1/2,8:30,UP\n2015/1/1,1:00,DOWN\n");
  std::string messages;
  ASSERT_EQ(run({"/o", root / "in.txt"}, &messages), 0) << messages;
  EXPECT_EQ(diff(read_file(root / "cal2014.dat"), kept2014), "");
  EXPECT_EQ(diff(read_file(root / "cal2013.dat"),
                 calendar({{1, 1, {2, 0, 0, 0, 0, 0, 0}}, {1, 2, {1, 0, 0, 8, 30, 18, 0}}})), "");
  EXPECT_EQ(diff(read_file(root / "cal2015.dat"), calendar({{1, 1, {1, 1, 0, 0, 0, 1, 0}}})), "");
}

// Each bad argument or path gives its own exit code and a message that repeats the path in
// brackets. The FIFO must fail with code 3 rather than block the run, and the 600-character name
// exceeds kHolidexPathMax. In the last row the first argument other than /o is taken as the input
// file, whatever follows it.
TEST(Holidex, ArgumentsAndPaths) {
  TestRoot root;
  write_file(root / "in.txt", "2013/1/1,1:00,UP\n");
  write_file(root / "file", "");
  std::filesystem::create_directories(root / "dir");
  mkfifo((root / "fifo").c_str(), 0600);
  struct {
    std::vector<std::string> args;
    int code;
    std::string message;
  } rows[] = {
      {{root / "in.txt", root / "dir", "extra"}, 1, "Too many arguments.\n"},
      {{root / "missing.txt"}, 2, "The input file does not exist. [" + (root / "missing.txt") + "]\n"},
      {{root / "dir"}, 2, "The input file name is a folder. [" + (root / "dir") + "]\n"},
      {{std::string(600, 'a')}, 2, "The input file name is wrong. [" + std::string(600, 'a') + "]\n"},
      {{root / "in.txt", root / "nodir"}, 2, "The output folder does not exist. [" + (root / "nodir") + "]\n"},
      {{root / "in.txt", root / "file"}, 2, "The output folder is not a folder. [" + (root / "file") + "]\n"},
      {{root / "fifo"}, 3, "Opening the input file failed. [" + (root / "fifo") + "]\n"},
      {{root / "dir", "/o", root / "in.txt"}, 2, "The input file name is a folder. [" + (root / "dir") + "]\n"},
  };
  for (const auto& r : rows) {
    std::string messages;
    EXPECT_EQ(run(r.args, &messages), r.code) << r.message;
    EXPECT_EQ(messages, r.message);
  }
  std::string help;
  // With no arguments, or with /o alone, the program prints its help and exits with 0; the help
  // must begin with its title line.
  EXPECT_EQ(run({}, &help), 0);
  EXPECT_EQ(help.rfind("** Holidex **  Ver.1.00  2013/03/27\n", 0), 0u);
  EXPECT_NE(help.find("   Holidex [/o] InputFile  [OutputPath]\n"), std::string::npos);
  EXPECT_EQ(run({"/o"}, &help), 0);  // still no input file: the help

  // Output folder given in any order; the file appears there and not beside the input.
  std::string messages;
  EXPECT_EQ(run({"/o", root / "in.txt", root / "dir"}, &messages), 0) << messages;
  EXPECT_TRUE(std::filesystem::exists(root / "dir/cal2013.dat"));
  EXPECT_FALSE(std::filesystem::exists(root / "cal2013.dat"));
  // A link at a calendar's name is replaced, never written through.
  write_file(root / "target", "keep");
  std::filesystem::create_symlink(root / "target", root / "dir/cal2013.dat.lnk");
  std::filesystem::remove(root / "dir/cal2013.dat");
  // cal2013.dat becomes a link to target. After the run, target must still read keep and
  // cal2013.dat must be a whole calendar, so the link was replaced rather than written through.
  std::filesystem::create_symlink(root / "target", root / "dir/cal2013.dat");
  EXPECT_EQ(run({root / "in.txt", root / "dir"}, &messages), 0);
  EXPECT_EQ(read_file(root / "target"), "keep");
  EXPECT_EQ(read_file(root / "dir/cal2013.dat").size(), size_t(kCalendarFileSize));
}

TEST(Holidex, OutputFolderThatCannotBeWritten) {
  // Permission bits do not stop the root user from writing, so the read-only folder would not fail
  // there.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  TestRoot root;
  write_file(root / "in.txt", "2013/1/1,1:00,UP\n");
  std::filesystem::create_directories(root / "ro");
  // 0555 lets the folder be read and entered but not written, so creating cal2013.dat fails and
  // the run ends with code 3, naming that file.
  chmod((root / "ro").c_str(), 0555);
  std::string messages;
  EXPECT_EQ(run({root / "in.txt", root / "ro"}, &messages), 3);
  EXPECT_EQ(messages, "Opening the output file failed. [" + (root / "ro/cal2013.dat") + "]\n");
}

}  // namespace
