/*
 * Exercises the serial layer inside a test root: port names resolved through the SERIALCOMM
 * registry key, that key filled from fake sysfs tty entries, and traffic over a pseudo-terminal
 * whose master end the test reads and writes directly. Each test creates its own TestRoot before
 * touching the registry or the file system.
 */
#include "platform/serial.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/registry.h"
#include "platform/test_root.h"

namespace {

// A pseudo-terminal pair: the test holds the master, the code under test opens the slave by name.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal; grantpt and unlockpt
    // must run before the slave can be opened by name.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  ~Pty() { close(master); }
};

// ASSERT_EQ in a void helper returns from map_port only, so a failed registry call still lets the
// calling test go on.
void map_port(const std::string& device, const char* com) {
  RegKey k = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(), "HARDWARE\\DEVICEMAP\\SERIALCOMM", &k), 0);
  ASSERT_EQ(reg_set_string(k, device.c_str(), com), 0);
  reg_close_key(k);
}

}  // namespace

TEST(Serial, PortNamesResolveThroughTheMap) {
  TestRoot root;
  Pty pty;
  map_port(pty.slave, "COM3");
  map_port("/dev/ttyUSB0", "COM12");
  std::string dev;
  EXPECT_EQ(serial_port_device("\\\\.\\COM3", &dev), 0);
  EXPECT_EQ(dev, pty.slave);
  EXPECT_EQ(serial_port_device("com12", &dev), 0);
  EXPECT_EQ(dev, root / "dev/ttyUSB0");  // system devices move under the test root
  EXPECT_EQ(serial_port_device("COM4", &dev), ENOENT);
  // Each of these is rejected as a name with EINVAL rather than looked up and missed with ENOENT.
  for (const char* bad : {"COM0", "COM", "LPT1", "\\\\.\\COM1x", "COM999"}) {
    EXPECT_EQ(serial_port_device(bad, &dev), EINVAL) << bad;
  }
}

TEST(Serial, MissingMapIsFilledFromTheDevicesInStableOrder) {
  TestRoot root;
  namespace fs = std::filesystem;
  // Of these six, four count as ports: tty1 is not a serial kind, and ttyS1 has no driver folder.
  // COM numbers follow ttyS, then ttyUSB, then ttyACM, ascending within each kind, whatever the
  // creation order.
  for (const char* n : {"ttyUSB1", "ttyS1", "ttyS0", "ttyACM0", "ttyUSB0", "tty1"}) {
    fs::create_directories(root / (std::string("sys/class/tty/") + n + "/device"));
  }
  fs::create_directories(root / "sys/class/tty/ttyS0/device/driver");  // a UART behind it
  EXPECT_EQ(serial_fill_port_map(), 4);
  std::string dev;
  struct {
    const char* port;
    const char* device;
  } want[] = {{"COM1", "dev/ttyS0"}, {"COM2", "dev/ttyUSB0"}, {"COM3", "dev/ttyUSB1"},
              {"COM4", "dev/ttyACM0"}};
  for (auto& w : want) {
    EXPECT_EQ(serial_port_device(w.port, &dev), 0) << w.port;
    EXPECT_EQ(dev, root / w.device);
  }
  EXPECT_EQ(serial_fill_port_map(), 0);  // an existing map is left alone
}

TEST(Serial, ReadsAndWritesOnAPseudoTerminal) {
  TestRoot root;
  Pty pty;
  int fd = -1;
  SerialSettings s;
  ASSERT_EQ(serial_open(pty.slave, s, &fd), 0);
  int second = -1;
  // EBUSY because the default SerialSettings ask for exclusive use.
  EXPECT_EQ(serial_open(pty.slave, s, &second), EBUSY);  // not shared
  EXPECT_EQ(serial_set_dtr(fd, true), 0);  // no modem lines on a pty: harmless

  size_t n = 0;
  ASSERT_EQ(serial_write(fd, "AXUA2F\r", 7, 1000, &n), 0);
  EXPECT_EQ(n, 7u);
  char buf[32] = {};
  ASSERT_EQ(read(pty.master, buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "AXUA2F\r");

  ASSERT_EQ(write(pty.master, "ok\r", 3), 3);
  size_t waiting = 0;
  // Bytes written to the master reach the slave side asynchronously, so this polls for up to about
  // 100 ms.
  for (int i = 0; i < 100 && waiting < 3; ++i) {
    usleep(1000);
    serial_bytes_waiting(fd, &waiting);
  }
  EXPECT_EQ(waiting, 3u);
  ASSERT_EQ(serial_read(fd, buf, sizeof buf, 1000, &n), 0);
  EXPECT_EQ(std::string(buf, n), "ok\r");
  EXPECT_EQ(serial_read(fd, buf, sizeof buf, 50, &n), 0);  // nothing more: a time-out, not an error
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(serial_close(fd), 0);
}
