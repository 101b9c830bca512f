/*
 * Tests the program log, a ring of a set size in memory, which is written to a file by flushes or
 * by a writer thread and is reloaded from that file when the log starts again. Each logged line
 * gets a date and time prefix, and its line feeds become CR LF. Each start writes a separator line
 * that keeps its bare line feed. Every test fixes the clock at one moment in UTC, so all prefixes
 * are equal. TearDown ends the log, so each test starts it anew.
 */
#include "service/program_log.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "platform/clock.h"
#include "platform/test_root.h"
#include "platform/thread.h"

namespace {

int64_t fixed_ms() { return 1797082925000; }  // 2026-12-12 13:42:05 UTC

class ProgramLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // UTC makes the prefix show fixed_ms as the expected strings give it, and tzset applies the
    // change before the first clock read.
    setenv("TZ", "UTC", 1);
    tzset();
    // From here on every clock read returns fixed_ms, so every line in a test carries the same
    // 18-byte prefix.
    clock_set_source(&clock_);
  }
  void TearDown() override {
    // Stops the log even when a test failed midway, so the next test's InitOrvisafeLog meets a
    // stopped log.
    end_orvisafe_log();
    clock_set_source(nullptr);
  }
  ClockSource clock_{fixed_ms, nullptr, nullptr};
  TestRoot root_;
};

}  // namespace

TEST_F(ProgramLog, LinesCarryTimeAndCrLfAfterTheSeparator) {
  std::string path = root_ / "orvisafe.log";
  ASSERT_EQ(InitOrvisafeLog(path.c_str(), 4096), 1);
  orvilog("OrviSafePro Start\n");
  // Only the start of the call gets the prefix; each line feed inside it becomes CR LF, as the
  // expected file shows.
  orvilog("two\nlines\n");
  EXPECT_GT(orvilog_flush(), 0);
  EXPECT_EQ(orvilog_flush(), -1);  // nothing new: the file is left alone
  // The start writes the 30-dash separator with its plain line feed before the first entry.
  EXPECT_EQ(read_file(path),
            "------------------------------\n"
            "26/12/12 13:42:05|OrviSafePro Start\r\n"
            "26/12/12 13:42:05|two\r\nlines\r\n");
  end_orvisafe_log();
  // A restart continues the file.
  ASSERT_EQ(InitOrvisafeLog(path.c_str(), 4096), 1);
  orvilog("again\n");
  end_orvisafe_log();
  std::string f = read_file(path);
  const std::string tail = "------------------------------\n26/12/12 13:42:05|again\r\n";
  ASSERT_GT(f.size(), tail.size());
  EXPECT_EQ(f.substr(f.size() - tail.size()), tail);
  // The 31-byte separator plus the 18-byte prefix put the first entry's text at offset 49.
  EXPECT_EQ(f.find("OrviSafePro Start"), 49u);  // the earlier content is still there
  // An empty path returns 0 and leaves the log off, so the next line is dropped and the content
  // reads empty.
  EXPECT_EQ(InitOrvisafeLog("", 4096), 0);
  orvilog("ignored while off\n");
  EXPECT_EQ(orvilog_content(), "");
}

TEST_F(ProgramLog, RingWrapsKeepingTheNewestBytes) {
  std::string path = root_ / "ring.log";
  ASSERT_EQ(InitOrvisafeLog(path.c_str(), 1024), 1);
  std::string last;
  for (int i = 0; i < 100; ++i) {  // about 3000 bytes
    last = "line " + std::to_string(i) + " " + std::string(i % 13, 'x') + "\n";
    orvilog("%s", last.c_str());
  }
  orvilog_flush();
  std::string f = read_file(path);
  // Although about 3000 bytes were logged, the file holds only the ring, whose newest bytes stay
  // below its 1024-byte size.
  EXPECT_LE(f.size(), 1024u);
  EXPECT_GE(f.size(), 1000u);
  // The stored line ends in CR LF, so the expected tail gets a CR before its final line feed.
  last.insert(last.size() - 1, "\r");
  EXPECT_EQ(f.substr(f.size() - last.size()), last);
  // After a flush the file and the ring's content match byte for byte.
  EXPECT_EQ(f, orvilog_content());

  // A line longer than the whole ring keeps its newest bytes.
  // (500 line feeds grow the 1000 characters to 1500 bytes.)
  std::string huge;
  for (int i = 0; i < 200; ++i) huge += "a\n";
  for (int i = 0; i < 300; ++i) huge += "b\n";
  orvilog("%s", huge.c_str());
  std::string c = orvilog_content();
  // The 18-byte prefix plus 1500 bytes overflow the ring, which keeps its 1023 newest bytes. The
  // last 900 of these are the 300 "b" lines at 3 bytes each.
  EXPECT_EQ(c.size(), 1023u);
  std::string tail;
  for (int i = 0; i < 300; ++i) tail += "b\r\n";
  EXPECT_EQ(c.substr(c.size() - 900), tail);
}

