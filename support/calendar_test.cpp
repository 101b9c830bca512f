// Tests of the yearly calendar files: the file's bytes, the entry of one day, files of the wrong
// length or kind, failures and where they are shown, and which computer names reach the local file.
#include "support/orvicmn.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/registry.h"
#include "platform/report.h"
#include "platform/test_root.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

std::vector<std::string> g_reported;
void collect(const char* line) { g_reported.push_back(line); }

// Any non-null pointer stands for an owner window.
int g_window;
void* const kOwner = &g_window;

// Every byte different from its neighbours, so a wrong offset or byte order shows.
Bytes sample_year(int seed) {
  Bytes b(kCalendarFileSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7 + seed);
  return b;
}

Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string host_name() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

class Calendar : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C", 1);
    data_ = root_ / "var/lib/orvipro";
    fs::create_directories(data_);
    set_data_folder(data_);
    g_reported.clear();
    old_sink_ = report_set_sink(collect);
  }
  void TearDown() override { report_set_sink(old_sink_); }

  static void set_data_folder(const std::string& folder) {
    RegKey key = 0;
    ASSERT_EQ(reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\Config", &key), 0);
    ASSERT_EQ(reg_set_string(key, "DataFolder", folder.c_str()), 0);
    reg_close_key(key);
  }

  std::string year_file(int year) const { return data_ + "/cal" + std::to_string(year) + ".dat"; }

  TestRoot root_;
  std::string data_;
  ReportSink old_sink_ = nullptr;
};

TEST_F(Calendar, SavedYearIsTheBufferByteForByteAndReadsBack) {
  Bytes first = sample_year(1), second = sample_year(2);
  save_time_data(nullptr, nullptr, 2014, first.data());
  EXPECT_EQ(file_bytes(year_file(2014)), first);

  save_time_data(nullptr, nullptr, 2014, second.data());  // replaces the year
  EXPECT_EQ(file_bytes(year_file(2014)), second);
  EXPECT_FALSE(fs::exists(year_file(2014) + ".tmp"));

  Bytes read(kCalendarFileSize, 0xAA);
  EXPECT_EQ(get_timer_data(kOwner, nullptr, 2014, read.data()), 1);
  EXPECT_EQ(read, second);

  save_time_data(nullptr, nullptr, 7, first.data());  // the year is four digits in the name
  EXPECT_TRUE(fs::exists(data_ + "/cal0007.dat"));
  EXPECT_TRUE(g_reported.empty());
}

TEST_F(Calendar, TodayIsTheTwelveBytesOfThatMonthAndDay) {
  Bytes year = sample_year(3);
  write_file(year_file(2013), year);
  struct Row {
    int month, day;
    size_t offset;
  };
  // 31 entries a month whatever its length: April 31 and February 30 have places of their own.
  const Row rows[] = {{1, 1, 0}, {1, 2, 12}, {2, 1, 372}, {2, 30, 720}, {4, 31, 1476}, {12, 31, 4452}};
  for (const Row& r : rows) {
    uint32_t words[3] = {1, 2, 3};
    ASSERT_EQ(get_timer_today(nullptr, 2013, r.month, r.day, words), 1) << r.month << "/" << r.day;
    for (int i = 0; i < 3; ++i) {
      const unsigned char* b = &year[r.offset + 4 * i];
      EXPECT_EQ(words[i], uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24))
          << r.month << "/" << r.day << " word " << i;
    }
  }

  // The fields of an entry, through the file and back.
  CalendarDay day{kCalendarDayTimes, 0, 1, 7, 45, 0x0123, 59};
  calendar_day_encode(&day, &year[(4 * 31 + 9) * 12]);  // May 10
  write_file(year_file(2013), year);
  uint32_t words[3];
  ASSERT_EQ(get_timer_today(nullptr, 2013, 5, 10, words), 1);
  CalendarDay back = calendar_day_from_words(words);
  EXPECT_EQ(std::memcmp(&back, &day, sizeof day), 0);
  EXPECT_EQ(year[(4 * 31 + 9) * 12 + 8], 0x23);  // little-endian
  EXPECT_EQ(year[(4 * 31 + 9) * 12 + 9], 0x01);
}

TEST_F(Calendar, DatesOutsideTheFileGiveAZeroResult) {
  write_file(year_file(2013), sample_year(4));
  const int bad[][2] = {{0, 1}, {13, 1}, {-1, 5}, {1, 0}, {1, 32}, {12, -3}};
  for (const auto& d : bad) {
    uint32_t words[3] = {1, 2, 3};
    EXPECT_EQ(get_timer_today(nullptr, 2013, d[0], d[1], words), 0) << d[0] << "/" << d[1];
    EXPECT_EQ(words[0] | words[1] | words[2], 0u) << d[0] << "/" << d[1];
  }
}

TEST_F(Calendar, MissingYearIsAnEmptyYearAndShowsNothing) {
  Bytes read(kCalendarFileSize, 0xAA);
  EXPECT_EQ(get_timer_data(kOwner, nullptr, 2031, read.data()), 0);
  EXPECT_EQ(read, Bytes(kCalendarFileSize, 0));
  uint32_t words[3] = {1, 2, 3};
  EXPECT_EQ(get_timer_today(nullptr, 2031, 6, 1, words), 0);
  EXPECT_EQ(words[0] | words[1] | words[2], 0u);
  EXPECT_TRUE(g_reported.empty());
}

