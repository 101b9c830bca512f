// Loaders and savers of the records that are kept as a whole: mail server settings, the two
// scheduled log mails, the web server settings, the interlock peers (all in the profile), the
// measurement thresholds and the last-event block (in the registry).
//
// The mail and web passwords are never written in plain text: each is kept as a 64-byte block
// scrambled with the user name, so a user name changed without the password unscrambles to noise.
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "config/orvireg.h"
#include "config/store_internal.h"
#include "platform/ini.h"

using namespace orvireg;

namespace {

// These are the profile section names; the mail record, the web record and the interlock peers
// each live in their own section.
constexpr const char* kMail = "Mail";
constexpr const char* kWeb = "WEBSET";
constexpr const char* kInterlock = "OrviSafeLK";

// --- Mail ---

void group_key(int index, char (&key)[24]) {
  // Maps a flat address index to a group and a slot, four slots per group, both 1-based. Index 7
  // gives 7/4+1 = 2 and 7%4+1 = 4, so the key is "SMTP_EVGP2_4".
  snprintf(key, sizeof key, "SMTP_EVGP%d_%d", index / 4 + 1, index % 4 + 1);
}

// Clears the record first, so fields missing from the profile end as zero or empty text instead of
// the caller's leftovers.
void load_mail_record(MailSetting* m, const std::string& file) {
  memset(m, 0, sizeof *m);
  read_text(kMail, "SMTP_SERV", m->smtpServer, sizeof m->smtpServer, file);
  m->smtpPort = read_int(kMail, "SMTP_PORT", 25, file);
  // A stored 0 is replaced by the default, so a port of 0 is never loaded.
  if (m->smtpPort == 0) m->smtpPort = 25;
  m->smtpAuth = read_int(kMail, "SMTP_AUTH", 2, file);
  m->smtpEncr = read_int(kMail, "SMTP_ENCR", 1, file);
  read_text(kMail, "SMTP_USER", m->smtpUser, sizeof m->smtpUser, file);
  // This read comes after the user name because the user name is the key that unscrambles the
  // block; if the block is missing, smtpPass stays empty from the memset.
  read_password_block(kMail, "SMTP_PASS", m->smtpUser, sizeof m->smtpUser, m->smtpPass, file);
  read_text(kMail, "SMTP_FROM", m->smtpFrom, sizeof m->smtpFrom, file);
  m->smtpTimeout = read_int(kMail, "SMTP_TOUT", 10, file);
  // Any timeout below 10, negative values included, is raised to 10. For example, 3 and -5 both
  // become 10.
  if (m->smtpTimeout < 10) m->smtpTimeout = 10;
  // The fixed limit is 128, so a longer POP server name comes back cut to 127 characters.
  read_text(kMail, "POP_SERV", m->popServer, 128, file);
  m->popPort = read_int(kMail, "POP_PORT", 110, file);
  if (m->popPort == 0) m->popPort = 110;
  read_text(kMail, "SMTP_OPTION", m->smtpOption, sizeof m->smtpOption, file);
}

// Every write is attempted even after an earlier one fails, because the results are ORed together.
// The result is 0 only when all of them succeed, and 1 otherwise.
int save_mail_record(const MailSetting* m, const std::string& file) {
  int failed = !write_text(kMail, "SMTP_SERV", m->smtpServer, sizeof m->smtpServer, file);
  failed |= !write_int(kMail, "SMTP_PORT", m->smtpPort, file);
  failed |= !write_int(kMail, "SMTP_AUTH", m->smtpAuth, file);
  failed |= !write_int(kMail, "SMTP_ENCR", m->smtpEncr, file);
  failed |= !write_text(kMail, "SMTP_USER", m->smtpUser, sizeof m->smtpUser, file);
  // The noise behind the password comes from the server name.
  failed |= !write_password_block(kMail, "SMTP_PASS", m->smtpPass, sizeof m->smtpPass, m->smtpServer,
                                  field_length(m->smtpServer, sizeof m->smtpServer), m->smtpUser,
                                  sizeof m->smtpUser, file);
  failed |= !write_text(kMail, "SMTP_FROM", m->smtpFrom, sizeof m->smtpFrom, file);
  failed |= !write_int(kMail, "SMTP_TOUT", m->smtpTimeout, file);
  // This uses the same 128 limit as the loader, so what is saved matches what can be read.
  failed |= !write_text(kMail, "POP_SERV", m->popServer, 128, file);
  failed |= !write_int(kMail, "POP_PORT", m->popPort, file);
  failed |= !write_text(kMail, "SMTP_OPTION", m->smtpOption, sizeof m->smtpOption, file);
  return failed;
}

// --- Log mail ---

const char* log_mail_section(int index) { return index == 0 ? "MailLogD" : "MailLogE"; }

// Describes one int32 field of LogMailSetting: its profile key, its byte offset in the record, and
// the value used when the key is absent.
struct LogMailInt {
  const char* key;
  size_t offset;
  int32_t def;
};

// This one table drives both load_LogMail_reg and save_LogMail_reg, so a field added here is read
// and written alike; sdInterDay is the only field whose default is not 0.
constexpr LogMailInt kLogMailInts[] = {
    {"sdMode", offsetof(LogMailSetting, sdMode), 0},
    {"sdInterMode", offsetof(LogMailSetting, sdInterMode), 0},
    {"sdInterDay", offsetof(LogMailSetting, sdInterDay), 1},
    {"sdInterWeek", offsetof(LogMailSetting, sdInterWeek), 0},
    {"sdInterHour", offsetof(LogMailSetting, sdInterHour), 0},
    {"sdInterMin", offsetof(LogMailSetting, sdInterMin), 0},
    {"sdNextStime", offsetof(LogMailSetting, sdNextStime), 0},
    {"sdSendLine", offsetof(LogMailSetting, sdSendLine), 0},
    {"sdSended", offsetof(LogMailSetting, sdSended), 0},
    {"sdAttach", offsetof(LogMailSetting, sdAttach), 0},
};

struct LogMailText {
  const char* key;
  size_t offset;
};

// The four sender texts are all read and written with kSenderSize, which is taken from sdSender0.
constexpr LogMailText kLogMailTexts[] = {
    {"sdSender0", offsetof(LogMailSetting, sdSender0)},
    {"sdSender1", offsetof(LogMailSetting, sdSender1)},
    {"sdSender2", offsetof(LogMailSetting, sdSender2)},
    {"sdSender3", offsetof(LogMailSetting, sdSender3)},
};
constexpr uint32_t kSenderSize = sizeof(LogMailSetting::sdSender0);

// --- Web ---

void web_keys(int i, char (&ip)[16], char (&allow)[16]) {
  // Keys are 1-based, so entry 0 uses "WEB_IP1" and "WEB_ALLOW1".
  snprintf(ip, sizeof ip, "WEB_IP%d", i + 1);
  snprintf(allow, sizeof allow, "WEB_ALLOW%d", i + 1);
}

// The noise key of the web password: the bytes of the port number as they lie in memory, least
// significant first, up to the first zero byte.
size_t web_noise_key(int32_t port, char (&key)[5]) {
  // The shifts take bytes from least significant upward whatever the host byte order. Port 38900
  // (0x97F4) yields F4, then 97, then stops at the zero byte with n = 2. Port 256 has a zero low
  // byte, so n = 0 and the key is empty.
  uint32_t v = static_cast<uint32_t>(port);
  size_t n = 0;
  for (; n < 4; ++n) {
    key[n] = static_cast<char>((v >> (8 * n)) & 0xFF);
    if (key[n] == 0) break;
  }
  // When all four bytes are nonzero n reaches 4, so the terminator needs the array's fifth slot.
  key[n] = 0;
  return n;
}

// --- Interlock ---

void peer_key(const char* name, int i, char (&key)[24]) { snprintf(key, sizeof key, "%s%02d", name, i + 1); }

// --- Thresholds ---

struct ThresholdValue {
  const char* name;
  size_t offset;
};

// Stringizes each field name, so the registry value name is exactly the field's name.
#define ORVI_THRESHOLD(f) {#f, offsetof(ThresholdSetting, f)}
// Each entry carries its own offset, so the order of entries does not matter; VIN_MAX comes before
// VIN_MIN here.
constexpr ThresholdValue kThresholds[] = {
    ORVI_THRESHOLD(VOUT_LOW),  ORVI_THRESHOLD(VOUT_HIGH),  ORVI_THRESHOLD(VOUT_MIN),  ORVI_THRESHOLD(VOUT_MAX),
    ORVI_THRESHOLD(IOUT_LOW),  ORVI_THRESHOLD(IOUT_HIGH),  ORVI_THRESHOLD(IOUT_MIN),  ORVI_THRESHOLD(IOUT_MAX),
    ORVI_THRESHOLD(VBATT_LOW), ORVI_THRESHOLD(VBATT_HIGH), ORVI_THRESHOLD(VBATT_MIN), ORVI_THRESHOLD(VBATT_MAX),
    ORVI_THRESHOLD(TEMP_LOW),  ORVI_THRESHOLD(TEMP_HIGH),  ORVI_THRESHOLD(TEMP_MIN),  ORVI_THRESHOLD(TEMP_MAX),
    ORVI_THRESHOLD(VIN_LOW),   ORVI_THRESHOLD(VIN_HIGH),   ORVI_THRESHOLD(VIN_MAX),   ORVI_THRESHOLD(VIN_MIN),
    ORVI_THRESHOLD(BATP_LOW),  ORVI_THRESHOLD(BATP_HIGH),  ORVI_THRESHOLD(BATP_MIN),  ORVI_THRESHOLD(BATP_MAX),
    ORVI_THRESHOLD(LIFE_WARN), ORVI_THRESHOLD(LIFE_ERROR),
};
#undef ORVI_THRESHOLD
// Counts every ThresholdSetting field as 4 bytes, so a field added to the struct without a table
// entry stops the build.
static_assert(sizeof kThresholds / sizeof kThresholds[0] == sizeof(ThresholdSetting) / 4,
              "every threshold field has its registry value");

}  // namespace

