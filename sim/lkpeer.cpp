// lkpeer: a stand-in for the interlock receiver on a peer computer, for the tests and the demo.
//
// Listens on a TCP port, unscrambles every frame it gets, checks the magic and the password value
// (or, with --challenge, the response to the challenge it issued last), and answers with the Flag it
// was told to give, or behaves badly on purpose: stays silent, answers late, closes at once, or sends
// garbage. Every frame it receives is appended to the record file as one line:
//
//   <verdict> <length> <hex of the bytes as received>
//
// verdict: accepted, challenge (a challenge request, answered with the challenge), bad-magic,
// bad-password, bad-response, needs-challenge (a plain frame where a response was due), short.
//
//   lkpeer [--address A] --port N|0 [--port-file F] --password-crc X [--flag F] [--reject-flag F]
//          [--challenge [--challenge-code X]] [--behaviour answer|silent|slow=MS|close|garbage]
//          [--record F]
//
// Runs until SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service/interlock_frame.h"
#include "sim/lkpeer_check.h"

namespace {

enum class Behaviour { kAnswer, kSilent, kSlow, kClose, kGarbage };

struct Options {
  std::string address = "127.0.0.1";
  int port = 0;
  std::string port_file;
  uint32_t passwd = 0;
  int32_t flag = 0;
  int32_t reject_flag = -9;
  bool challenge = false;
  bool fixed_challenge = false;
  uint32_t challenge_code = 0;
  Behaviour behaviour = Behaviour::kAnswer;
  int slow_ms = 0;
  std::string record;
};

Options g_opt;
std::mutex g_lock;  // the record file and the last challenge
LkPeerState g_state;
std::atomic<int> g_stop{0};

void on_signal(int) { g_stop = 1; }

void record(const char* verdict, const uint8_t* buf, size_t size) {
  if (g_opt.record.empty()) return;
  std::string line = verdict;
  char hex[32];
  snprintf(hex, sizeof hex, " %zu ", size);
  line += hex;
  for (size_t i = 0; i < size; ++i) {
    snprintf(hex, sizeof hex, "%02x", buf[i]);
    line += hex;
  }
  line += '\n';
  FILE* f = fopen(g_opt.record.c_str(), "a");
  if (f == nullptr) return;
  fputs(line.c_str(), f);
  fclose(f);
}

// Reads one frame: the header, then as many data bytes as its DataLen asks for (at most the
// request buffer), within 5 s in all.
size_t read_frame(int fd, uint8_t* buf, size_t cap) {
  size_t got = 0, want = kLkHeaderSize;
  for (int waited = 0; got < want && waited < 5000;) {
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, 100);
    if (n == 0) {
      waited += 100;
      continue;
    }
    if (n < 0) break;
    ssize_t r = recv(fd, buf + got, cap - got, 0);
    if (r <= 0) break;
    got += size_t(r);
    if (got >= kLkHeaderSize && want == kLkHeaderSize) {
      uint8_t copy[kLkHeaderSize];
      memcpy(copy, buf, sizeof copy);
      LkFrameView v;
      lk_open_frame(copy, sizeof copy, &v);
      want = kLkHeaderSize + v.data_len;
      if (want > cap) want = cap;
    }
  }
  return got;
}

void send_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

void serve(int fd, uint32_t seed_salt) {
  if (g_opt.behaviour == Behaviour::kClose) {
    close(fd);
    return;
  }
  uint8_t buf[kLkRequestSize] = {};
  size_t got = read_frame(fd, buf, sizeof buf);
  std::vector<uint8_t> raw(buf, buf + got);
  LkPeerAnswer answer;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    answer = lkpeer_check(raw.data(), raw.size(), g_opt.passwd, g_opt.challenge, g_opt.flag,
                          g_opt.reject_flag, &g_state);
    record(answer.verdict, raw.data(), raw.size());
  }
  switch (g_opt.behaviour) {
    case Behaviour::kSilent: {
      // Holds the connection until the other side gives up (at most a minute).
      uint8_t sink[64];
      for (int i = 0; i < 600 && !g_stop; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && recv(fd, sink, sizeof sink, 0) <= 0) break;
      }
      close(fd);
      return;
    }
    case Behaviour::kGarbage: {
      std::mt19937 rng(seed_salt);
      uint8_t junk[kLkReplyMax];
      for (uint8_t& b : junk) b = uint8_t(rng());
      send_all(fd, junk, sizeof junk);
      close(fd);
      return;
    }
    case Behaviour::kSlow:
      usleep(useconds_t(g_opt.slow_ms) * 1000);
      break;
    default:
      break;
  }
  if (answer.reply_size > 0) {
    uint32_t seed = uint32_t(std::mt19937(seed_salt)());
    uint8_t out[kLkRequestSize];
    size_t n = lkpeer_reply(answer, seed, out);
    send_all(fd, out, n);
  }
  close(fd);
}

