// The interlock receiver's settings file.
#include "lk/lk_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/orvireg.h"
#include "platform/ini.h"
#include "platform/locked_file.h"
#include "platform/paths.h"
#include "platform/tcp_server.h"

std::string lk_settings_path() { return path_system("/etc/orvipro/orvi-lk.ini"); }

std::string lk_load_settings(const std::string& file, LkSettings* out) {
  *out = LkSettings();
  const char* f = file.c_str();
  char text[256] = "";
  FileStamp stamp;
  int rc = lf_stamp(file, &stamp);
  // A missing file comes back as rc 0 with exists false; turning it into ENOENT makes an absent
  // file an error instead of a silent all-defaults load.
  if (rc == 0 && !stamp.exists) rc = ENOENT;
  if (rc != 0) return "cannot read " + file + ": " + strerror(rc);

  ini_get_string(kLkSettingsSection, "PORTNUM", "", text, sizeof text, f);
  // An empty or absent PORTNUM keeps the default port.
  if (text[0] != '\0') {
    char* end = nullptr;
    long port = strtol(text, &end, 10);
    // `end` must reach the terminator, so "80x" fails at 'x'; 0 and 70000 fail the range.
    if (*end != '\0' || port < 1 || port > 65535) {
      return std::string("PORTNUM must be a port number from 1 to 65535, not \"") + text + "\"";
    }
    out->port = int(port);
  }

  ini_get_string(kLkSettingsSection, "ADDRESS", "0.0.0.0", text, sizeof text, f);
  uint32_t ip = 0;
  if (!tcp_parse_ipv4(text, &ip)) {
    return std::string("ADDRESS must be an IPv4 address such as 0.0.0.0, not \"") + text + "\"";
  }
  out->address = text;

  // A nonzero PASSWD wins; only when it is 0 or absent is the PASSWORD text hashed, e.g. "abc"
  // gives 0xca6598d0.
  out->passwd = ini_get_int(kLkSettingsSection, "PASSWD", 0, f);
  if (out->passwd == 0) {
    ini_get_string(kLkSettingsSection, "PASSWORD", "", text, sizeof text, f);
    out->passwd = LK_crc32(text, uint32_t(strlen(text)));
  }
  // A value of 0 from either path counts as no password.
  if (out->passwd == 0) return "no password: set PASSWORD (or PASSWD) in " + file;

  out->challenge = ini_get_int(kLkSettingsSection, "CRAUTH", 0, f) != 0;

  char allow[4096] = "";
  ini_get_string(kLkSettingsSection, "ALLOW", "", allow, sizeof allow, f);
  out->allow_text = allow;
  // `bad` is the first entry that is neither an address nor a network; empty means every entry
  // parsed.
  std::string bad = lk_parse_networks(allow, &out->allowed);
  if (!bad.empty()) {
    return "ALLOW must list IPv4 addresses or networks such as 192.0.2.10, 10.1.0.0/16, not \"" +
           bad + "\"";
  }
  return "";
}

int lk_write_settings_template(const std::string& file) {
  size_t slash = file.rfind('/');
  // Creates the parent directories; `slash > 0` skips this for a file directly under "/".
  if (slash != std::string::npos && slash > 0) {
    int rc = path_make_dirs(file.substr(0, slash));
    if (rc != 0) return rc;
  }
  std::string t;
  t += "; OrviSafe Pro interlock receiver (orvi-lk). Restart orvi-lk after a change.\n";
  t += "[OrviSafeLK]\n";
  t += "; the TCP port the OrviSafe Pro service sends to (its PORTNUM)\n";
  t += "PORTNUM=" + std::to_string(kLkDefaultPort) + "\n";
  t += "; the IPv4 address to listen on; 0.0.0.0 listens on all\n";
  t += "ADDRESS=0.0.0.0\n";
  t += "; the password the service has for this computer: its text, or its value (PASSWD)\n";
  t += "PASSWORD=\n";
  t += "; 1: commands only after a challenge and its response (switch the challenge on for this\n";
  t += "; peer in the service too); 0 also takes plain frames, whose password anyone on the wire reads\n";
  t += "CRAUTH=1\n";
  t += "; the computers frames are taken from: addresses or networks, such as\n";
  t += "; 192.0.2.10, 10.1.0.0/16 (the computer with the UPS); empty: any\n";
  t += "ALLOW=\n";
  bool existed = false;
  int rc = lf_update(file, 0600, [&](std::string& content, bool was_there) {
    existed = was_there;
    // An existing file is left as it is; `existed` records that for the EEXIST result.
    if (was_there) return kLfNoChange;
    content = t;
    return kLfWrite;
  });
  // EEXIST lets the caller tell a kept file from a newly written one.
  if (rc == 0 && existed) rc = EEXIST;
  return rc;
}
