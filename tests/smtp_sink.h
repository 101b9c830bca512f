// A small SMTP server for the mail tests: it listens on a free port of 127.0.0.1, takes every mail
// it is given and keeps it (envelope and data) for the test to look at. It can answer a command
// with a given refusal code, and takes AUTH PLAIN, keeping the credentials. Also the helpers to read
// a received message back: headers, encoded words, base64 and ISO-2022-JP.
//
// Tests only: nothing here leaves the machine.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"

namespace smtp_test {

struct Message {
  std::string from;               // MAIL FROM argument, without the angle brackets
  std::vector<std::string> rcpt;  // RCPT TO arguments, likewise
  std::string data;               // the message with CR LF line ends, dots unstuffed
  std::string auth;               // the decoded AUTH PLAIN response ("\0user\0password")
};

class SmtpSink {
 public:
  SmtpSink() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 16);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~SmtpSink() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : sessions_) t.join();
    close(listen_fd_);
  }
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return port_; }
  // The command `verb` ("MAIL", "RCPT") is answered with `code` ("451", "550", ...) instead of
  // 250; an empty code accepts it again.
  void refuse(const std::string& verb, const std::string& code) {
    std::lock_guard<std::mutex> l(lock_);
    refuse_verb_ = verb;
    refuse_ = code;
  }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> l(lock_);
    return messages_;
  }
  int sessions() { return sessions_seen_.load(); }
  // Waits (real time) until `n` messages have arrived.
  bool wait_for(size_t n, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
      if (messages().size() >= n) return true;
      usleep(20 * 1000);
    }
    return messages().size() >= n;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++sessions_seen_;
      sessions_.emplace_back([this, c] { session(c); });
    }
  }

  static bool send_line(int c, const std::string& s) {
    std::string l = s + "\r\n";
    return send(c, l.data(), l.size(), MSG_NOSIGNAL) == ssize_t(l.size());
  }

  // One line without its CR LF; false when the connection ended or the sink stops.
  bool read_line(int c, std::string& buffered, std::string* line) {
    for (;;) {
      size_t nl = buffered.find("\r\n");
      if (nl != std::string::npos) {
        *line = buffered.substr(0, nl);
        buffered.erase(0, nl + 2);
        return true;
      }
      pollfd p{c, POLLIN, 0};
      int r = poll(&p, 1, 100);
      if (stop_) return false;
      if (r <= 0) continue;
      char buf[4096];
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      buffered.append(buf, size_t(n));
    }
  }

  std::string refused(const std::string& verb) {
    std::lock_guard<std::mutex> l(lock_);
    return verb == refuse_verb_ ? refuse_ : std::string();
  }

  static std::string unbracket(const std::string& arg) {
    size_t lt = arg.find('<'), gt = arg.rfind('>');
    return lt != std::string::npos && gt != std::string::npos && gt > lt
               ? arg.substr(lt + 1, gt - lt - 1)
               : arg;
  }

  void session(int c) {
    std::string buffered, line;
    Message m;
    send_line(c, "220 sink ESMTP");
    while (read_line(c, buffered, &line)) {
      std::string verb = line.substr(0, line.find(' '));
      for (char& ch : verb) ch = char(toupper(static_cast<unsigned char>(ch)));
      if (verb == "EHLO") {
        send_line(c, "250-sink");
        send_line(c, "250 AUTH PLAIN");
      } else if (verb == "HELO" || verb == "NOOP") {
        send_line(c, "250 ok");
      } else if (verb == "AUTH") {
        std::string b64 = line.size() > 11 ? line.substr(11) : "";
        m.auth = decode_base64(b64);
        send_line(c, "235 ok");
      } else if (!refused(verb).empty()) {
        send_line(c, refused(verb) + " refused");
      } else if (verb == "MAIL") {
        m.from = unbracket(line);
        m.rcpt.clear();
        send_line(c, "250 ok");
      } else if (verb == "RCPT") {
        {
          m.rcpt.push_back(unbracket(line));
          send_line(c, "250 ok");
        }
      } else if (verb == "DATA") {
        send_line(c, "354 go on");
        std::string data;
        while (read_line(c, buffered, &line) && line != ".") {
          if (!line.empty() && line[0] == '.') line.erase(0, 1);
          data += line + "\r\n";
        }
        m.data = data;
        {
          std::lock_guard<std::mutex> l(lock_);
          messages_.push_back(m);
        }
        send_line(c, "250 queued");
      } else if (verb == "RSET") {
        m = Message{};
        send_line(c, "250 ok");
      } else if (verb == "QUIT") {
        send_line(c, "221 bye");
        break;
      } else {
        send_line(c, "502 not here");
      }
    }
    close(c);
  }

 public:
  static std::string decode_base64(const std::string& in) {
    auto val = [](char ch) -> int {
      if (ch >= 'A' && ch <= 'Z') return ch - 'A';
      if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
      if (ch >= '0' && ch <= '9') return ch - '0' + 52;
      if (ch == '+') return 62;
      if (ch == '/') return 63;
      return -1;
    };
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : in) {
      int v = val(ch);
      if (v < 0) continue;
      acc = acc << 6 | uint32_t(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(char(acc >> bits & 0xFF));
      }
    }
    return out;
  }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> sessions_seen_{0};
  std::thread acceptor_;
  std::vector<std::thread> sessions_;  // only the acceptor adds to it
  std::mutex lock_;
  std::string refuse_verb_;
  std::string refuse_;
  std::vector<Message> messages_;
};

// ---- Reading a received message ----

// The value of header `name` (first occurrence, unfolded), "" when absent.
inline std::string header(const std::string& data, const std::string& name) {
  size_t at = 0;
  while (at < data.size()) {
    size_t end = data.find("\r\n", at);
    if (end == std::string::npos || end == at) break;  // the empty line ends the headers
    std::string line = data.substr(at, end - at);
    at = end + 2;
    if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        line[name.size()] == ':') {
      std::string value = line.substr(name.size() + 1);
      while (at < data.size() && (data[at] == ' ' || data[at] == '\t')) {
        size_t e = data.find("\r\n", at);
        value += data.substr(at, e - at);
        at = e + 2;
      }
      size_t s = value.find_first_not_of(' ');
      return s == std::string::npos ? "" : value.substr(s);
    }
  }
  return "";
}

// The body: everything after the empty line, with LF line ends.
inline std::string body(const std::string& data) {
  size_t at = data.find("\r\n\r\n");
  std::string b = at == std::string::npos ? "" : data.substr(at + 4);
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') continue;
    out.push_back(b[i]);
  }
  return out;
}

// The lines of `text`, split at line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// ISO-2022-JP to UTF-8.
inline std::string jis_to_utf8(const std::string& jis) {
  std::string out;
  text_convert(jis, "ISO-2022-JP", "UTF-8", &out);
  return out;
}

// A header value with its "=?iso-2022-jp?B?...?=" words decoded, in UTF-8.
inline std::string decode_header(const std::string& value) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t s = value.find("=?iso-2022-jp?B?", at);
    if (s == std::string::npos) break;
    size_t e = value.find("?=", s + 16);
    if (e == std::string::npos) break;
    out += value.substr(at, s - at);
    out += jis_to_utf8(SmtpSink::decode_base64(value.substr(s + 16, e - s - 16)));
    at = e + 2;
  }
  return out + value.substr(at);
}

}  // namespace smtp_test
