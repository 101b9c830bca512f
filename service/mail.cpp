// The mail layer: msmtp's configuration, the message in ISO-2022-JP, the run of msmtp and the POP
// check.
#include "service/mail.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/locked_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tcp_client.h"
#include "platform/text.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/trace.h"

namespace {

// Guards g_program, which one thread may set while another reads it; mail_program returns a copy
// taken under this lock.
std::mutex g_program_lock;
std::string g_program;
// Seconds compared with clock_now in ExecMsmtp: an exit status 75 is retried only while fewer than
// kRetryWindowSeconds have passed since this value.
std::atomic<int64_t> g_start_time{0};
// Total milliseconds that wait_for_msmtp allows one msmtp run; mail_set_exec_limit_ms keeps it at
// 1 or more.
std::atomic<uint32_t> g_exec_limit_ms{100000};
// Each thread points this at its own cancel flag; a thread that never sets it stops msmtp only
// when the limit passes.
thread_local const std::atomic<bool>* t_cancel = nullptr;

constexpr int kRetryWindowSeconds = 60;
constexpr uint32_t kRetryWaitMs = 5000;
constexpr int kRemoveAttempts = 60;
// 54 is a multiple of 3, so only the last line can carry '=' padding: 54 / 3 * 4 = 72.
constexpr size_t kAttachBlock = 54;  // bytes per base64 line: 72 characters

// Setting texts end at the first line break: a line break would add a configuration line (one
// that runs a program, say) or a header (a hidden recipient).
std::string one_line(const char* text, size_t size) {
  // strnlen stops at the array size when a field fills its array without a terminator, so the copy
  // never reads past it. Example: "a\r\nBcc: x" becomes "a".
  std::string s(text, strnlen(text, size));
  size_t cut = s.find_first_of("\r\n");
  if (cut != std::string::npos) s.resize(cut);
  return s;
}

template <size_t N>
std::string one_line(const char (&field)[N]) {
  return one_line(field, N);
}

// A configuration argument as msmtp reads it back: it takes the rest of the line without blanks at
// either end, and strips one pair of double quotes around it (nothing inside is unescaped).
std::string conf_arg(const std::string& value) {
  // Quotes only when msmtp's trimming or quote stripping would change the value: " pw" is written
  // "\" pw\"", "\"x" becomes "\"\"x\"" so that stripping one pair gives back "\"x", and an empty
  // value becomes "\"\"".
  bool quote = value.empty() || value.front() == ' ' || value.front() == '\t' ||
               value.back() == ' ' || value.back() == '\t' || value.front() == '"';
  return quote ? "\"" + value + "\"" : value;
}

// ---- Shift_JIS to ISO-2022-JP ----

constexpr char kEscJis[] = "\x1b$B";
constexpr char kEscAscii[] = "\x1b(B";

// JIS X 0208 codes of the half-width katakana 0xA1..0xDF.
constexpr uint16_t kHalfKana[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529,
    0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B,
    0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541,
    0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552, 0x2555,
    0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,
};

bool sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF); }
bool sjis_trail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

uint16_t sjis_to_jis(unsigned char c1, unsigned char c2) {
  // Trace: c1 = 0x88, c2 = 0x9F gives j1 = (0x88 - 0x70) << 1 = 0x30 and, since c2 is not below
  // 0x9F, j2 = 0x9F - 0x7E = 0x21, so 0x3021. With c2 = 0x40 instead, j1 drops to 0x2F and j2 =
  // 0x40 - 0x1F = 0x21, so 0x2F21.
  unsigned j1 = unsigned(c1 - (c1 <= 0x9F ? 0x70 : 0xB0)) << 1;
  unsigned j2;
  if (c2 < 0x9F) {
    j1 -= 1;
    // Trail bytes from 0x80 up are shifted one lower because 0x7F is never a trail byte: 0x7E
    // gives 0x5F and 0x80 gives 0x60, with no gap.
    j2 = c2 - 0x1F - (c2 >= 0x80 ? 1 : 0);
  } else {
    j2 = c2 - 0x7E;
  }
  return uint16_t(j1 << 8 | j2);
}

