// The UPS link's transport: opening the port, framing each command, assembling reply lines, and
// noticing a line that has fallen silent. The upper layers use only these entry points, whatever
// the transport is: the active port number -1 selects USB, any other value the serial port named
// in the configuration record.
//
// A port handle is 0 when closed. The transport has no lock: ups_thread owns the exchange, and the
// control thread's writes go through ups_output_lock() so they never interleave with a frame.
//
// Lines leave in the order the UPS sent them. An exchange that waits for one reply takes that
// reply out of the waiting lines and leaves the others in their order: while the polling loop
// runs, they go to the status analysis at once (the line sink); before it runs, they wait.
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

// Frames and sends one command. Nothing happens when `handle` is 0 or no longer the open port
// (idportG).
void ups_output(intptr_t handle, const char* command);

// Returns the oldest complete reply line in `line` (1024 bytes, without its CR): its length, 0 when
// no line is complete yet (or the line was a bare CR), or -1 (no port), -3 (USB read error), -4
// (serial read error), -5 (line silent). A line already waiting is handed out without reading.
int ups_input(intptr_t handle, char* line);

// True while complete lines wait to be taken by ups_input.
bool ups_line_waiting();

// Takes in what the port has received, without handing out a line; nothing waiting does not
// count towards the silent line. Returns the bytes taken (0 none) or a negative ups_input result.
int ups_receive(intptr_t handle);

// For an exchange: reads what is waiting and returns the oldest line beginning with `prefix`
// (results as ups_input). Lines ahead of it go to the line sink in order when the sink is on and
// not already busy; otherwise they stay waiting, in order.
int ups_input_reply(intptr_t handle, char* line, const char* prefix);

// Before an exchange sends its command: with the sink on, forgets only waiting lines that begin
// with `prefix` (stale replies); otherwise empties the accumulator as ups_clear(`tag`) does.
void ups_drop_replies(const char* prefix, int tag);

// The line sink: where lines that are not an exchange's reply go while the polling loop runs.
// ups_thread sets it and turns it on once the link is identified. ups_thread only.
using UpsLineSink = void (*)(intptr_t handle, const char* line, int length);
void ups_set_line_sink(UpsLineSink sink);
void ups_lines_to_sink(bool on);
bool ups_lines_to_sink_on();

// While the analysis itself runs (and its exchanges, such as the stop sequence, wait for replies),
// the sink is held: lines wait in order instead of entering the analysis a second time. Returns
// the previous hold, to be given back.
bool ups_sink_hold(bool hold);

// Waits up to `timeout_ms` for input on the port or for `wake_fd` (see wakeup_wait_input).
// Returns 1 input, 2 woken, 0 time-out. Without a port it waits for the wake-up alone.
int ups_wait_input(intptr_t handle, int wake_fd, int timeout_ms);

// True when a write found the port gone: ups_thread closes it (tag 21) and starts again.
bool ups_port_gone();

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

// The error code of the last USB open (see GetUSBHandle): 3 means the device gave a wrong mode
// answer, which ups_open has already reported.
int ups_usb_open_error();

// A port change requested by the control pipe: the next close uses the previous port number.
void ups_request_port_change(int32_t old_port);
