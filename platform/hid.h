// HID devices (the UPS's USB interface).
//
// Stands in for the Windows HID class: the device list of the HID interface class
// (SetupDiGetClassDevs / SetupDiEnumDeviceInterfaces), the vendor and product ids of each device
// (HidD_GetAttributes), and overlapped ReadFile / WriteFile of whole reports. On Linux the devices
// are the hidraw nodes: they are listed from <root>/sys/class/hidraw/<name>/device/uevent, whose
// HID_ID= line carries bus, vendor and product ids, and opened as <root>/dev/<name>. The ids come
// from sysfs, so a device of another maker is never opened at all.
//
// A transfer reads or writes exactly one report. A real hidraw node hands out one report per read;
// a pseudo-terminal in raw mode (the stand-in device of the tests and the demo) carries a byte
// stream, so there a report is read until it is complete or the time limit passes.
//
// This is the only code that opens HID device files. Results are 0 or an errno value unless
// stated; ENODEV or EIO mean the device has gone. Callable from any thread; one descriptor is used
// by one thread at a time unless the caller serialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HidDeviceInfo {
  std::string name;  // "hidraw0"
  std::string node;  // "<root>/dev/hidraw0"
  uint16_t vendor = 0;
  uint16_t product = 0;
};

// The HID devices present, in the order of their names (hidraw0, hidraw1, ..., hidraw10). ENOENT
// when the class folder does not exist (no HID support, or nothing was ever attached).
int hid_list(std::vector<HidDeviceInfo>* devices);

// Reads the ids from the text of a uevent file ("HID_ID=0003:00002047:0000093D"). False when the
// text has no such line or it is malformed.
bool hid_parse_uevent(const std::string& text, uint16_t* vendor, uint16_t* product);

// True when a device with these ids is present.
bool hid_present(uint16_t vendor, uint16_t product);

// Opens a device node for reading and writing. The node must be a character device (a link to
// one is followed: the stand-in device is a link to a pseudo-terminal). *fd is the descriptor.
int hid_open(const std::string& node, int* fd);

// Writes one report of `size` bytes within `timeout_ms`. ETIMEDOUT when it did not go out whole.
int hid_write_report(int fd, const void* report, size_t size, uint32_t timeout_ms);

// Reads one report of at most `size` bytes, waiting at most `timeout_ms` for it. *got is its
// length. ETIMEDOUT when none came in time; EBADMSG when part of a report came and the rest did
// not (what came is dropped, so the next read starts at a report boundary).
int hid_read_report(int fd, void* report, size_t size, uint32_t timeout_ms, size_t* got);

int hid_close(int fd);