// Writes double-byte JIS characters and ASCII bytes, with the escape sequences between them.
struct JisWriter {
  std::string* out;
  // The current mode. An escape sequence is written only when a character needs the other mode, so
  // a run of wide characters shares one kEscJis.
  bool jis = false;
  void ascii(char c) {
    if (jis) out->append(kEscAscii);
    jis = false;
    out->push_back(c);
  }
  void wide(uint16_t code) {
    if (!jis) out->append(kEscJis);
    jis = true;
    out->push_back(char(code >> 8));
    out->push_back(char(code & 0xFF));
  }
  // Every converter calls this last, so its output closes in ASCII mode even after a conversion
  // stopped early.
  void end() {
    if (jis) out->append(kEscAscii);
    jis = false;
  }
};

// EUC-JP to ISO-2022-JP (header texts detected as EUC-JP).
bool euc_to_jis(const std::string& in, std::string* out) {
  // Appends to *out without clearing it first, unlike mail_sjis_to_jis.
  JisWriter w{out};
  bool ok = true;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      w.ascii(char(c));
    } else if (c == 0x8E && i + 1 < in.size() &&
               static_cast<unsigned char>(in[i + 1]) >= 0xA1 &&
               static_cast<unsigned char>(in[i + 1]) <= 0xDF) {
      // A 0x8E shift followed by 0xA1..0xDF is looked up in kHalfKana and written full width.
      w.wide(kHalfKana[static_cast<unsigned char>(in[++i]) - 0xA1]);
    } else if (c >= 0xA1 && c <= 0xFE && i + 1 < in.size() &&
               static_cast<unsigned char>(in[i + 1]) >= 0xA1) {
      // Two-byte EUC-JP maps to JIS by clearing the high bit of each byte: 0xB0 0xA1 becomes
      // 0x3021.
      w.wide(uint16_t((c & 0x7F) << 8 | (static_cast<unsigned char>(in[++i]) & 0x7F)));
    } else {
      // Stops at the first byte it cannot place. What was written before stays in *out, and ok
      // reports false.
      ok = false;
      break;
    }
  }
  w.end();
  return ok;
}

// ---- Temporary files ----

// Creates a new file "Orv??????" in the temporary folder, mode 0600. Returns its descriptor (and
// name) or -1.
int make_temp(std::string* path) {
  // mkostemp rewrites the six X characters in place, so the template is copied into a writable,
  // terminated buffer.
  std::string tmpl = path_join(path_temp_dir(), "OrvXXXXXX");
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // O_CLOEXEC keeps this descriptor out of the msmtp child started later. mkostemp creates the
  // file with owner-only permissions and fails rather than reuse an existing name.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  *path = fd >= 0 ? std::string(name.data()) : std::string();
  return fd;
}

