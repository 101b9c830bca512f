// The mail layer: every mail of the service (event mail, the mail test, the log mail) goes out
// through the open-source mail program msmtp.
//
// The service does not speak SMTP. For each mail it writes a configuration file and a complete
// message file into the temporary folder (unique names, mode 0600: the configuration holds the
// password), starts msmtp with "-C <configuration> -t" and the message on its standard input, waits
// for it with a time limit, and removes both files. msmtp is started directly with its arguments,
// never through a shell; no setting can add a configuration line or an option that runs another
// program. Mail text is CP932 inside the service and ISO-2022-JP in the message: headers with
// non-ASCII text become one RFC 2047 "B" encoded word.
//
// Before sending, authentication mode 1 (POP before SMTP) logs in to the POP server and out again.
//
// All functions may be called from any thread; each mail uses its own pair of temporary files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/orvireg.h"

// The result of one mail.
enum MailResult {
  kMailSent = 0,
  kMailNoFile = 1,        // a temporary file could not be created
  kMailBadMode = 2,       // authentication or encryption mode unknown, or an extra option refused
  kMailNoProgram = 3,     // no mail program is configured
  kMailNoAddress = 5,     // none of the addresses is set
  kMailTimeout = 6,       // the mail program did not end within the limit and was ended
  kPopNoName = 21,        // POP check: the server name could not be resolved
  kPopNoSocket = 22,      // no socket
  kPopNoConnect = 23,     // connection refused or failed
  kPopRecvFailed = 24,    // receiving failed
  kPopSendFailed = 25,    // sending failed
  kPopBadGreeting = 26,   // the greeting did not begin with "+OK"
  kPopLoginRefused = 27,  // the answer to USER or PASS did not begin with "+OK"
  kPopStatRefused = 28,   // the answer to STAT or QUIT did not begin with "+OK"
  kMailStartFailed = 100,  // + the error number: the mail program could not be started
  kMailExitCode = 20000,   // + its exit code: the mail program failed
};

// The product word of the mail texts and of the default sender.
constexpr const char* kMailProductWord = "OrviSafePro";

// Where msmtp is when the settings name no program.
constexpr const char* kDefaultMailProgram = "/usr/bin/msmtp";

// The mail program's path ("" = none: every mail ends with kMailNoProgram). Set at service start.
void mail_set_program(const std::string& path);
std::string mail_program();

// When the service started its threads (seconds since 1970). Within the first minute after it a
// temporary failure of the mail program (exit code 75) is retried every 5 s: the network may not be
// up yet.
void mail_set_start_time(int64_t seconds);

// How long one run of the mail program may take (100 000 ms). For tests.
void mail_set_exec_limit_ms(uint32_t ms);

// The mails of the calling thread end (the mail program is ended, result kMailTimeout) once
// *cancel becomes true; nullptr for none. Used by the event-mail sweep.
void mail_set_thread_cancel(const std::atomic<bool>* cancel);

// --- The three kinds of mail. `count` addresses of 128 bytes each are used (0 means 4). ---

// A plain-text mail.
int SendMsmtpText(const MailSetting* ms, int count, const char (*addresses)[kOrviMailAddressSize],
                  const char* subject, const char* body);
// A plain-text mail of the lead text and then the file's content: converted line by line when
// `convert` is not 0, else copied byte for byte.
int SendMsmtpFile(const MailSetting* ms, int count, const char (*addresses)[kOrviMailAddressSize],
                  const char* subject, const char* lead, const char* file, int convert);
// A two-part mail: the lead text, and the file as a base64 attachment.
int SendMsmtpAttatch(const MailSetting* ms, int count,
                     const char (*addresses)[kOrviMailAddressSize], const char* subject,
                     const char* lead, const char* file);

// Runs the mail program once (or again while its temporary failures are retried) on the
// configuration file `conf` with the message file `message` as its input. `options` are the extra
// options of the settings. Returns a MailResult.
int ExecMsmtp(const char* conf, const char* message, const char* options);

// POP before SMTP: logs in to the POP server (the SMTP server when none is set) and out again.
// Returns 0 or a kPop... result.
int CheckPOPauth(const MailSetting* ms);

// --- The pieces, for the senders above and for tests. ---

// Splits the extra options on blanks into `words` and checks each: only whole "--name=value" words
// of the session options msmtp offers are taken. Returns false (with the first refused word in
// *bad and `words` empty) when one is not.
bool mail_split_options(const char* options, std::vector<std::string>* words, std::string* bad);

// The msmtp configuration of `ms`. Mode 1 runs CheckPOPauth. Returns 0, kMailBadMode or a POP
// result.
int mail_config_text(const MailSetting& ms, std::string* text);

// The character set of `text`: 0 ASCII, 1 ISO-2022-JP, 2 EUC-JP, 3 Shift_JIS.
int mail_charset(const std::string& text);

// Shift_JIS (CP932) to ISO-2022-JP. Half-width katakana become full-width when `kana` is true
// (else they end the conversion), 0xA0 a blank; the output always ends in ASCII. Returns false when
// an invalid sequence ended the conversion (the output holds what came before it).
bool mail_sjis_to_jis(const std::string& in, bool kana, std::string* out);

// A header text: ASCII as it is, otherwise the ASCII before the first escape, one encoded word
// "=?iso-2022-jp?B?...?=" up to the end of the last escape sequence, and the rest.
std::string mail_header_encode(const std::string& text);

// Standard base64 with "=" padding.
std::string mail_base64(const void* data, size_t size);

// The sender when the settings name none: the product word, "@" and the host name.
std::string mail_default_sender();

// The message (headers and body) of each kind, as the senders write it. Return 0 or
// kMailNoAddress.
int mail_text_message(const MailSetting& ms, int count,
                      const char (*addresses)[kOrviMailAddressSize], const char* subject,
                      const char* body, std::string* out);
int mail_file_message(const MailSetting& ms, int count,
                      const char (*addresses)[kOrviMailAddressSize], const char* subject,
                      const char* lead, const char* file, int convert, std::string* out);
int mail_attach_message(const MailSetting& ms, int count,
                        const char (*addresses)[kOrviMailAddressSize], const char* subject,
                        const char* lead, const char* file, int64_t boundary_time,
                        std::string* out);
