// The interlock receiver's judgement of one received frame: what it is, whether it may be carried
// out, and the reply it gets.
//
// A frame is accepted only with the magic and either the receiver's password value in a plain
// frame, or the right response to a challenge this receiver gave the same sender for the same
// request (time id) within the last 30 s; each challenge is good for one answer, right or wrong.
// With the challenge switch on, plain frames are refused without looking at their password value.
// Around that check stand three guards:
//   - senders: with a list of allowed addresses or networks, frames from anywhere else are refused
//     unread;
//   - failures: an address that sends kLimit refused frames within a minute has all its frames
//     refused for a while (30 s, doubling with each further burst, at most 15 min), so that the
//     password value cannot be guessed at network speed;
//   - replays: a frame whose time id and seed an accepted frame already carried within the last
//     hour (by this receiver's own clock) is refused, from whatever address it comes.
// Everything refused is answered with a negative Flag and changes nothing. The reply is always a
// whole frame of 92 bytes (header and Flag), scrambled with the keystream kind the sender used.
//
// Pure functions over bytes (the tables are the caller's), so the fuzz target and the tests run
// them without a socket. The tables are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/interlock_frame.h"

// Flags of the replies.
constexpr int32_t kLkFlagAccepted = 0;
constexpr int32_t kLkFlagBadMagic = -101;
constexpr int32_t kLkFlagBadPassword = -102;
constexpr int32_t kLkFlagBadResponse = -103;
constexpr int32_t kLkFlagNeedsChallenge = -104;
constexpr int32_t kLkFlagBadCommand = -105;
constexpr int32_t kLkFlagNotAllowed = -106;   // the sender's address is not among the allowed ones
constexpr int32_t kLkFlagTryLater = -107;     // refused for a while, or no room for a challenge
constexpr int32_t kLkFlagReplayed = -108;     // this frame was already carried out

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
  kLkNotAllowed,         // from an address outside the allowed senders, not looked at
  kLkTryLater,           // from an address refused for a while, or a challenge with no room left
  kLkReplayed,           // authenticated, but its time id and seed were already accepted
};

// The receiver's name for a verdict ("shutdown", "bad-password", ...).
const char* lk_verdict_name(LkVerdict verdict);

// An IPv4 network (first octet in the high byte); a single address has the mask 0xffffffff.
struct LkNetwork {
  uint32_t address = 0;
  uint32_t mask = 0xffffffffu;
};

// Parses a list of addresses and networks ("192.0.2.10, 10.1.0.0/16"; commas or blanks between
// them) into `out`. Returns "" when it is good (an empty list too), else the first entry that is
// not an IPv4 address or a network with a prefix length of 0 ... 32.
std::string lk_parse_networks(const std::string& text, std::vector<LkNetwork>* out);

// True when `peer` lies in one of `networks`, or `networks` is empty.
bool lk_address_allowed(const std::vector<LkNetwork>& networks, uint32_t peer);

struct LkReceiverConfig {
  LkReceiverConfig() = default;
  LkReceiverConfig(uint32_t p, bool c, std::vector<LkNetwork> a = {})
      : passwd(p), challenge(c), allowed(std::move(a)) {}

  uint32_t passwd = 0;            // 0: no password set, nothing is accepted
  bool challenge = false;         // plain frames are refused
  std::vector<LkNetwork> allowed; // empty: frames from any address are looked at
};

// Outstanding challenges by sender address and time id. No sender can push out another's: each
// address holds at most kPerSender (asking again replaces its own oldest), and when the table is
// full of other senders' live challenges a new request is refused instead.
class LkChallenges {
 public:
  static constexpr int kSlots = 128;
  static constexpr int kPerSender = 4;
  static constexpr uint64_t kLifetimeMs = 30000;

  // Records `challenge` for (`peer`, `time_id`). False (nothing recorded, nothing pushed out) when
  // every slot holds a live challenge of another sender.
  bool issue(uint32_t peer, uint32_t time_id, uint32_t challenge, uint64_t now_ms);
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
  bool live(const Entry& e, uint64_t now_ms) const { return e.used && now_ms - e.issued < kLifetimeMs; }
  Entry slots_[kSlots];
};

