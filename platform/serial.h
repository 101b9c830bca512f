// Serial ports.
//
// Stands in for the Windows COM ports (CreateFile on "\\.\COMn", DCB line settings, time-outs,
// ClearCommError, EscapeCommFunction, PurgeComm, overlapped ReadFile/WriteFile). A port name COMn
// is found through the registry key HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, whose value
// names are device paths and whose data are port names ("/dev/ttyS0"="COM1"). When that key does
// not exist it is filled from the machine's serial devices (ttyS with a UART behind them, ttyUSB,
// ttyACM), numbered from COM1 in a stable order; tests write the key themselves and point a port
// at a pseudo-terminal.
//
// Line settings use termios, raw. Reads and writes never block longer than the limit the caller
// gives. Pseudo-terminals refuse the modem-line calls (DTR, RTS) with ENOTTY: that is harmless,
// reported once through report.h, and the same code runs on a pty and on a real port.
// Results are 0 or an errno value unless stated. One port may be used from several threads only
// if the caller serialises its writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SerialSettings {
  int baud = 2400;
  int data_bits = 8;
  int stop_bits = 1;
  char parity = 'N';          // 'N', 'E' or 'O'
  bool xonxoff_output = false;  // XON/XOFF flow control of what we send
  bool exclusive = true;      // no other process may open the port meanwhile
};

// The device path of a port name ("\\.\COM3", "COM3" or "com3"). ENOENT when the map has no such
// port, EINVAL when the name is not a COM port name.
int serial_port_device(const char* port_name, std::string* device);

// Fills the SERIALCOMM key from the machine's devices when the key does not exist. Returns the
// number of ports found (0 when the key already existed or nothing was found).
int serial_fill_port_map();

// Opens `device` with `settings`. On success *fd is the open descriptor.
int serial_open(const std::string& device, const SerialSettings& settings, int* fd);

// Changes the line settings of an open port.
int serial_configure(int fd, const SerialSettings& settings);

// Number of bytes received and not yet read.
int serial_bytes_waiting(int fd, size_t* count);

// Reads at most `max` bytes, waiting at most `timeout_ms` for the first one. *got = 0 on time-out.
int serial_read(int fd, void* buf, size_t max, uint32_t timeout_ms, size_t* got);

// Writes all of `data` within `timeout_ms`. ETIMEDOUT when it could not; *written says how much went.
int serial_write(int fd, const void* data, size_t size, uint32_t timeout_ms, size_t* written);

// Raises or drops DTR / RTS. ENOTTY on a pseudo-terminal is reported once and counts as success.
int serial_set_dtr(int fd, bool on);
int serial_set_rts(int fd, bool on);

// Discards what is queued in both directions.
int serial_purge(int fd);

int serial_close(int fd);
