// The status and log pages in a real browser: headless Chromium driven through chromedriver's
// WebDriver interface (plain HTTP and JSON, with the test's own HTTP client). The real service on the
// simulated UPS starts the web server; the browser logs in with Basic authentication, watches a
// mains failure appear on the Monitor page by the page's own refresh, pages through a prepared
// 2,500-record data log, has the CSV export made and fetches it, and a screenshot of every page is
// kept as an artefact (and compared with a blank page's to show it is not blank).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/text.h"
#include "service/binary_log.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_http_client.h"
#include "web/web_text.h"

using namespace e2e;
using webtest::Reply;
using webtest::request;

namespace {

constexpr int kRecords = 2500;

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A JSON string as text, "\"" escapes undone ("\uXXXX" as UTF-8).
std::string json_text(const std::string& json, size_t at) {
  std::string out;
  for (size_t i = at; i < json.size(); ++i) {
    char c = json[i];
    if (c == '"') break;
    if (c != '\\' || i + 1 >= json.size()) {
      out += c;
      continue;
    }
    char e = json[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned cp = unsigned(strtoul(json.substr(i + 1, 4).c_str(), nullptr, 16));
        i += 4;
        if (cp < 0x80) {
          out += char(cp);
        } else if (cp < 0x800) {
          out += char(0xC0 | cp >> 6);
          out += char(0x80 | (cp & 0x3F));
        } else {
          out += char(0xE0 | cp >> 12);
          out += char(0x80 | (cp >> 6 & 0x3F));
          out += char(0x80 | (cp & 0x3F));
        }
        break;
      }
      default: out += e;
    }
  }
  return out;
}

// The string "value" of a WebDriver reply ("" when it is not a string).
std::string value_of(const std::string& json) {
  size_t at = json.find("\"value\":\"");
  return at == std::string::npos ? "" : json_text(json, at + 9);
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One browser session through chromedriver.
class Browser {
 public:
  explicit Browser(Installed& inst) : inst_(inst) {
    port_ = free_port();
    driver_ = spawn("/usr/bin/chromedriver", {"--port=" + std::to_string(port_)}, {inst.env()},
                    inst.path("chromedriver.out"));
    wait_until([&] { return call("GET", "/status").status == 200; }, 15000);
    std::string caps =
        "{\"capabilities\":{\"alwaysMatch\":{\"browserName\":\"chrome\",\"goog:chromeOptions\":{"
        "\"binary\":\"/usr/bin/chromium\",\"args\":[\"--headless\",\"--no-sandbox\","
        "\"--disable-gpu\",\"--disable-dev-shm-usage\",\"--window-size=1000,800\","
        "\"--user-data-dir=" + inst.path("chromium") + "\"]}}}}";
    Reply r = call("POST", "/session", caps);
    size_t at = r.body.find("\"sessionId\":\"");
    if (at != std::string::npos) session_ = "/session/" + json_text(r.body, at + 13);
  }
  ~Browser() {
    if (!session_.empty()) call("DELETE", session_);
    if (driver_ > 0) {
      kill(driver_, SIGTERM);
      wait_exit(driver_, 5000);
    }
  }
  bool ok() const { return !session_.empty(); }
  // Sends this Authorization value with every request from now on (through the DevTools protocol).
  void authorize(const std::string& value) {
    call("POST", session_ + "/goog/cdp/execute", "{\"cmd\":\"Network.enable\",\"params\":{}}");
    call("POST", session_ + "/goog/cdp/execute",
         "{\"cmd\":\"Network.setExtraHTTPHeaders\",\"params\":{\"headers\":{\"Authorization\":" +
             quoted(value) + "}}}");
  }
  void go(const std::string& url) { call("POST", session_ + "/url", "{\"url\":" + quoted(url) + "}"); }
  // Runs a script in the page; the reply's value as text.
  std::string run(const std::string& script) {
    return value_of(call("POST", session_ + "/execute/sync",
                         "{\"script\":" + quoted(script) + ",\"args\":[]}").body);
  }
  void click(const std::string& css) {
    Reply r = call("POST", session_ + "/element",
                   "{\"using\":\"css selector\",\"value\":" + quoted(css) + "}");
    size_t at = r.body.find("\"element-");
    if (at == std::string::npos) return;
    size_t colon = r.body.find("\":\"", at);
    std::string id = json_text(r.body, colon + 3);
    call("POST", session_ + "/element/" + id + "/click", "{}");
  }
  // Saves a screenshot of the page; returns its size in bytes.
  size_t screenshot(const std::string& file) {
    std::string png;
    if (!web_base64_decode(value_of(call("GET", session_ + "/screenshot").body), &png)) return 0;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    write_file(file, png);
    return png.size();
  }

 private:
  // One WebDriver call on a connection of its own. chromedriver writes "Content-Length:" without a
  // blank, so the length is read here rather than by the pages' client.
  Reply call(const std::string& verb, const std::string& path, const std::string& body = "") {
    std::string headers = body.empty() ? "" : "Content-Type: application/json\r\n";
    Reply r;
    int fd = webtest::connect_from(port_);
    if (fd < 0) return r;
    std::string req = verb + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                      headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string got;
    const uint64_t deadline = clock_tick_count64() + 60000;
    size_t head_end = std::string::npos, length = 0;
    if (webtest::send_all(fd, req)) {
      for (;;) {
        if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
          std::string head = got.substr(0, head_end);
          for (char& c : head) c = char(tolower(static_cast<unsigned char>(c)));
          size_t at = head.find("content-length:");
          length = at == std::string::npos ? 0 : strtoul(head.c_str() + at + 15, nullptr, 10);
          if (head.size() > 12) r.status = atoi(head.c_str() + 9);
        }
        if (head_end != std::string::npos && got.size() >= head_end + 4 + length) break;
        int64_t left = int64_t(deadline) - int64_t(clock_tick_count64());
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, int(left)) <= 0) break;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
      }
    }
    close(fd);
    if (head_end != std::string::npos) r.body = got.substr(head_end + 4);
    return r;
  }
  Installed& inst_;
  int port_ = 0;
  pid_t driver_ = -1;
  std::string session_;
};