// The (time id, seed) pairs of accepted frames, remembered for kWindowMs from their arrival on the
// receiver's own monotonic clock. Only accepted frames enter, so only a sender with the password
// can fill it; when full, the oldest pair makes room.
class LkReplays {
 public:
  static constexpr int kSlots = 1024;
  static constexpr uint64_t kWindowMs = 3600000;

  // True when the pair was seen within the window; otherwise records it and returns false.
  bool seen(uint32_t time_id, uint32_t seed, uint64_t now_ms);

 private:
  struct Entry {
    bool used = false;
    uint32_t time_id = 0, seed = 0;
    uint64_t at = 0;
  };
  Entry slots_[kSlots];
  int next_ = 0;  // the slots are filled in arrival order: the next one is the oldest
};

// Refused frames by sender address. kLimit of them within kSpanMs start a refusal of every frame
// of that address: kFirstRefusalMs, doubled for each refusal since the address was last quiet for
// kForgetMs, at most kMaxRefusalMs.
class LkFailures {
 public:
  static constexpr int kSlots = 256;
  static constexpr int kLimit = 5;
  static constexpr uint64_t kSpanMs = 60000;
  static constexpr uint64_t kFirstRefusalMs = 30000;
  static constexpr uint64_t kMaxRefusalMs = 900000;
  static constexpr uint64_t kForgetMs = 3600000;

  // Milliseconds left of the refusal of `peer` (0: none).
  uint64_t refused_for(uint32_t peer, uint64_t now_ms) const;
  // Counts one refused frame of `peer`. Returns the length of the refusal this starts, 0 when none.
  uint64_t fail(uint32_t peer, uint64_t now_ms);

 private:
  struct Entry {
    bool used = false;
    uint32_t peer = 0;
    int count = 0;             // refused frames since `since`
    int level = 0;             // refusals so far
    uint64_t since = 0;        // start of the current count
    uint64_t until = 0;        // end of the refusal (0: none yet)
    uint64_t last = 0;         // the last refused frame
  };
  Entry slots_[kSlots];
};

// Everything a receiver remembers between frames.
struct LkReceiverState {
  LkChallenges challenges;
  LkReplays replays;
  LkFailures failures;
};

struct LkOutcome {
  LkVerdict verdict = kLkShort;
  int32_t flag = 0;
  uint32_t time_id = 0;
  uint8_t command = 0;   // command 1
  uint8_t number = 0;
  std::string host;      // the sender's name as it gives it (CP932, up to its first zero)
  std::string text;      // a message's text (CP932, up to its zero, within the bytes received)
  uint64_t refusal_ms = 0; // this frame started a refusal of its address this long (0: no)
  size_t reply_size = 0; // 0 (no reply) or 92
  uint8_t reply[kLkReplyCopy] = {};
};

// Judges `size` bytes received from `peer` (first octet in the high byte) at `now_ms` (a monotonic
// clock). `reply_seed` scrambles the reply (its top bit is replaced by the sender's keystream bit);
// `new_challenge` is the challenge given out when the frame asks for one. Reads nothing past `size`
// and writes nothing into `frame`.
LkOutcome lk_receive(const uint8_t* frame, size_t size, uint32_t peer, uint64_t now_ms,
                     const LkReceiverConfig& config, LkReceiverState* state, uint32_t reply_seed,
                     uint32_t new_challenge);

// How many bytes the frame needs, judged from the first `size` bytes: 88 until the header is in,
// then 88 + DataLen (at most the 600 of a request).
size_t lk_frame_wanted(const uint8_t* frame, size_t size);

// `text` for a log line or a terminal: every control character becomes a blank (CP932 text keeps
// its double-byte characters, whose bytes are never control characters), cut to `max` bytes.
std::string lk_printable(const std::string& text, size_t max = 256);
