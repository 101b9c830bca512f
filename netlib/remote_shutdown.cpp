// The shutdown notice to another computer: sent to the interlock receiver configured for that
// computer, in the interlock's frame (plain, or after a challenge and its response).
#include <cstdint>
#include <cstring>
#include <random>
#include <unistd.h>
#include <string>

#include "config/orvireg.h"
#include "netlib/orvintw.h"
#include "platform/clock.h"
#include "platform/tcp_client.h"
#include "platform/text.h"

namespace {

constexpr int kShutdownTimeoutMs = 21000;
constexpr size_t kFrameSize = 600;
constexpr size_t kReplyMax = 100;

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// XORs the keystream its seed selects onto `len` bytes: the congruential generator for a seed with
// the top bit clear, the Mersenne Twister otherwise.
void scramble(uint8_t* p, size_t len, uint32_t seed, uint32_t* lc_state, std::mt19937* mt) {
  for (size_t i = 0; i < len; ++i) {
    uint8_t k;
    if ((seed & 0x80000000u) == 0) {
      *lc_state = *lc_state * 1103515245u + 12345u;
      k = uint8_t((*lc_state / 65536) % 32768);
    } else {
      k = uint8_t((*mt)() >> 1);
    }
    p[i] ^= k;
  }
}

uint32_t response_code(uint32_t challenge, uint32_t password) {
  std::mt19937 mt(challenge ^ password);
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= uint32_t(uint8_t(challenge >> (8 * i)) ^ uint8_t(mt() >> 1)) << (8 * i);
  return out;
}

// One exchange: mode 0x00 plain, 0x10 challenge request, 0x20 response. Returns the reply's flag
// (and the challenge from its time id), or a negative error.
int64_t exchange(const std::string& address, int port, int mode, uint32_t passwd, uint32_t time_id,
                 uint32_t* challenge) {
  int fd = -1;
  if (tcp_connect(address, port, kShutdownTimeoutMs, &fd) != kTcpOk) return -22;
  uint8_t frame[kFrameSize] = {};
  memcpy(frame, "QZMK", 4);
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  text_copy(reinterpret_cast<char*>(frame + 4), 64, host);
  static std::mt19937 seeds(clock_tick_count());
  const uint32_t seed = uint32_t(seeds()) & 0x7FFFFFFFu;  // the shutdown notice: congruential
  put32(frame + 68, seed);
  put32(frame + 72, time_id);
  put32(frame + 76, mode == 0x10 ? 0 : passwd);
  frame[80] = mode == 0 ? 0x00 : 0x21;
  frame[81] = mode == 0x10 ? 0 : 0x01;
  frame[82] = 0;
  frame[83] = 4;  // DataLen: the 4-byte value 0
  const size_t total = 88 + 4;
  uint32_t lc = seed;
  std::mt19937 mt(seed);
  scramble(frame + 76, total - 76, seed, &lc, &mt);
  int64_t result = -31;
  if (tcp_send_all(fd, frame, total) == 0) {
    uint8_t reply[kReplyMax] = {};
    size_t got = 0, have = 0;
    while (have < 92 && tcp_recv_some(fd, reply + have, sizeof reply - have, &got) == 0) have += got;
    if (have < 92) {
      result = -32;
    } else {
      const uint32_t rseed = get32(reply + 68);
      uint32_t rlc = rseed;
      std::mt19937 rmt(rseed);
      scramble(reply + 76, 12, rseed, &rlc, &rmt);
      size_t len = size_t(reply[82]) << 8 | reply[83];
      if (len > have - 88) len = have - 88;
      scramble(reply + 88, len, rseed, &rlc, &rmt);
      if (challenge != nullptr) *challenge = get32(reply + 72);
      result = int32_t(get32(reply + 88));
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
        flag = exchange(lk.ipAddress[i], port, 0x20, response_code(challenge, lk.passwdCrc[i]), time_id,
                        nullptr);
      }
    }
    return flag == 0 ? 1 : 0;
  }
  return 0;
}
