// The status and log pages in a real browser: headless Chromium driven through chromedriver's
// WebDriver interface (plain HTTP and JSON, with the test's own HTTP client). The real service on the
// simulated UPS starts the web server; the browser logs in with Basic authentication, watches a
// mains failure appear on the Monitor page by the page's own refresh, pages through a prepared
// 2,500-record data log, has the CSV export made and downloads it by its link, and a screenshot of every page is
// kept as an artefact (and compared with a blank page's to show it is not blank).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/text.h"
#include "service/binary_log.h"
#include "service/ups_records.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_driver.h"
#include "tests/e2e/web_rig.h"

using namespace e2e;

namespace {

constexpr int kRecords = 2500;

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
  if (!browser_installed()) GTEST_SKIP() << "chromium and chromedriver are needed";
  UpsRig rig;
  int port = reserved_port();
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
  WebSetting web = web_settings_on(port);
  web.HTTP_SelfPass = 1;  // the browser on this computer logs in too
  install_web_server(rig, web);
  ASSERT_TRUE(start_web_rig(rig, port, 401, "/Monitor"));

  const std::string downloads = rig.inst.path("downloads");
  Browser b(rig.inst, downloads);
  ASSERT_TRUE(b.ok()) << slurp(rig.inst.path("chromedriver.out"));
  const std::string shots = std::string(ORVI_ARTIFACT_DIR) + "/web-pages/";
  b.go("about:blank");
  const size_t blank = b.screenshot(shots + "blank.png");
  auto shot = [&](const char* page) {
    size_t size = b.screenshot(shots + page + ".png");
    EXPECT_GT(size, 2 * blank + 1000) << page << " looks blank";
  };

  // Basic authentication: asked for them, the browser sends the credentials of the address, and
  // from then on with every request of the site, the download too.
  const std::string site = "http://127.0.0.1:" + std::to_string(port) + "/";
  b.go("http://admin:secret@127.0.0.1:" + std::to_string(port) + "/Monitor");
  ASSERT_TRUE(wait_until([&] { return b.run("return document.getElementById('in-volt') ? document.getElementById('in-volt').textContent : ''") == "100.0 V"; }, 20000))
      << b.run("return document.documentElement.outerHTML");
  EXPECT_NE(b.run("return document.querySelector('.status-blue') ? 'blue' : ''"), "");
  // The simulator's protocol level ("502") is published as identified, and its version is not shown.
  uint8_t snap[kSnapshotSize];
  ASSERT_EQ(status_call(snap, kStatusWaitNetlib), int(kSnapshotSize));
  EXPECT_EQ(char(snap[kSnapBase + offsetof(UpsBase, idLevel)]), '5');
  EXPECT_EQ(b.run("var h = Array.from(document.querySelectorAll('th')).find(function (x) {"
                  " return x.textContent === 'ファームウェア'; });"
                  "return h ? '[' + h.nextElementSibling.textContent + ']' : ''"), "[]");
  shot("Monitor");

  // The inspection fragments need no credentials; without them they show neither the status nor
  // a value, with them the status and the current values, and never a form.
  const std::string auth = "Authorization: Basic YWRtaW46c2VjcmV0\r\n";
  for (const char* fragment : {"/current_status.hqmx", "/monitor_currentvalue.hqmx"}) {
    SCOPED_TRACE(fragment);
    webtest::Reply anyone = webtest::request(port, "GET", fragment);
    EXPECT_EQ(anyone.status, 200);
    EXPECT_NE(anyone.body.find(text_utf8_to_cp932("ログオフ")), std::string::npos) << anyone.body;
    EXPECT_EQ(anyone.body.find("100.0 V"), std::string::npos);
    webtest::Reply admin = webtest::request(port, "GET", fragment, auth);
    EXPECT_EQ(admin.status, 200);
    EXPECT_EQ(admin.body.find("<form"), std::string::npos);
    EXPECT_EQ(admin.body.find(text_utf8_to_cp932("ログオフ")), std::string::npos) << admin.body;
  }
  EXPECT_NE(webtest::request(port, "GET", "/current_status.hqmx", auth).body.find("status-blue"),
            std::string::npos);
  EXPECT_NE(webtest::request(port, "GET", "/monitor_currentvalue.hqmx", auth).body.find("id=\"in-volt\">100.0 V"),
            std::string::npos);
  // What goes out with a rendered page (docs/platform.md): the library drops the page head's
  // "keep-alive", sends no Connection header and a chunked body, and keeps the connection.
  {
    const std::string ask = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n" + auth + "\r\n";
    int fd = webtest::connect_from(port);
    ASSERT_GE(fd, 0);
    webtest::send_all(fd, "GET /Monitor HTTP/1.1\r\n" + ask);
    webtest::Reply page = webtest::read_reply(fd);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Connection"), "");
    EXPECT_EQ(page.header("Transfer-Encoding"), "chunked");
    webtest::send_all(fd, "GET /OrviSafeInfo HTTP/1.1\r\n" + ask);
    EXPECT_EQ(webtest::read_reply(fd).status, 200) << "the connection was not kept";
    close(fd);
  }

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
  // The link clicked, the browser saves the file in the test's own download folder.
  ASSERT_TRUE(b.click("#download"));
  const std::string saved = downloads + "/DataLog.csv";
  auto finished = [&] {
    if (!std::filesystem::exists(saved)) return false;
    for (const auto& e : std::filesystem::directory_iterator(downloads))
      if (e.path().extension() == ".crdownload") return false;
    return true;
  };
  ASSERT_TRUE(wait_until(finished, 15000)) << "no DataLog.csv in " << downloads;
  std::string expected = "Date,Time,Vin,Vout,Fin,Load,Vbatt,Temp,Cbatt,HVin,LVin,Event\r\n";
  for (int i = 0; i < kRecords; ++i) expected += expected_line(i, true);
  const std::string csv = slurp(saved);
  EXPECT_TRUE(csv == expected) << csv.size() << " bytes against " << expected.size();

  // The other pages of this part of the site.
  for (const char* page : {"EventLog", "LogSave", "OrviSafeInfo", "OrviSafeHelp"}) {
    b.go(site + page);
    EXPECT_TRUE(wait_until([&] { return b.run("return document.querySelector('.article') ? 'y' : ''") == "y"; }, 10000)) << page;
    shot(page);
  }

  // The UPS falls silent: Monitor says the UPS does not communicate, not that its output stopped.
  b.go(site + "Monitor");
  ASSERT_EQ(rig.ctl({"silent", "on"}), 0);
  EXPECT_TRUE(wait_until([&] { return b.run("return document.getElementById('ups-comm') ? 'y' : ''") == "y"; },
                         30000)) << b.run("return document.documentElement.outerHTML");
  EXPECT_EQ(b.run("return document.getElementById('down-watch') ? 'shown' : ''"), "");
  shot("Monitor-no-communication");
  ASSERT_EQ(rig.ctl({"silent", "off"}), 0);

  kill(rig.service, SIGTERM);
  EXPECT_EQ(rig.wait_service(15000), 0);
}

}  // namespace
