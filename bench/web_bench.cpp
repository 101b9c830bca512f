// The web server's Monitor page on loopback: the server's own time per page (in process, no
// socket), and pages per second over HTTP with keep-alive and with a new connection per page, each
// also with a slow client trickling one byte a second on another connection the whole time.
// Latency percentiles per page are reported as counters p50_us and p99_us.
//
//   build/bench/orvi_bench_web --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/http_server.h"
#include "platform/test_root.h"
#include "platform/wakeup.h"
#include "tests/e2e/web_http_client.h"
#include "web/access_gate.h"
#include "web/service_client.h"
#include "web/web_server.h"

namespace {

// A snapshot with measurements, as the status thread would keep it.
void fill_status() {
  uint8_t s[kSnapshotSize] = {};
  uint32_t size = kSnapshotSize;
  memcpy(s, &size, 4);
  s[854] = 'N';
  int32_t enable = 1;
  memcpy(s + 864, &enable, 4);
  uint16_t vin = 1005, vout = 1000, load = 235, cbatt = 1000;
  memcpy(s + 1022, &vin, 2);
  memcpy(s + 1058, &cbatt, 2);
  memcpy(s + 1184, &vout, 2);
  memcpy(s + 1186, &load, 2);
  status_take_reply(int(kSnapshotSize), s, StatusHooks());
}

struct Server {
  Server() {
    web_set_docroot(ORVI_WEB_DOCROOT);
    WebSetting web{};
    access_table_init(web);
    fill_status();
    stop = wakeup_open();
    HttpServerOptions o;
    o.port = 0;
    o.may_wait = web_request_may_wait;  // as the web server sets it
    int err = 0;
    server = http_server_open(o, web_handle_request, &err);
    port = http_server_port(server);
    thread = std::thread([this] { http_server_run(server, stop); });
  }
  ~Server() {
    wakeup_raise(stop);
    thread.join();
    http_server_close(server);
    wakeup_close(stop);
  }
  TestRoot root;
  HttpServer* server = nullptr;
  int stop = -1;
  int port = 0;
  std::thread thread;
};

// A client that sends a request one byte a second and never finishes it.
struct SlowClient {
  explicit SlowClient(int port) {
    thread = std::thread([this, port] {
      const std::string req = "GET /Monitor HTTP/1.1\r\nHost: x\r\nX-Slow: ";
      int fd = webtest::connect_from(port);
      for (size_t i = 0; !done && fd >= 0; ++i) {
        char c = i < req.size() ? req[i] : 'a';
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
          close(fd);
          fd = webtest::connect_from(port);  // the idle limit closed it: come back
        }
        for (int t = 0; t < 10 && !done; ++t) usleep(100000);
      }
      if (fd >= 0) close(fd);
    });
  }
  ~SlowClient() {
    done = true;
    thread.join();
  }
  std::atomic<bool> done{false};
  std::thread thread;
};

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["pages_per_s"] = benchmark::Counter(double(us.size()), benchmark::Counter::kIsRate);
}

double now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

void BM_MonitorServerTime(benchmark::State& state) {
  TestRoot root;
  web_set_docroot(ORVI_WEB_DOCROOT);
  WebSetting web{};
  access_table_init(web);
  fill_status();
  HttpRequestFacts req;
  req.verb = "GET";
  req.path = "/Monitor";
  req.remote_ip = 0x0100007F;
  req.local_ip = 0x0100007F;
  req.local_port = 38900;
  req.host = "127.0.0.1:38900";
  req.peer_uid = 0;  // root's browser: no password on loopback
  std::vector<double> us;
  for (auto _ : state) {
    double t0 = now_us();
    HttpResponse resp;
    web_handle_request(req, &resp);
    us.push_back(now_us() - t0);
    if (resp.status != 200) state.SkipWithError("no page");
    benchmark::DoNotOptimize(resp.chunks.data());
  }
  report(state, us);
}
BENCHMARK(BM_MonitorServerTime);

// Arg 0: keep-alive; 1: a new connection per page. Arg 2: with a slow client.
void BM_MonitorHttp(benchmark::State& state) {
  Server s;
  std::unique_ptr<SlowClient> slow;
  if (state.range(1)) slow = std::make_unique<SlowClient>(s.port);
  const bool keep = state.range(0) == 0;
  int fd = keep ? webtest::connect_from(s.port) : -1;
  const std::string req =
      "GET /Monitor HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\n\r\n";
  std::vector<double> us;
  for (auto _ : state) {
    double t0 = now_us();
    if (!keep) fd = webtest::connect_from(s.port);
    webtest::Reply r;
    if (webtest::send_all(fd, req)) r = webtest::read_reply(fd);
    if (!keep) close(fd);
    us.push_back(now_us() - t0);
    if (r.status != 200) {
      state.SkipWithError("no page");
      break;
    }
  }
  if (keep) close(fd);
  report(state, us);
}
BENCHMARK(BM_MonitorHttp)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"new_conn", "slow_client"})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