int remove_file(const std::string& path) {
  // An empty path, a removed file and a file already gone all count as success, so callers may
  // pass a path that was never created.
  if (path.empty() || unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

// Removes the two files of a mail; while either removal fails, tries again once a second, at most
// 60 times. `step` names the traces ("SendMsmtpText", ...); `done` says whether the mail was run
// (its traces carry the attempt number and the result).
void remove_files(const char* step, bool done, int code, std::string& conf, std::string& msg) {
  // At worst about a minute: each round that still fails sleeps one second.
  for (int j = 0; j < kRemoveAttempts; ++j) {
    int e1 = remove_file(conf);
    // A removed path is cleared, so later rounds retry only the file that is left.
    if (e1 == 0) conf.clear();
    int e2 = remove_file(msg);
    if (e2 == 0) msg.clear();
    if (e1 == 0 && e2 == 0) return;
    if (done) {
      if (e1 != 0) trace("%s3:%d, j=%d, remove1 error=%d, Code=%d, [%s]\n", step, e1, j, e1, code,
                         conf.c_str());
      if (e2 != 0) trace("%s4:%d, j=%d, remove2 error=%d, Code=%d, [%s]\n", step, e2, j, e2, code,
                         msg.c_str());
    } else {
      if (e1 != 0) trace("%s1: remove1 error=%d, Code=%d, [%s]\n", step, e1, code, conf.c_str());
      if (e2 != 0) trace("%s2: remove2 error=%d, Code=%d, [%s]\n", step, e2, code, msg.c_str());
    }
    clock_sleep_ms(1000);
  }
}

// ---- The message ----

// The headers common to every kind; false when no address is set.
bool message_headers(const MailSetting& ms, int count,
                     const char (*addresses)[kOrviMailAddressSize], const char* subject,
                     std::string* out) {
  // Sender: the setting if set, otherwise mail_default_sender. Either is header-encoded only when
  // it holds bytes of 0x80 or more.
  std::string from = one_line(ms.smtpFrom);
  if (from.empty()) from = mail_default_sender();
  out->append("From: " + mail_header_encode(from) + "\n");
  // A count of zero or less reads four address slots.
  if (count <= 0) count = 4;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    // Recipients are written as given, one To header each, without header encoding; empty slots
    // are skipped.
    std::string to = one_line(addresses[i]);
    if (to.empty()) continue;
    out->append("To: " + to + "\n");
    any = true;
  }
  // Returns before the Subject; send_mail then writes nothing and returns kMailNoAddress.
  if (!any) return false;
  out->append("Subject: " + mail_header_encode(one_line(subject, strlen(subject))) + "\n");
  out->append("Mime-Version: 1.0\n");
  return true;
}

constexpr const char* kTextPart =
    "Content-Type: text/plain; charset=ISO-2022-JP\n"
    "Content-Transfer-Encoding: 7bit\n";

// The conversion result is dropped: on a byte it cannot take, the text keeps what came before that
// byte, closed in ASCII.
std::string jis(const std::string& text) {
  std::string out;
  mail_sjis_to_jis(text, true, &out);
  return out;
}

// The file as text: CR LF pairs read as line feeds. False when it cannot be read.
bool read_text_file(const char* path, std::string* out) {
  out->clear();
  // The 'e' mode letter, a glibc extension, opens with O_CLOEXEC like the temporary files.
  FILE* f = fopen(path, "rbe");
  if (f == nullptr) return false;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  std::string text;
  text.reserve(out->size());
  for (size_t i = 0; i < out->size(); ++i) {
    // Only a CR directly followed by LF is dropped; a lone CR is kept.
    if ((*out)[i] == '\r' && i + 1 < out->size() && (*out)[i + 1] == '\n') continue;
    text.push_back((*out)[i]);
  }
  out->swap(text);
  return true;
}

std::string base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  // Everything after the last '/', or the whole path when it has none.
  return slash != nullptr ? slash + 1 : path;
}

// ---- Running msmtp ----

// Extra options that only tune the SMTP session. Anything else is refused: options that run a
// program (--passwordeval) or read another configuration (-C, --file), write files (--logfile),
// change msmtp's mode so that it sends nothing yet ends with 0 (--pretend, --serverinfo, ...), or
// bare words that would add recipients. Each option must be one whole word "--name=value": an
// option written without its value, or a short one, would take the next word as its value, and
// that word would then reach msmtp unchecked.
constexpr const char* kLongOptions[] = {
    "port", "timeout", "protocol", "domain", "auth", "user", "tls", "tls-starttls",
    "tls-trust-file", "tls-crl-file", "tls-fingerprint", "tls-certcheck", "tls-key-file",
    "tls-cert-file", "tls-priorities", "tls-host-override", "tls-min-dh-prime-bits", "source-ip",
    "proxy-host", "proxy-port", "auto-from", "from", "maildomain", "dsn-notify", "dsn-return",
    "syslog", "set-from-header", "set-date-header", "set-msgid-header", "remove-bcc-headers",
    "undisclosed-recipients", "read-envelope-from",
};

}  // namespace

// Splits on blanks only, with no quoting, so a value can never contain a space. Each word must be
// "--name=value" with a listed name and a nonempty value: "--port=587" passes, while "--port",
// "--port=" and "-C=x" are refused. On refusal the word goes to *bad and *words is emptied.
bool mail_split_options(const char* options, std::vector<std::string>* words, std::string* bad) {
  words->clear();
  std::string w;
  for (const char* p = options;; ++p) {
    if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      if (!w.empty()) words->push_back(w);
      w.clear();
      if (*p == '\0') break;
    } else {
      w.push_back(*p);
    }
  }
  for (const std::string& a : *words) {
    size_t eq = a.find('=');
    bool ok = false;
    // rfind at position 0 tests only for a leading "--"; eq + 1 < size requires at least one
    // character after '='.
    if (a.rfind("--", 0) == 0 && eq != std::string::npos && eq + 1 < a.size()) {
      std::string name = a.substr(2, eq - 2);
      for (const char* allowed : kLongOptions) ok = ok || name == allowed;
    }
    if (!ok) {
      *bad = a;
      words->clear();
      return false;
    }
  }
  return true;
}

