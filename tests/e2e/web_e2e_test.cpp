// OrviProHttp end to end: the real program on a free port in a prepared root, asked by a real HTTP
// client over TCP. A stand-in service on the real status and control sockets lets each test set
// what the service reports; remote clients connect from other loopback addresses (127.0.0.x). The
// last test runs the real service and simulator and lets the service start the web server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "netlib/orvintw.h"
#include "platform/named_pipe.h"
#include "platform/text.h"
#include "service/ups_records.h"
#include "support/orvictl.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_rig.h"

using namespace e2e;
using webtest::Reply;
using webtest::request;

namespace {

// The service as the web server sees it: a status socket answering snapshots the test sets, and
// a control socket that records each frame.
class FakeService {
 public:
  FakeService() {
    pipe_server_open(kStatusPipeName, 0666, nullptr, &status_fd_);
    pipe_server_open(kControlPipeName, 0660, nullptr, &control_fd_);
    status_ = std::thread([this] { serve(status_fd_, true); });
    control_ = std::thread([this] { serve(control_fd_, false); });
  }
  ~FakeService() { stop(); }
  // Removes both sockets: the service is gone.
  void stop() {
    if (stopped_.exchange(true)) return;
    status_.join();
    control_.join();
    pipe_server_close(kStatusPipeName, status_fd_);
    pipe_server_close(kControlPipeName, control_fd_);
  }
  std::vector<ControlFrame> frames() {
    std::lock_guard<std::mutex> l(lock_);
    return frames_;
  }
  std::atomic<char> letter{'N'};
  std::atomic<int32_t> http_enable{1};
  std::atomic<int32_t> chg_web{0};
  std::atomic<uint16_t> vin{1005};

 private:
  void serve(int listen_fd, bool status) {
    while (!stopped_) {
      int client = -1;
      uid_t uid;
      if (pipe_server_accept(listen_fd, 50, &client, &uid) != 0) continue;
      uint8_t in[256];
      size_t got = 0;
      if (pipe_read_message(client, in, sizeof in, &got, 1000) == 0) {
        if (status) {
          uint8_t s[kSnapshotSize] = {};
          uint32_t size = kSnapshotSize;
          memcpy(s, &size, 4);
          uint16_t mark = 300;
          memcpy(s + 792, &mark, 2);
          s[854] = uint8_t(letter.load());
          int32_t e = http_enable, c = chg_web;
          memcpy(s + 864, &e, 4);
          memcpy(s + 876, &c, 4);
          uint16_t v = vin, vout = 1000, load = 235;
          memcpy(s + 1022, &v, 2);
          memcpy(s + 1184, &vout, 2);
          memcpy(s + 1186, &load, 2);
          pipe_write_message(client, s, sizeof s);
        } else if (got == sizeof(ControlFrame)) {
          ControlFrame f;
          memcpy(&f, in, sizeof f);
          {
            std::lock_guard<std::mutex> l(lock_);
            frames_.push_back(f);
          }
          f.result = 0;
          pipe_write_message(client, &f, sizeof f);
        }
      }
      pipe_close(client);
    }
  }
  int status_fd_ = -1, control_fd_ = -1;
  std::atomic<bool> stopped_{false};
  std::thread status_, control_;
  std::mutex lock_;
  std::vector<ControlFrame> frames_;
};

// "Basic " and Base64 of "admin:secret".
const std::string kAuth = "Authorization: Basic YWRtaW46c2VjcmV0\r\n";
const std::string k401 = "<html><body><h2>401 Authentication Required.</h2></body></html>";

class WebE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    port = reserved_port();
    SetNameIniFile(inst.profile().c_str());
    web = WebSetting{};
    web.HTTP_Enable = 1;
    web.HTTP_OtherAllow = 1;
    web.HTTP_OtherTimeout = 15;
    web.HTTP_Port = port;
    strcpy(web.userName, "admin");
    strcpy(web.password, "secret");
    for (auto& a : web.access) a.viewOnly = 0;
    inst.set("Log", "ENABLEWEBLOG", "1");
    inst.set("Log", "WLOGFNAME", weblog());
    inst.set("Log", "WLOG_MAX", "100");
    docroot = inst.path("docroot");
    std::filesystem::copy(std::string(ORVI_BIN_DIR) + "/http/jp", docroot,
                          std::filesystem::copy_options::recursive);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait_exit(pid, 5000);
    }
  }
  void start(bool wait_serving = true) {
    save_WebSet_reg(&web);
    pid = spawn(std::string(ORVI_BIN_DIR) + "/OrviProHttp", {"-d"},
                {inst.env(), "ORVIPRO_WEB_DOCROOT=" + docroot}, inst.path("web.out"));
    if (wait_serving) {
      ASSERT_TRUE(wait_until([&] { return get("/common/style/common.css").status == 200; }, 8000));
    }
  }
  Reply get(const std::string& target, const std::string& headers = "",
            const char* from = "127.0.0.1") {
    return request(port, "GET", target, headers, from);
  }
  std::string weblog() const { return inst.path("var/lib/orvipro/weblog.log"); }
  std::string weblog_text() {
    std::string out;
    text_convert(slurp(weblog()), "CP932", "UTF-8", &out);
    return out;
  }

  Installed inst;
  FakeService service;
  WebSetting web;
  int port = 0;
  pid_t pid = -1;
  std::string docroot;
};

