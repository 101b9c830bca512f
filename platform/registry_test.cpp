/*
 * Exercises the registry through its public calls and through the text it leaves in
 * path_registry_file(), each test that touches files starting with a TestRoot. The tests check the
 * exact file text after writes, lookup without regard to case, error codes, and the parsing of
 * damaged or foreign files. They also check the promises across processes: two forked writers at
 * once, a writer killed mid-write, a stranger's flock on the file, and the lock file's wait and
 * permission checks. Reports go to a collecting sink only where a test installs one, and that test
 * restores the previous sink afterwards.
 */
#include "platform/registry.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/locked_file.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/test_root.h"

namespace {

// Opens (creating) a key below the root; fails the test when it cannot.
RegKey make_key(const char* sub) {
  // k starts null so that a failed create hands back no handle; EXPECT is used rather than ASSERT
  // because gtest's ASSERT cannot return from a helper that returns a value.
  RegKey k = nullptr;
  EXPECT_EQ(reg_create_key(reg_root(), sub, &k), 0);
  return k;
}

// Filled by collect once a test installs it with report_set_sink; the bad-file test clears it
// first.
std::vector<std::string> g_reports;
void collect(const char* line) { g_reports.push_back(line); }

}  // namespace

TEST(Registry, TypedValuesRoundTripThroughTheFile) {
  TestRoot root;
  RegKey k = make_key("SOFTWARE\\Kanbel\\OrviPro\\Config");
  // The text is 8 bytes: C, colon, backslash, the two bytes of the double-byte character, then
  // quote, q, quote.
  const std::string hyouji = "C:\\\x95\x5C\"q\"";  // backslashes, quotes and 表 (0x95 0x5C)
  const unsigned char blob[] = {0, 1, 0xFF, 0x5C, 0x22};
  ASSERT_EQ(reg_set_string(k, "INSTALL", hyouji.c_str()), 0);
  ASSERT_EQ(reg_set_dword(k, "SLEEP_TIME", 0xDEADBEEF), 0);
  // Size 7 covers "/opt/x" and its zero byte; the file shows the text without the zero.
  ASSERT_EQ(reg_set_value(k, "EventMessageFile", kRegExpandSz, "/opt/x", 7), 0);
  ASSERT_EQ(reg_set_value(k, "upswork", kRegBinary, blob, sizeof blob), 0);
  // A null buffer of size 0 is a legal empty binary value, written as a bare "hex:".
  ASSERT_EQ(reg_set_value(k, "empty", kRegBinary, nullptr, 0), 0);
  reg_close_key(k);

  // Every backslash and quote byte is escaped, including the 0x5C inside the double-byte
  // character, and the dword is written as eight lowercase hex digits.
  EXPECT_EQ(read_file(path_registry_file()),
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kanbel\\OrviPro\\Config]\n"
            "\"INSTALL\"=\"C:\\\\\x95\\\\\\\"q\\\"\"\n"
            "\"SLEEP_TIME\"=dword:deadbeef\n"
            "\"EventMessageFile\"=expand:\"/opt/x\"\n"
            "\"upswork\"=hex:00,01,ff,5c,22\n"
            "\"empty\"=hex:\n");

  RegKey r = nullptr;
  // The key is opened with different letter case from the create, and the values are read back
  // under different case too.
  ASSERT_EQ(reg_open_key(reg_root(), "software\\KANBEL\\orvipro\\config", &r), 0);
  char buf[64];
  EXPECT_EQ(reg_get_string(r, "install", buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), hyouji);
  uint32_t d = 0;
  EXPECT_EQ(reg_get_dword(r, "sleep_time", &d), 0);
  EXPECT_EQ(d, 0xDEADBEEFu);
  unsigned char got[8];
  uint32_t type = 0, size = sizeof got;
  EXPECT_EQ(reg_query_value(r, "UPSWORK", &type, got, &size), 0);
  EXPECT_EQ(type, uint32_t(kRegBinary));
  ASSERT_EQ(size, sizeof blob);
  EXPECT_EQ(memcmp(got, blob, sizeof blob), 0);
  // A 2-byte buffer is too small for the 8-byte text, so ERANGE leaves the needed size, 8 + 1 = 9,
  // in size.
  size = 2;
  EXPECT_EQ(reg_query_value(r, "INSTALL", &type, got, &size), ERANGE);
  EXPECT_EQ(size, hyouji.size() + 1);  // text sizes count the terminator
  // A cut text never ends inside a double-byte character.
  char small[5];
  // Four bytes fit in small, but the fourth would be 0x95, the first byte of the double-byte
  // character, so the cut stops after three bytes and gives "C:\".
  EXPECT_EQ(reg_get_string(r, "INSTALL", small, sizeof small), 0);
  EXPECT_EQ(std::string(small), "C:\\");
  reg_close_key(r);
}

