/*
 * Checks the profile functions on files made under a TestRoot: reads with case folding, trimmed
 * blanks, 32-bit wrap and saturation, defaults and cuts that keep double-byte characters whole;
 * writes that edit one line and keep every other byte; CR LF files and rejected names; checksummed
 * struct blocks; and whole files through concurrent writer processes, writers killed mid-loop, and
 * the mode a write leaves. Each test builds its file with write_file or the functions under test,
 * then compares what read_file returns byte for byte.
 */
#include "platform/ini.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/test_root.h"

namespace {

// Each line exercises one reader rule: a comment, a line without '=' that must be skipped, a key
// before any section, padded key and value, several integer shapes, a second "delay1" that loses
// to the first, and a repeated section spelled in other case whose DELAY0 must stay invisible.
const char kProfile[] =
    "; settings\n"
    "garbage line without equals\n"
    "orphan=before any section\n"
    "[Shutdown]\n"
    "  DELAY1 =  120  \n"
    "DELAY2=-1\n"
    "DELAY3=12abc\n"
    "DELAY4=abc\n"
    "BIG=99999999999\n"
    "NEG=-99999999999\n"
    "U=4294967295\n"
    "delay1=999\n"
    "\n"
    "[ Log ]\n"
    "DLOGFNAME=/var/log/\x95\x5C.dat\n"
    "[shutdown]\n"
    "DELAY0=77\n";

}  // namespace

TEST(Ini, ReadsAsTheStoreExpects) {
  TestRoot root;
  std::string file = root / "p.ini";
  write_file(file, kProfile);
  struct Row {
    const char* section;
    const char* key;
    uint32_t want;
  } ints[] = {
      {"Shutdown", "DELAY1", 120},        // blanks around key and value; first key wins
      {"SHUTDOWN", "delay2", 0xFFFFFFFFu},  // signed text wraps to 32 bits
      {"Shutdown", "DELAY3", 12},          // leading digits count
      {"Shutdown", "DELAY4", 55},          // not a number: the default
      {"Shutdown", "BIG", 0x7FFFFFFFu},    // beyond 32 bits saturates
      {"Shutdown", "NEG", 0x80000000u},
      {"Shutdown", "U", 0xFFFFFFFFu},
      {"Shutdown", "DELAY0", 55},          // a repeated section does not count
      {"Shutdown", "missing", 55},
      {"Nosuch", "DELAY1", 55},
      {"Shutdown", "orphan", 55},
  };
  // 55 is the default, so any row expecting 55 proves the lookup or the number parse failed as
  // intended.
  for (const Row& r : ints) {
    EXPECT_EQ(ini_get_int(r.section, r.key, 55, file.c_str()), r.want) << r.key;
  }
  char buf[32];
  // "log" and "dlogfname" still match "[ Log ]" and DLOGFNAME because both sides are trimmed and
  // folded; 15 is the full value length.
  EXPECT_EQ(ini_get_string("log", "dlogfname", "", buf, sizeof buf, file.c_str()), 15u);
  EXPECT_STREQ(buf, "/var/log/\x95\x5C.dat");
  // Cut to the buffer, never inside a double-byte character.
  char small[11];
  memset(small, 'X', sizeof small);
  // An 11-byte buffer leaves room for 10 bytes, but the tenth would be the first half of a
  // double-byte character, so the copy stops at the 9 bytes of "/var/log/".
  EXPECT_EQ(ini_get_string("Log", "DLOGFNAME", "", small, sizeof small, file.c_str()), 9u);
  EXPECT_STREQ(small, "/var/log/");
  EXPECT_EQ(ini_get_string("Log", "none", "dflt", buf, sizeof buf, file.c_str()), 4u);
  EXPECT_STREQ(buf, "dflt");
  // A null default reads as the empty string, so nothing but the terminator is written.
  EXPECT_EQ(ini_get_string("Log", "none", nullptr, buf, sizeof buf, file.c_str()), 0u);
  // A file that does not exist reads like a missing key.
  EXPECT_EQ(ini_get_int("Shutdown", "DELAY1", 5, (root / "absent.ini").c_str()), 5u);
}