DataLogRecord record(int i) {
  DataLogRecord r{};
  r.marker[0] = r.marker[1] = ':';
  r.time = SystemTime{2026, 11, 0, uint16_t(1 + i / 100), uint16_t(i / 60 % 24),
                      uint16_t(i % 60), uint16_t(i % 57), 0};
  r.vin = i % 40 == 0 ? 65535 : uint16_t(950 + i % 100);
  r.vout = uint16_t(1000 + i % 7);
  r.fin = 600;
  r.load = uint16_t(i % 1000);
  r.vbatt = uint16_t(2600 + i % 150);
  r.temp = uint16_t(i % 3 == 0 ? -25 : 250);
  r.cbatt = 1000;
  r.hvin = 1010;
  r.lvin = 990;
  return r;
}

// The line of record i as the page or the export should show it, formatted here with printf.
std::string expected_line(int i, bool csv) {
  DataLogRecord r = record(i);
  char buf[256];
  const double v[9] = {r.vin == 65535 ? 0.0 : r.vin / 10.0, r.vout / 10.0, r.fin / 10.0,
                       r.load / 10.0, r.vbatt / 100.0, int16_t(r.temp) / 10.0, r.cbatt / 10.0,
                       r.hvin / 10.0, r.lvin / 10.0};
  if (csv)
    snprintf(buf, sizeof buf,
             "%02d/%02d/%02d,%02d:%02d:%02d,%5.1f,%5.1f,%5.1f,%5.1f,%5.1f,%5.1f,%5.1f,%5.1f,%5.1f,\r\n",
             r.time.wYear, r.time.wMonth, r.time.wDay, r.time.wHour, r.time.wMinute, r.time.wSecond,
             v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
  else
    snprintf(buf, sizeof buf,
             "%02d/%02d/%02d %02d:%02d:%02d %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f ",
             r.time.wYear, r.time.wMonth, r.time.wDay, r.time.wHour, r.time.wMinute, r.time.wSecond,
             v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
  return buf;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST(WebPagesBrowser, MonitorLogsAndDownloads) {
  if (access("/usr/bin/chromium", X_OK) != 0 || access("/usr/bin/chromedriver", X_OK) != 0)
    GTEST_SKIP() << "chromium and chromedriver are needed";
  UpsRig rig;
  int port = free_port();
  // The prepared data log; the service itself keeps out of it (data logging off).
  const std::string dlog = rig.inst.path("prepared-datalog.dat");
  LogFileHeader h{};
  memcpy(h.text, kLogHeaderText, sizeof h.text);
  h.recordSize = kDataRecordSize;
  std::string data(reinterpret_cast<const char*>(&h), sizeof h);
  for (int i = 0; i < kRecords; ++i) {
    DataLogRecord r = record(i);
    data.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  write_file(dlog, data);
  rig.inst.set("Log", "DLOGFNAME", dlog);
  rig.inst.set("Log", "ENABLEDATA", "0");
  // The mains failure of the test must not run into a shutdown on a slow machine.
  rig.inst.set("Shutdown", "DELAY1", "900");
  SetNameIniFile(rig.inst.profile().c_str());
  WebSetting web{};
  web.HTTP_Enable = 1;
  web.HTTP_Port = port;
  web.HTTP_SelfPass = 1;  // the browser on this computer logs in too
  web.HTTP_SelfTimeout = 15;
  web.HTTP_OtherTimeout = 15;
  strcpy(web.userName, "admin");
  strcpy(web.password, "secret");
  save_WebSet_reg(&web);
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  RegKey install = nullptr;
  reg_create_key(product, "install", &install);
  reg_set_string(install, "HttpProc", (std::string(ORVI_BIN_DIR) + "/OrviProHttp").c_str());
  reg_set_string(install, "HttpProcExe", "OrviProHttp");
  reg_close_key(install);
  reg_close_key(product);
  rig.start();
  ASSERT_TRUE(wait_until([&] { return rig.identified(); }, 15000));
  ASSERT_TRUE(wait_until([&] { return request(port, "GET", "/Monitor").status == 401; }, 30000));

  Browser b(rig.inst);
  ASSERT_TRUE(b.ok()) << slurp(rig.inst.path("chromedriver.out"));
  const std::string shots = std::string(ORVI_ARTIFACT_DIR) + "/web-pages/";
  b.go("about:blank");
  const size_t blank = b.screenshot(shots + "blank.png");
  auto shot = [&](const char* page) {
    size_t size = b.screenshot(shots + page + ".png");
    EXPECT_GT(size, 2 * blank + 1000) << page << " looks blank";
  };

  // Basic authentication: the browser sends the user's credentials with every request.
  const std::string site = "http://127.0.0.1:" + std::to_string(port) + "/";
  b.authorize("Basic YWRtaW46c2VjcmV0");
  b.go(site + "Monitor");
  ASSERT_TRUE(wait_until([&] { return b.run("return document.getElementById('in-volt') ? document.getElementById('in-volt').textContent : ''") == "100.0 V"; }, 20000))
      << b.run("return document.documentElement.outerHTML");
  EXPECT_NE(b.run("return document.querySelector('.status-blue') ? 'blue' : ''"), "");
  shot("Monitor");

  // A mains failure at the UPS shows within two of the page's own refreshes (5 s each): each load
  // of the page has a time origin of its own, so the loads are counted.
  const std::string origin = "return String(performance.timeOrigin)";
  std::set<std::string> loads = {b.run(origin)};
  ASSERT_EQ(rig.ctl({"mains", "off"}), 0);
  bool shown = wait_until([&] {
    loads.insert(b.run(origin));
    return b.run("return document.querySelector('.status-red') && document.getElementById('down-watch') ? 'y' : ''") == "y";
  }, 14000);
  EXPECT_TRUE(shown) << b.run("return document.documentElement.outerHTML");
  EXPECT_LE(loads.size() - 1, 2u);
  shot("Monitor-mains-failure");
  ASSERT_EQ(rig.ctl({"mains", "on"}), 0);

  // The data log, page by page, newest first.
  b.go(site + "DataLog");
  auto page_lines = [&] {
    std::vector<std::string> l = lines_of(b.run("return document.getElementById('log').textContent"));
    if (!l.empty()) l.erase(l.begin());  // the column heads
    return l;
  };
  const struct {
    int newest, oldest;
  } pages[] = {{2499, 1500}, {1499, 500}, {499, 0}};
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p + 1);
    if (p > 0) b.click("#next");
    ASSERT_TRUE(wait_until([&] { return b.run("return document.getElementById('page-no') ? document.getElementById('page-no').textContent : ''").find(std::to_string(p + 1) + " / 3") != std::string::npos; }, 10000));
    std::vector<std::string> l = page_lines();
    ASSERT_EQ(l.size(), size_t(pages[p].newest - pages[p].oldest + 1));
    for (size_t k = 0; k < l.size(); ++k)
      ASSERT_EQ(l[k], expected_line(pages[p].newest - int(k), false)) << k;
    if (p == 1) shot("DataLog");
  }

  // The export: the page offers the file, which holds every record, oldest first.
  b.click("#save");
  ASSERT_TRUE(wait_until([&] { return b.run("return document.getElementById('download') ? document.getElementById('download').getAttribute('href') : ''") == "DataLog.csv"; }, 15000));
  shot("DataLog-saved");
  Reply csv = request(port, "GET", "/DataLog.csv", "Authorization: Basic YWRtaW46c2VjcmV0\r\n");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.header("Content-Type"), "application/force-download");
  std::string expected = "Date,Time,Vin,Vout,Fin,Load,Vbatt,Temp,Cbatt,HVin,LVin,Event\r\n";
  for (int i = 0; i < kRecords; ++i) expected += expected_line(i, true);
  EXPECT_TRUE(csv.body == expected) << csv.body.size() << " bytes against " << expected.size();

  // The other pages of this part of the site.
  for (const char* page : {"EventLog", "LogSave", "OrviSafeInfo", "OrviSafeHelp"}) {
    b.go(site + page);
    EXPECT_TRUE(wait_until([&] { return b.run("return document.querySelector('.article') ? 'y' : ''") == "y"; }, 10000)) << page;
    shot(page);
  }

  kill(rig.service, SIGTERM);
  EXPECT_EQ(rig.wait_service(15000), 0);
}

}  // namespace