TEST(Registry, KeysAndErrors) {
  TestRoot root;
  RegKey k = nullptr;
  // Nothing exists yet, and the failed open leaves the out handle null.
  EXPECT_EQ(reg_open_key(reg_root(), "SOFTWARE\\Kanbel", &k), ENOENT);
  EXPECT_EQ(k, nullptr);
  RegKey w = make_key("SOFTWARE\\Kanbel\\OrviPro\\install");
  RegKey again = make_key("Software\\Kanbel\\OrviPro\\Install");  // the same key
  EXPECT_EQ(reg_set_string(again, "Profile", "/p.ini"), 0);
  // The name follows the spelling passed when this handle was made, although the key was first
  // created as ...\install; the file and reg_enum_subkeys keep that first spelling.
  EXPECT_EQ(reg_key_name(again), "HKEY_LOCAL_MACHINE\\Software\\Kanbel\\OrviPro\\Install");
  // A parent exists as soon as a key below it does; the file keeps the case first written.
  ASSERT_EQ(reg_open_key(reg_root(), "SOFTWARE\\Kanbel", &k), 0);
  std::vector<std::string> subs;
  EXPECT_EQ(reg_enum_subkeys(k, &subs), 0);
  EXPECT_EQ(subs, std::vector<std::string>{"OrviPro"});
  // Read-only keys refuse writes; text cannot carry line breaks; missing values say so.
  EXPECT_EQ(reg_set_dword(k, "x", 1), EACCES);
  EXPECT_EQ(reg_set_string(w, "bad", "a\nb"), EINVAL);
  uint32_t d;
  EXPECT_EQ(reg_get_dword(w, "nothing", &d), ENOENT);
  // Profile holds text, so reading it as a dword fails with EINVAL rather than ENOENT.
  EXPECT_EQ(reg_get_dword(w, "Profile", &d), EINVAL);  // wrong kind
  EXPECT_EQ(reg_delete_value(w, "profile"), 0);
  EXPECT_EQ(reg_delete_value(w, "profile"), ENOENT);
  RegKey sw = make_key("SOFTWARE");
  // The subkey is matched without regard to case, and everything under it goes, including the key
  // that w still refers to.
  EXPECT_EQ(reg_delete_tree(sw, "kanbel"), 0);
  EXPECT_EQ(reg_set_dword(w, "x", 1), ENOENT);  // the key was deleted under us
  reg_close_key(k);
  reg_close_key(w);
  reg_close_key(again);
  reg_close_key(sw);
}

TEST(Registry, CommentsAndForeignLayoutSurviveAWrite) {
  TestRoot root;
  // The input has a header line, comments, spaces around '=', a short dword and a hex value
  // continued onto a second line by a trailing backslash; all of it must parse.
  write_file(path_registry_file(),
        "Windows Registry Editor Version 5.00\n"
        "; kept\n"
        "[HKEY_LOCAL_MACHINE\\A]\n"
        "\"v\" = dword:1\n"
        "\"h\"=hex:01,02,\\\n"
        "  03\n"
        "\n"
        "; trailing comment\n");
  RegKey k = make_key("A");
  EXPECT_EQ(reg_set_dword(k, "n", 2), 0);
  reg_close_key(k);
  // Values come back in canonical form with the continuation joined, while comments and the blank
  // line stay; the new value goes after the last value of its section, before the blank line.
  EXPECT_EQ(read_file(path_registry_file()),
            "Windows Registry Editor Version 5.00\n"
            "; kept\n"
            "[HKEY_LOCAL_MACHINE\\A]\n"
            "\"v\"=dword:00000001\n"
            "\"h\"=hex:01,02,03\n"
            "\"n\"=dword:00000002\n"
            "\n"
            "; trailing comment\n");
}