bool parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--challenge") {
      g_opt.challenge = true;
    } else if ((v = next()) == nullptr) {
      fprintf(stderr, "lkpeer: %s needs a value\n", a.c_str());
      return false;
    } else if (a == "--address") {
      g_opt.address = v;
    } else if (a == "--port") {
      g_opt.port = atoi(v);
    } else if (a == "--port-file") {
      g_opt.port_file = v;
    } else if (a == "--password-crc") {
      g_opt.passwd = uint32_t(strtoul(v, nullptr, 0));
    } else if (a == "--flag") {
      g_opt.flag = int32_t(strtol(v, nullptr, 0));
    } else if (a == "--reject-flag") {
      g_opt.reject_flag = int32_t(strtol(v, nullptr, 0));
    } else if (a == "--challenge-code") {
      g_opt.fixed_challenge = true;
      g_opt.challenge_code = uint32_t(strtoul(v, nullptr, 0));
    } else if (a == "--record") {
      g_opt.record = v;
    } else if (a == "--behaviour") {
      std::string b = v;
      if (b == "answer") g_opt.behaviour = Behaviour::kAnswer;
      else if (b == "silent") g_opt.behaviour = Behaviour::kSilent;
      else if (b == "close") g_opt.behaviour = Behaviour::kClose;
      else if (b == "garbage") g_opt.behaviour = Behaviour::kGarbage;
      else if (b.rfind("slow=", 0) == 0) {
        g_opt.behaviour = Behaviour::kSlow;
        g_opt.slow_ms = atoi(b.c_str() + 5);
      } else {
        fprintf(stderr, "lkpeer: unknown behaviour %s\n", v);
        return false;
      }
    } else {
      fprintf(stderr, "lkpeer: unknown option %s\n", a.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse(argc, argv)) return 2;
  std::random_device rd;
  g_state.next_challenge = g_opt.fixed_challenge ? g_opt.challenge_code : rd();
  g_state.fixed_challenge = g_opt.fixed_challenge;
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  signal(SIGPIPE, SIG_IGN);
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(uint16_t(g_opt.port));
  if (inet_pton(AF_INET, g_opt.address.c_str(), &sin.sin_addr) != 1) {
    fprintf(stderr, "lkpeer: not an address: %s\n", g_opt.address.c_str());
    return 2;
  }
  if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(ls, 16) != 0) {
    perror("lkpeer: listen");
    return 1;
  }
  socklen_t len = sizeof sin;
  getsockname(ls, reinterpret_cast<sockaddr*>(&sin), &len);
  int port = ntohs(sin.sin_port);
  if (!g_opt.port_file.empty()) {
    std::string tmp = g_opt.port_file + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (f != nullptr) {
      fprintf(f, "%d\n", port);
      fclose(f);
      rename(tmp.c_str(), g_opt.port_file.c_str());
    }
  }
  printf("lkpeer listening on %s:%d\n", g_opt.address.c_str(), port);
  fflush(stdout);
  uint32_t salt = uint32_t(rd());
  while (!g_stop) {
    pollfd p{ls, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve, fd, salt++).detach();
  }
  close(ls);
  // Connections may still be served (a silent one holds its thread): end without running the
  // destructors under them, but never in the middle of a record line.
  g_lock.lock();
  fflush(nullptr);
  _exit(0);
}