namespace {

// For traces only: arguments are joined with single spaces, without quoting.
std::string joined(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

// Waits for the child up to the limit, ending it when the limit passes or the thread's mail is
// cancelled. Returns 0 with the exit code, or kMailTimeout.
int wait_for_msmtp(ChildProcess* child, int* exit_code) {
  // Read once per run, so a new limit applies from the next run.
  uint32_t limit = g_exec_limit_ms.load();
  uint32_t waited = 0;
  for (;;) {
    // Waits in slices of at most 100 ms so the cancel flag is checked about ten times a second.
    // With a limit of 250 the slices are 100, 100 and 50, and then waited equals the limit and the
    // child is killed. No slice exceeds limit - waited, so waited never passes the limit.
    uint32_t slice = limit - waited < 100 ? limit - waited : 100;
    int rc = proc_wait_child(child, slice, exit_code);
    if (rc == 0) return 0;
    waited += slice;
    bool cancelled = t_cancel != nullptr && t_cancel->load();
    // Any wait result other than ETIMEDOUT is handled like a timeout: the child is killed and
    // kMailTimeout returned.
    if (rc != ETIMEDOUT || waited >= limit || cancelled) {
      trace("ExecMsmtp TerminateProcess\n");
      proc_kill_child(child);
      return kMailTimeout;
    }
  }
}

// Writes one mail and runs msmtp on it. `build` writes the message and returns 0 or
// kMailNoAddress.
template <class Build>
int send_mail(const char* step, const MailSetting* ms, Build build) {
  // The configuration is built before any file exists, because in auth mode 1 it runs the POP
  // check, and a failure there leaves nothing to remove.
  std::string program = mail_program();
  if (program.empty()) return kMailNoProgram;
  std::string conf_text;
  int rc = mail_config_text(*ms, &conf_text);
  if (rc != 0) return rc;
  std::string conf, msg;
  int fd = make_temp(&conf);
  if (fd < 0) return kMailNoFile;
  rc = lf_write_all(fd, conf_text);
  close(fd);
  if (rc != 0) {
    // msg is still empty here, and remove_file counts that as removed.
    remove_files(step, false, kMailNoFile, conf, msg);
    return kMailNoFile;
  }
  fd = make_temp(&msg);
  if (fd < 0) {
    remove_files(step, false, kMailNoFile, conf, msg);
    return kMailNoFile;
  }
  std::string text;
  // build's own code, such as kMailNoAddress, is returned and passed to the traces.
  rc = build(&text);
  if (rc != 0) {
    close(fd);
    remove_files(step, false, rc, conf, msg);
    return rc;
  }
  rc = lf_write_all(fd, text);
  close(fd);
  if (rc != 0) {
    remove_files(step, false, kMailNoFile, conf, msg);
    return kMailNoFile;
  }
  // The options pass through one_line, so only their first line reaches mail_split_options.
  rc = ExecMsmtp(conf.c_str(), msg.c_str(), one_line(ms->smtpOption).c_str());
  // Both files are removed once msmtp has ended or been killed, whatever its result.
  remove_files(step, true, rc, conf, msg);
  return rc;
}

}  // namespace

void mail_set_program(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_program_lock);
  g_program = path;
}

std::string mail_program() {
  std::lock_guard<std::mutex> lock(g_program_lock);
  return g_program;
}

void mail_set_start_time(int64_t seconds) { g_start_time = seconds; }
// A zero limit would make wait_for_msmtp's first slice zero, so it becomes 1 ms.
void mail_set_exec_limit_ms(uint32_t ms) { g_exec_limit_ms = ms > 0 ? ms : 1; }
// Stored per thread; the flag must outlive that thread's mail calls.
void mail_set_thread_cancel(const std::atomic<bool>* cancel) { t_cancel = cancel; }

