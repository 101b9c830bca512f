// The USB transport against a hidraw stand-in under the test root: the reports, every result code
// of the USB functions, the collection of reply bytes, and the UPS link's entry points on port -1.
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "service/fake_usb_device.h"
#include "service/service_state.h"
#include "service/ups_protocol.h"
#include "service/ups_transport.h"
#include "service/ups_usb.h"

namespace {

// The device as it should answer: "M0", the mode, an identity, and "Q" from a queue of bytes.
struct GoodDevice {
  std::string pending;
  std::mutex lock;
  bool answer(const std::string& req, std::string* out) {
    if (req == "M") return *out = FakeUsbDevice::report("M0"), true;
    if (req.rfind("C01", 0) == 0) return *out = FakeUsbDevice::report("C" + req.substr(3, 1)), true;
    if (req.rfind("I", 0) == 0) return *out = FakeUsbDevice::report("I42"), true;
    if (req == "Q") {
      std::lock_guard<std::mutex> l(lock);
      size_t n = pending.size() < 61 ? pending.size() : 61;
      *out = FakeUsbDevice::report("Q" + pending.substr(0, n));
      pending.erase(0, n);
      return true;
    }
    return false;  // "R..." gets no report
  }
  void ups_sends(const std::string& bytes) {
    std::lock_guard<std::mutex> l(lock);
    pending += bytes;
  }
};

class UpsUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    usb_set_failure_pause(0);
    shared_store(suspend_flag, 0);
    usb_device_closed = 0;
    USBerrorCode = 0;
    USBerrorFlag = 0;
    ActivePortNo = -1;
    RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    reg_close_key(product);
  }
  void TearDown() override {
    if (shared_load(idportG) != 0) ups_close(shared_load(idportG), 99);
    shared_store(suspend_flag, 0);
    ActivePortNo = 0;
    usb_set_failure_pause(3000);
  }
  TestRoot root_;
};

}  // namespace

TEST(UsbReport, WrittenReportLayout) {
  struct Row {
    std::string text;
    int length;
  } rows[] = {{"", 0}, {"Q", 1}, {std::string(61, 'a'), 61}, {std::string(62, 'b'), 62},
              {std::string(63, 'c'), 62}};  // longer text is cut to what a report carries
  for (const Row& r : rows) {
    unsigned char rep[kUsbWriteReport];
    memset(rep, 0xEE, sizeof rep);
    EXPECT_EQ(usb_build_report(r.text.c_str(), rep), r.length) << r.text.size();
    EXPECT_EQ(rep[0], 0x3F);
    EXPECT_EQ(rep[1], r.length);
    EXPECT_EQ(memcmp(rep + 2, r.text.data(), size_t(r.length)), 0);
    for (int i = 2 + r.length; i < kUsbWriteReport; ++i) ASSERT_EQ(rep[i], 0) << i;  // zero padding
  }
}

TEST(UsbReport, ReadReportLengthByte) {
  struct Row {
    int length_byte;
    int result;
  } rows[] = {{0, 0}, {1, 0}, {2, 2}, {61, 61}, {62, 62}, {63, 0}, {255, 0}};
  for (const Row& r : rows) {
    unsigned char rep[kUsbReadReport];
    for (int i = 0; i < kUsbReadReport; ++i) rep[i] = static_cast<unsigned char>('A' + i % 26);
    rep[0] = 0x3F;
    rep[1] = static_cast<unsigned char>(r.length_byte);
    char text[kUsbTextMax + 1];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(usb_parse_report(rep, text), r.result) << r.length_byte;
    EXPECT_EQ(strlen(text), size_t(r.result)) << r.length_byte;
    EXPECT_EQ(memcmp(text, rep + 2, size_t(r.result)), 0);
  }
}

