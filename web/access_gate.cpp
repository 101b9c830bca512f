// The access gate: see access_gate.h.
#include "web/access_gate.h"

#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/text.h"
#include "web/web_text.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first octet low

struct Table {
  std::mutex lock;
  HttpAccessSlot slots[kAccessSlots] = {};
  WebSetting web = {};
  std::function<void(const std::string&)> log;
} g;

// Log lines are CP932 like every text of the web log; the messages are written here in UTF-8.
void log_line(const GateRequest& r, const char* what, const char* colon = "] : ") {
  if (!g.log) return;
  g.log(r.remote_text + " [" + r.path + colon + text_utf8_to_cp932(what));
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
  bool address_list = false;
  for (int n = 1; n < kAccessSlots; ++n)
    if (g.slots[n].SetIPAddress != 0) address_list = true;

  if (r->remote_ip == kLoopback) {
    r->local = true;
    r->slot = 0;
    if (g.web.HTTP_SelfPass == 0) return kGatePass;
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
        if (g.slots[n].InIPAddress == 0) r->slot = n;
      if (r->slot < 0) {
        int oldest = 1;
        for (int n = 2; n < kAccessSlots; ++n)
          if (g.slots[n].TimeoutLast < g.slots[oldest].TimeoutLast) oldest = n;
        if (int64_t(g.slots[oldest].TimeoutLast) < int64_t(now) - 60LL * g.web.HTTP_OtherTimeout)
          r->slot = oldest;
      }
      if (r->slot < 0) {
        log_line(*r, "アクセス上限数4カ所を超えた");
        return kGateSlotsFull;
      }
      HttpAccessSlot& s = g.slots[r->slot];
      if (s.InIPAddress != r->remote_ip) {
        s.InIPAddress = r->remote_ip;
        s.TimeoutLast = 0;
        s.loginCount = 0;
      }
    }
  }
  HttpAccessSlot& s = g.slots[r->slot];
  if (now < s.LogOffTime) return kGateViewOnly;
  if (g.web.userName[0] == '\0' || g.web.password[0] == '\0') {
    log_line(*r, "アカウント未設定");
    return kGateNoAccount;
  }
  // Credentials: "Basic " (any case) and the Base64 of "user:password".
  std::string decoded;
  const std::string& auth = r->authorization;
  bool ok = auth.size() > 5 && text_icompare(auth.data(), 5, "basic", 5) == 0 &&
            web_base64_decode(auth.substr(auth.size() > 6 ? 6 : auth.size()), &decoded);
  std::string expected = std::string(g.web.userName) + ":" + g.web.password;
  if (!ok || !web_equal_constant_time(decoded, expected)) {
    if (full) {
      s.TimeoutLast = now;
      s.loginCount = 0;
      log_line(*r, "パスワード要求");
    }
    return kGateAskLogin;
  }
  int32_t minutes = r->slot == 0 ? g.web.HTTP_SelfTimeout : g.web.HTTP_OtherTimeout;
  if (minutes != 0) {
    if (s.TimeoutLast == 0) {
      if (full) {
        s.TimeoutLast = now;
        s.loginCount = 0;
        log_line(*r, "タイムアウト：パスワード要求");
      }
      return kGateAskLogin;
    }
    if (int64_t(s.TimeoutLast) + 60LL * minutes < int64_t(now)) {
      if (full) {
        s.TimeoutLast = now;
        s.loginCount = 0;
        log_line(*r, "タイムアウト");
      }
      return kGateTimeout;
    }
    if (full) s.TimeoutLast = now;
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
