#include "service/binary_log.h"

#include <csignal>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/test_root.h"
#include "service/program_log.h"

namespace {

DataLogRecord numbered(uint16_t n) {
  DataLogInputs in{};
  in.ecode = n;
  DataLogRecord r;
  build_data_record(in, SystemTime{2026, 12, 6, 12, 10, 0, 0, 0}, &r);
  return r;
}

uint16_t ecode_of(const std::string& file, size_t index) {
  uint16_t v;
  memcpy(&v, file.data() + kLogHeaderSize + index * kDataRecordSize + 40, 2);
  return v;
}

template <class T>
T at(const void* base, size_t offset) {
  T v;
  memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
  return v;
}

}  // namespace

TEST(BinaryLog, MissingFileGetsHeaderAndOneRecord) {
  TestRoot root;
  std::string path = root / "data.log";
  DataLogRecord r = numbered(1);
  ASSERT_EQ(append_log_record(path, &r, kDataRecordSize, 10), 0);
  std::string f = read_file(path);
  ASSERT_EQ(f.size(), 128u);
  EXPECT_EQ(f.substr(0, 16), "OrviSafe Pro Log");
  EXPECT_EQ(at<uint32_t>(f.data(), 16), 96u);
  EXPECT_EQ(f.substr(20, 12), std::string(12, '\0'));
}

TEST(BinaryLog, FullFileDropsItsOldestAndLoweredMaximumCuts) {
  TestRoot root;
  std::string path = root / "data.log";
  for (uint16_t i = 1; i <= 11; ++i) {
    DataLogRecord r = numbered(i);
    ASSERT_EQ(append_log_record(path, &r, kDataRecordSize, 10), 0);
  }
  std::string f = read_file(path);
  ASSERT_EQ(f.size(), 992u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(ecode_of(f, i), i + 2);

  // The maximum lowered from 10 to 4: the next record leaves the newest 4.
  DataLogRecord r = numbered(12);
  ASSERT_EQ(append_log_record(path, &r, kDataRecordSize, 4), 0);
  f = read_file(path);
  ASSERT_EQ(f.size(), 32u + 4 * 96);
  EXPECT_EQ(ecode_of(f, 0), 9);
  EXPECT_EQ(ecode_of(f, 3), 12);
  EXPECT_EQ(f.substr(0, 16), "OrviSafe Pro Log");
}

TEST(BinaryLog, TornTailIsOverwrittenNotExtended) {
  TestRoot root;
  std::string path = root / "data.log";
  for (uint16_t i = 1; i <= 2; ++i) {
    DataLogRecord r = numbered(i);
    append_log_record(path, &r, kDataRecordSize, 10);
  }
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(50, 'x');
  DataLogRecord r = numbered(3);
  ASSERT_EQ(append_log_record(path, &r, kDataRecordSize, 10), 0);
  std::string f = read_file(path);
  ASSERT_EQ(f.size(), 32u + 3 * 96);
  EXPECT_EQ(ecode_of(f, 2), 3);
}

TEST(BinaryLog, EveryFieldAtItsOffset) {
  DataLogInputs in{};
  in.wcode = 'B';
  in.vout = 1001;
  in.load = 1002;
  in.vbatt = 1003;
  in.tempKelvin10 = 2982;  // 25.0 degrees
  in.ecode = 14;
  in.vin = 1005;
  in.lvin = 1006;
  in.hvin = 1007;
  in.fin = 1008;
  in.fout = 1009;
  in.iout = 70000;
  in.cbatt = 1010;
  in.voutParams = 1011;
  in.loadParams = 1012;
  SystemTime t{2026, 12, 6, 12, 13, 14, 15, 16};
  DataLogRecord d;
  build_data_record(in, t, &d);
  struct Row {
    size_t offset;
    size_t size;
    uint32_t want;
  } data_rows[] = {
      {0, 2, 0x3A3A}, {4, 4, 0},     {12, 2, 2026},   {14, 2, 12},    {16, 2, 6},
      {18, 2, 12},    {20, 2, 13},   {22, 2, 14},     {24, 2, 15},    {26, 2, 16},
      {28, 4, 'B'},   {32, 2, 1001}, {34, 2, 1002},   {36, 2, 1003},  {38, 2, 250},
      {40, 2, 14},    {42, 2, 1005}, {44, 2, 1006},   {46, 2, 1007},  {48, 2, 1008},
      {62, 2, 1009},  {64, 4, 70000}, {70, 2, 1010},  {72, 2, 1011},  {74, 2, 1012},
  };
  for (const Row& r : data_rows) {
    uint32_t got = r.size == 2 ? at<uint16_t>(&d, r.offset) : at<uint32_t>(&d, r.offset);
    EXPECT_EQ(got, r.want) << "data offset " << r.offset;
  }
  for (size_t zero : {2, 3, 8, 9, 10, 11, 50, 61, 68, 69, 76, 95}) {
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&d)[zero], 0) << "data offset " << zero;
  }
  in.tempKelvin10 = 0;  // not known: 0, not -273.2 degrees
  build_data_record(in, t, &d);
  EXPECT_EQ(at<uint16_t>(&d, 38), 0);

  EventLogRecord e;
  build_event_record(14, "Power failure.", "12345", "V1.23", t, &e);
  EXPECT_EQ(at<uint16_t>(&e, 0), 0x2F2F);
  EXPECT_EQ(at<uint32_t>(&e, 8), 0u);
  EXPECT_EQ(at<uint32_t>(&e, 12), 14u);
  EXPECT_EQ(at<uint16_t>(&e, 16), 2026);
  EXPECT_EQ(at<uint16_t>(&e, 30), 16);
  EXPECT_STREQ(reinterpret_cast<const char*>(&e) + 32, "12345");
  EXPECT_STREQ(reinterpret_cast<const char*>(&e) + 38, "V1.23");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e) + 46, 32), std::string(32, '\0'));
  EXPECT_STREQ(reinterpret_cast<const char*>(&e) + 78, "Power failure.");
  // Over-long texts are cut inside their fields.
  build_event_record(3, std::string(200, 'x').c_str(), "1234567890", "V1.23456789", t, &e);
  EXPECT_EQ(strlen(reinterpret_cast<const char*>(&e) + 32), 5u);
  EXPECT_EQ(strlen(reinterpret_cast<const char*>(&e) + 38), 7u);
  EXPECT_EQ(strlen(reinterpret_cast<const char*>(&e) + 78), 65u);
}