std::string mail_default_sender() {
  // The computer name is kept as "\\name"; an address takes the bare name.
  std::string host = shared_text(computer_name);
  // Example: "\\\\PC1" gives "PC1". A name of only backslashes, or an empty one, becomes
  // "localhost".
  size_t start = host.find_first_not_of('\\');
  host = start == std::string::npos ? std::string() : host.substr(start);
  if (host.empty()) host = "localhost";
  return std::string(kMailProductWord) + "@" + host;
}

// Codes as mail_header_encode reads them: 3 for Shift_JIS (any byte 0x80..0x9F other than 0x8E,
// the shift euc_to_jis takes), 1 for text already holding ESC '$', 2 for other high bytes taken as
// EUC-JP, and 0 for plain ASCII. They are tested in that order, so one Shift_JIS byte outweighs
// the rest.
int mail_charset(const std::string& text) {
  bool high = false, sjis = false, esc = false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) high = true;
    if (c >= 0x80 && c <= 0x9F && c != 0x8E) sjis = true;
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '$') esc = true;
  }
  if (sjis) return 3;
  if (esc) return 1;
  if (high) return 2;
  return 0;
}

bool mail_sjis_to_jis(const std::string& in, bool kana, std::string* out) {
  out->clear();
  JisWriter w{out};
  bool ok = true;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      w.ascii(char(c));
    } else if (c == 0xA0) {
      w.ascii(' ');
    } else if (c >= 0xA1 && c <= 0xDF && kana) {
      w.wide(kHalfKana[c - 0xA1]);
    } else if (sjis_lead(c) && i + 1 < in.size() &&
               sjis_trail(static_cast<unsigned char>(in[i + 1]))) {
      w.wide(sjis_to_jis(c, static_cast<unsigned char>(in[++i])));
    } else {
      ok = false;
      break;
    }
  }
  w.end();
  return ok;
}

std::string mail_header_encode(const std::string& text) {
  int set = mail_charset(text);
  // Plain ASCII is returned unchanged, with no encoded word.
  if (set == 0) return text;
  std::string j;
  if (set == 1) {
    // Text already in ISO-2022-JP is copied as is and only filtered below.
    j = text;
  } else if (set == 2) {
    euc_to_jis(text, &j);
  } else {
    // Half-width katakana have no place in ISO-2022-JP: they become full width here too.
    mail_sjis_to_jis(text, true, &j);
  }
  // Bytes a conversion could not take (text that only looked Japanese, a garbled UPS reply in an
  // event text) must not reach a header as 8-bit bytes: they become '?'.
  for (char& c : j) {
    unsigned char u = static_cast<unsigned char>(c);
    // ESC is kept so the escape sequences survive; DEL, other control bytes and high bytes become
    // '?'.
    if (u >= 0x7F || (u < 0x20 && u != 0x1B)) c = '?';
  }
  size_t first = j.find('\x1b');
  if (first == std::string::npos) return j;
  // The end of the last escape sequence (every sequence used here is three bytes long).
  size_t last = j.rfind('\x1b');
  // Guards a text whose last ESC lies within three bytes of its end.
  size_t end = last + 3 <= j.size() ? last + 3 : j.size();
  // Only the span from the first ESC to the end of the last escape sequence is encoded, so ASCII
  // before and after stays plain: "ab", a JIS span, then "cd" becomes "ab=?iso-2022-jp?B?...?=cd".
  return j.substr(0, first) + "=?iso-2022-jp?B?" + mail_base64(j.data() + first, end - first) +
         "?=" + j.substr(end);
}

std::string mail_base64(const void* data, size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = uint32_t(p[i]) << 16;
    if (i + 1 < size) v |= uint32_t(p[i + 1]) << 8;
    if (i + 2 < size) v |= p[i + 2];
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    // Example: "Ma" gives v = 0x4D6100 and "TWE=", and a single "M" gives "TQ==".
    out.push_back(i + 1 < size ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back(i + 2 < size ? kAlphabet[v & 63] : '=');
  }
  return out;
}