extern "C" {

// Each output is optional and a null pointer skips its part. The function returns 0 in every case,
// so a missing key simply leaves the default or empty text.
int load_MailSet_reg(MailSetting* mail, char (*addresses)[kOrviMailAddressSize], char* testAddress) {
  // Loaders take the path from read_ini_path and savers from write_ini_path, so the two may refer
  // to different files.
  const std::string file = read_ini_path();
  if (mail != nullptr) load_mail_record(mail, file);
  if (addresses != nullptr) {
    for (int i = 0; i < kOrviMailAddressCount; ++i) {
      char key[24];
      group_key(i, key);
      read_text(kMail, key, addresses[i], kOrviMailAddressSize, file);
    }
  }
  if (testAddress != nullptr) read_text(kMail, "SMTP_TESTADR", testAddress, kOrviMailAddressSize, file);
  return 0;
}

// Parts passed as null are not written at all, and their profile entries keep whatever they held.
// Any failed write makes the result nonzero.
int save_MailSet_reg(const MailSetting* mail, const char (*addresses)[kOrviMailAddressSize],
                     const char* testAddress) {
  const std::string file = write_ini_path();
  int failed = 0;
  if (mail != nullptr) failed |= save_mail_record(mail, file);
  if (addresses != nullptr) {
    for (int i = 0; i < kOrviMailAddressCount; ++i) {
      char key[24];
      group_key(i, key);
      failed |= !write_text(kMail, key, addresses[i], kOrviMailAddressSize, file);
    }
  }
  if (testAddress != nullptr)
    failed |= !write_text(kMail, "SMTP_TESTADR", testAddress, kOrviMailAddressSize, file);
  return failed;
}

// Returns count, or 0 for a null array or a non-positive count. Element 0 uses the first section
// and every later element uses the second, so a third element loads the same data as the second.
int load_LogMail_reg(LogMailSetting* settings, int count) {
  if (settings == nullptr || count <= 0) return 0;
  const std::string file = read_ini_path();
  for (int i = 0; i < count; ++i) {
    LogMailSetting* s = &settings[i];
    // Fields are reached through the table offsets, which writes an int32 at each integer offset
    // and text at each sender offset.
    auto* base = reinterpret_cast<unsigned char*>(s);
    const char* section = log_mail_section(i);
    memset(s, 0, sizeof *s);
    for (const auto& v : kLogMailInts)
      *reinterpret_cast<int32_t*>(base + v.offset) = read_int(section, v.key, v.def, file);
    for (const auto& t : kLogMailTexts)
      read_text(section, t.key, reinterpret_cast<char*>(base + t.offset), kSenderSize, file);
  }
  return count;
}

// Returns 0 when every write succeeds and also for a null array or a non-positive count; unlike
// the loader, it never returns count.
int save_LogMail_reg(const LogMailSetting* settings, int count) {
  if (settings == nullptr || count <= 0) return 0;
  const std::string file = write_ini_path();
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const auto* base = reinterpret_cast<const unsigned char*>(&settings[i]);
    const char* section = log_mail_section(i);
    for (const auto& v : kLogMailInts)
      failed |= !write_int(section, v.key, *reinterpret_cast<const int32_t*>(base + v.offset), file);
    for (const auto& t : kLogMailTexts)
      failed |= !write_text(section, t.key, reinterpret_cast<const char*>(base + t.offset), kSenderSize, file);
  }
  return failed;
}

