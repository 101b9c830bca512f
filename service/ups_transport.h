// The UPS link's transport: opening the port, framing each command, assembling reply lines, and
// noticing a line that has fallen silent. The upper layers use only these entry points, whatever
// the transport is: the active port number -1 selects USB, any other value the serial port named
// in the configuration record.
//
// A port handle is 0 when closed. The transport has no lock: ups_thread owns the exchange, and the
// control thread's writes go through ups_lock_output() so they never interleave with a frame.
#pragma once

#include <cstdint>
#include <mutex>

// The port handle of the link (0 when closed), shared by every user of the UPS link.
extern intptr_t idportG;
// Copy of the configured port number, taken at start; -1 selects USB.
extern int32_t ActivePortNo;
// 1 only while the protocol switch runs: the port is then opened with even parity.
extern int32_t ProtocolSwitchFlag;

// Opens `device` ("\\.\COMn"); `current` is the handle held before. Returns the new handle or 0.
intptr_t ups_open(const char* device, intptr_t current);

// Closes the port. `tag` only goes to the trace. Returns 1 when closed (or nothing to close).
int ups_close(intptr_t handle, int tag);

// Frames and sends one command. Nothing happens when `handle` is 0.
void ups_output(intptr_t handle, const char* command);

// Returns the next complete reply line in `line` (1024 bytes, without its CR): its length, 0 when
// no line is complete yet, or -1 (no port), -3 (USB read error), -4 (serial read error), -5 (line
// silent).
int ups_input(intptr_t handle, char* line);

// Forgets what was received. `tag` only goes to the trace.
void ups_clear(int tag);

// Drains whatever is pending, 50 ms apart.
void ups_Dummy_input(intptr_t handle);

// Serialises writes to the UPS between ups_thread and the control thread.
std::mutex& ups_output_lock();

// Frames `command` into `frame` (260 bytes): "AX" commands get the two-digit check value.
void ups_frame(const char* command, char* frame, int size);

// The check value: the low byte of the 16-bit sum of the characters.
unsigned ups_check_value(const char* text, int length);

// A port change requested by the control pipe: the next close uses the previous port number.
void ups_request_port_change(int32_t old_port);