TEST_F(ProgramLog, ExistingFileAsLargeAsTheRingStartsFull) {
  std::string path = root_ / "full.log";
  std::string old(1024, 'o');
  old[0] = 'F';  // the first byte falls out: the ring holds one byte less than its size
  std::ofstream(path, std::ios::binary) << old;
  ASSERT_EQ(InitOrvisafeLog(path.c_str(), 1024), 1);
  std::string c = orvilog_content();
  EXPECT_EQ(c.size(), 1023u);
  // The start separator of 31 bytes goes after the loaded file content, so it ends the ring.
  EXPECT_EQ(c.substr(c.size() - 31), "------------------------------\n");
  EXPECT_EQ(c.find('F'), std::string::npos);
  end_orvisafe_log();

  // A file larger than the ring gives its newest part.
  std::ofstream(path, std::ios::binary) << std::string(3000, 'a') + std::string(100, 'z');
  ASSERT_EQ(InitOrvisafeLog(path.c_str(), 1024), 1);
  c = orvilog_content();
  // Only the newest bytes of the 3100-byte file fit, with the 100 'z' and the new separator among
  // them.
  EXPECT_NE(c.find(std::string(100, 'z')), std::string::npos);
}

TEST_F(ProgramLog, ResizeKeepsTheNewestBytes) {
  std::string path = root_ / "resize.log";
  EXPECT_EQ(ChangeSizeOrvisafeLog(2048), 3);  // not started
  ASSERT_EQ(InitOrvisafeLog(path.c_str(), 50 * 1024), 1);
  for (int i = 0; i < 2000; ++i) orvilog("entry %04d\n", i);
  std::string before = orvilog_content();
  // Asking for the size already set returns 0.
  EXPECT_EQ(ChangeSizeOrvisafeLog(50 * 1024), 0);
  EXPECT_EQ(ChangeSizeOrvisafeLog(1024), 0);
  std::string after = orvilog_content();
  EXPECT_EQ(after.size(), 1023u);
  // Shrinking from 50 KiB to 1024 keeps exactly the newest 1023 bytes. The 2000 entries of 30
  // bytes each had already wrapped the larger ring.
  EXPECT_EQ(after, before.substr(before.size() - 1023));
  orvilog("next\n");
  // The 18-byte prefix, "next" and CR LF make the last 24 bytes.
  EXPECT_EQ(orvilog_content().substr(orvilog_content().size() - 24), "26/12/12 13:42:05|next\r\n");
  EXPECT_EQ(ChangeSizeOrvisafeLog(4096), 0);  // growing keeps everything
  // Growing brings no new bytes, so the content stays at the 1023 kept before.
  EXPECT_EQ(orvilog_content().size(), 1023u);
}

TEST_F(ProgramLog, WriterWakesOnlyForNewLines) {
  std::string path = root_ / "orvisafe.log";
  ASSERT_EQ(InitOrvisafeLog(path.c_str(), 4096), 1);
  QuitSignal quit;
  NamedThread t;
  ASSERT_EQ(t.start("orvilog_thread", kSmallStack, [&] { orvilog_thread(quit); }), 0);
  // The baseline switch count is taken once the thread has settled, and a negative value means it
  // could not be read.
  long before = settled_thread_switches("orvilog_thread", 300);
  ASSERT_GE(before, 0);
  usleep(2500 * 1000);
  // With no new lines for 2.5 s, at most one switch shows that the writer sleeps until something
  // is logged.
  EXPECT_LE(thread_switches("orvilog_thread") - before, 1);  // it used to wake once a second
  orvilog("a line to write\n");
  // Waits up to 300 rounds of 10 ms, 3 s in all, for the writer to put the line into the file.
  for (int i = 0; i < 300 && read_file(path).find("a line to write") == std::string::npos; ++i) {
    usleep(10 * 1000);
  }
  EXPECT_NE(read_file(path).find("a line to write"), std::string::npos);
  // Raising the signal ends orvilog_thread's wait, so join returns.
  quit.raise();
  t.join();
}
