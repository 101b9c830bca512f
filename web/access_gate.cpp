// The access gate: see access_gate.h.
#include "web/access_gate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/text.h"
#include "web/web_text.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first octet low

// What the gate remembers of a caller (an address; on loopback, an address and a user): wrong
// credentials in a row, the refusal they earned, and the last password request, which lets the
// next request with the right credentials pass without a second one (the browser has just asked
// its user). A bounded table: the caller seen longest ago is forgotten first, one still refused
// only when every other one is refused too.
struct Caller {
  uint32_t ip = 0;
  int64_t uid = -1;
  int32_t seen = 0;
  int32_t asked = 0;         // time of the last password request, 0 = none pending
  int32_t failures = 0;      // wrong credentials since the last success
  int32_t failed_at = 0;     // time of the last of them
  int32_t locked_until = 0;  // refused before this time
  bool logged = false;       // the refusal of this burst is in the web log
};
constexpr int kCallers = 64;
constexpr int32_t kGateForgetSeconds = 15 * 60;

struct Table {
  std::mutex lock;
  HttpAccessSlot slots[kAccessSlots] = {};
  WebSetting web = {};
  Caller callers[kCallers];
  std::function<void(const std::string&)> log;
} g;

// Log lines are CP932 like every text of the web log; the messages are written here in UTF-8.
void log_line(const GateRequest& r, const char* what, const char* colon = "] : ") {
  if (!g.log) return;
  g.log(r.remote_text + " [" + r.path + colon + text_utf8_to_cp932(what));
}

// The record of the caller of `r`; nullptr when the table is full of refused callers (the new
// caller is then refused too: a stranger cannot flush the refusals with new addresses).
Caller* caller_of(const GateRequest& r, int32_t now) {
  int64_t uid = r.remote_ip == kLoopback ? r.peer_uid : -1;
  Caller* victim = nullptr;
  for (Caller& c : g.callers) {
    if (c.seen != 0 && c.ip == r.remote_ip && c.uid == uid) {
      c.seen = now;
      return &c;
    }
    if (now < c.locked_until) continue;
    if (!victim || c.seen < victim->seen) victim = &c;
  }
  if (!victim) return nullptr;
  *victim = Caller();
  victim->ip = r.remote_ip;
  victim->uid = uid;
  victim->seen = now;
  return victim;
}

// Counts wrong credentials; from the kGateFreeFailures-th on, each one refuses the caller for
// twice as long as the one before (1 s, 2 s, 4 s ... at most kGateLockMaxSeconds).
void count_failure(Caller* c, int32_t now) {
  if (!c) return;
  if (now - c->failed_at > kGateForgetSeconds) c->failures = 0;  // a typo long ago is forgotten
  c->failed_at = now;
  if (++c->failures < kGateFreeFailures) return;
  int shift = c->failures - kGateFreeFailures;
  int32_t wait = shift >= 9 ? kGateLockMaxSeconds : std::min(1 << shift, kGateLockMaxSeconds);
  c->locked_until = now + wait;
}

bool ieq(const std::string& a, const std::string& b) {
  return a.size() == b.size() && text_icompare(a.data(), a.size(), b.data(), b.size()) == 0;
}

}  // namespace

std::string web_ip_text(uint32_t ip) {
  char buf[20];
  snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF,
           (ip >> 24) & 0xFF);
  return buf;
}

void access_set_log(std::function<void(const std::string& line)> sink) {
  std::lock_guard<std::mutex> l(g.lock);
  g.log = std::move(sink);
}

void access_table_init(const WebSetting& web) {
  std::lock_guard<std::mutex> l(g.lock);
  g.web = web;
  g.web.userName[sizeof g.web.userName - 1] = '\0';
  g.web.password[sizeof g.web.password - 1] = '\0';
  HttpAccessSlot& s0 = g.slots[0];
  s0.SetIPAddress = kLoopback;
  s0.InIPAddress = kLoopback;
  s0.viewOnly = 1;
  s0.TimeoutLast = 0;
  for (int n = 1; n < kAccessSlots; ++n) {
    HttpAccessSlot& s = g.slots[n];
    s.SetIPAddress = web.access[n - 1].ipAddress;
    s.InIPAddress = 0;
    s.viewOnly = web.access[n - 1].viewOnly;
    s.TimeoutLast = 0;
  }
}

HttpAccessSlot access_slot(int slot) {
  std::lock_guard<std::mutex> l(g.lock);
  return g.slots[slot];
}

