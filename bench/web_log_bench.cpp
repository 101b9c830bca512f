// The web server's log pages over a full data log (99,999 records): the server's own time for a
// DataLog page (newest page, a page in the middle, the oldest page) and for the CSV export of the
// whole log. In process, no socket; the site is a copy of web/http/jp in a temporary root, so the
// export lands there.
//
//   build/bench/orvi_bench_web_log --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "config/orvireg.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "service/binary_log.h"
#include "web/access_gate.h"
#include "web/service_client.h"
#include "web/web_server.h"

namespace {

constexpr int kRecords = 99999;

// A root with the profile, a full data log and a copy of the site.
struct Site {
  Site() {
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    const std::string profile = root.path() + "/OrviPro.ini";
    const std::string dlog = root.path() + "/datalog.dat";
    write_file(profile, "[Log]\r\nDLOGFNAME=" + dlog + "\r\n");
    RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    RegKey install = nullptr;
    reg_create_key(product, "install", &install);
    reg_set_string(install, "Profile", profile.c_str());
    reg_close_key(install);
    reg_close_key(product);
    char buf[kOrviPathSize];
    load_IniFile_reg(buf);
    SetNameIniFile(profile.c_str());

    LogFileHeader h{};
    memcpy(h.text, kLogHeaderText, sizeof h.text);
    h.recordSize = kDataRecordSize;
    std::string data(reinterpret_cast<const char*>(&h), sizeof h);
    data.reserve(sizeof h + size_t(kRecords) * kDataRecordSize);
    for (int i = 0; i < kRecords; ++i) {
      DataLogRecord r{};
      r.marker[0] = r.marker[1] = ':';
      r.time = SystemTime{2026, uint16_t(1 + i % 12), 0, uint16_t(1 + i % 28),
                          uint16_t(i / 3600 % 24), uint16_t(i / 60 % 60), uint16_t(i % 60), 0};
      r.vin = uint16_t(950 + i % 100);
      r.vout = 1000;
      r.fin = i % 50 == 0 ? 65535 : 600;
      r.load = uint16_t(i % 1000);
      r.vbatt = uint16_t(2600 + i % 150);
      r.temp = uint16_t(200 + i % 100);
      r.ecode = uint16_t(i % 7 == 0 ? 2 : 0);
      r.cbatt = 1000;
      r.hvin = 1010;
      r.lvin = 990;
      data.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    write_file(dlog, data);

    docroot = root.path() + "/http";
    std::filesystem::copy(ORVI_WEB_DOCROOT, docroot, std::filesystem::copy_options::recursive);
    web_set_docroot(docroot);
    WebSetting web{};
    access_table_init(web);
    uint8_t s[kSnapshotSize] = {};
    s[854] = 'N';
    int32_t enable = 1;
    memcpy(s + 864, &enable, 4);
    status_take_reply(int(kSnapshotSize), s, StatusHooks());
  }
  TestRoot root;
  std::string docroot;
};

Site& site() {
  static Site s;
  return s;
}

HttpResponse post(const std::string& body) {
  HttpRequestFacts req;
  req.verb = "POST";
  req.path = "/DataLog";
  req.remote_ip = 0x0100007F;
  req.has_body = true;
  req.body = body;
  HttpResponse resp;
  web_handle_request(req, &resp);
  return resp;
}

// Arg: the page shown (1 newest, 50 middle, 100 oldest: 999 records).
void BM_DataLogPage(benchmark::State& state) {
  site();
  const std::string body = "page=" + std::to_string(state.range(0)) + "&submit=Show";
  size_t bytes = 0;
  for (auto _ : state) {
    HttpResponse r = post(body);
    if (r.status != 200 || r.chunks.size() < 1000) state.SkipWithError("no listing");
    bytes = 0;
    for (const std::string& c : r.chunks) bytes += c.size();
    benchmark::DoNotOptimize(r.chunks.data());
  }
  state.counters["page_bytes"] = double(bytes);
}
BENCHMARK(BM_DataLogPage)->Arg(1)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_DataLogCsvExport(benchmark::State& state) {
  Site& s = site();
  for (auto _ : state) {
    HttpResponse r = post("page=1&submit=Save");
    if (r.status != 200) state.SkipWithError("no page");
    benchmark::DoNotOptimize(r.chunks.data());
  }
  state.counters["csv_bytes"] = double(std::filesystem::file_size(s.docroot + "/DataLog.csv"));
}
BENCHMARK(BM_DataLogCsvExport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