namespace {
int g_log_enabled = 1;
int event_enabled(int ecode) { return ecode == 99 ? -1 : g_log_enabled; }
void identity(char serial[6], char protocol[8]) {
  strcpy(serial, "S0001");
  strcpy(protocol, "P2");
}
}  // namespace

TEST(BinaryLog, WritersFollowSettingsAndCount) {
  TestRoot root;
  LogSources src{nullptr, event_enabled, identity};
  binary_log_set_sources(&src);
  std::string path = root / "event.log";
  binary_log_configure(kEventLog, true, 1000, path);
  binary_log_reset_count(kEventLog);
  write_event_log(14, "x");
  write_event_log(99, "no slot");
  g_log_enabled = 0;
  write_event_log(15, "switched off");
  g_log_enabled = 1;
  binary_log_configure(kEventLog, false, 1000, path);
  write_event_log(16, "log disabled");
  EXPECT_EQ(read_file(path).size(), 32u + 144);
  EXPECT_EQ(binary_log_count(kEventLog), 1);
  EXPECT_STREQ(read_file(path).c_str() + 32 + 32, "S0001");

  // Counting from the file at start: the records after the last one mailed by a count trigger.
  binary_log_configure(kEventLog, true, 1000, path);
  for (int i = 0; i < 4; ++i) write_event_log(20 + i, "");
  std::string f = read_file(path);
  uint32_t mark = 2;
  memcpy(f.data() + 32 + 2 * 144 + 8, &mark, 4);  // the third record was mailed
  std::ofstream(path, std::ios::binary) << f;
  binary_log_count_from_file(kEventLog);
  EXPECT_EQ(binary_log_count(kEventLog), 2);
  binary_log_set_sources(nullptr);
}