// A null record returns 0 without reading anything. Defaults include port 38900, an other-host
// timeout of 15, and viewOnly 1 for each access entry.
int load_WebSet_reg(WebSetting* web) {
  if (web == nullptr) return 0;
  const std::string file = read_ini_path();
  memset(web, 0, sizeof *web);
  web->HTTP_Enable = read_int(kWeb, "WEB_ENBLE", 0, file);
  web->HTTP_SelfPass = read_int(kWeb, "WEB_SELFPASS", 0, file);
  web->HTTP_SelfTimeout = read_int(kWeb, "WEB_TIMEOUT0", 0, file);
  web->HTTP_OtherAllow = read_int(kWeb, "WEB_OTHER", 0, file);
  web->HTTP_OtherTimeout = read_int(kWeb, "WEB_TIMEOUT1", 15, file);
  web->HTTP_Port = read_int(kWeb, "WEB_PORT", 38900, file);
  read_text(kWeb, "WEB_USER", web->userName, sizeof web->userName, file);
  // As with mail, the user name is read first because it is the unscrambling key.
  read_password_block(kWeb, "WEB_PASS", web->userName, sizeof web->userName, web->password, file);
  for (int i = 0; i < kOrviWebAccessEntries; ++i) {
    char ip[16], allow[16];
    web_keys(i, ip, allow);
    web->access[i].ipAddress = read_int(kWeb, ip, 0, file);
    web->access[i].viewOnly = read_int(kWeb, allow, 1, file);
  }
  return 0;
}