TEST(Ini, WritesEditInPlaceAndKeepTheRest) {
  TestRoot root;
  std::string file = root / "p.ini";
  write_file(file, kProfile);
  ASSERT_TRUE(ini_write_string("SHUTDOWN", "delay2", "30", file.c_str()));
  ASSERT_TRUE(ini_write_string("Log", "NEWKEY", "x", file.c_str()));
  ASSERT_TRUE(ini_write_int("Daily", "START", -5, file.c_str()));
  std::string want = kProfile;
  // The existing line keeps the file's own spelling "DELAY2" even though the write used "delay2".
  want.replace(want.find("DELAY2=-1"), 9, "DELAY2=30");
  // NEWKEY lands right after the DLOGFNAME line, the last non-blank line of the first Log section,
  // not in front of the next header.
  want.replace(want.find(".dat\n") + 5, 0, "NEWKEY=x\n");
  // A section not in the file is appended at the end, with the file's LF endings.
  want += "[Daily]\nSTART=-5\n";
  EXPECT_EQ(read_file(file), want);

  ASSERT_TRUE(ini_write_string("Log", "NEWKEY", nullptr, file.c_str()));  // delete a key
  ASSERT_TRUE(ini_write_string("Daily", nullptr, nullptr, file.c_str()));  // delete a section
  want.replace(want.find("NEWKEY=x\n"), 9, "");
  // Deleting the last section removes its header and every line up to the end of the file, giving
  // back the text before the Daily write.
  want.resize(want.size() - strlen("[Daily]\nSTART=-5\n"));
  EXPECT_EQ(read_file(file), want);
}

TEST(Ini, KeepsCrLfAndRefusesLineBreaks) {
  TestRoot root;
  std::string file = root / "w.ini";
  write_file(file, "[A]\r\nk=1\r\n");
  ASSERT_TRUE(ini_write_string("A", "j", "2", file.c_str()));
  ASSERT_TRUE(ini_write_string("B", "k", "3", file.c_str()));
  // The CR LF of the first line is reused for the added key and the new section.
  EXPECT_EQ(read_file(file), "[A]\r\nk=1\r\nj=2\r\n[B]\r\nk=3\r\n");
  EXPECT_EQ(ini_get_int("A", "k", 0, file.c_str()), 1u);
  // Rejected in turn: a value smuggling new lines, a key with LF, a key with '=', a key starting
  // with '[', a section with ']', and a key that is only a blank.
  const char* bad[][3] = {
      {"A", "k", "1\n[Evil]\nx=1"}, {"A", "k\n", "1"},  {"A", "k=j", "1"},
      {"A", "[k", "1"},             {"A]", "k", "1"},   {"A", " ", "1"},
  };
  for (auto& b : bad) {
    errno = 0;
    EXPECT_FALSE(ini_write_string(b[0], b[1], b[2], file.c_str())) << b[1];
    EXPECT_EQ(errno, EINVAL);
  }
  // Rejected writes leave the file exactly as it was.
  EXPECT_EQ(read_file(file), "[A]\r\nk=1\r\nj=2\r\n[B]\r\nk=3\r\n");
  errno = 0;
  // The lock file cannot be created in a folder that does not exist, and its open's ENOENT comes
  // back in errno.
  EXPECT_FALSE(ini_write_string("A", "k", "1", (root / "no/such/dir.ini").c_str()));
  EXPECT_EQ(errno, ENOENT);
}

TEST(Ini, StructBlocksCarryLengthAndSum) {
  TestRoot root;
  std::string file = root / "s.ini";
  const unsigned char block[4] = {0x01, 0xAB, 0xFF, 0x10};
  ASSERT_TRUE(ini_write_struct("WinSet", "WINDOWPLACEMENT", block, 4, file.c_str()));
  // 0x01 + 0xAB + 0xFF + 0x10 = 0x1BB, whose low byte BB ends the line.
  EXPECT_EQ(read_file(file), "[WinSet]\nWINDOWPLACEMENT=01ABFF10BB\n");  // sum 0x1BB -> BB
  unsigned char got[4] = {};
  EXPECT_TRUE(ini_get_struct("winset", "windowplacement", got, 4, file.c_str()));
  EXPECT_EQ(memcmp(got, block, 4), 0);
  // In turn: a wrong sum, an odd length, two digits too many, a non-hex digit, and an empty value.
  const char* broken[] = {"01ABFF10BC", "01ABFF10B", "01ABFF10BB00", "01ABFG10BB", ""};
  for (const char* b : broken) {
    // ini_write_string takes any single-line text, so broken blocks can be planted directly.
    ASSERT_TRUE(ini_write_string("WinSet", "WINDOWPLACEMENT", b, file.c_str()));
    unsigned char untouched[4] = {9, 9, 9, 9};
    EXPECT_FALSE(ini_get_struct("WinSet", "WINDOWPLACEMENT", untouched, 4, file.c_str())) << b;
    EXPECT_EQ(untouched[0], 9);
  }
  EXPECT_FALSE(ini_get_struct("WinSet", "absent", got, 4, file.c_str()));
  // Lower-case digits written by hand are accepted.
  ASSERT_TRUE(ini_write_string("WinSet", "WINDOWPLACEMENT", "01abff10bb", file.c_str()));
  EXPECT_TRUE(ini_get_struct("WinSet", "WINDOWPLACEMENT", got, 4, file.c_str()));
}