// Counting at start reads the file at the name only: a link there is not followed, and a FIFO
// there does not hold the service (a reader without a writer would wait for one for good).
TEST(BinaryLog, CountingNeitherFollowsALinkNorWaitsOnAFifo) {
  TestRoot root;
  LogSources src{nullptr, event_enabled, identity};
  binary_log_set_sources(&src);
  const std::string real = root / "real.log";
  binary_log_configure(kEventLog, true, 1000, real);
  for (int i = 0; i < 3; ++i) write_event_log(20 + i, "");
  const std::string link = root / "link.log", fifo = root / "fifo.log";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {link, fifo}) {
    binary_log_configure(kEventLog, true, 1000, path);
    binary_log_reset_count(kEventLog);
    auto counted = std::async(std::launch::async, [] { binary_log_count_from_file(kEventLog); });
    if (counted.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Lets a reader stuck on the FIFO go before the test fails.
      int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) close(w);
      ADD_FAILURE() << path << ": the count waits";
      continue;
    }
    EXPECT_EQ(binary_log_count(kEventLog), 0) << path;
  }
  binary_log_configure(kEventLog, true, 1000, real);
  binary_log_count_from_file(kEventLog);
  EXPECT_EQ(binary_log_count(kEventLog), 3);
  binary_log_set_sources(nullptr);
}

// A process killed while appending to a full 99,999-record log never leaves a torn file.
TEST(BinaryLog, KilledWriterLeavesWholeRecords) {
  TestRoot root;
  std::string path = root / "big.log";
  const int32_t kMax = 99999;
  {
    std::string f(kLogHeaderSize + size_t(kMax) * kDataRecordSize, '\0');
    LogFileHeader h{};
    memcpy(h.text, kLogHeaderText, 16);
    h.recordSize = kDataRecordSize;
    memcpy(f.data(), &h, sizeof h);
    DataLogRecord r = numbered(0);
    for (int32_t i = 0; i < kMax; ++i) memcpy(f.data() + 32 + size_t(i) * 96, &r, 96);
    std::ofstream(path, std::ios::binary) << f;
  }
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      for (uint16_t i = 1;; ++i) {
        DataLogRecord r = numbered(i);
        append_log_record(path, &r, kDataRecordSize, kMax);
      }
    }
    usleep(rng() % 15000);
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    std::string f = read_file(path);
    ASSERT_EQ(f.size(), kLogHeaderSize + size_t(kMax) * kDataRecordSize) << "round " << round;
    ASSERT_EQ(f.substr(0, 16), "OrviSafe Pro Log");
    for (size_t i = 0; i < size_t(kMax); i += 997) {
      ASSERT_EQ(f[32 + i * 96], ':') << "round " << round << " record " << i;
    }
    ASSERT_EQ(f[f.size() - 96], ':');
  }
}

// The log path comes from the settings and its folder may be shared: a link put at it is never
// written through, and the failing writes are reported once, not at every record.
TEST(BinaryLog, ALinkAtThePathIsNotFollowedAndTheFailureIsReportedOnce) {
  TestRoot root;
  ASSERT_EQ(InitOrvisafeLog((root / "orvisafelog.log").c_str(), 1 << 16), 1);
  write_file(root / "victim", "keep");
  std::string path = root / "event.log";
  ASSERT_EQ(symlink((root / "victim").c_str(), path.c_str()), 0);
  LogSources src{nullptr, event_enabled, identity};
  binary_log_set_sources(&src);
  binary_log_configure(kEventLog, true, 1000, path);
  for (int i = 0; i < 3; ++i) write_event_log(14, "x");
  EXPECT_EQ(read_file(root / "victim"), "keep");
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  std::string log = orvilog_content();
  EXPECT_EQ(count(log, "The event log [" + path + "] cannot be written"), 1u) << log;
  unlink(path.c_str());
  write_event_log(15, "y");
  write_event_log(16, "z");
  EXPECT_EQ(read_file(path).size(), 32u + 2 * 144);
  log = orvilog_content();
  EXPECT_EQ(count(log, "The event log [" + path + "] is written again"), 1u) << log;
  binary_log_set_sources(nullptr);
  end_orvisafe_log();
}