// The buffer is emptied first, so it holds "" whenever read_text stores nothing; the result is
// read_text's return value, cast to int.
int load_WebHostNames_reg(char* names, int size) {
  if (names == nullptr || size <= 0) return 0;
  names[0] = '\0';
  return int(read_text(kWeb, "WEB_HOSTS", names, uint32_t(size), read_ini_path()));
}

int save_WebSet_reg(const WebSetting* web) {
  // A null record counts as a failure and returns 1, unlike save_socketfiles_reg, which returns 0.
  if (web == nullptr) return 1;
  const std::string file = write_ini_path();
  int failed = !write_int(kWeb, "WEB_ENBLE", web->HTTP_Enable, file);
  failed |= !write_int(kWeb, "WEB_SELFPASS", web->HTTP_SelfPass, file);
  failed |= !write_int(kWeb, "WEB_TIMEOUT0", web->HTTP_SelfTimeout, file);
  failed |= !write_int(kWeb, "WEB_OTHER", web->HTTP_OtherAllow, file);
  failed |= !write_int(kWeb, "WEB_TIMEOUT1", web->HTTP_OtherTimeout, file);
  failed |= !write_int(kWeb, "WEB_PORT", web->HTTP_Port, file);
  failed |= !write_text(kWeb, "WEB_USER", web->userName, sizeof web->userName, file);
  // The noise only fills the block's bytes past the password's terminator. Loading never needs it:
  // read_password_block unscrambles with the user name alone and stops at the first zero byte.
  char noise[5];
  size_t noise_length = web_noise_key(web->HTTP_Port, noise);
  failed |= !write_password_block(kWeb, "WEB_PASS", web->password, sizeof web->password, noise,
                                  noise_length, web->userName, sizeof web->userName, file);
  for (int i = 0; i < kOrviWebAccessEntries; ++i) {
    char ip[16], allow[16];
    web_keys(i, ip, allow);
    // Addresses are unsigned on disk ("%u"); the platform's integer writer only knows "%d".
    char text[16];
    // For example, 0xC800000A is written as "3355443210" rather than as a negative number.
    snprintf(text, sizeof text, "%u", web->access[i].ipAddress);
    failed |= !ini_write_string(kWeb, ip, text, file.c_str());
    failed |= !write_int(kWeb, allow, web->access[i].viewOnly, file);
  }
  return failed;
}