int mail_config_text(const MailSetting& ms, std::string* text) {
  text->clear();
  std::string& t = *text;
  t += "account default\n";
  // The host line is written even when the setting is empty; conf_arg then writes "\"\"".
  t += "host " + conf_arg(one_line(ms.smtpServer)) + "\n";
  // Port 0 in the settings means 25, just as timeout 0 below means 10 seconds.
  t += "port " + std::to_string(ms.smtpPort != 0 ? ms.smtpPort : 25) + "\n";
  std::string user = one_line(ms.smtpUser);
  std::string pass = one_line(ms.smtpPass);
  if (!user.empty()) t += "user " + conf_arg(user) + "\n";
  if (!pass.empty()) t += "password " + conf_arg(pass) + "\n";
  // Any auth mode falls back to 0 (auth off) unless both user and password are set.
  int auth = user.empty() || pass.empty() ? 0 : ms.smtpAuth;
  switch (auth) {
    case 0: t += "auth off\n"; break;
    case 1: {
      // Mode 1 logs in over POP first and then sends with SMTP auth off. A failed POP login
      // returns its kPop code and no configuration.
      int rc = CheckPOPauth(&ms);
      if (rc != 0) {
        text->clear();
        return rc;
      }
      t += "auth off\n";
      break;
    }
    case 2: t += "auth on\n"; break;
    case 3: t += "auth login\n"; break;
    case 4: t += "auth plain\n"; break;
    case 5: t += "auth cram-md5\n"; break;
    case 6: t += "auth digest-md5\n"; break;
    case 7: t += "auth scram-sha-1\n"; break;
    case 8: t += "auth gssapi\n"; break;
    // An unknown mode returns kMailBadMode with the text cleared, as every failure here does.
    default:
      text->clear();
      return kMailBadMode;
  }
  switch (ms.smtpEncr) {
    case 0: t += "tls off\n"; break;
    // Mode 1 sets only tls on and leaves STARTTLS to msmtp's default, mode 2 sets STARTTLS
    // explicitly, and mode 3 turns STARTTLS off so TLS starts at connect. All three turn
    // certificate checks off.
    case 1: t += "tls on\ntls_certcheck off\n"; break;
    case 2: t += "tls on\ntls_starttls on\ntls_certcheck off\n"; break;
    case 3: t += "tls on\ntls_starttls off\ntls_certcheck off\n"; break;
    default:
      text->clear();
      return kMailBadMode;
  }
  std::string from = one_line(ms.smtpFrom);
  if (from.empty()) from = mail_default_sender();
  // The from line gets the same value as the From header, header-encoded.
  t += "from " + conf_arg(mail_header_encode(from)) + "\n";
  t += "timeout " + std::to_string(ms.smtpTimeout != 0 ? ms.smtpTimeout : 10) + "\n";
  // A GnuTLS priority string: the normal set without SSL 3.0.
  t += "tls_priorities NORMAL:-VERS-SSL3.0\n";
  return 0;
}

int CheckPOPauth(const MailSetting* ms) {
  std::string server = one_line(ms->popServer);
  // With no POP server set, the SMTP server is tried.
  if (server.empty()) server = one_line(ms->smtpServer);
  trace("CheckPOPauth [%s]\n", server.c_str());
  // The POP connect reuses the SMTP timeout, converted from seconds to milliseconds: 0 gives 10000
  // ms.
  int timeout_ms = (ms->smtpTimeout != 0 ? ms->smtpTimeout : 10) * 1000;
  int fd = -1;
  // popPort is passed as it is; zero is not replaced with a default.
  switch (tcp_connect(server, ms->popPort, timeout_ms, &fd)) {
    case kTcpOk: break;
    case kTcpNoName: return kPopNoName;
    case kTcpNoSocket: return kPopNoSocket;
    default: return kPopNoConnect;
  }
  // One receive per step, whose first three characters must be "+OK".
  auto answer = [&](int refused) {
    char buf[257];
    size_t got = 0;
    // One receive per reply, at most 256 bytes, and only its first three bytes are checked.
    if (tcp_recv_some(fd, buf, 256, &got) != 0) return int(kPopRecvFailed);
    return got >= 3 && memcmp(buf, "+OK", 3) == 0 ? 0 : refused;
  };
  auto step = [&](const std::string& line, int refused) {
    if (tcp_send_all(fd, line.data(), line.size()) != 0) return int(kPopSendFailed);
    return answer(refused);
  };
  // Each later step runs only if every step before it succeeded, and the first failure's code is
  // kept.
  int rc = answer(kPopBadGreeting);
  if (rc == 0) {
    trace("CheckPOPauth 6\n");
    // The POP login uses the SMTP user and password.
    rc = step("USER " + one_line(ms->smtpUser) + "\n", kPopLoginRefused);
    trace("CheckPOPauth 6-2\n");
  }
  if (rc == 0) {
    rc = step("PASS " + one_line(ms->smtpPass) + "\n", kPopLoginRefused);
    trace("CheckPOPauth 6-3\n");
  }
  if (rc == 0) rc = step("STAT\n", kPopStatRefused);
  if (rc == 0) rc = step("QUIT\n", kPopStatRefused);
  // Reached on every path after a successful connect, so the socket is always closed.
  tcp_close(fd);
  return rc;
}

