// The UPS link over USB: the UPS's USB interface is a HID device (vendor 0x2047, product 0x093D)
// that carries the same framed ASCII commands and reply bytes as the serial line, wrapped in
// reports. The transport (ups_transport.cpp) calls these functions when the active port number is
// -1; nothing else does.
//
// Vocabulary of the interface, one request per written report:
//   "R" + frame   a framed command for the UPS; no report comes back
//   "Q"           pending reply bytes: the answer's text is one letter, then the bytes
//   "M"           the interface's mode: "M0" expected
//   "C01%d0"      set the mode (0, or 2 while the protocol switch runs)
//   "I%02d"       identity check: "I" and two characters come back
//
// Reports: 64 bytes written (0x3F, the text length, the text padded with zeros), 65 bytes read (the
// report number, the text length, the text). A read report whose length byte is 1 or above 62
// carries no text.
//
// Runs in ups_thread; SendUSB also runs on the control thread under ups_output_lock(), which the
// request-and-answer pairs here take too, so no report of one can slip between those of another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr uint16_t kUsbVendorId = 0x2047;
constexpr uint16_t kUsbProductId = 0x093D;
constexpr int kUsbWriteReport = 64;
constexpr int kUsbReadReport = 65;
constexpr int kUsbTextMax = 62;  // text bytes one report can carry

// 1 after a failed close or a close during suspend: every transfer is refused until the next open.
extern std::atomic<int32_t> usb_device_closed;
// 1 while a device is open.
extern std::atomic<int32_t> usb_device_open;
// 1 while the device is being opened: every transfer is traced.
extern std::atomic<int32_t> usb_verbose;
// The last transfer failure: 2 read failed, 3 read time-out, 4 read completion failed, 6 write
// failed (0 none yet).
extern std::atomic<int32_t> USBerrorCode;
// Set when a USB transfer failure closed the link; the next start raises no event 34 and writes
// no data record. ups_thread clears it after that start.
extern std::atomic<int32_t> USBerrorFlag;

// Opens the UPS's HID device. `selector` is 0 in all uses (the mode answer "M0"; "M1" for any
// other), `mode` 0 or 2 (the protocol switch). Returns the handle or 0; *error: 0 success, 1 no
// device list (or no UPS in it), 2 no answer from the device, 3 wrong mode answer, 4 suspended.
intptr_t GetUSBHandle(int selector, int mode, int* error);

// Closes the device. `tag` only goes to the trace. Returns 1 when closed (or `handle` is not the
// open device: closed before, so its descriptor is left alone), 0 otherwise. A descriptor is
// closed once, even when the close reports an error.
int CloseUSB(intptr_t handle, int tag);

// Writes `text` in one report. Returns 1 written, 0 refused while suspended (or not written whole
// in time), -1 no device open (`handle` is not the open device) or the device-closed marker set,
// -6 the write failed (after the failure pause).
int WriteUSB(intptr_t handle, const char* text);

// Reads one report into `text` (at least kUsbTextMax + 1 bytes), NUL-terminated. Returns the
// number of text bytes (0 when the report carried none or while suspended), -1 as WriteUSB, -2 the
// read failed, -3 no report within 50 ms, -4 the report could not be taken (each after the failure
// pause).
int ReadUSB(intptr_t handle, char* text);

// WriteUSB, then ReadUSB when the write succeeded. Returns the result of the last step.
int PutGetUSB(intptr_t handle, const char* text, char* answer);

// Sends a framed command ("R%s"). Returns WriteUSB's result. Frames longer than one report are
// cut to what a report carries.
int SendUSB(intptr_t handle, const char* frame);

// Collects the pending reply bytes into `buf` (`size` bytes, kept NUL-terminated): "Q" and a read,
// again and again, until a report carries no text, the device fails, or `buf` is nearly full.
// Returns the number of bytes collected, or the negative result of the write or read that failed.
int GetUSBUPS(intptr_t handle, char* buf, int size);

// The identity check: sends "I%02d" with `id`. On an answer "I" + two characters, `old_id` (3
// bytes) receives those two. Returns PutGetUSB's result.
int CheckUsbID(intptr_t handle, int id, char* old_id);

// True when the UPS's HID device is attached (a scan of the device list).
bool usb_ups_attached();

// The pause after every transfer failure, 3000 ms; tests shorten it.
void usb_set_failure_pause(uint32_t ms);

// Builds a written report from `text` (at most kUsbTextMax bytes are taken). Returns the text
// length put in.
int usb_build_report(const char* text, unsigned char report[kUsbWriteReport]);

// Takes the text out of a read report into `text` (kUsbTextMax + 1 bytes). Returns its length, 0
// when the report carries none.
int usb_parse_report(const unsigned char report[kUsbReadReport], char* text);
