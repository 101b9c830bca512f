// The request loop's handling of one request: see web_server.h.
#include "web/web_server.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/users.h"
#include "service/trace.h"
#include "web/access_gate.h"
#include "web/form_handlers.h"
#include "web/log_view.h"
#include "web/template_keys.h"
#include "web/web_text.h"

namespace {

// The root under which every template and static file name is resolved, always through
// web_safe_path.
std::string g_docroot;
// Receives each access line built by log_line; while unset, lines are dropped.
std::function<void(const std::string&)> g_log;
// One engine serves every request; its key and listing callbacks are installed on first use, and
// GetKeyString reads its SsIx.
TemplateEngine g_engine;

struct PageEntry {
  const char* name;
  int number;
};
// Read both ways: web_page_number maps a dotless path to its number, and web_handle_request maps
// the number back to the template name plus ".hqmx". Number 10 also answers the empty path.
constexpr PageEntry kPages[] = {
    {"Monitor", 10},      {"Shutdown", 11},     {"Schedule", 12},    {"AutoStop", 16},
    {"StopShutdown", 17}, {"SkipDelay", 18},    {"Interlock", 19},   {"UpsSetting", 31},
    {"EventSetting", 32}, {"MailSetting", 33},  {"LogSetting", 36},  {"DataLog", 41},
    {"EventLog", 42},     {"LogSave", 43},      {"LogMail", 44},     {"TestLamp", 51},
    {"TestBuzzer", 52},   {"TestBattery", 53},  {"OrviSafeHelp", 61}, {"OrviSafeInfo", 62},
    {"LogOff", 63},
};

// `logged` says whether serving a file of this type writes a display line to the access log.
struct TypeEntry {
  const char* suffix;
  const char* type;
  bool logged;
};
// Suffixes are compared without regard to case and the first match wins, so "Data.CSV" is served
// as application/force-download and logged.
constexpr TypeEntry kTypes[] = {
    {".htm", "text/html", true},        {".html", "text/html", true},
    {".hqmx", "text/html", true},       {".gif", "image/gif", false},
    {".jpeg", "image/jpeg", false},     {".jpg", "image/jpeg", false},
    {".bmp", "image/bmp", false},       {".ico", "image/x-icon", false},
    {".zip", "application/zip", true},  {".css", "text/css", false},
    {".png", "image/x-png", false},     {".js", "application/javascript", false},
    {".csv", "application/force-download", true},
    {".log", "application/force-download", true},
};

// Exact decoded paths, without the leading slash, that skip AuthCheck and leave WebRequestState as
// the previous request set it.
constexpr const char* kUnchecked[] = {
    "common/style/common.css",       "common/style/current_status.css",
    "common/style/article_common.css", "common/image/status-blue.png",
    "common/image/status-red.png",   "common/image/status-yellow.png",
    "common/image/status-gray.png",
};

// The gate result published for the templates survives requests that skip the gate.
int g_published_gate = 0;

// Names besides localhost and the addresses that a request's Host may give: set by the status
// thread when the settings change, read by the server thread, each under the lock.
std::mutex g_host_names_lock;
// The list is replaced whole, never changed in place, so a reader copies the pointer under the
// lock and reads the names after releasing it.
std::shared_ptr<const std::vector<std::string>> g_host_names =
    std::make_shared<std::vector<std::string>>();

// The group whose members administer the system without a password on loopback.
constexpr const char* kAdminGroup = "orvipro";

// Whether the owner of a loopback client's socket is root or a member of the group; the answer for
// a user is kept a few seconds, so a burst of requests reads the group database once.
bool local_administrator(int64_t uid) {
  // A negative uid means the socket owner is unknown, which is never an administrator.
  if (uid < 0) return false;
  if (uid == 0) return true;
  static int64_t cached_uid = -1;
  static bool cached = false;
  static uint64_t cached_at = 0;
  const uint64_t now = clock_tick_count64();
  // One cached answer: it is looked up again when the uid changes or more than 2000 ticks have
  // passed. Lookups at ticks 1000 and 2500 share one answer; at 3001 the group database is read
  // again.
  if (uid != cached_uid || now - cached_at > 2000) {
    cached = user_is_admin(uid_t(uid), {kAdminGroup});
    cached_uid = uid;
    cached_at = now;
  }
  return cached;
}

// A path shown in a log line or a page: control bytes would forge lines, so they become "?".
std::string printable(const std::string& s) {
  // Cut to 512 bytes first, then each control byte or DEL is replaced, so "a\nb" becomes "a?b".
  std::string out = s.substr(0, 512);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

void log_line(const std::string& remote, const std::string& path, const std::string& what) {
  // The line reads "remote [path] : what".
  if (g_log) g_log(remote + " [" + printable(path) + "] : " + what);
}

// Replaces any earlier headers, so a caller adding a header, as the 429 answer does, must push it
// afterwards.
void error_page(HttpResponse* r, int status, const std::string& body) {
  r->shape = HttpResponse::kBody;
  r->status = status;
  r->headers = {{"Content-Type", "text/html"}, {"Server", "OrviSafePro2"}, {"Connection", "close"}};
  r->body = body;
}

void not_found(HttpResponse* r, const std::string& path) {
  // The path is made printable and then HTML-escaped, so markup in a requested name shows as text.
  error_page(r, 404, "<html><body><h2>404 File not found [" +
                         template_escape_html(printable(path)) + "].</h2></body></html>");
}

// The timeout answer differs from the plain one only in its realm, Server value and body.
void ask_login(HttpResponse* r, bool timeout) {
  r->shape = HttpResponse::kBody;
  r->status = 401;
  if (timeout) {
    r->headers = {{"WWW-Authenticate", "Basic realm=\"OrviSafePro(timeout)\""},
                  {"Server", "OrviSafePro(timeout)"},
                  {"Connection", "close"}};
    r->body = "<html><body><h2>401 Authentication Required(Timeout).</h2></body></html>";
  } else {
    r->headers = {{"WWW-Authenticate", "Basic realm=\"OrviSafePro\""},
                  {"Server", "OrviSafePro3"},
                  {"Connection", "close"}};
    r->body = "<html><body><h2>401 Authentication Required.</h2></body></html>";
  }
}

void page_head(HttpResponse* r) {
  // A chunked 200 kept alive, unlike the error pages, which close the connection.
  r->shape = HttpResponse::kChunks;
  r->status = 200;
  r->headers = {{"Connection", "keep-alive"},
                {"Content-Type", "text/html"},
                {"Last-Modified", web_http_date(clock_now())},
                {"Accept-Ranges", "bytes"},
                {"Server", "OrviSafePro1"}};
}

// Renders `file`; false when it cannot be opened (nothing is sent then).
bool render(HttpResponse* r, const std::string& file) {
  // web_safe_path gives "" for a rejected name, which is treated like a missing file.
  if (file.empty()) return false;
  std::vector<std::string> chunks;
  TemplateEngine& e = g_engine;
  // Chunks are collected first and the head is set only when rendering succeeds, so a failed
  // render leaves the response untouched for the 404.
  int rc = template_render(e, g_docroot, file, [&](const std::string& c) {
    if (!c.empty()) chunks.push_back(c);
  });
  if (rc != 0) return false;
  page_head(r);
  r->chunks = std::move(chunks);
  return true;
}

int open_static(const std::string& path) {
  std::string full = web_safe_path(g_docroot, path);
  if (full.empty()) return -1;
  // O_NONBLOCK keeps the open itself from waiting on a FIFO or device; is_regular then rejects
  // anything that is not a regular file.
  return open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

bool is_regular(int fd) {
  struct stat st;
  // A negative descriptor gives false without calling fstat.
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The path as a name in the document root: "%XX" decoded (a browser escapes what it must), and
// "" when it may lead out of the root.
std::string decode_path(const std::string& raw, bool* bad) {
  std::string out;
  *bad = false;
  // Only "%" followed by two hex digits is decoded: "a%2Fb" gives "a/b", while "%4" or "%zz" stays
  // literal.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%' && i + 2 < raw.size() && isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      out += char(strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  // The checks run on the decoded text, so "%2e%2e" is caught as ".." and "%00" as a NUL. The
  // decoded text is returned either way; callers act on the flag.
  if (out.find("..") != std::string::npos || out.find('\\') != std::string::npos ||
      out.find('\0') != std::string::npos || out.find("//") != std::string::npos)
    *bad = true;
  return out;
}

}  // namespace

int web_page_number(const std::string& path) {
  // Any dot marks a file name, not a page; otherwise the match is exact and case-sensitive.
  if (path.find('.') != std::string::npos) return 0;
  if (path.empty()) return 10;
  for (const PageEntry& p : kPages)
    if (path == p.name) return p.number;
  return 0;
}

const char* web_content_type(const std::string& name, bool* logged) {
  for (const TypeEntry& t : kTypes) {
    size_t n = strlen(t.suffix);
    // The name must be longer than the suffix, so a bare ".css" gets the default type, text/html,
    // without logging.
    if (name.size() > n && text_icompare(name.data() + name.size() - n, n, t.suffix, n) == 0) {
      *logged = t.logged;
      return t.type;
    }
  }
  *logged = false;
  return "text/html";
}

void web_set_docroot(const std::string& docroot) { g_docroot = docroot; }
void web_set_host_names(const std::vector<std::string>& names) {
  // This machine's host name is read here, with the configured names.
  auto all = std::make_shared<std::vector<std::string>>(names);
  char hostname[256] = "";
  // The buffer is zero-filled and one byte is held back, so the name stays terminated even when
  // gethostname truncates it.
  if (gethostname(hostname, sizeof hostname - 1) == 0 && hostname[0] != '\0') all->push_back(hostname);
  std::lock_guard<std::mutex> l(g_host_names_lock);
  g_host_names = std::move(all);
}
const std::string& web_docroot() { return g_docroot; }
void web_set_log(std::function<void(const std::string& line)> sink) { g_log = std::move(sink); }
TemplateEngine& web_engine() { return g_engine; }

std::string web_http_date(int64_t seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day and month names come from fixed tables, not the locale: seconds 0 give "Thu, 01 Jan 1970
  // 00:00:00 GMT".
  time_t t = time_t(seconds);
  struct tm g;
  gmtime_r(&t, &g);
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[g.tm_wday], g.tm_mday,
           kMonths[g.tm_mon], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

bool web_request_may_wait(const HttpRequestFacts& req) {
  // Verbs other than GET and POST give false, and POST gives true.
  if (req.verb != "GET") return req.verb == "POST";
  const std::string& p = req.path;
  if (p == "/" || p == "/Monitor" || p == "/current_status.hqmx" || p == "/monitor_currentvalue.hqmx")
    return false;
  // A static file (a name with a suffix that is not a template, nothing escaped) is only opened.
  size_t dot = p.find('.');
  // Here the path still has its leading slash: "/img/a.png" gives false, while "/Shutdown",
  // "/x.hqmx" and "/a%20b.png" give true.
  return dot == std::string::npos || p.find("hqmx", dot) != std::string::npos ||
         p.find('%') != std::string::npos;
}

void web_handle_request(const HttpRequestFacts& req, HttpResponse* resp) {
  // Both callbacks capture nothing; they reach the global engine, so keys see the SsIx of the
  // render in progress.
  if (!g_engine.keys)
    g_engine.keys = [](const std::string& key, std::string* text, int32_t* number) {
      return GetKeyString(g_engine, key, text, number);
    };
  if (!g_engine.listing)
    g_engine.listing = [](int action, const TemplateSink& sink) {
      // Any action other than kTagDataLog lists the event log.
      BinaryLogKind kind = action == kTagDataLog ? kDataLog : kEventLog;
      log_view_listing(kind, log_view_path(kind), log_page_state().page, sink);
    };
  // 1. Only GET and POST; nothing else touches a slot.
  if (req.verb != "GET" && req.verb != "POST") {
    error_page(resp, 405, "<html><body><h2>405 Method Not Allowed.</h2></body></html>");
    return;
  }
  const bool post = req.verb == "POST";
  std::string remote = web_ip_text(req.remote_ip);
  bool bad = false;
  // "/" and "" both become the empty name, which web_page_number turns into page 10.
  std::string path = decode_path(req.path.size() > 1 ? req.path.substr(1) : "", &bad);

  // The request must be meant for this machine, and a form must come from its own pages: another
  // site open in a browser here (a cross-site form, a name rebound to 127.0.0.1) gets nothing.
  std::shared_ptr<const std::vector<std::string>> names;
  {
    // Only the pointer is copied under the lock; web_host_check then reads that list unlocked.
    std::lock_guard<std::mutex> l(g_host_names_lock);
    names = g_host_names;
  }
  int host = web_host_check(req.host, req.origin, req.referer, post, req.local_ip, req.local_port,
                            *names);
  if (host != kHostOk) {
    log_line(remote, path,
             text_utf8_to_cp932(host == kHostBad ? "アクセス拒否：Hostヘッダーが不正"
                                                 : "アクセス拒否：他のサイトからの送信"));
    return error_page(resp, 403, "<html><body><h2>403 Access Denied.</h2></body></html>");
  }
  // GETs whose path has no "hqmx", such as static files and named pages, run with this thread's
  // trace silenced; the guard below restores tracing on every return.
  const bool quiet = !post && path.find("hqmx") == std::string::npos;
  trace_silence_thread(quiet);
  struct Unsilence {
    ~Unsilence() { trace_silence_thread(false); }
  } unsilence;

  // 2. The query: decoded, converted from UTF-8, split. Kept for the form pages.
  std::vector<WebEntry> query;
  // A lone "?" yields no entries; the leading "?" is stripped before decoding.
  if (req.query.size() >= 2)
    query = web_split_entries(web_utf8_to_cp932(web_url_decode_query(req.query.substr(1))));

  // 3. The gate.
  WebRequestState& state = web_request_state();
  // Set before the gate, so keys rendered for this request see its page.
  state.page = web_page_number(path);
  GateRequest gate;
  gate.remote_ip = req.remote_ip;
  gate.remote_text = remote;
  gate.path = printable(path);
  gate.authorization = req.authorization;
  gate.peer_uid = req.peer_uid;
  // The group lookup happens only for the one remote address compared here, so other clients never
  // reach it.
  gate.local_admin = req.remote_ip == 0x0100007F && local_administrator(req.peer_uid);
  bool unchecked = false;
  for (const char* u : kUnchecked)
    if (path == u) unchecked = true;
  // The two status templates use check mode 0: the result is only published and never answered
  // with a refusal.
  if (path == "current_status.hqmx" || path == "monitor_currentvalue.hqmx") {
    g_published_gate = AuthCheck(&gate, 0);
  } else if (!unchecked) {
    int g = AuthCheck(&gate, 1);
    switch (g) {
      case kGateAskLogin: return ask_login(resp, false);
      case kGateTimeout: return ask_login(resp, true);
      case kGateRemoteRefused:
        return error_page(resp, 403,
                          "<html><body><h2>403 Access Denied.</h2><br>Access disapproval of other "
                          "PC.</body></html>");
      case kGateNoAccount:
        return error_page(resp, 403, "<html><body><h2>403 Access Denied.</h2></body></html>");
      case kGateNotPermitted:
        return error_page(resp, 403,
                          "<html><body><h2>403 Access Denied.</h2><br>Except a permission "
                          "address.</body></html>");
      case kGateTooMany:
        error_page(resp, 429, "<html><body><h2>429 Too Many Requests.</h2></body></html>");
        // Pushed after error_page because that call replaces the headers.
        resp->headers.push_back({"Retry-After", std::to_string(gate.retry_after)});
        return;
      case kGateSlotsFull:
        return error_page(resp, 403,
                          "<html><body><h2>403 Access Denied.</h2><br>The number of login reached "
                          "the maximum.</body></html>");
      default: break;
    }
    // Only results that fell through the switch are published.
    g_published_gate = g;
  }
  // Unchecked paths keep the previous request's published state.
  if (!unchecked) {
    state.gate = g_published_gate;
    state.local = gate.local;
    state.view_only = gate.view_only;
    // Free access needs a local client, a pass, slot 0 and no Authorization header at all.
    state.access_free = gate.local && g_published_gate == kGatePass && gate.slot == 0 &&
                        req.authorization.empty();
  }

  // 4. The body.
  if (req.body_failed) {
    error_page(resp, 500, "<html><body><h2>500 Internal Server Error.</h2></body></html>");
    return;
  }
  std::vector<WebEntry> body = web_split_entries(req.body);

  // Names that could lead out of the document root are never opened.
  if (bad) {
    log_line(remote, path, "File Not Found.2");
    return not_found(resp, path);
  }

  // 5. Pages and files.
  const int page = state.page;
  // A POST to a dotless path that is not a known page is answered 404 without reaching any
  // handler.
  if (post && path.find('.') == std::string::npos) {
    if (page == 0) {
      log_line(remote, path, "File Not Found.1");
      return not_found(resp, path);
    }
    std::string words;
    int n = 0;
    if (log_view_page(page)) {
      // The log pages keep their own post state; a view-only user's post, or one whose "submit"
      // is "NO", is cancelled.
      const std::string* submit = web_entry_value(body, "submit");
      const bool cancelled = state.view_only || (submit != nullptr && *submit == "NO");
      words = log_page_post(page, body, cancelled);
    } else {
      n = form_post(page, FormPost{&body, state.view_only}, &words);
      // The trailing newline is dropped so the access line ends where the text does.
      if (!words.empty() && words.back() == '\n') words.pop_back();
    }
    log_line(remote, path, text_utf8_to_cp932("操作 : ") + words);
    // A nonzero result replaces the page template with the error ending from PrintErrorEnd.
    if (n != 0) {
      page_head(resp);
      PrintErrorEnd(n, [&](const std::string& c) { if (!c.empty()) resp->chunks.push_back(c); });
      return;
    }
  } else if (log_view_page(page)) {
    // A GET to a log page updates its state before the template renders.
    log_page_get(page);
  }
  if (page == 0) {
    size_t dot = path.find('.');
    // Only the text after the first dot is compared: "a.hqmx" is rendered, while "a.b.hqmx" is
    // served as a static file.
    if (dot != std::string::npos && path.substr(dot + 1) == "hqmx") {
      if (!render(resp, web_safe_path(g_docroot, path))) {
        log_line(remote, path, "File Not Found.2");
        not_found(resp, path);
      }
      return;
    }
    std::string name = path;
    // A trailing slash gets default.htm; the empty path never gets here because it maps to page
    // 10.
    if (name.empty() || name.back() == '/') name += "default.htm";
    int fd = open_static(name);
    // A directory or other non-regular file is closed and treated as missing.
    if (!is_regular(fd) && fd >= 0) {
      close(fd);
      fd = -1;
    }
    // "/default.htm" is 12 bytes, so the retry runs only while the whole name stays within 260:
    // "docs" becomes "docs/default.htm".
    if (fd < 0 && name.size() + 12 <= 260) {
      fd = open_static(name + "/default.htm");
      if (!is_regular(fd) && fd >= 0) {
        close(fd);
        fd = -1;
      }
    }
    if (fd < 0) {
      log_line(remote, path, "File Not Found.2");
      return not_found(resp, path);
    }
    bool logged = false;
    const char* type = web_content_type(name, &logged);
    resp->shape = HttpResponse::kFile;
    resp->status = 200;
    resp->headers = {{"Content-Type", type}, {"Connection", "close"}};
    // The response takes the descriptor from here; nothing in this function closes it.
    resp->fd = fd;
    if (logged) log_line(remote, path, text_utf8_to_cp932("表示"));
    return;
  }
  // A named page: its own template.
  std::string name;
  // If two entries shared a number, the last one would name the template.
  for (const auto& p : kPages)
    if (p.number == page) name = p.name;
  // SsSn numbering restarts for each named page, and form_get prepares the form's state before its
  // keys are read.
  keys_page_start();
  form_get(page, post);
  if (!render(resp, web_safe_path(g_docroot, name + ".hqmx"))) {
    log_line(remote, path, "File Not Found.2");
    return not_found(resp, path);
  }
  // POSTs were already logged with their operation words above.
  if (!post) log_line(remote, path, text_utf8_to_cp932("表示"));
  // The log-off comes after rendering, so the page's keys still saw the session.
  if (form_after_render(page)) UserLogOff(gate.slot, remote, printable(path));
  (void)body;
  (void)query;
}