TEST_F(UpsUsb, OpenResults) {
  struct Row {
    const char* name;
    const char* m_answer;  // nullptr: no answer to "M"
    const char* c_answer;  // nullptr: no answer to "C01%d0"
    int selector, mode;
    bool handle;
    int error;
    std::vector<std::string> requests;
  } rows[] = {
      {"good", "M0", "C0", 0, 0, true, 0, {"M", "C0100"}},
      {"protocol switch mode", "M0", "C2", 0, 2, true, 0, {"M", "C0120"}},
      {"other selector wants M1", "M1", "C0", 1, 0, true, 0, {"M", "C0100"}},
      {"wrong mode", "M1", "C0", 0, 0, false, 3, {"M"}},
      {"mode answer with more", "M0x", "C0", 0, 0, false, 3, {"M"}},
      {"no mode answer", nullptr, "C0", 0, 0, false, 2, {"M"}},
      {"no mode-set answer", "M0", nullptr, 0, 0, false, 2, {"M", "C0100"}},
  };
  for (const Row& r : rows) {
    FakeUsbDevice dev(root_.path());
    dev.respond([&](const std::string& req, std::string* out) {
      const char* a = req == "M" ? r.m_answer : r.c_answer;
      if (a == nullptr) return false;
      *out = FakeUsbDevice::report(a);
      return true;
    });
    int error = -1;
    intptr_t h = GetUSBHandle(r.selector, r.mode, &error);
    EXPECT_EQ(h != 0, r.handle) << r.name;
    EXPECT_EQ(error, r.error) << r.name;
    EXPECT_EQ(usb_device_open.load(), r.handle ? 1 : 0) << r.name;
    dev.stop();
    EXPECT_EQ(dev.requests(), r.requests) << r.name;
    if (h != 0) {
      EXPECT_EQ(CloseUSB(h, 0), 1) << r.name;
    }
    EXPECT_EQ(usb_device_open.load(), 0) << r.name;
    std::filesystem::remove_all(root_ / "sys");
    std::filesystem::remove_all(root_ / "dev");
  }
}

TEST_F(UpsUsb, OpenFindsOnlyTheUpsAndNothingWhileSuspended) {
  int error = -1;
  EXPECT_EQ(GetUSBHandle(0, 0, &error), 0);
  EXPECT_EQ(error, 1);  // no device list at all
  // Right vendor, other product: never opened, never asked.
  FakeUsbDevice other(root_.path(), "hidraw0", "0003:00002047:0000093E");
  GoodDevice good;
  other.respond([&](const std::string& q, std::string* a) { return good.answer(q, a); });
  EXPECT_EQ(GetUSBHandle(0, 0, &error), 0);
  EXPECT_EQ(error, 1);
  FakeUsbDevice ups(root_.path(), "hidraw1");
  ups.respond([&](const std::string& q, std::string* a) { return good.answer(q, a); });
  shared_store(suspend_flag, 1);
  EXPECT_EQ(GetUSBHandle(0, 0, &error), 0);
  EXPECT_EQ(error, 4);
  shared_store(suspend_flag, 0);
  intptr_t h = GetUSBHandle(0, 0, &error);
  EXPECT_NE(h, 0);
  EXPECT_EQ(error, 0);
  other.stop();
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(usb_ups_attached());
  CloseUSB(h, 0);
}

TEST_F(UpsUsb, TransferResults) {
  GoodDevice good;
  FakeUsbDevice dev(root_.path());
  dev.respond([&](const std::string& q, std::string* a) { return good.answer(q, a); });
  int error = 0;
  intptr_t h = GetUSBHandle(0, 0, &error);
  ASSERT_NE(h, 0);
  char text[kUsbTextMax + 1];

  EXPECT_EQ(WriteUSB(0, "Q"), -1);  // no device
  EXPECT_EQ(WriteUSB(h, "Q"), 1);
  EXPECT_EQ(ReadUSB(h, text), 1 - 1);  // "Q" alone: length byte 1 carries no text
  EXPECT_EQ(PutGetUSB(h, "I00", text), 3);
  EXPECT_STREQ(text, "I42");

  // The identity check.
  char old_id[3] = "";
  EXPECT_EQ(CheckUsbID(h, 7, old_id), 3);
  EXPECT_STREQ(old_id, "42");

  // While suspended nothing reaches the device and the results are 0.
  size_t before = dev.requests().size();
  shared_store(suspend_flag, 1);
  EXPECT_EQ(WriteUSB(h, "Q"), 0);
  EXPECT_EQ(ReadUSB(h, text), 0);
  EXPECT_EQ(CloseUSB(h, 0), 0);  // a close while suspended only marks the device closed
  shared_store(suspend_flag, 0);
  clock_sleep_ms(50);
  EXPECT_EQ(dev.requests().size(), before);
  EXPECT_EQ(WriteUSB(h, "Q"), -1);  // refused until the next open
  usb_device_closed = 0;

  // No report within 50 ms: -3; half a report: -4.
  dev.stop();
  EXPECT_EQ(ReadUSB(h, text), -3);
  EXPECT_EQ(USBerrorCode.load(), 3);
  dev.send_raw(FakeUsbDevice::report("Qab").substr(0, 20));
  EXPECT_EQ(ReadUSB(h, text), -4);
  EXPECT_EQ(USBerrorCode.load(), 4);

  // The device is pulled out: writes -6, reads -2.
  dev.unplug();
  EXPECT_EQ(WriteUSB(h, "Q"), -6);
  EXPECT_EQ(USBerrorCode.load(), 6);
  EXPECT_EQ(ReadUSB(h, text), -2);
  EXPECT_EQ(USBerrorCode.load(), 2);
  EXPECT_EQ(GetUSBUPS(h, text, sizeof text), -6);
  EXPECT_EQ(CloseUSB(h, 0), 1);
}