TEST(Registry, BadFileIsReportedAndKeptBesideTheNewOne) {
  TestRoot root;
  g_reports.clear();
  ReportSink old = report_set_sink(collect);
  const std::string bad =
      "[HKEY_LOCAL_MACHINE\\A]\n\"good\"=dword:00000007\n\"broken\"=dword:xyz\n";
  write_file(path_registry_file(), bad);
  RegKey k = nullptr;
  ASSERT_EQ(reg_open_key(reg_root(), "A", &k), 0);
  uint32_t d = 0;
  EXPECT_EQ(reg_get_dword(k, "good", &d), 0);  // what parses is still used
  EXPECT_EQ(d, 7u);
  reg_close_key(k);
  // Merely reading the damaged file already reports it, before any write.
  EXPECT_FALSE(g_reports.empty());

  RegKey w = make_key("A");
  EXPECT_EQ(reg_set_dword(w, "new", 1), 0);
  reg_close_key(w);
  report_set_sink(old);

  // Exactly one set-aside copy must exist, byte for byte the damaged text; the new file drops the
  // broken line and keeps the good one.
  int kept = 0;
  for (auto& e : std::filesystem::directory_iterator(root / "etc/orvipro")) {
    if (e.path().filename().string().rfind("registry.reg.bad-", 0) == 0) {
      ++kept;
      EXPECT_EQ(read_file(e.path()), bad);
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(read_file(path_registry_file()),
            "[HKEY_LOCAL_MACHINE\\A]\n\"good\"=dword:00000007\n\"new\"=dword:00000001\n");
}

TEST(Registry, ParserTable) {
  // Each row gives the expected counts of values and skipped lines. A value before any [key], an
  // unclosed quote, a nine-digit dword, a non-hex digit, text after the closing quote, unbalanced
  // brackets and a hex(7) kind each count as one bad line. @ names the default value, and CRLF
  // endings are accepted.
  struct Row {
    const char* text;
    int values;
    int bad;
  } rows[] = {
      {"", 0, 0},
      {"[K]\n@=\"default\"\n", 1, 0},
      {"[K]\r\n\"a\"=\"x\"\r\n", 1, 0},
      {"\"a\"=\"outside any key\"\n", 0, 1},
      {"[K]\n\"a\"=\"unterminated\n", 0, 1},
      {"[K]\n\"a\"=dword:123456789\n", 0, 1},
      {"[K]\n\"a\"=hex:0g\n", 0, 1},
      {"[K]\n\"a\"=\"x\" trailing\n", 0, 1},
      {"[K\n", 0, 1},
      {"[K]]\n", 0, 1},
      {"[K]\n\"a\"=hex(7):00\n", 0, 1},
  };
  for (const Row& r : rows) {
    std::string canon, again;
    RegParseResult res = reg_parse_text(r.text, &canon);
    EXPECT_EQ(res.values, r.values) << r.text;
    EXPECT_EQ(res.bad_lines, r.bad) << r.text;
    // The second parse checks that the canonical output is a fixed point, even for inputs that had
    // bad lines.
    reg_parse_text(canon, &again);
    EXPECT_EQ(canon, again) << r.text;
  }
}

// Two processes write different values of one key 1,000 times each at the same time.
TEST(Registry, ConcurrentWritersLoseNothing) {
  TestRoot root;
  RegKey k = make_key("SOFTWARE\\Kanbel\\OrviPro\\Config");
  reg_close_key(k);
  const int kWrites = 1000;
  pid_t kids[2];
  for (int c = 0; c < 2; ++c) {
    // Each child opens its own handle after the fork and leaves with _exit, so it runs no gtest
    // teardown; exit code 1 or 2 marks a failed write or open.
    kids[c] = fork();
    ASSERT_GE(kids[c], 0);
    if (kids[c] == 0) {
      RegKey ck = nullptr;
      if (reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\Config", &ck) != 0) _exit(2);
      for (int i = 1; i <= kWrites; ++i) {
        // i % 50 gives each child 50 names that it rewrites 20 times each, so a lost update would
        // show as a stale value.
        std::string name = "w" + std::to_string(c) + "_" + std::to_string(i % 50);
        if (reg_set_dword(ck, name.c_str(), uint32_t(i)) != 0) _exit(1);
        if (reg_set_dword(ck, c == 0 ? "count0" : "count1", uint32_t(i)) != 0) _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t p : kids) {
    int st = 0;
    waitpid(p, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  RegKey r = nullptr;
  ASSERT_EQ(reg_open_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\Config", &r), 0);
  std::vector<RegValueInfo> vals;
  reg_enum_values(r, &vals);
  // 2 children × 50 names, plus count0 and count1, gives 102 values.
  EXPECT_EQ(vals.size(), 102u);
  uint32_t d = 0;
  EXPECT_EQ(reg_get_dword(r, "count0", &d), 0);
  EXPECT_EQ(d, uint32_t(kWrites));
  EXPECT_EQ(reg_get_dword(r, "count1", &d), 0);
  EXPECT_EQ(d, uint32_t(kWrites));
  // The last i with i % 50 == 0 is 1000, so w1_0 must hold child 1's final write.
  EXPECT_EQ(reg_get_dword(r, "w1_0", &d), 0);
  EXPECT_EQ(d, 1000u);
  reg_close_key(r);
}

// A writer killed at any moment leaves either the old or the new file, never a torn one.
TEST(Registry, KilledWriterNeverLeavesATornFile) {
  TestRoot root;
  RegKey k = make_key("K");
  // Forty values exist before any kill, so every intact file, old or new, holds exactly 40.
  for (int i = 0; i < 40; ++i) reg_set_dword(k, ("v" + std::to_string(i)).c_str(), 0);
  reg_close_key(k);
  std::mt19937 rng(42);
  for (int round = 0; round < 30; ++round) {
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      RegKey ck = nullptr;
      reg_create_key(reg_root(), "K", &ck);
      // The child only rewrites existing names, so the count stays at 40 however far it gets
      // before the kill.
      for (uint32_t i = 0;; ++i) reg_set_dword(ck, ("v" + std::to_string(i % 40)).c_str(), i);
    }
    // The seeded generator gives kill times between 1 and 21 ms that repeat from run to run.
    usleep(1000 + rng() % 20000);
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    // A null canonical pointer is passed because only the counts are needed.
    RegParseResult res = reg_parse_text(read_file(path_registry_file()), nullptr);
    ASSERT_EQ(res.bad_lines, 0) << "round " << round;
    ASSERT_EQ(res.values, 40) << "round " << round;
  }
}

// Anyone who can read the registry file can flock it. Neither lock may hold up a write: writers
// lock a private lock file, and readers need no lock at all.
TEST(Registry, AStrangersLockOnTheFileDelaysNoWrite) {
  TestRoot root;
  RegKey k = make_key("SOFTWARE\\Kanbel\\OrviPro\\Config");
  ASSERT_EQ(reg_set_dword(k, "before", 1), 0);
  for (int op : {LOCK_SH, LOCK_EX}) {
    std::optional<FileLockHolder> stranger;
    // The stranger flocks the registry file itself, first shared and then exclusive.
    stranger.emplace(path_registry_file(), op);
    ASSERT_TRUE(stranger->held());
    // The value written is op itself, so each round's read-back tells which lock it ran under.
    auto write = std::async(std::launch::async, [k, op] { return reg_set_dword(k, "during", op); });
    bool done = write.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    stranger.reset();  // lets a blocked writer go, so that a failing test still ends
    EXPECT_TRUE(done) << "lock " << op;
    EXPECT_EQ(write.get(), 0);
    uint32_t d = 0;
    EXPECT_EQ(reg_get_dword(k, "during", &d), 0);
    EXPECT_EQ(d, uint32_t(op));
  }
  reg_close_key(k);
  struct stat st;
  // The writes created the lock file, and it must be mode 0600.
  ASSERT_EQ(stat((path_registry_file() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The lock file itself: a writer that cannot have it gives up after the wait instead of blocking,
// and a lock file that others could open (or a link) is refused.
TEST(Registry, TheLockWaitEndsAndALockFileOthersCanOpenIsRefused) {
  TestRoot root;
  RegKey k = make_key("K");
  std::string lock = path_registry_file() + ".lock";
  // A short wait makes the held lock end the write with ETIMEDOUT quickly.
  lf_set_lock_wait_ms(200);
  {
    FileLockHolder holder(lock, LOCK_EX);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(reg_set_dword(k, "v", 1), ETIMEDOUT);
  }
  // Restores the normal wait for the writes that follow.
  lf_set_lock_wait_ms(kLfLockWaitMs);
  EXPECT_EQ(reg_set_dword(k, "v", 2), 0);
  // A lock file that group and others can read is refused with EACCES.
  chmod(lock.c_str(), 0644);
  EXPECT_EQ(reg_set_dword(k, "v", 3), EACCES);
  unlink(lock.c_str());
  // A symbolic link in place of the lock file must fail without creating the file it points at.
  ASSERT_EQ(symlink((root / "elsewhere").c_str(), lock.c_str()), 0);
  EXPECT_NE(reg_set_dword(k, "v", 4), 0);
  EXPECT_FALSE(std::filesystem::exists(root / "elsewhere"));
  unlink(lock.c_str());
  // With the link gone, the writer makes a proper lock file again and succeeds.
  EXPECT_EQ(reg_set_dword(k, "v", 5), 0);
  uint32_t d = 0;
  EXPECT_EQ(reg_get_dword(k, "v", &d), 0);
  EXPECT_EQ(d, 5u);
  reg_close_key(k);
}
