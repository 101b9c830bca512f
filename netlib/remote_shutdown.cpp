// The shutdown notice to another computer: sent to the interlock receiver configured for that
// computer, in the interlock's frame (plain, or after a challenge and its response).
#include <cstdint>
#include <random>
#include <string>
#include <unistd.h>

#include "config/orvireg.h"
#include "netlib/orvintw.h"
#include "platform/clock.h"
#include "platform/tcp_client.h"
#include "platform/text.h"
#include "service/interlock_frame.h"

namespace {

constexpr int kShutdownTimeoutMs = 21000;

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
  InterlockSetting lk{};
  load_socketfiles_reg(&lk);
  const int port = lk.portNum & 0xFFFF;
  for (int i = 0; i < kOrviInterlockPeers; ++i) {
    if (!text_iequal(lk.ipAddress[i], name) || lk.passwdCrc[i] == 0 || port == 0) continue;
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
  return 0;
}
