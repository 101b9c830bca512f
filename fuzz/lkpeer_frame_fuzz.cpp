// The peer simulator's frame check with arbitrary bytes as a received frame. The first input byte
// picks the simulator's mode (bit 0: challenge-response required, bit 1: a challenge is pending).
// No crash, nothing read past the frame, and never a command accepted without the right password
// value or the right response to the pending challenge.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "service/interlock_frame.h"
#include "sim/lkpeer_check.h"

namespace {
constexpr uint32_t kPasswd = 0xca6598d0;
constexpr uint32_t kChallenge = 0x12345678;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool challenge = (data[0] & 1) != 0;
  LkPeerState state;
  state.next_challenge = kChallenge;
  state.fixed_challenge = true;
  state.last_challenge = kChallenge;
  state.challenge_issued = (data[0] & 2) != 0;
  bool pending = state.challenge_issued;
  std::vector<uint8_t> frame(data + 1, data + size);
  frame.shrink_to_fit();
  LkPeerAnswer a = lkpeer_check(frame.data(), frame.size(), kPasswd, challenge, 1, -9, &state);
  if (a.accepted) {
    std::vector<uint8_t> copy = frame;
    LkFrameView v;
    if (!lk_open_frame(copy.data(), copy.size(), &v) || !v.magic_ok) abort();
    bool plain_ok = !challenge && v.cmd0 != kLkCmdChallenge && v.passwd == kPasswd;
    bool response_ok = pending && v.cmd0 == kLkCmdChallenge &&
                       v.passwd == lk_response_code(kChallenge, kPasswd);
    if (!plain_ok && !response_ok) abort();
    if (a.flag != 1) abort();
  }
  if (a.reply_size > 0) {
    uint8_t out[kLkRequestSize];
    if (lkpeer_reply(a, uint32_t(size), out) != kLkReplyCopy) abort();
    LkFrameView r;
    if (lk_reply_flag(out, kLkReplyCopy, &r) != 0 || r.flag != a.flag) abort();
  }
  return 0;
}