// A pipe that takes over a descriptor number once it is free, as another thread's pipe connection
// or log file would.
struct Squatter {
  int ends[2] = {-1, -1};
  int fd = -1;
  Squatter() { EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Squatter() {
    if (fd >= 0) close(fd);
    close(ends[0]);
    close(ends[1]);
  }
  void take(int number) {
    ASSERT_EQ(dup3(ends[1], number, O_CLOEXEC), number);
    fd = number;
  }
  bool still_open() const { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }
  std::string received() const {
    char buf[4096];
    ssize_t n = read(ends[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }
};

// A handle kept after its device was closed reaches nothing: no transfer and no second close,
// whatever has the descriptor number now.
TEST_F(UpsUsb, AClosedHandleIsNeitherUsedNorClosedAgain) {
  GoodDevice good;
  FakeUsbDevice dev(root_.path());
  dev.respond([&](const std::string& q, std::string* a) { return good.answer(q, a); });
  int error = 0;
  intptr_t h = GetUSBHandle(0, 0, &error);
  ASSERT_NE(h, 0);
  Squatter other;
  ASSERT_EQ(CloseUSB(h, 0), 1);
  EXPECT_EQ(usb_device_open.load(), 0);
  other.take(int(h - 1));
  char text[kUsbTextMax + 1];
  EXPECT_EQ(WriteUSB(h, "Q"), -1);
  EXPECT_EQ(ReadUSB(h, text), -1);
  EXPECT_EQ(SendUSB(h, "LV\r"), -1);
  EXPECT_EQ(GetUSBUPS(h, text, sizeof text), -1);
  EXPECT_EQ(CloseUSB(h, 0), 1);
  EXPECT_EQ(USBerrorCode.load(), 0);  // no transfer failed: none was tried
  EXPECT_EQ(other.received(), "");
  EXPECT_TRUE(other.still_open());
}

// The device fails a transfer during the identification and the link closes it: the identification
// stops there. Nothing more is written with the old handle and it is not closed a second time,
// though another descriptor has taken its number meanwhile.
TEST_F(UpsUsb, IdentificationStopsWhenAFailedTransferClosedTheDevice) {
  std::mutex lock;
  bool silent = false;
  std::string pending;
  FakeUsbDevice dev(root_.path());
  dev.respond([&](const std::string& q, std::string* a) {
    std::lock_guard<std::mutex> l(lock);
    if (q == "M") return *a = FakeUsbDevice::report("M0"), true;
    if (q.rfind("C01", 0) == 0) return *a = FakeUsbDevice::report("C0"), true;
    if (q.rfind("RAXIS", 0) == 0) pending = "AXIM5000011234\r";
    if (q == "RRB\r") silent = true;  // the device stops answering from here on
    if (q != "Q" || silent) return false;
    *a = FakeUsbDevice::report("Q" + pending);
    pending.clear();
    return true;
  });
  shared_store(idportG, intptr_t(0));
  Squatter other;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    intptr_t h = 0;
    while (!done && (h == 0 || shared_load(idportG) == h)) {
      if (h == 0) h = shared_load(idportG);
      clock_sleep_ms(1);
    }
    if (h != 0) other.take(int(h - 1));
  });
  char reply[1024];
  EXPECT_EQ(start_ups(reply), 0);
  done = true;
  watcher.join();
  dev.stop();
  std::vector<std::string> reqs = dev.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back(), "Q") << "requests after the failure";
  EXPECT_EQ(shared_load(idportG), 0);
  EXPECT_EQ(USBerrorCode.load(), 3);  // the read time-out, and no write failure after it
  EXPECT_EQ(other.received(), "");
  EXPECT_TRUE(other.still_open());
}