TEST_F(WebE2E, MonitorPageAndFiles) {
  start();
  Reply r = get("/");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Server"), "OrviSafePro1");
  EXPECT_EQ(r.header("Content-Type"), "text/html");
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  EXPECT_NE(r.header("Last-Modified").find(" GMT"), std::string::npos);
  EXPECT_NE(r.body.find("100.5 V"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("status-blue.png"), std::string::npos);
  EXPECT_EQ(get("/Monitor").body, r.body);
  EXPECT_EQ(get("/Monitor.hqmx").body, r.body);
  Reply css = get("/common/style/common.css");
  EXPECT_EQ(css.header("Content-Type"), "text/css");
  EXPECT_EQ(get("/common/image/status-red.png").header("Content-Type"), "image/x-png");
  Reply lower = get("/monitor");
  EXPECT_EQ(lower.status, 404);
  EXPECT_EQ(lower.body, "<html><body><h2>404 File not found [monitor].</h2></body></html>");
  EXPECT_EQ(lower.header("Server"), "OrviSafePro2");
  EXPECT_EQ(get("/Nope.hqmx").status, 404);
  for (const char* verb : {"PUT", "HEAD", "DELETE"}) {
    Reply m = request(port, verb, "/", "", "127.0.0.2");
    EXPECT_EQ(m.status, 405) << verb;
    if (std::string(verb) != "HEAD") {
      EXPECT_EQ(m.body, "<html><body><h2>405 Method Not Allowed.</h2></body></html>");
    }
  }
  Reply post = request(port, "POST", "/Unknown", "", "127.0.0.1", "a=1");
  EXPECT_EQ(post.status, 404);
  // The service's measurement changes show on the next poll.
  service.vin = 982;
  EXPECT_TRUE(wait_until([&] { return get("/").body.find("98.2 V") != std::string::npos; }, 3000));
  EXPECT_TRUE(wait_until([&] { return weblog_text().find("File Not Found.1") != std::string::npos; }, 3000));
}

TEST_F(WebE2E, TraversalIsNeverOpened) {
  write_file(inst.path("outside.txt"), "secret outside");
  std::filesystem::create_symlink(inst.path("outside.txt"), docroot + "/link.txt");
  std::filesystem::create_directory_symlink(inst.path(""), docroot + "/up");
  start();
  const char* bad[] = {"/../outside.txt",  "/%2e%2e/outside.txt", "/%2E%2e/outside.txt",
                       "/common/..%2f..%2foutside.txt", "/a%5c..%5coutside.txt",
                       "/x%00.css", "/link.txt", "/up/outside.txt", "/common\\style\\common.css"};
  for (const char* b : bad) {
    Reply r = get(b);
    EXPECT_EQ(r.status, 404) << b;
    EXPECT_EQ(r.body.find("secret outside"), std::string::npos) << b;
  }
  EXPECT_TRUE(wait_until([&] {
    std::string l = weblog_text();
    return l.find("[link.txt] : File Not Found.2") != std::string::npos &&
           l.find("outside.txt] : File Not Found.2") != std::string::npos;
  }, 3000)) << weblog_text();
}

TEST_F(WebE2E, GateResults) {
  web.access[0].ipAddress = 0;
  start();
  // Unchecked files need no credentials, pages do.
  EXPECT_EQ(get("/common/image/status-gray.png", "", "127.0.0.2").status, 200);
  Reply r = get("/", "", "127.0.0.2");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, k401);
  EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"OrviSafePro\"");
  EXPECT_EQ(r.header("Server"), "OrviSafePro3");
  // The session starts with a 401, then the same credentials pass; four slots, the fifth refused.
  // A password request starts the session: the next request with credentials passes at once.
  EXPECT_EQ(get("/", kAuth, "127.0.0.2").status, 200);
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    EXPECT_EQ(get("/", kAuth, from).status, 401) << from;
    EXPECT_EQ(get("/", kAuth, from).status, 200) << from;
  }
  Reply full = get("/", kAuth, "127.0.0.6");
  EXPECT_EQ(full.status, 403);
  EXPECT_EQ(full.body,
            "<html><body><h2>403 Access Denied.</h2><br>The number of login reached the "
            "maximum.</body></html>");
  // current_status.hqmx is served without credentials and changes no slot.
  write_file(docroot + "/current_status.hqmx", "icon=$$SsStatusIcon$$ login=$$SsLogin$$\n");
  Reply cs = get("/current_status.hqmx", "", "127.0.0.2");
  EXPECT_EQ(cs.status, 200);
  EXPECT_EQ(cs.body, "icon=yellow login=0\n");
  EXPECT_EQ(get("/", kAuth, "127.0.0.2").status, 200);
  // Remote access switched off: the service announces new web settings.
  web.HTTP_OtherAllow = 0;
  save_WebSet_reg(&web);
  ++service.chg_web;
  EXPECT_TRUE(wait_until([&] { return get("/", kAuth, "127.0.0.2").status == 403; }, 3000));
  EXPECT_EQ(get("/", kAuth, "127.0.0.2").body,
            "<html><body><h2>403 Access Denied.</h2><br>Access disapproval of other "
            "PC.</body></html>");
  // An address list admits only its addresses.
  web.HTTP_OtherAllow = 1;
  web.access[0].ipAddress = 0x0200007F;  // 127.0.0.2
  save_WebSet_reg(&web);
  ++service.chg_web;
  const std::string not_permitted =
      "<html><body><h2>403 Access Denied.</h2><br>Except a permission address.</body></html>";
  EXPECT_TRUE(wait_until([&] { return get("/", kAuth, "127.0.0.3").body == not_permitted; }, 3000));
  // The loopback client with WEB_SELFPASS must log in too; without an account nobody can.
  web.HTTP_SelfPass = 1;
  save_WebSet_reg(&web);
  ++service.chg_web;
  EXPECT_TRUE(wait_until([&] { return get("/").status == 401; }, 3000));
  EXPECT_EQ(get("/", kAuth).status, 200);
  web.password[0] = '\0';
  save_WebSet_reg(&web);
  ++service.chg_web;
  EXPECT_TRUE(wait_until([&] { return get("/", kAuth).status == 403; }, 3000));
  EXPECT_EQ(get("/", kAuth).body, "<html><body><h2>403 Access Denied.</h2></body></html>");
  EXPECT_TRUE(wait_until([&] {
    std::string l = weblog_text();
    return l.find("127.0.0.6 [] : アクセス上限数4カ所を超えた") != std::string::npos &&
           l.find("127.0.0.2 [] : ログイン") != std::string::npos;
  }, 3000)) << weblog_text();
}

