// orvi-lk's frame handling with arbitrary bytes as a received frame. The first input byte picks the
// receiver's mode (bit 0: challenge-response required, bit 1: a challenge is pending for this
// sender and the frame's own time id, bit 2: the sender is outside the allowed addresses, bit 3:
// the sender is under refusal). No crash, nothing read past the bytes received (they lie in a
// buffer of exactly their size) nor written into them, a reply of at most the 100 bytes a sender
// reads, never a shutdown or a message without the right password value or the right response to
// the pending challenge, nothing looked at from a sender that is not allowed or under refusal, and
// never the same frame carried out twice.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lk/lk_receiver.h"

namespace {
constexpr uint32_t kPasswd = 0xca6598d0;
constexpr uint32_t kChallenge = 0x12345678;
constexpr uint32_t kPeer = 0x0a000001;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  LkReceiverConfig config{kPasswd, (data[0] & 1) != 0, {}};
  const bool stranger = (data[0] & 4) != 0;
  if (stranger) config.allowed.push_back({0xc0000200, 0xffffff00});
  std::vector<uint8_t> frame(data + 1, data + size);
  frame.shrink_to_fit();
  const std::vector<uint8_t> before = frame;

  static LkReceiverState state;  // large: made once, cleared for each input
  state = LkReceiverState();
  bool pending = false;
  uint32_t time_id = 0;
  if (frame.size() >= kLkOffTimeId + 4) time_id = lk_get32(frame.data() + kLkOffTimeId);
  if ((data[0] & 2) != 0) {
    state.challenges.issue(kPeer, time_id, kChallenge, 1000);
    pending = true;
  }
  const bool refused = (data[0] & 8) != 0;
  if (refused) {
    for (int i = 0; i < LkFailures::kLimit; ++i) state.failures.fail(kPeer, 1500);
  }

  // The allowed-senders list of the settings, from the same bytes.
  std::vector<LkNetwork> networks;
  if (lk_parse_networks(std::string(frame.begin(), frame.end()), &networks).empty()) {
    for (const LkNetwork& n : networks) {
      if ((n.address & ~n.mask) != 0) abort();
    }
  }

  size_t want = lk_frame_wanted(frame.data(), frame.size());
  if (want < kLkHeaderSize || want > kLkRequestSize) abort();

  LkOutcome o = lk_receive(frame.data(), frame.size(), kPeer, 2000, config, &state, 0x2468ace0,
                           0x0badcafe);
  if (frame != before) abort();
  if (o.reply_size != 0 && o.reply_size != kLkReplyCopy) abort();
  if (o.reply_size > kLkReplyMax) abort();
  if (frame.size() < kLkHeaderSize) {
    if (o.verdict != kLkShort || o.reply_size != 0) abort();
    return 0;
  }

  // The reply is a frame the service can read, carrying the verdict's Flag.
  uint8_t reply[kLkReplyCopy];
  memcpy(reply, o.reply, sizeof reply);
  LkFrameView r;
  if (lk_reply_flag(reply, sizeof reply, &r) != 0 || r.flag != o.flag) abort();
  if ((o.flag == kLkFlagAccepted) !=
      (o.verdict == kLkShutdown || o.verdict == kLkMessage || o.verdict == kLkChallengeIssued)) {
    abort();
  }
  if (stranger && o.verdict != kLkNotAllowed) abort();
  if (!stranger && refused && o.verdict != kLkTryLater) abort();

  if (o.verdict == kLkShutdown || o.verdict == kLkMessage) {
    std::vector<uint8_t> copy = before;
    LkFrameView v;
    if (!lk_open_frame(copy.data(), copy.size(), &v) || !v.magic_ok) abort();
    bool plain_ok = !config.challenge && v.cmd0 == 0 && v.passwd == kPasswd;
    bool response_ok = pending && v.cmd0 == kLkCmdChallenge &&
                       v.passwd == lk_response_code(kChallenge, kPasswd);
    if (!plain_ok && !response_ok) abort();
    if (v.cmd1 != (o.verdict == kLkShutdown ? kLkCmdShutdown : kLkCmdMessage)) abort();
    if (o.text.size() > v.data_present) abort();
    // The same bytes again, from another address: refused.
    LkOutcome again = lk_receive(frame.data(), frame.size(), kPeer + 1, 2001, config, &state,
                                 0x2468ace0, 0x0badcafe);
    if (again.verdict == kLkShutdown || again.verdict == kLkMessage) abort();
  }
  return 0;
}