int ExecMsmtp(const char* conf, const char* message, const char* options) {
  std::vector<std::string> extra;
  std::string bad;
  // A null options pointer counts as no options.
  if (!mail_split_options(options != nullptr ? options : "", &extra, &bad)) {
    trace("ExecMsmtp: option refused [%s]\n", bad.c_str());
    orvilog("Mail: the msmtp option [%s] is not allowed; nothing sent\n", bad.c_str());
    return kMailBadMode;
  }
  ProcessSpec spec;
  // -t has msmtp take the recipients from the message headers. The message path goes to
  // proc_start_child rather than onto the command line.
  spec.argv = {mail_program(), "-C", conf, "-t"};
  spec.argv.insert(spec.argv.end(), extra.begin(), extra.end());
  std::string line = joined(spec.argv);
  // Each pass starts a new msmtp on the same two files.
  for (int retry = 0;; ++retry) {
    trace("ExecMsmtp:CreateProcess [%s]\n", line.c_str());
    ChildProcess child;
    int rc = proc_start_child(spec, message, &child);
    if (rc != 0) {
      trace("ExecMsmtp:CreateProcess [%s] ErrorCode=%d\n", line.c_str(), rc);
      // A start error maps to kMailStartFailed plus the error; a timeout or cancel returns at
      // once, without a retry.
      return kMailStartFailed + rc;
    }
    int code = 0;
    if (wait_for_msmtp(&child, &code) != 0) return kMailTimeout;
    trace("ExecMsmtp Exitcode=%d:Retry=%d\n", code, retry);
    if (code == 0) return kMailSent;
    // 75 is EX_TEMPFAIL in sysexits.h, a temporary failure. It is retried every 5 seconds, with no
    // count limit, while fewer than 60 seconds have passed since g_start_time. Later, or for any
    // other code, the result is kMailExitCode + code.
    if (code == 75) {
      int64_t start = g_start_time.load();
      int64_t now = clock_now();
      if (now - start < kRetryWindowSeconds) {
        trace("ExecMsmtp Exitcode=%d, Retry=%d, InSuspendTime(%lld) - time(%lld)=%lld\n", code,
              retry, (long long)start, (long long)now, (long long)(now - start));
        trace("ExecMsmtp Retry=%d\n", retry + 1);
        clock_sleep_ms(kRetryWaitMs);
        continue;
      }
    }
    return kMailExitCode + code;
  }
}

int mail_text_message(const MailSetting& ms, int count,
                      const char (*addresses)[kOrviMailAddressSize], const char* subject,
                      const char* body, std::string* out) {
  out->clear();
  // The headers written so far stay in *out, but send_mail writes nothing when this code is
  // returned.
  if (!message_headers(ms, count, addresses, subject, out)) return kMailNoAddress;
  out->append(kTextPart);
  out->append("\n");
  // The body is converted from Shift_JIS in one piece, with half-width kana made full width.
  out->append(jis(body));
  out->append("\n");
  return 0;
}

