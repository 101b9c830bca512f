/*
 * Tests the HID layer against a fake device tree made under a temporary root. The tests cover
 * parsing of HID_ID lines, listing hidraw entries, and moving whole reports over a
 * pseudo-terminal. FakeHidraw writes an entry's uevent file and, when asked, links dev/<name> to
 * the slave side of a pseudo-terminal. The test then plays the device on the master end, writing
 * and reading it to see exactly what crossed.
 */
#include "platform/hid.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/test_root.h"

namespace {

// A hidraw entry under the test root; with `node` the device node is a link to a pseudo-terminal
// whose master the test holds.
struct FakeHidraw {
  int master = -1;
  // With `node` false only the uevent file exists, which is enough for hid_list and hid_present.
  FakeHidraw(const TestRoot& root, const std::string& name, const std::string& hid_id, bool node) {
    write_file(root / ("sys/class/hidraw/" + name + "/device/uevent"),
               "DRIVER=hid-generic\nHID_ID=" + hid_id + "\nHID_NAME=Test\n");
    if (!node) return;
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // grantpt and unlockpt must come before the slave named by ptsname can be opened through the
    // link.
    grantpt(master);
    unlockpt(master);
    std::filesystem::create_directories(root / "dev");
    std::filesystem::create_symlink(ptsname(master), root / ("dev/" + name));
  }
  ~FakeHidraw() {
    if (master >= 0) close(master);
  }
};

}  // namespace

// The rows show the following. HID_ID may be any line, even the last without a newline, and
// lower-case hex is accepted. A value wider than 16 bits, a missing or non-hex field, or HID_ID=
// that does not start a line is refused.
TEST(Hid, UeventIds) {
  struct Row {
    const char* text;
    bool ok;
    uint16_t vendor, product;
  } rows[] = {
      {"HID_ID=0003:00002047:0000093D\n", true, 0x2047, 0x093D},
      {"DRIVER=x\nHID_NAME=a\nHID_ID=0003:00002047:0000093d", true, 0x2047, 0x093D},
      {"HID_ID=0003:0000FFFF:00000000\n", true, 0xFFFF, 0},
      {"HID_ID=0003:00012047:0000093D\n", false, 0, 0},  // vendor beyond 16 bits
      {"HID_ID=0003:2047\n", false, 0, 0},
      {"HID_ID=0003::093D\n", false, 0, 0},
      {"HID_ID=0003:20G7:093D\n", false, 0, 0},
      {"HID_NAME=HID_ID=0003:2047:093D\n", false, 0, 0},
      {"", false, 0, 0},
  };
  // Vendor and product are compared only for rows that parse.
  for (const Row& r : rows) {
    uint16_t v = 0, p = 0;
    EXPECT_EQ(hid_parse_uevent(r.text, &v, &p), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.vendor) << r.text;
      EXPECT_EQ(p, r.product) << r.text;
    }
  }
}

TEST(Hid, ListsDevicesInNumberOrderAndSkipsUnreadableEntries) {
  TestRoot root;
  std::vector<HidDeviceInfo> list;
  EXPECT_EQ(hid_list(&list), ENOENT);  // no class folder at all
  // hidraw10 is made before hidraw2 and must still come after it, so names are ordered by their
  // number, not as text.
  FakeHidraw a(root, "hidraw10", "0003:00002047:0000093D", false);
  FakeHidraw b(root, "hidraw2", "0003:0000046D:0000C52B", false);
  // An unparsable id and a folder with no uevent file are both left out, without making the list
  // fail.
  FakeHidraw c(root, "hidraw3", "garbage", false);
  std::filesystem::create_directories(root / "sys/class/hidraw/hidrawX/device");
  ASSERT_EQ(hid_list(&list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "hidraw2");
  EXPECT_EQ(list[1].name, "hidraw10");
  EXPECT_EQ(list[1].node, root / "dev/hidraw10");
  EXPECT_EQ(list[1].vendor, 0x2047);
  EXPECT_TRUE(hid_present(0x2047, 0x093D));
  EXPECT_FALSE(hid_present(0x2047, 0x093E));
}

TEST(Hid, WholeReportsOverTheStandIn) {
  TestRoot root;
  FakeHidraw dev(root, "hidraw0", "0003:00002047:0000093D", true);
  int fd = -1;
  ASSERT_EQ(hid_open(root / "dev/hidraw0", &fd), 0);
  unsigned char out[64] = {0x3F, 1, 'Q'};
  ASSERT_EQ(hid_write_report(fd, out, sizeof out, 1000), 0);
  unsigned char seen[64];
  size_t n = 0;
  // The master may hand the report back in pieces, so it is read until all 64 bytes are in.
  while (n < sizeof seen) {
    ssize_t r = read(dev.master, seen + n, sizeof seen - n);
    ASSERT_GT(r, 0);
    n += size_t(r);
  }
  EXPECT_EQ(memcmp(seen, out, sizeof out), 0);  // every byte unchanged, zeros too

  // A report arriving in two pieces is read as one.
  unsigned char in[65] = {0, 5, 'Q', 'L', 'V', '\r', '\n'};
  // 30 then 35 bytes: hid_read_report must join them into one 65-byte report.
  ASSERT_EQ(write(dev.master, in, 30), 30);
  ASSERT_EQ(write(dev.master, in + 30, 35), 35);
  unsigned char got[65];
  size_t len = 0;
  ASSERT_EQ(hid_read_report(fd, got, sizeof got, 1000, &len), 0);
  EXPECT_EQ(len, 65u);
  EXPECT_EQ(memcmp(got, in, sizeof in), 0);

  // Nothing, then half a report: a time-out, then a broken report.
  EXPECT_EQ(hid_read_report(fd, got, sizeof got, 50, &len), ETIMEDOUT);
  ASSERT_EQ(write(dev.master, in, 10), 10);
  EXPECT_EQ(hid_read_report(fd, got, sizeof got, 50, &len), EBADMSG);

  // The device goes away: reads and writes fail instead of waiting.
  close(dev.master);
  // Marked closed so the destructor does not close it again.
  dev.master = -1;
  int rc = hid_read_report(fd, got, sizeof got, 1000, &len);
  // Either errno is accepted for the hung-up pseudo-terminal.
  EXPECT_TRUE(rc == EIO || rc == ENODEV) << rc;
  EXPECT_EQ(hid_close(fd), 0);
}

TEST(Hid, OpensOnlyDeviceNodes) {
  TestRoot root;
  // A regular file at the node path is refused, and *fd is left as it was.
  write_file(root / "dev/hidraw0", "not a device");
  int fd = -1;
  EXPECT_EQ(hid_open(root / "dev/hidraw0", &fd), ENODEV);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(hid_open(root / "dev/hidraw9", &fd), ENOENT);
}