// Unlike the other loaders this one does not clear the record, and every field is assigned from
// the profile or its default. The port defaults to 38998, a stored 0 is replaced, and shutDown
// defaults to 1.
int load_socketfiles_reg(InterlockSetting* lk) {
  if (lk == nullptr) return 0;
  const std::string file = read_ini_path();
  lk->portNum = read_int(kInterlock, "PORTNUM", 38998, file);
  if (lk->portNum == 0) lk->portNum = 38998;
  for (int i = 0; i < kOrviInterlockPeers; ++i) {
    char key[24];
    // Keys are a name plus a two-digit 1-based index, so peer 0 uses "IP01" and peer 7 uses
    // "PASSWD08".
    peer_key("IP", i, key);
    read_text(kInterlock, key, lk->ipAddress[i], sizeof lk->ipAddress[i], file);
    peer_key("PASSWD", i, key);
    // The checksum is kept as a signed number and converts back to the same bits; for example,
    // -899311408 becomes 0xCA6598D0.
    lk->passwdCrc[i] = read_int(kInterlock, key, 0, file);
    peer_key("ShutDown", i, key);
    // Narrowed to 16 bits to fit the field.
    lk->shutDown[i] = static_cast<uint16_t>(read_int(kInterlock, key, 1, file));
    peer_key("Message", i, key);
    lk->message[i] = static_cast<uint16_t>(read_int(kInterlock, key, 0, file));
    peer_key("CRAuth", i, key);
    lk->crAuth[i] = read_int(kInterlock, key, 0, file);
  }
  return 0;
}

// A null record returns 0; otherwise any failed write makes the result 1.
int save_socketfiles_reg(const InterlockSetting* lk) {
  if (lk == nullptr) return 0;
  const std::string file = write_ini_path();
  int failed = !write_int(kInterlock, "PORTNUM", lk->portNum, file);
  for (int i = 0; i < kOrviInterlockPeers; ++i) {
    char key[24];
    peer_key("IP", i, key);
    failed |= !write_text(kInterlock, key, lk->ipAddress[i], sizeof lk->ipAddress[i], file);
    // A checksum with its top bit set goes out as a negative number and reads back the same.
    peer_key("PASSWD", i, key);
    failed |= !write_int(kInterlock, key, static_cast<int32_t>(lk->passwdCrc[i]), file);
    peer_key("ShutDown", i, key);
    failed |= !write_int(kInterlock, key, lk->shutDown[i], file);
    peer_key("Message", i, key);
    failed |= !write_int(kInterlock, key, lk->message[i], file);
    peer_key("CRAuth", i, key);
    failed |= !write_int(kInterlock, key, lk->crAuth[i], file);
  }
  return failed;
}

// Returns 1 for a null record or when the "Ups" key cannot be opened, and 0 otherwise. Only values
// that are present overwrite their fields, and hwnd is not read.
int load_upsenv_reg(void* hwnd, ThresholdSetting* thresholds) {
  if (thresholds == nullptr) return 1;
  RegKey key = 0;
  if (open_product_read("Ups", &key) != 0) return 1;
  auto* base = reinterpret_cast<unsigned char*>(thresholds);
  for (const auto& t : kThresholds) {
    uint32_t value = 0;
    // Copies the raw 32 bits, so a DWORD stored as (uint32_t)-100 lands in the int32 field as
    // -100.
    if (reg_get_dword(key, t.name, &value) == 0) memcpy(base + t.offset, &value, sizeof value);
  }
  reg_close_key(key);
  return 0;
}

// A failed open returns open_product_read's code; the test sees 2 without the product key and 3
// without "Log". A missing value, the wrong type or size, or a null block gives 4, and success
// gives 0.
int load_work_event_reg(void* hwnd, void* block) {
  RegKey key = 0;
  int opened = open_product_read("Log", &key);
  if (opened != 0) return opened;
  // Read aside first, so a value of the wrong size never leaves half a block behind.
  unsigned char data[kLastEventBlockSize];
  uint32_t type = 0;
  uint32_t size = sizeof data;
  // On entry size carries the buffer's capacity, and on return it holds the stored value's size;
  // that returned size is checked against the block size below.
  int rc = reg_query_value(key, "upswork", &type, data, &size);
  // The key is closed before the checks, so every return path releases it.
  reg_close_key(key);
  if (rc != 0 || type != kRegBinary || size != sizeof data || block == nullptr) return 4;
  memcpy(block, data, sizeof data);
  return 0;
}

// Returns EINVAL for a null block; otherwise it returns the open or set code, which is 0 on
// success. The test shows that the open creates "Log" and the product key when they are missing.
int save_work_event_reg(void* hwnd, const void* block) {
  if (block == nullptr) return EINVAL;
  RegKey key = 0;
  int rc = open_product_write("Log", &key);
  if (rc != 0) return rc;
  // Writes exactly kLastEventBlockSize bytes from block, so the caller's buffer must be at least
  // that long.
  rc = reg_set_value(key, "upswork", kRegBinary, block, kLastEventBlockSize);
  reg_close_key(key);
  return rc;
}

}  // extern "C"
