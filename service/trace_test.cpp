#include "service/trace.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/test_root.h"

namespace {

int64_t fixed_ms() { return 1797082925042; }  // 2026-12-12 13:42:05.042 UTC

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    clock_set_source(&clock_);
  }
  void TearDown() override {
    trace_close();
    clock_set_source(nullptr);
  }
  ClockSource clock_{fixed_ms, nullptr, nullptr};
  TestRoot root_;
};

}  // namespace

TEST_F(Trace, FileTargetsAndPrefixes) {
  std::string file = root_ / "trace.txt";
  trace_configure(0, file.c_str(), 0);
  trace("off\n");
  EXPECT_FALSE(std::filesystem::exists(file));

  // Switched on at run time: the next call opens the file (appending to what is there).
  std::ofstream(file) << "old\r\n";
  trace_configure(-1, file.c_str(), 0);
  trace("plain\n");
  trace_configure(-1, file.c_str(), 16);
  trace("seconds %d\n", 1);
  trace_configure(-1, file.c_str(), 32);
  trace("millis\n");
  trace_mark("mark\n");
  EXPECT_EQ(read_file(file),
            "old\r\nplain\r\n[13:42:05]:seconds 1\r\n[13:42:05.042]:millis\r\n[13:42:05]::mark\r\n");

  // A folder gives a new time-stamped file per opening.
  trace_configure(-2, root_.path().c_str(), 0);
  trace("in folder\n");
  EXPECT_EQ(read_file(root_ / "OrviPSv20261212134205.log"), "in folder\r\n");
  trace_set_file_prefix("OrviPWb");
  trace_configure(-3, root_.path().c_str(), 0);
  trace("web\n");
  EXPECT_EQ(read_file(root_ / "OrviPWb20261212134205.log"), "web\r\n");
  trace_set_file_prefix("OrviPSv");
}

// The file name in a folder can be guessed: a link put there in advance is not written through, and
// the trace goes to a new file with a random part in its name.
TEST_F(Trace, AFileOrLinkPutThereInAdvanceIsNotWrittenThrough) {
  write_file(root_ / "victim", "keep");
  std::string guessed = root_ / "OrviPSv20261212134205.log";
  ASSERT_EQ(symlink((root_ / "victim").c_str(), guessed.c_str()), 0);
  trace_configure(-2, root_.path().c_str(), 0);
  trace("in folder\n");
  trace_close();
  EXPECT_EQ(read_file(root_ / "victim"), "keep");
  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator(root_.path())) {
    std::string name = e.path().filename();
    if (name.rfind("OrviPSv20261212134205-", 0) == 0) found = read_file(e.path()) == "in folder\r\n";
  }
  EXPECT_TRUE(found);
}

TEST_F(Trace, SerialTargetThroughThePortMap) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  RegKey k = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(), "HARDWARE\\DEVICEMAP\\SERIALCOMM", &k), 0);
  reg_set_string(k, ptsname(master), "COM7");
  reg_close_key(k);
  trace_configure(7, "", 0);
  trace("to the port\n");
  char buf[64] = {};
  ssize_t n = read(master, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "to the port\r\n");
  trace_configure(8, "", 0);  // no such port: the trace stays off, nothing breaks
  trace("lost\n");
  close(master);
}
