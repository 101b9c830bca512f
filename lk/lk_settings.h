// The interlock receiver's settings: an INI file of its own, <root>/etc/orvipro/orvi-lk.ini,
// section "OrviSafeLK":
//
//   PORTNUM   the TCP port (1 ... 65535; default 38998, the port the service sends to by default)
//   ADDRESS   the IPv4 address to listen on (default 0.0.0.0: all)
//   PASSWD    the password value as the service's settings keep it (LK_crc32 of the password
//             text, decimal, negative when its top bit is set), or
//   PASSWORD  the password text itself, whose LK_crc32 is taken (PASSWD wins when both are set)
//   CRAUTH    1: accept commands only after a challenge and its response (default 0; the
//             template that --install writes has 1)
//   ALLOW     the addresses and networks frames are taken from ("192.0.2.10, 10.1.0.0/16");
//             empty or absent: any
//
// Read with the platform's INI reader. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lk/lk_receiver.h"

constexpr const char* kLkSettingsSection = "OrviSafeLK";
constexpr int kLkDefaultPort = 38998;

struct LkSettings {
  std::string address = "0.0.0.0";
  int port = kLkDefaultPort;
  uint32_t passwd = 0;
  bool challenge = false;
  std::string allow_text;          // ALLOW as written
  std::vector<LkNetwork> allowed;  // empty: any sender
};

// <root>/etc/orvipro/orvi-lk.ini.
std::string lk_settings_path();

// Reads `file` into `out`. Returns "" when the settings can be used, else what is wrong with them
// in one line (a port out of range, an address that is not IPv4, no password, an ALLOW entry that
// is neither an address nor a network).
std::string lk_load_settings(const std::string& file, LkSettings* out);

// Writes a settings file with the defaults, no password and the challenge required, mode 0600,
// unless `file` exists.
// Returns 0, EEXIST when it exists, or an errno value.
int lk_write_settings_template(const std::string& file);
