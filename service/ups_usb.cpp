// The USB transport of the UPS link: the UPS's HID device, its reports and its small request
// vocabulary.
#include "service/ups_usb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/hid.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/trace.h"
#include "service/ups_poll.h"
#include "service/ups_transport.h"

std::atomic<int32_t> usb_device_closed{0};
std::atomic<int32_t> usb_device_open{0};
std::atomic<int32_t> usb_verbose{0};
std::atomic<int32_t> USBerrorCode{0};
std::atomic<int32_t> USBerrorFlag{0};

namespace {

constexpr uint32_t kReadWaitMs = 50;
// A write to a device that takes no report within this time has stopped working.
constexpr uint32_t kWriteWaitMs = 1000;
std::atomic<uint32_t> g_failure_pause{3000};
// The handle of the device this code has open (0 none). Only this handle's descriptor is ever
// written, read or closed: a handle kept by a caller after the device was closed names a
// descriptor number that the process may have handed out again since.
std::atomic<intptr_t> g_open_handle{0};

int fd_of(intptr_t handle) { return int(handle - 1); }
intptr_t handle_of(int fd) { return intptr_t(fd) + 1; }

bool suspended() { return shared_load(suspend_flag) != 0; }
bool verbose() { return usb_verbose.load(std::memory_order_relaxed) != 0; }

// A transfer may use `handle` only while it is the open device and not marked closed.
bool transfer_allowed(intptr_t handle) {
  return handle != 0 && usb_device_open.load() != 0 && usb_device_closed.load() == 0 &&
         g_open_handle.load() == handle;
}

void failure_pause() { ups_sleep(g_failure_pause.load(std::memory_order_relaxed)); }

}  // namespace

void usb_set_failure_pause(uint32_t ms) { g_failure_pause = ms; }

int usb_build_report(const char* text, unsigned char report[kUsbWriteReport]) {
  memset(report, 0, kUsbWriteReport);
  size_t len = strlen(text);
  if (len > size_t(kUsbTextMax)) len = kUsbTextMax;
  report[0] = 0x3F;
  report[1] = static_cast<unsigned char>(len);
  memcpy(report + 2, text, len);
  return int(len);
}

int usb_parse_report(const unsigned char report[kUsbReadReport], char* text) {
  int len = report[1];
  if (len == 1 || len > kUsbTextMax) {
    text[0] = '\0';
    return 0;
  }
  memcpy(text, report + 2, size_t(len));
  text[len] = '\0';
  return len;
}

intptr_t GetUSBHandle(int selector, int mode, int* error) {
  trace("GetUSBHandle 0\n");
  if (suspended()) {
    trace("InSuspend. GetUSBHandle 1\n");
    *error = 4;
    return 0;
  }
  trace("GetUSBHandle 1\n");
  std::vector<HidDeviceInfo> list;
  if (hid_list(&list) != 0) {
    trace("SetupDiGetClassDevs error\n");
    *error = 1;
    return 0;
  }
  intptr_t handle = 0;
  *error = 1;  // stays so when no device of the UPS is in the list
  bool matched = false;
  size_t index = 0;
  for (; index < list.size(); ++index) {
    const HidDeviceInfo& dev = list[index];
    if (suspended()) {
      trace("InSuspend. GetUSBHandle 2\n");
      *error = 4;
      matched = true;
      break;
    }
    trace("VendorID = 0x%X, ProductID = 0x%X\n", unsigned(dev.vendor), unsigned(dev.product));
    // Other devices (keyboards, mice, ...) are never opened: their ids come from sysfs.
    if (dev.vendor != kUsbVendorId || dev.product != kUsbProductId) continue;
    int fd = -1;
    if (int rc = hid_open(dev.node, &fd); rc != 0) {
      trace("GetUSBHandle open %s error %d\n", dev.node.c_str(), rc);
      continue;
    }
    matched = true;
    handle = handle_of(fd);
    trace("GetUSBHandle Find USB port=%d\n", int(index));
    g_open_handle = handle;
    usb_device_open = 1;
    usb_device_closed = 0;
    usb_verbose = 1;
    char answer[kUsbTextMax + 1];
    int rc = PutGetUSB(handle, "M", answer);
    trace("iRet = %d [%s]\n", rc, answer);
    if (rc <= 0) {
      CloseUSB(handle, 1);
      handle = 0;
      *error = 2;
      break;
    }
    const char* want = selector == 0 ? "M0" : "M1";
    if (strcmp(answer, want) != 0) {
      if (selector == 0) {
        CloseUSB(handle, 2);
        trace("Close M0\n");
      } else {
        CloseUSB(handle, 3);
        trace("Close M1\n");
      }
      handle = 0;
      *error = 3;
      break;
    }
    char command[16];
    snprintf(command, sizeof command, "C01%d0", mode);
    trace("SendUSB [%s]\n", command);
    rc = PutGetUSB(handle, command, answer);
    if (rc <= 0) {
      CloseUSB(handle, 4);
      handle = 0;
      *error = 2;
      break;
    }
    *error = 0;
    break;
  }
  if (!matched) trace("GetUSBHandle : SetupDiEnumDeviceInterfaces error. dwIndex=%d\n", int(index));
  usb_verbose = 0;
  trace("GetUSBHandle end. HANDLE=%d\n", int(handle));
  if (handle == 0) {
    usb_device_closed = 0;
  } else {
    usb_device_open = 1;
  }
  return handle;
}