int AuthCheck(GateRequest* r, int mode) {
  std::lock_guard<std::mutex> l(g.lock);
  const bool full = mode != 0;
  int32_t now = int32_t(clock_now());
  r->local = false;
  r->view_only = false;
  r->slot = -1;
  r->retry_after = 0;
  bool address_list = false;
  for (int n = 1; n < kAccessSlots; ++n)
    if (g.slots[n].SetIPAddress != 0) address_list = true;

  // A slot chosen for a caller that does not hold it yet is taken only once its credentials pass.
  bool take = false;
  if (r->remote_ip == kLoopback) {
    r->local = true;
    r->slot = 0;
    if (g.web.HTTP_SelfPass == 0 && r->local_admin) return kGatePass;
  } else {
    if (g.web.HTTP_OtherAllow == 0) {
      log_line(*r, "アクセス拒否：他のPCからのアクセス不許可", "]: ");
      return kGateRemoteRefused;
    }
    if (address_list) {
      for (int n = 1; n < kAccessSlots && r->slot < 0; ++n)
        if (g.slots[n].SetIPAddress == r->remote_ip) r->slot = n;
      if (r->slot < 0) {
        log_line(*r, "アクセス拒否：未許可PCからのアクセス");
        return kGateNotPermitted;
      }
    } else {
      for (int n = 1; n < kAccessSlots && r->slot < 0; ++n)
        if (g.slots[n].InIPAddress == r->remote_ip) r->slot = n;
      for (int n = 1; n < kAccessSlots && r->slot < 0; ++n)
        if (g.slots[n].InIPAddress == 0) r->slot = n, take = true;
      if (r->slot < 0) {
        int oldest = 1;
        for (int n = 2; n < kAccessSlots; ++n)
          if (g.slots[n].TimeoutLast < g.slots[oldest].TimeoutLast) oldest = n;
        if (int64_t(g.slots[oldest].TimeoutLast) < int64_t(now) - 60LL * g.web.HTTP_OtherTimeout)
          r->slot = oldest, take = true;
      }
      if (r->slot < 0) {
        log_line(*r, "アクセス上限数4カ所を超えた");
        return kGateSlotsFull;
      }
    }
  }
  HttpAccessSlot& s = g.slots[r->slot];
  // Just after a log-off the slot's holder sees the pages, but may change nothing.
  if (!take && now < s.LogOffTime) {
    r->view_only = true;
    return kGateViewOnly;
  }
  if (g.web.userName[0] == '\0' || g.web.password[0] == '\0') {
    log_line(*r, "アカウント未設定");
    return kGateNoAccount;
  }
  Caller* c = caller_of(*r, now);
  if (!c || now < c->locked_until) {
    r->retry_after = c ? c->locked_until - now : kGateLockMaxSeconds;
    if (full && c && !c->logged) {
      c->logged = true;
      log_line(*r, "ログイン拒否：パスワードの誤りが続いたため一時停止");
    }
    return kGateTooMany;
  }
  // Credentials: "Basic " (any case) and the Base64 of "user:password".
  std::string decoded;
  const std::string& auth = r->authorization;
  bool ok = auth.size() > 5 && text_icompare(auth.data(), 5, "basic", 5) == 0 &&
            web_base64_decode(auth.substr(auth.size() > 6 ? 6 : auth.size()), &decoded);
  std::string expected = std::string(g.web.userName) + ":" + g.web.password;
  if (!ok || !web_equal_constant_time(decoded, expected)) {
    if (!auth.empty()) count_failure(c, now);
    if (full) {
      c->asked = now;
      if (!take) s.loginCount = 0;
      log_line(*r, "パスワード要求");
    }
    return kGateAskLogin;
  }
  c->failures = 0;
  c->locked_until = 0;
  c->logged = false;
  if (take) {
    s.InIPAddress = r->remote_ip;
    s.TimeoutLast = 0;
    s.LogOffTime = 0;
    s.loginCount = 0;
  }
  int32_t minutes = r->slot == 0 ? g.web.HTTP_SelfTimeout : g.web.HTTP_OtherTimeout;
  if (minutes != 0) {
    // The password was just asked for: these credentials were typed for it.
    const bool answered = c->asked != 0 && int64_t(c->asked) + 60LL * minutes >= int64_t(now);
    if (answered) {
      if (full) {
        s.TimeoutLast = now;
        c->asked = 0;
      }
    } else if (s.TimeoutLast == 0) {
      if (full) {
        s.TimeoutLast = now;
        s.loginCount = 0;
        log_line(*r, "タイムアウト：パスワード要求");
      }
      return kGateAskLogin;
    } else if (int64_t(s.TimeoutLast) + 60LL * minutes < int64_t(now)) {
      if (full) {
        s.TimeoutLast = now;
        s.loginCount = 0;
        log_line(*r, "タイムアウト");
      }
      return kGateTimeout;
    } else if (full) {
      s.TimeoutLast = now;
    }
  }
  int32_t view = address_list ? s.viewOnly : g.slots[1].viewOnly;
  if (view != 0 && r->slot != 0) {
    r->view_only = true;
    return kGateViewOnly;
  }
  if (full) {
    if (s.loginCount == 0) log_line(*r, "ログイン");
    ++s.loginCount;
  }
  r->view_only = false;
  return kGatePass;
}

