// Headless Chromium driven through chromedriver's WebDriver interface (plain HTTP and JSON, with a
// client of its own here), and a relay that lets the browser reach the web server as a remote
// client. Every wait has a deadline.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_http_client.h"
#include "web/web_text.h"

namespace e2e {

// True when the browser and its driver are installed; tests skip without them.
inline bool browser_installed() {
  return access("/usr/bin/chromium", X_OK) == 0 && access("/usr/bin/chromedriver", X_OK) == 0;
}

// A JSON string as text, "\"" escapes undone ("\uXXXX" as UTF-8).
inline std::string json_text(const std::string& json, size_t at) {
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
inline std::string json_value(const std::string& json) {
  size_t at = json.find("\"value\":\"");
  return at == std::string::npos ? "" : json_text(json, at + 9);
}

inline std::string json_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One browser session through chromedriver. With `downloads`, files the browser downloads go to
// that folder without asking.
class Browser {
 public:
  explicit Browser(const Installed& inst, const std::string& downloads = "") {
    port_ = reserved_port();
    driver_ = spawn("/usr/bin/chromedriver", {"--port=" + std::to_string(port_)}, {inst.env()},
                    inst.path("chromedriver.out"));
    wait_until([&] { return call("GET", "/status").status == 200; }, 15000);
    std::string prefs;
    if (!downloads.empty())
      prefs = ",\"prefs\":{\"download.default_directory\":" + json_quoted(downloads) +
              ",\"download.prompt_for_download\":false}";
    std::string caps =
        "{\"capabilities\":{\"alwaysMatch\":{\"browserName\":\"chrome\",\"goog:chromeOptions\":{"
        "\"binary\":\"/usr/bin/chromium\",\"args\":[\"--headless\",\"--no-sandbox\","
        "\"--disable-gpu\",\"--disable-dev-shm-usage\",\"--window-size=1000,800\","
        "\"--user-data-dir=" + inst.path("chromium") + "\"]" + prefs + "}}}}";
    webtest::Reply r = call("POST", "/session", caps);
    size_t at = r.body.find("\"sessionId\":\"");
    if (at != std::string::npos) session_ = "/session/" + json_text(r.body, at + 13);
    if (!downloads.empty() && ok()) {
      std::filesystem::create_directories(downloads);
      cdp("Browser.setDownloadBehavior",
          "{\"behavior\":\"allow\",\"downloadPath\":" + json_quoted(downloads) + "}");
    }
  }
  ~Browser() {
    if (!session_.empty()) call("DELETE", session_);
    if (driver_ > 0) {
      kill(driver_, SIGTERM);
      wait_exit(driver_, 5000);
    }
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool ok() const { return !session_.empty(); }
  void go(const std::string& url) {
    call("POST", session_ + "/url", "{\"url\":" + json_quoted(url) + "}");
  }
  // Runs a script in the page; the reply's value as text.
  std::string run(const std::string& script) {
    return json_value(call("POST", session_ + "/execute/sync",
                           "{\"script\":" + json_quoted(script) + ",\"args\":[]}").body);
  }
  // The text of the first element matching `css` ("" when there is none).
  std::string text(const std::string& css) {
    return run("var e = document.querySelector(" + json_quoted(css) + "); return e ? e.textContent : ''");
  }
  // Clicks the first element matching `css`; false when there is none.
  bool click(const std::string& css) {
    std::string id = element(css);
    if (id.empty()) return false;
    return call("POST", session_ + "/element/" + id + "/click", "{}").status == 200;
  }
  // Clicks and waits until the page the click leads to has loaded (15 s).
  bool click_and_load(const std::string& css) {
    run("window.orviLeft = 1");
    if (!click(css)) return false;
    return wait_until([&] { return run("return window.orviLeft ? '' : document.readyState") == "complete"; },
                      15000);
  }
  // Empties the field matching `css` and types `value` into it, as a user would.
  bool fill(const std::string& css, const std::string& value) {
    std::string id = element(css);
    if (id.empty()) return false;
    call("POST", session_ + "/element/" + id + "/clear", "{}");
    return call("POST", session_ + "/element/" + id + "/value",
                "{\"text\":" + json_quoted(value) + "}").status == 200;
  }
  // Saves a screenshot of the page; returns its size in bytes.
  size_t screenshot(const std::string& file) {
    std::string png;
    if (!web_base64_decode(json_value(call("GET", session_ + "/screenshot").body), &png)) return 0;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    write_file(file, png);
    return png.size();
  }

 private:
  std::string element(const std::string& css) {
    webtest::Reply r = call("POST", session_ + "/element",
                            "{\"using\":\"css selector\",\"value\":" + json_quoted(css) + "}");
    size_t at = r.body.find("\"element-");
    if (r.status != 200 || at == std::string::npos) return "";
    size_t colon = r.body.find("\":\"", at);
    return json_text(r.body, colon + 3);
  }
  void cdp(const std::string& cmd, const std::string& params) {
    call("POST", session_ + "/goog/cdp/execute",
         "{\"cmd\":" + json_quoted(cmd) + ",\"params\":" + params + "}");
  }
  // One WebDriver call on a connection of its own. chromedriver writes "Content-Length:" without a
  // blank, so the length is read here rather than by the pages' client.
  webtest::Reply call(const std::string& verb, const std::string& path, const std::string& body = "") {
    std::string headers = body.empty() ? "" : "Content-Type: application/json\r\n";
    webtest::Reply r;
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
  int port_ = 0;
  pid_t driver_ = -1;
  std::string session_;
};

// Passes the browser's connections on to the web server from another loopback address: whatever
// 127.x address a browser names, the system sends from 127.0.0.1, the loopback client, so a remote
// client is made here. Listens on 127.0.0.1:port(); each connection is relayed until either side
// closes it or it is idle for 30 s; everything ends with the object.
class RemoteRelay {
 public:
  RemoteRelay(int target_port, const char* source) : target_(target_port), source_(source) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_, 16) == 0 &&
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~RemoteRelay() {
    stop_ = true;
    accepter_.join();
    std::lock_guard<std::mutex> l(lock_);
    for (std::thread& t : pumps_) t.join();
    close(listen_);
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int in = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (in < 0) continue;
      int out = webtest::connect_from(target_, source_.c_str());
      if (out < 0) {
        close(in);
        continue;
      }
      std::lock_guard<std::mutex> l(lock_);
      pumps_.emplace_back([this, in, out] { pump(in, out); });
    }
  }
  void pump(int a, int b) {
    uint64_t idle_until = clock_tick_count64() + 30000;
    while (!stop_ && clock_tick_count64() < idle_until) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (p[i].revents == 0) continue;
        char buf[16384];
        ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
        done = n <= 0 || !webtest::send_all(i == 0 ? b : a, std::string(buf, size_t(n)));
      }
      if (done) break;
      idle_until = clock_tick_count64() + 30000;
    }
    close(a);
    close(b);
  }
  int target_;
  std::string source_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::mutex lock_;
  std::vector<std::thread> pumps_;
};

}  // namespace e2e