int mail_file_message(const MailSetting& ms, int count,
                      const char (*addresses)[kOrviMailAddressSize], const char* subject,
                      const char* lead, const char* file, int convert, std::string* out) {
  out->clear();
  if (!message_headers(ms, count, addresses, subject, out)) return kMailNoAddress;
  out->append(kTextPart);
  out->append("\n");
  // The lead text, when set, is set apart from the file by a blank line.
  if (lead[0] != '\0') out->append(jis(lead) + "\n\n");
  std::string content;
  FILE* f = fopen(file, "rbe");
  // A file that cannot be opened still yields a mail with only the lead text, and code 0.
  if (f == nullptr) return 0;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
  fclose(f);
  // With convert 0 the bytes go in unchanged, CR LF pairs included.
  if (convert == 0) {
    out->append(content);
    return 0;
  }
  // Line by line, each line back in ASCII before its line feed.
  size_t at = 0;
  while (at < content.size()) {
    size_t nl = content.find('\n', at);
    size_t end = nl == std::string::npos ? content.size() : nl;
    std::string line = content.substr(at, end - at);
    // The CR of a CR LF pair is dropped. jis ends each line in ASCII, so every line feed is sent
    // in ASCII mode.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out->append(jis(line));
    // A last line without a line feed gets none.
    if (nl != std::string::npos) out->push_back('\n');
    at = end + 1;
  }
  return 0;
}

int mail_attach_message(const MailSetting& ms, int count,
                        const char (*addresses)[kOrviMailAddressSize], const char* subject,
                        const char* lead, const char* file, int64_t boundary_time,
                        std::string* out) {
  out->clear();
  if (!message_headers(ms, count, addresses, subject, out)) return kMailNoAddress;
  // The boundary is the time in decimal written twice: 12345 gives "1234512345".
  std::string b = std::to_string(boundary_time) + std::to_string(boundary_time);
  std::string name = base_name(file);
  out->append("Content-Type: multipart/mixed; boundary=\"" + b + "\"\n");
  out->append("\nThis is a multi-part message in MIME format.\n\n");
  out->append("--" + b + "\n");
  out->append(kTextPart);
  out->append("\n");
  if (lead[0] != '\0') out->append(jis(lead) + "\n\n");
  out->append("--" + b + "\n");
  // The file name is written unencoded.
  out->append("Content-Type: application/octet-stream;\n\tname=\"" + name + "\"\n");
  out->append("Content-Transfer-Encoding: base64\n");
  out->append("Content-Disposition: attachment;\n\tfilename=\"" + name + "\"\n\n");
  std::string content;
  // The attachment is the file with CR LF read as LF, encoded in base64 lines of 54 bytes each. An
  // unreadable file leaves the part empty.
  if (read_text_file(file, &content)) {
    for (size_t at = 0; at < content.size(); at += kAttachBlock) {
      size_t len = content.size() - at < kAttachBlock ? content.size() - at : kAttachBlock;
      out->append(mail_base64(content.data() + at, len) + "\n");
    }
  }
  out->append("\n--" + b + "--\n\n");
  return 0;
}

int SendMsmtpText(const MailSetting* ms, int count, const char (*addresses)[kOrviMailAddressSize],
                  const char* subject, const char* body) {
  // send_mail calls this lambda synchronously once both temporary files exist, so the captured
  // references are still valid.
  return send_mail("SendMsmtpText", ms, [&](std::string* out) {
    return mail_text_message(*ms, count, addresses, subject, body, out);
  });
}

int SendMsmtpFile(const MailSetting* ms, int count, const char (*addresses)[kOrviMailAddressSize],
                  const char* subject, const char* lead, const char* file, int convert) {
  return send_mail("SendMsmtpFile", ms, [&](std::string* out) {
    return mail_file_message(*ms, count, addresses, subject, lead, file, convert, out);
  });
}

int SendMsmtpAttatch(const MailSetting* ms, int count,
                     const char (*addresses)[kOrviMailAddressSize], const char* subject,
                     const char* lead, const char* file) {
  return send_mail("SendMsmtpAttatch", ms, [&](std::string* out) {
    // The boundary time is taken when the message is built, just before msmtp runs.
    return mail_attach_message(*ms, count, addresses, subject, lead, file, clock_now(), out);
  });
}