TEST_F(WebE2E, HostileRequests) {
  start();
  // A head over 16384 bytes gets no page; the server goes on.
  Reply big = get("/", "X-Big: " + std::string(20000, 'a') + "\r\n");
  EXPECT_NE(big.status, 200);
  std::string q(3000, '\xE3');
  EXPECT_EQ(get("/?" + q).status, 200);
  EXPECT_EQ(get("/?a=%E3%81%82&b=%&c=" + std::string(5000, '%')).status, 200);
  // A body that is too long is a body read failure.
  Reply body = request(port, "POST", "/Monitor", "", "127.0.0.1", std::string(300000, 'x'));
  EXPECT_EQ(body.status, 500);
  EXPECT_EQ(body.body, "<html><body><h2>500 Internal Server Error.</h2></body></html>");
  // A client that sends half a request and stays holds nobody up.
  int slow = webtest::connect_from(port);
  webtest::send_all(slow, "GET / HT");
  EXPECT_EQ(get("/").status, 200);
  close(slow);
  // Garbage instead of HTTP.
  int junk = webtest::connect_from(port);
  webtest::send_all(junk, std::string("\x00\x01\xff\r\n\r\n", 7));
  webtest::read_reply(junk, 2000);
  close(junk);
  EXPECT_EQ(get("/").status, 200);
}

// The status of a request made by another local user (nobody), or -1 when none came back.
int status_as_nobody(int port, const std::string& verb, const std::string& target,
                     const std::string& body = "") {
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(255);
    int s = request(port, verb, target, "", "127.0.0.1", body).status;
    _exit(s / 100 * 10 + s % 10);  // 401 -> 41, 200 -> 20
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  int code = WEXITSTATUS(status);
  return code / 10 * 100 + code % 10;
}