TEST_F(UpsUsb, ReplyBytesAreCollectedFromSeveralReportsInOrder) {
  GoodDevice good;
  FakeUsbDevice dev(root_.path());
  dev.respond([&](const std::string& q, std::string* a) { return good.answer(q, a); });
  int error = 0;
  intptr_t h = GetUSBHandle(0, 0, &error);
  ASSERT_NE(h, 0);
  std::string sent;
  for (int i = 0; i < 4; ++i) sent += "LV" + std::to_string(1000 + i) + std::string(30, '.') + "\r";
  good.ups_sends(sent);  // 148 bytes: three reports
  char buf[1024];
  EXPECT_EQ(GetUSBUPS(h, buf, sizeof buf), int(sent.size()));
  EXPECT_EQ(std::string(buf), sent);
  EXPECT_EQ(GetUSBUPS(h, buf, sizeof buf), 0);

  // A device that never runs dry fills the buffer and no more.
  dev.respond([](const std::string& q, std::string* a) {
    if (q != "Q") return false;
    return *a = FakeUsbDevice::report("Q" + std::string(61, 'z')), true;
  });
  char small[200];
  memset(small, 0, sizeof small);
  int n = GetUSBUPS(h, small, sizeof small);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, int(sizeof small));
  EXPECT_EQ(strlen(small), size_t(n));
  CloseUSB(h, 0);
}

TEST_F(UpsUsb, LinkOnPortMinusOne) {
  GoodDevice good;
  FakeUsbDevice dev(root_.path());
  dev.respond([&](const std::string& q, std::string* a) { return good.answer(q, a); });
  intptr_t h = ups_open("", 0);
  ASSERT_NE(h, 0);
  shared_store(idportG, h);
  ups_clear(0);
  ups_output(h, "AXUA");
  ups_output(h, "LV");
  clock_sleep_ms(50);
  std::vector<std::string> reqs = dev.requests();
  ASSERT_GE(reqs.size(), 4u);
  EXPECT_EQ(reqs[2], "RAXUA2F\r");  // the framed command with its check value
  EXPECT_EQ(reqs[3], "RLV\r");

  // Lines come out one by one, in order, wherever the reports cut them.
  good.ups_sends("LV100.0\rLF50.0\rAXWIAC");
  char line[1024];
  EXPECT_EQ(ups_input(h, line), 7);
  EXPECT_STREQ(line, "LV100.0");
  EXPECT_EQ(ups_input(h, line), 6);
  EXPECT_STREQ(line, "LF50.0");
  EXPECT_EQ(ups_input(h, line), 0);
  good.ups_sends("OF\r");
  EXPECT_EQ(ups_input(h, line), 8);
  EXPECT_STREQ(line, "AXWIACOF");

  // Silent for 50 reads: lost once, then -5.
  shared_store(upsparams.commError, uint16_t(0));
  for (int i = 1; i < 50; ++i) ASSERT_EQ(ups_input(h, line), 0) << i;
  EXPECT_EQ(ups_input(h, line), -5);
  EXPECT_EQ(shared_load(upsparams.commError), 5);
  EXPECT_EQ(shared_load(upsparams.ecode), 3);
  shared_store(upsparams.commError, uint16_t(0));
  EXPECT_EQ(ups_input(h, line), -5);
  EXPECT_EQ(shared_load(upsparams.commError), 0);  // said once only
  // Data again: the link is back.
  good.ups_sends("LV101.0\r");
  EXPECT_EQ(ups_input(h, line), 7);
  EXPECT_EQ(shared_load(upsparams.ecode), 0);
  EXPECT_EQ(shared_load(upsbase.wcode), 0);

  // A failed transfer closes the port, marks the next start quiet, and gives -3.
  dev.unplug();
  EXPECT_EQ(ups_input(h, line), -3);
  EXPECT_EQ(shared_load(idportG), 0);
  EXPECT_EQ(USBerrorFlag.load(), 1);
  EXPECT_EQ(static_cast<unsigned char>(shared_load(upsbase.wcode)), 254);
  EXPECT_EQ(ups_open("", 0), 0);  // nothing there now
}

TEST_F(UpsUsb, WrongModeIsReportedOnceAsUsbModeError) {
  FakeUsbDevice dev(root_.path());
  dev.respond([](const std::string& q, std::string* a) {
    return q == "M" ? (*a = FakeUsbDevice::report("M1"), true) : false;
  });
  shared_store(upsparams.commError, uint16_t(0));
  EXPECT_EQ(ups_open("", 0), 0);
  EXPECT_EQ(ups_usb_open_error(), 3);
  EXPECT_EQ(shared_load(upsparams.commError), 3);
  EXPECT_EQ(shared_load(upsparams.ecode), 3);
}