// Files of the wrong length are read, not rejected: a short one sets nothing past its end.
TEST_F(Calendar, WrongLengthFilesAreReadAsFarAsTheyGo) {
  const size_t sizes[] = {0, 100, kCalendarFileSize - 1, 5000};
  for (size_t size : sizes) {
    Bytes content = sample_year(5);
    content.resize(size, 0x77);
    write_file(year_file(2015), content);
    Bytes read(kCalendarFileSize, 0xAA);
    EXPECT_EQ(get_timer_data(kOwner, nullptr, 2015, read.data()), 1) << size;
    Bytes expected = content;
    expected.resize(kCalendarFileSize, 0);
    EXPECT_EQ(read, expected) << size;
    uint32_t words[3] = {1, 2, 3};
    EXPECT_EQ(get_timer_today(nullptr, 2015, 12, 31, words), 1) << size;
    EXPECT_EQ(words[2], uint32_t(expected[4460] | expected[4461] << 8 | expected[4462] << 16 |
                                 uint32_t(expected[4463]) << 24))
        << size;
  }
  EXPECT_TRUE(g_reported.empty());
}

// A directory opens but cannot be read: shown only with an owner window.
TEST_F(Calendar, ReadFailureIsShownOnlyToAnOwnerWindow) {
  fs::create_directories(year_file(2016));
  Bytes read(kCalendarFileSize, 0);
  EXPECT_EQ(get_timer_data(nullptr, nullptr, 2016, read.data()), 1);
  EXPECT_TRUE(g_reported.empty());
  EXPECT_EQ(get_timer_data(kOwner, nullptr, 2016, read.data()), 1);
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_EQ(g_reported[0], "Error: read calender error (" + year_file(2016) + ")[" + std::to_string(EISDIR) + "]");
  uint32_t words[3] = {1, 2, 3};
  EXPECT_EQ(get_timer_today(nullptr, 2016, 1, 1, words), 0);
  EXPECT_EQ(words[0] | words[1] | words[2], 0u);
}

// Saving shows its failures with or without an owner window.
TEST_F(Calendar, SaveFailuresAreAlwaysShown) {
  Bytes year = sample_year(6);
  set_data_folder(root_ / "no/such/folder/");  // a trailing slash is not doubled
  save_time_data(nullptr, nullptr, 2017, year.data());
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_EQ(g_reported[0], "Error: open calender error (" + (root_ / "no/such/folder/cal2017.dat") + ")[" +
                               std::to_string(ENOENT) + "]");

  // The new content cannot be put aside: the file was opened, the write failed.
  set_data_folder(data_);
  fs::create_directories(year_file(2017) + ".tmp/blocker");
  g_reported.clear();
  save_time_data(kOwner, nullptr, 2017, year.data());
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_EQ(g_reported[0].rfind("Error: write calender error (" + year_file(2017) + ")[", 0), 0u) << g_reported[0];
}

TEST_F(Calendar, EmptyDataFolderMeansTheCurrentDirectory) {
  set_data_folder("");
  fs::path before = fs::current_path();
  fs::current_path(root_.path());
  Bytes year = sample_year(7);
  save_time_data(nullptr, nullptr, 2018, year.data());
  Bytes read(kCalendarFileSize, 0);
  int rc = get_timer_data(nullptr, nullptr, 2018, read.data());
  fs::current_path(before);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(read, year);
  EXPECT_EQ(file_bytes(root_ / "cal2018.dat"), year);
}

// The local computer's name, in any letter case and with or without its "\\", is the local file;
// any other computer cannot be reached from here.
TEST_F(Calendar, OnlyTheLocalComputerNameReachesTheFile) {
  std::string host = host_name();
  ASSERT_FALSE(host.empty());
  std::string upper = host;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  Bytes year = sample_year(8);
  write_file(year_file(2014), year);

  const std::string local[] = {"", "\\\\" + host, "\\\\" + upper, host};
  for (const std::string& name : local) {
    Bytes read(kCalendarFileSize, 0);
    EXPECT_EQ(get_timer_data(kOwner, name.c_str(), 2014, read.data()), 1) << name;
    EXPECT_EQ(read, year) << name;
    save_time_data(kOwner, name.c_str(), 2014, year.data());
  }
  EXPECT_TRUE(g_reported.empty());

  const std::string other = "\\\\" + host + "x";
  const std::string remote[] = {"\\\\PC2", other};
  for (const std::string& name : remote) {
    g_reported.clear();
    Bytes read(kCalendarFileSize, 0xAA);
    EXPECT_EQ(get_timer_data(nullptr, name.c_str(), 2014, read.data()), 0) << name;
    EXPECT_TRUE(g_reported.empty()) << name;
    EXPECT_EQ(get_timer_data(kOwner, name.c_str(), 2014, read.data()), 0) << name;
    EXPECT_EQ(read, Bytes(kCalendarFileSize, 0xAA)) << name;  // not mistaken for a missing file
    save_time_data(nullptr, name.c_str(), 2014, sample_year(9).data());
    ASSERT_EQ(g_reported.size(), 2u) << name;
    const std::string shown =
        "Error: open calender error (" + name + "/cal2014.dat)[" + std::to_string(EHOSTUNREACH) + "]";
    EXPECT_EQ(g_reported[0], shown);
    EXPECT_EQ(g_reported[1], shown);
  }
  EXPECT_EQ(file_bytes(year_file(2014)), year);
}

}  // namespace