TEST_F(WebE2E, StrangersAndOtherSitesChangeNothing) {
  if (getuid() != 0) GTEST_SKIP() << "another local user's client needs root";
  start();
  const std::string before = slurp(inst.profile());
  const std::string form = "Delay1=777&Delay2=10&submit=YES";
  // Password-free loopback is for root and the group orvipro; another local user must log in.
  EXPECT_EQ(get("/").status, 200);
  EXPECT_EQ(status_as_nobody(port, "GET", "/"), 401);
  EXPECT_EQ(status_as_nobody(port, "POST", "/Shutdown", form), 401);
  // A name that is not this machine's (a rebound DNS name), and a form from another site.
  const std::string host = "rebind.attacker.example:" + std::to_string(port);
  Reply rebound = get("/", "Host: " + host + "\r\n");
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.body, "<html><body><h2>403 Access Denied.</h2></body></html>");
  Reply foreign = request(port, "POST", "/Shutdown", "Origin: http://evil.example\r\n", "127.0.0.1", form);
  EXPECT_EQ(foreign.status, 403);
  Reply referred = request(port, "POST", "/Shutdown", "Referer: http://evil.example/x\r\n", "127.0.0.1", form);
  EXPECT_EQ(referred.status, 403);
  EXPECT_EQ(slurp(inst.profile()), before);
  // The server's own pages post with their own origin.
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  EXPECT_EQ(request(port, "POST", "/Shutdown", own, "127.0.0.1", form).status, 200);
  EXPECT_TRUE(wait_until([&] {
    std::string l = weblog_text();
    return l.find("アクセス拒否：Hostヘッダーが不正") != std::string::npos &&
           l.find("[Shutdown] : アクセス拒否：他のサイトからの送信") != std::string::npos;
  }, 3000)) << weblog_text();
}

TEST_F(WebE2E, AnotherComputersProbeFindsTheService) {
  // The network library asks a computer's web port whether this product answers there; the probe
  // comes from 127.0.0.1 here, which must log in too for the answer to be the product's 401.
  web.HTTP_SelfPass = 1;
  start();
  EXPECT_EQ(get_service("127.0.0.2", "OrviPro"), 1);
}

// The local address of the listening socket on `port` as the kernel's table shows it.
std::string listening_address(int port) {
  std::istringstream table(slurp("/proc/net/tcp"));
  std::string line;
  char want[16];
  snprintf(want, sizeof want, ":%04X", unsigned(port));
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state;
    f >> sl >> local >> remote >> state;
    if (state == "0A" && local.size() == 13 && local.substr(8) == want) return local.substr(0, 8);
  }
  return "";
}

TEST_F(WebE2E, ListensOnLoopbackOnlyWhileRemoteAccessIsOff) {
  web.HTTP_OtherAllow = 0;
  start();
  EXPECT_EQ(listening_address(port), "0100007F");
}

struct EndCase {
  const char* name;
  std::function<void(FakeService&)> act;
};

TEST_F(WebE2E, EndsWhenTheServiceSaysSo) {
  const EndCase cases[] = {
      {"letter 250", [](FakeService& s) { s.letter = char(250); }},
      {"disabled", [](FakeService& s) { s.http_enable = 0; }},
      {"service gone", [](FakeService& s) { s.stop(); }},
  };
  for (const EndCase& c : cases) {
    // A fresh stand-in service for each case.
    service.letter = 'N';
    service.http_enable = 1;
    start();
    c.act(service);
    // The status poll every 900 ms notices it; -1 would mean it was still running after 3 s.
    int code = wait_exit(pid, 3000);
    pid = -1;
    EXPECT_EQ(code, 0) << c.name;
  }
}

TEST_F(WebE2E, PortInUseIsReported) {
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(holder, 1);
  start(false);
  int code = wait_exit(pid, 5000);
  pid = -1;
  close(holder);
  EXPECT_EQ(code, EADDRINUSE);
  auto frames = service.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].code, CONTROL_HTTPPORT);
  EXPECT_EQ(frames[0].result, kSenderWeb);
  EXPECT_EQ(frames[0].p1, uint32_t(EADDRINUSE));
}

TEST_F(WebE2E, WithoutDashDExitsAtOnce) {
  pid = spawn(std::string(ORVI_BIN_DIR) + "/OrviProHttp", {}, {inst.env()}, inst.path("web.out"));
  EXPECT_EQ(wait_exit(pid, 2000), 0);
  pid = -1;
}