void UserLogOff(int slot, const std::string& remote_text, const std::string& path) {
  if (slot < 0 || slot >= kAccessSlots) return;
  std::lock_guard<std::mutex> l(g.lock);
  HttpAccessSlot& s = g.slots[slot];
  s.TimeoutLast = 0;
  s.loginCount = 0;
  s.LogOffTime = int32_t(clock_now()) + 3;
  if (g.log) g.log(remote_text + " [" + path + "] : " + text_utf8_to_cp932("ログオフ"));
}

namespace {

// Splits "name:port" ("[v6]:port" for an IPv6 literal); the port is -1 when absent, -2 when bad.
void split_host(const std::string& host, std::string* name, int* port) {
  size_t colon = host.rfind(':');
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    colon = close == std::string::npos || close + 1 == host.size() ? std::string::npos : close + 1;
    if (close != std::string::npos && colon != std::string::npos && host[colon] != ':') colon = 0;
  }
  *port = -1;
  *name = host;
  if (colon == std::string::npos) return;
  std::string digits = host.substr(colon + 1);
  *name = host.substr(0, colon);
  *port = -2;
  if (digits.empty() || digits.size() > 5) return;
  for (char ch : digits)
    if (ch < '0' || ch > '9') return;
  *port = atoi(digits.c_str());
}

bool loopback_literal(const std::string& name) {
  unsigned a, b, c, d;
  char tail;
  return sscanf(name.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 &&
         c < 256 && d < 256;
}

}  // namespace

int web_host_check(const std::string& host, const std::string& origin, const std::string& referer,
                   bool post, uint32_t local_ip, int port, const std::vector<std::string>& names,
                   const char* scheme) {
  const int default_port = strcmp(scheme, "https") == 0 ? 443 : 80;
  std::string name;
  int given;
  split_host(host, &name, &given);
  if (name.size() > 1 && name.back() == '.') name.pop_back();  // "host." is the same name
  if (name.empty() || given == -2) return kHostBad;
  const int host_port = given == -1 ? default_port : given;
  bool known = host_port == port &&
               (ieq(name, "localhost") || ieq(name, "[::1]") || loopback_literal(name) ||
                (local_ip != 0 && name == web_ip_text(local_ip)));
  // A configured name with a port of its own is reached through a forwarded port.
  for (size_t i = 0; i < names.size() && !known; ++i) {
    std::string n;
    int p;
    split_host(names[i], &n, &p);
    known = !n.empty() && p != -2 && ieq(name, n) && host_port == (p == -1 ? port : p);
  }
  if (!known) return kHostBad;
  if (!post) return kHostOk;
  // The page that sent the form must come from the same site as the request goes to.
  const std::string& from = origin.empty() ? referer : origin;
  if (from.empty()) return kHostOk;
  const std::string prefix = std::string(scheme) + "://";
  if (from.size() <= prefix.size() || !ieq(from.substr(0, prefix.size()), prefix)) return kOriginBad;
  std::string rest = from.substr(prefix.size());
  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    if (origin.empty()) rest.resize(slash);  // a Referer's path
    else return kOriginBad;                  // an Origin has none
  }
  std::string from_name;
  int from_port;
  split_host(rest, &from_name, &from_port);
  if (from_port == -1) from_port = default_port;
  if (from_name.size() > 1 && from_name.back() == '.') from_name.pop_back();
  return ieq(from_name, name) && from_port == host_port ? kHostOk : kOriginBad;
}
