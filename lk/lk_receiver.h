// The interlock receiver's judgement of one received frame: what it is, whether it may be carried
// out, and the reply it gets.
//
// A frame is accepted only with the magic and either the receiver's password value in a plain
// frame, or the right response to a challenge this receiver gave the same sender for the same
// request (time id) within the last 30 s; each challenge is good for one answer, right or wrong.
// With the challenge switch on, plain frames are refused. Everything else is answered with a
// negative Flag and changes nothing. The reply is always a whole frame of 92 bytes (header and
// Flag), scrambled with the keystream kind the sender used.
//
// Pure functions over bytes (the challenge table is the caller's), so the fuzz target and the
// tests run them without a socket. A table is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/interlock_frame.h"

// Flags of the replies.
constexpr int32_t kLkFlagAccepted = 0;
constexpr int32_t kLkFlagBadMagic = -101;
constexpr int32_t kLkFlagBadPassword = -102;
constexpr int32_t kLkFlagBadResponse = -103;
constexpr int32_t kLkFlagNeedsChallenge = -104;
constexpr int32_t kLkFlagBadCommand = -105;

enum LkVerdict {
  kLkShort = 0,          // fewer than 88 bytes: not a frame, no reply
  kLkChallengeIssued,    // a challenge request, answered with a new challenge
  kLkShutdown,           // an accepted shutdown notice
  kLkMessage,            // an accepted message
  kLkBadMagic,
  kLkBadPassword,        // a plain frame without the password value (or no password is set)
  kLkBadResponse,        // a response that is wrong or answers no challenge of ours
  kLkNeedsChallenge,     // a plain frame while the challenge switch is on
  kLkBadCommand,         // authenticated, but neither a shutdown notice nor a message
};

// The receiver's name for a verdict ("shutdown", "bad-password", ...).
const char* lk_verdict_name(LkVerdict verdict);

struct LkReceiverConfig {
  uint32_t passwd = 0;     // 0: no password set, nothing is accepted
  bool challenge = false;  // plain frames are refused
};

// Outstanding challenges by sender address and time id.
class LkChallenges {
 public:
  static constexpr int kSlots = 32;
  static constexpr uint64_t kLifetimeMs = 30000;

  // Records `challenge` for (`peer`, `time_id`); the oldest entry makes room when all are taken.
  void issue(uint32_t peer, uint32_t time_id, uint32_t challenge, uint64_t now_ms);
  // Takes the challenge of (`peer`, `time_id`) out of the table. False when there is none that is
  // still good.
  bool take(uint32_t peer, uint32_t time_id, uint64_t now_ms, uint32_t* challenge);
  int outstanding(uint64_t now_ms) const;

 private:
  struct Entry {
    bool used = false;
    uint32_t peer = 0, time_id = 0, challenge = 0;
    uint64_t issued = 0;
  };
  Entry slots_[kSlots];
};

struct LkOutcome {
  LkVerdict verdict = kLkShort;
  int32_t flag = 0;
  uint32_t time_id = 0;
  uint8_t command = 0;   // command 1
  uint8_t number = 0;
  std::string host;      // the sender's name as it gives it (CP932, up to its first zero)
  std::string text;      // a message's text (CP932, up to its zero, within the bytes received)
  size_t reply_size = 0; // 0 (no reply) or 92
  uint8_t reply[kLkReplyCopy] = {};
};

// Judges `size` bytes received from `peer` at `now_ms`. `reply_seed` scrambles the reply (its top
// bit is replaced by the sender's keystream bit); `new_challenge` is the challenge given out when
// the frame asks for one. Reads nothing past `size` and writes nothing into `frame`.
LkOutcome lk_receive(const uint8_t* frame, size_t size, uint32_t peer, uint64_t now_ms,
                     const LkReceiverConfig& config, LkChallenges* challenges, uint32_t reply_seed,
                     uint32_t new_challenge);

// How many bytes the frame needs, judged from the first `size` bytes: 88 until the header is in,
// then 88 + DataLen (at most the 600 of a request).
size_t lk_frame_wanted(const uint8_t* frame, size_t size);

// `text` for a log line or a terminal: every control character becomes a blank (CP932 text keeps
// its double-byte characters, whose bytes are never control characters), cut to `max` bytes.
std::string lk_printable(const std::string& text, size_t max = 256);