// The real service on the simulated UPS starts the web server, which shows the UPS; the web server
// ends with the service.
//
// The child of `parent` whose program is `name`, or 0 when there is none.
pid_t child_named(pid_t parent, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = slurp(entry.path().string() + "/stat");
    // "pid (comm) state ppid ...": the name may hold blanks and brackets; the last ')' ends it.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1 || ppid != parent) continue;
    if (stat.compare(open + 1, close - open - 1, name) == 0) return pid_t(atoi(stat.c_str()));
  }
  return 0;
}

TEST(WebServiceE2E, ServiceStartsTheWebServer) {
  UpsRig rig;
  int port = reserved_port();
  WebSetting web{};
  web.HTTP_Enable = 1;
  web.HTTP_Port = port;
  web.HTTP_OtherTimeout = 15;
  install_web_server(rig, web);
  rig.start();
  ASSERT_TRUE(wait_until([&] { return rig.identified(); }, 15000));
  Reply r;
  ASSERT_TRUE(wait_until([&] {
    r = request(port, "GET", "/");
    // The simulator's load (35.0 %) comes with the second half of the status cycle.
    return r.status == 200 && r.body.find("id=\"in-volt\">100.0 V") != std::string::npos &&
           r.body.find(">35.0 %</td>") != std::string::npos;
  }, 30000)) << r.status << r.body;
  // The web server killed is back within about a second: the service starts it again one second
  // after it ended, and it opens its port at its first status reply, which it asks for at once (a
  // first poll after the 900 ms period made it 1.9 s). The limit leaves a loaded machine slack.
  const pid_t server = child_named(rig.service, "OrviProHttp");
  ASSERT_GT(server, 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(server, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return child_named(rig.service, "OrviProHttp") != server; }, 3000));
  ASSERT_TRUE(wait_until([&] { return request(port, "GET", "/").status == 200; }, 5000));
  const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - killed);
  EXPECT_LT(back.count(), 1800);

  // A real browser shows the page: the DOM it built holds the measurement, and a screenshot is
  // kept as an artefact of the test run.
  if (access("/usr/bin/chromium", X_OK) == 0) {
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::string flags = "--headless --no-sandbox --disable-gpu --disable-dev-shm-usage "
                        "--user-data-dir=" + rig.inst.path("chromium") + " --window-size=900,700 ";
    std::string dom = rig.inst.path("dom.html");
    std::string cmd = "timeout 90 /usr/bin/chromium " + flags + "--dump-dom " + url + " >" + dom +
                      " 2>" + rig.inst.path("chromium.err");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(rig.inst.path("chromium.err"));
    EXPECT_NE(slurp(dom).find("id=\"in-volt\">100.0 V"), std::string::npos);
    std::filesystem::create_directories(ORVI_ARTIFACT_DIR);
    std::string shot = std::string(ORVI_ARTIFACT_DIR) + "/monitor.png";
    std::filesystem::remove(shot);
    cmd = "cd " + rig.inst.path("") + " && timeout 90 /usr/bin/chromium " + flags +
          "--screenshot=" + shot + " " + url + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0, 2000u);
  }

  // New web settings saved and announced to the service, as a settings tool does: the running
  // server re-initialises its access table (the loopback client must now log in), and a new port
  // restarts it there. No page of the site changes these settings.
  const pid_t running = child_named(rig.service, "OrviProHttp");
  web = web_settings_on(port);
  web.HTTP_SelfPass = 1;
  save_WebSet_reg(&web);
  ControlFrame announce = control_frame(CONTROL_WEBSET, 1);
  EXPECT_EQ(control_call(&announce), 0);
  EXPECT_TRUE(wait_until([&] { return request(port, "GET", "/").status == 401; }, 5000));
  EXPECT_EQ(child_named(rig.service, "OrviProHttp"), running);
  const int moved = reserved_port();
  web.HTTP_Port = moved;
  save_WebSet_reg(&web);
  announce = control_frame(CONTROL_WEBSET, 1);
  EXPECT_EQ(control_call(&announce), 0);
  EXPECT_TRUE(wait_until([&] { return request(moved, "GET", "/").status == 401; }, 10000));
  EXPECT_EQ(request(moved, "GET", "/", "Authorization: Basic YWRtaW46c2VjcmV0\r\n").status, 200);
  EXPECT_EQ(request(port, "GET", "/").status, 0) << "the old port still answers";
  EXPECT_NE(child_named(rig.service, "OrviProHttp"), running);

  kill(rig.service, SIGTERM);
  EXPECT_EQ(rig.wait_service(15000), 0);
  EXPECT_TRUE(wait_until([&] { return request(moved, "GET", "/").status == 0; }, 3000));
}

}  // namespace