int CloseUSB(intptr_t handle, int tag) {
  trace("CloseUSB Handle start (%d) port=%d\n", int(handle), tag);
  if (handle == 0) return 0;
  if (g_open_handle.load() != handle) {
    // Closed already (a failed transfer closed the link under its user): its descriptor number
    // may belong to someone else by now.
    trace("CloseUSB. Not open\n");
    return 1;
  }
  if (suspended()) {
    trace("InSuspend. CloseUSB\n");
    usb_device_closed = 1;
    return 0;
  }
  int rc = hid_close(fd_of(handle));
  // The descriptor is released even when close reports an error: it is never closed again.
  g_open_handle = 0;
  usb_device_open = 0;
  if (rc != 0) {
    trace("CloseUSB. Error, iret = %d, errno=%d\n", 0, rc);
    usb_device_closed = 1;
    return 0;
  }
  trace("CloseUSB. Good. iret = %d\n", 1);
  usb_device_closed = 0;
  usb_device_open = 0;
  return 1;
}

int WriteUSB(intptr_t handle, const char* text) {
  if (!transfer_allowed(handle)) return -1;
  unsigned char report[kUsbWriteReport];
  usb_build_report(text, report);
  if (verbose()) trace("Call WriteFile\n");
  if (suspended()) {
    trace("InSuspend. WriteUSB\n");
    return 0;
  }
  int rc = hid_write_report(fd_of(handle), report, sizeof report, kWriteWaitMs);
  if (verbose()) trace("WriteFile =%d\n", rc == 0 ? 1 : 0);
  if (rc == ETIMEDOUT) {
    // Accepted in part or not at all in time: the write did not complete.
    trace("USB Send error(GetOverlappedResult error)\n");
    return 0;
  }
  if (rc != 0) {
    trace("USB Send err(WriteFile err)\n");
    failure_pause();
    USBerrorCode = 6;
    return -6;
  }
  if (verbose()) trace("WriteFile:GetOverlappedResult =%d\n", 1);
  return 1;
}

int ReadUSB(intptr_t handle, char* text) {
  text[0] = '\0';
  unsigned char report[kUsbReadReport] = {};
  if (!transfer_allowed(handle)) return -1;
  if (verbose()) trace("Call ReadFile()\n");
  if (suspended()) {
    trace("InSuspend. ReadUSB\n");
    return 0;
  }
  size_t got = 0;
  int rc = hid_read_report(fd_of(handle), report, sizeof report, kReadWaitMs, &got);
  if (verbose()) trace("ReadFile() = %d, size=%d\n", rc == 0 ? 1 : 0, int(got));
  if (rc == ETIMEDOUT) {
    orvilog("USB Read Timeout\n");
    trace("USB Read Timeout\n");
    failure_pause();
    USBerrorCode = 3;
    return -3;
  }
  if (rc == EBADMSG) {
    // Part of a report came and then nothing: the transfer started but could not be completed.
    trace("USB Recv error");
    failure_pause();
    USBerrorCode = 4;
    return -4;
  }
  if (rc != 0) {
    trace("USB ReadFile error\n");
    failure_pause();
    USBerrorCode = 2;
    return -2;
  }
  // A short report (a device with smaller reports) leaves the rest zero, so the length byte never
  // reaches past what was read into the buffer.
  return usb_parse_report(report, text);
}

int PutGetUSB(intptr_t handle, const char* text, char* answer) {
  answer[0] = '\0';
  int rc = WriteUSB(handle, text);
  if (rc != 1) return rc;
  return ReadUSB(handle, answer);
}

int SendUSB(intptr_t handle, const char* frame) {
  char text[kUsbTextMax + 1];
  snprintf(text, sizeof text, "R%s", frame);
  return WriteUSB(handle, text);
}

int GetUSBUPS(intptr_t handle, char* buf, int size) {
  buf[0] = '\0';
  int have = 0;
  // Each report adds at most kUsbTextMax - 1 bytes; stop while the next one still fits, so a
  // device that never runs dry cannot hold the loop or write past the buffer.
  while (have + kUsbTextMax - 1 < size) {
    char text[kUsbTextMax + 1];
    int rc;
    {
      std::lock_guard<std::mutex> lock(ups_output_lock());
      rc = WriteUSB(handle, "Q");
      if (rc != 1) {
        trace("GetUSBUPS write=%d\n", rc);
        return rc;
      }
      rc = ReadUSB(handle, text);
    }
    if (rc == 0) return have;
    if (rc < 0) return rc;
    // The first letter only says which request the report answers.
    memcpy(buf + have, text + 1, size_t(rc - 1));
    have += rc - 1;
    buf[have] = '\0';
    clock_sleep_ms(50);
  }
  return have;
}

int CheckUsbID(intptr_t handle, int id, char* old_id) {
  char command[16];
  snprintf(command, sizeof command, "I%02d", id);
  trace("CheckUsbID Start [%s]\n", command);
  char answer[kUsbTextMax + 1];
  int rc;
  {
    std::lock_guard<std::mutex> lock(ups_output_lock());
    rc = PutGetUSB(handle, command, answer);
  }
  trace("CheckUsbID ret=%d\n", rc);
  if (rc < 0) {
    trace("CheckUsbID err=%d\n", rc);
  } else if (rc == 3 && answer[0] == 'I') {
    old_id[0] = answer[1];
    old_id[1] = answer[2];
    old_id[2] = '\0';
    trace("CheckUsbID OldID=%s\n", old_id);
  } else {
    trace("CheckUsbID ReadBuf=%s\n", answer);
  }
  return rc;
}

bool usb_ups_attached() { return hid_present(kUsbVendorId, kUsbProductId); }