// The service and the web server write different keys of one file at the same time.
TEST(Ini, ConcurrentWritersLoseNothing) {
  TestRoot root;
  std::string file = root / "c.ini";
  const int kWrites = 1000;
  pid_t kids[2];
  for (int c = 0; c < 2; ++c) {
    kids[c] = fork();
    ASSERT_GE(kids[c], 0);
    if (kids[c] == 0) {
      // Each child writes its own section, so a lost update in either shows as a wrong value.
      const char* section = c == 0 ? "Shutdown" : "WEBSET";
      for (int i = 1; i <= kWrites; ++i) {
        std::string key = "K" + std::to_string(i % 40);
        if (!ini_write_int(section, key.c_str(), i, file.c_str())) _exit(1);
        if (!ini_write_int(section, "COUNT", i, file.c_str())) _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t p : kids) {
    int st = 0;
    waitpid(p, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  for (const char* section : {"Shutdown", "WEBSET"}) {
    EXPECT_EQ(ini_get_int(section, "COUNT", 0, file.c_str()), uint32_t(kWrites));
    for (int k = 0; k < 40; ++k) {
      // The last i up to kWrites with i % 40 == k: for k = 1 it is 1000 - (999 % 40) = 961, for k
      // = 0 it is 1000.
      int last = kWrites - ((kWrites - k) % 40);
      EXPECT_EQ(ini_get_int(section, ("K" + std::to_string(k)).c_str(), 0, file.c_str()),
                uint32_t(last))
          << section << k;
    }
  }
}

TEST(Ini, KilledWriterNeverLeavesATornFile) {
  TestRoot root;
  std::string file = root / "k.ini";
  // Seeding all 40 keys first means any key missing after a kill can only come from a torn file.
  for (int i = 0; i < 40; ++i) ini_write_int("S", ("k" + std::to_string(i)).c_str(), 0, file.c_str());
  // A fixed seed repeats the same kill times on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      for (int i = 0;; ++i) ini_write_int("S", ("k" + std::to_string(i % 40)).c_str(), i, file.c_str());
    }
    // The child is killed after 1 to 21 ms, usually in the middle of some write.
    usleep(1000 + rng() % 20000);
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    std::string text = read_file(file);
    for (int i = 0; i < 40; ++i) {
      std::string v;
      // Every key present and non-empty shows the renamed file was always complete; the kernel
      // drops a dead child's flock, and the next writer unlinks any .tmp it left before making its
      // own.
      ASSERT_TRUE(ini_lookup_text(text, "S", ("k" + std::to_string(i)).c_str(), &v))
          << "round " << round << " key " << i;
      ASSERT_FALSE(v.empty());
    }
  }
}

// The profile holds the scrambled passwords: every write leaves it 0640 whatever mode it had, and
// a stranger's lock on it holds up no write.
TEST(Ini, EveryWriteLeavesTheProfilePrivateAndAStrangersLockDelaysNothing) {
  TestRoot root;
  std::string file = root / "p.ini";
  write_file(file, "[S]\na=1\n");
  chmod(file.c_str(), 0666);
  ASSERT_TRUE(ini_write_int("S", "a", 2, file.c_str()));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The write resets the 0666 mode to 0640; the owner is our effective uid, which as root is also
  // the 0 the write sets.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_uid, geteuid());

  FileLockHolder stranger(file, LOCK_EX);
  ASSERT_TRUE(stranger.held());
  auto write = std::async(std::launch::async, [&] { return ini_write_int("S", "a", 3, file.c_str()); });
  ASSERT_EQ(write.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(write.get());
  EXPECT_EQ(ini_get_int("S", "a", 0, file.c_str()), 3u);
}
