// The shutdown notice to another computer: sent to the interlock receiver configured for that
// computer, in the interlock's frame (plain, or after a challenge and its response).
#include <cstdint>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/orvireg.h"
#include "netlib/orvintw.h"
#include "platform/clock.h"
#include "platform/tcp_client.h"
#include "platform/tcp_server.h"
#include "platform/text.h"
#include "service/interlock_frame.h"

namespace {

constexpr int kShutdownTimeoutMs = 21000;
// How long a computer's name may take to resolve.
constexpr int kResolveMs = 3000;

// One exchange: mode 0x00 plain, 0x10 challenge request, 0x20 response. Returns the reply's flag
// (and the challenge from its time id), or a negative error.
int64_t exchange(const std::string& address, int port, int mode, uint32_t passwd, uint32_t time_id,
                 uint32_t* challenge) {
  int fd = -1;
  if (tcp_connect(address, port, kShutdownTimeoutMs, &fd) != kTcpOk) return -22;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  thread_local std::mt19937 seeds(clock_tick_count());
  const uint8_t value[4] = {0, 0, 0, 0};  // the shutdown notice's data: the 4-byte value 0
  LkFrameFields f;
  f.host = host;
  f.seed = uint32_t(seeds()) & ~kLkSeedMtBit;  // the shutdown notice: congruential
  f.time_id = time_id;
  f.passwd = mode == 0x10 ? 0 : passwd;
  f.cmd0 = mode == 0 ? 0x00 : kLkCmdChallenge;
  f.cmd1 = mode == 0x10 ? 0 : kLkCmdShutdown;
  f.data = value;
  f.data_len = sizeof value;
  uint8_t frame[kLkRequestSize];
  const size_t total = lk_build_frame(f, frame);
  int64_t result = -31;
  if (tcp_send_all(fd, frame, total) == 0) {
    uint8_t reply[kLkReplyMax] = {};
    size_t got = 0, have = 0;
    while (have < kLkReplyCopy && tcp_recv_some(fd, reply + have, sizeof reply - have, &got) == 0) {
      have += got;
    }
    LkFrameView v;
    result = lk_reply_flag(reply, have, &v);
    if (result == 0) {
      if (challenge != nullptr) *challenge = v.time_id;
      result = v.flag;
    }
  }
  tcp_close(fd);
  return result;
}

// The IPv4 addresses of `name`. A name of the computer list may be an mDNS name without its
// ".local", which is tried as well.
std::vector<uint32_t> addresses_of(const std::string& name) {
  std::vector<uint32_t> out;
  if (tcp_resolve_ipv4(name, kResolveMs, &out) != kTcpOk && name.find('.') == std::string::npos) {
    tcp_resolve_ipv4(name + ".local", kResolveMs, &out);
  }
  return out;
}

// The peer whose address is `name` or one of its addresses (the first such peer with a password
// value), or -1. The name is resolved only when no peer's address text is the name itself.
int find_peer(const InterlockSetting& lk, const std::string& name) {
  bool any = false;
  for (int i = 0; i < kOrviInterlockPeers; ++i) {
    if (lk.passwdCrc[i] == 0) continue;
    any = true;
    if (text_iequal(lk.ipAddress[i], name)) return i;
  }
  if (!any) return -1;  // nothing to match: no lookup
  const std::vector<uint32_t> addresses = addresses_of(name);
  for (int i = 0; i < kOrviInterlockPeers; ++i) {
    uint32_t peer = 0;
    if (lk.passwdCrc[i] == 0 || !tcp_parse_ipv4(lk.ipAddress[i], &peer)) continue;
    for (uint32_t a : addresses) {
      if (a == peer) return i;
    }
  }
  return -1;
}

}  // namespace

extern "C" int remote_shutdown(const char* computer, const char* message, int timeout, int force,
                               int restart) {
  // The interlock's shutdown notice carries no text: the receiver shows its own
  // (ORVINTW_SHUTDOWN_MESSAGE where the caller gives none).
  (void)message;
  (void)timeout;
  (void)force;
  (void)restart;
  if (computer == nullptr) return 0;
  std::string name = computer;
  while (!name.empty() && name[0] == '\\') name.erase(0, 1);
  if (name.empty()) return 0;
  // The interlock settings, read through the profile path of this installation: the caller may
  // be a process that has not read it yet.
  load_IniFile_reg(nullptr);
  InterlockSetting lk{};
  load_socketfiles_reg(&lk);
  const int port = lk.portNum & 0xFFFF;
  if (port == 0) return 0;
  const int i = find_peer(lk, name);
  if (i < 0) return 0;  // not a peer of this computer: a failure like any other
  const uint32_t time_id = clock_tick_count() * 100u + uint32_t(i);
  int64_t flag;
  if (lk.crAuth[i] == 0) {
    flag = exchange(lk.ipAddress[i], port, 0x00, lk.passwdCrc[i], time_id, nullptr);
  } else {
    uint32_t challenge = 0;
    flag = exchange(lk.ipAddress[i], port, 0x10, 0, time_id, &challenge);
    if (flag >= 0) {
      flag = exchange(lk.ipAddress[i], port, 0x20, lk_response_code(challenge, lk.passwdCrc[i]), time_id,
                      nullptr);
    }
  }
  return flag == 0 ? 1 : 0;
}
