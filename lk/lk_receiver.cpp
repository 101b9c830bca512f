// The interlock receiver's frame check, its guards (allowed senders, refused frames, replays), the
// challenge table and the reply.
#include "lk/lk_receiver.h"

#include <cstdlib>
#include <cstring>

#include "platform/tcp_server.h"
#include "platform/text.h"

// Gives each verdict its log name, and "?" for any value outside the enum.
const char* lk_verdict_name(LkVerdict verdict) {
  switch (verdict) {
    case kLkShort: return "short";
    case kLkChallengeIssued: return "challenge";
    case kLkShutdown: return "shutdown";
    case kLkMessage: return "message";
    case kLkBadMagic: return "bad-magic";
    case kLkBadPassword: return "bad-password";
    case kLkBadResponse: return "bad-response";
    case kLkNeedsChallenge: return "needs-challenge";
    case kLkBadCommand: return "bad-command";
    case kLkNotAllowed: return "not-allowed";
    case kLkTryLater: return "try-later";
    case kLkReplayed: return "replayed";
  }
  return "?";
}

// Entries are split on runs of commas, blanks and tabs. An entry without a slash keeps the full
// mask, and with one it needs one or two digits worth at most 32. For example "/16" gives
// 0xffffffff << 16 = 0xffff0000. On the first bad entry, that entry is returned, and `out` keeps
// the entries parsed before it.
std::string lk_parse_networks(const std::string& text, std::vector<LkNetwork>* out) {
  out->clear();
  size_t pos = 0;
  while (pos < text.size()) {
    // npos here means only separators are left, as with a trailing ", ".
    size_t start = text.find_first_not_of(", \t", pos);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(", \t", start);
    if (end == std::string::npos) end = text.size();
    pos = end;
    const std::string entry = text.substr(start, end - start);
    const size_t slash = entry.find('/');
    LkNetwork n;
    // When there is no slash, substr(0, npos) passes the whole entry.
    if (!tcp_parse_ipv4(entry.substr(0, slash), &n.address)) return entry;
    if (slash != std::string::npos) {
      const std::string bits = entry.substr(slash + 1);
      if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos) {
        return entry;
      }
      const int prefix = atoi(bits.c_str());
      if (prefix > 32) return entry;
      // Prefix 0 is handled apart, because shifting a 32-bit value by 32 is undefined in C++. The
      // result is mask 0, which matches every peer.
      n.mask = prefix == 0 ? 0 : 0xffffffffu << (32 - prefix);
    }
    n.address &= n.mask;
    out->push_back(n);
  }
  return "";
}

bool lk_address_allowed(const std::vector<LkNetwork>& networks, uint32_t peer) {
  if (networks.empty()) return true;
  for (const LkNetwork& n : networks) {
    if ((peer & n.mask) == n.address) return true;
  }
  return false;
}

// The first pass looks only at this peer's live entries. It reuses the slot of the same time id,
// counts the live ones and finds the oldest. If the sender is at kPerSender and has no slot for
// this time id, its own oldest is replaced. Otherwise the first non-live slot is taken. With
// neither, nothing changes and false is returned.
bool LkChallenges::issue(uint32_t peer, uint32_t time_id, uint32_t challenge, uint64_t now_ms) {
  Entry* slot = nullptr;
  Entry* own_oldest = nullptr;
  int own = 0;
  // A request that asks again voids its old challenge.
  for (Entry& e : slots_) {
    if (!live(e, now_ms) || e.peer != peer) continue;
    if (e.time_id == time_id) slot = &e;
    ++own;
    if (own_oldest == nullptr || e.issued < own_oldest->issued) own_oldest = &e;
  }
  // A sender at its limit gives up its own oldest; else a free or spent slot. A live challenge of
  // another sender is never taken.
  if (slot == nullptr && own >= kPerSender) slot = own_oldest;
  // The `slot == nullptr` test keeps the first free or expired slot and leaves a slot already
  // chosen above alone.
  for (Entry& e : slots_) {
    if (slot == nullptr && !live(e, now_ms)) slot = &e;
  }
  if (slot == nullptr) return false;
  slot->used = true;
  slot->peer = peer;
  slot->time_id = time_id;
  slot->challenge = challenge;
  slot->issued = now_ms;
  return true;
}

// A match clears `used` before its age is checked, so an entry that is found is spent whether it
// was still good or not. A later answer for the same peer and time id then finds nothing here.
bool LkChallenges::take(uint32_t peer, uint32_t time_id, uint64_t now_ms, uint32_t* challenge) {
  for (Entry& e : slots_) {
    if (!e.used || e.peer != peer || e.time_id != time_id) continue;
    e.used = false;
    // This is unsigned arithmetic: an entry issued at 1000 and taken at 31000 has age 30000, which
    // is not below kLifetimeMs, so it is refused.
    if (now_ms - e.issued >= kLifetimeMs) return false;
    *challenge = e.challenge;
    return true;
  }
  return false;
}

int LkChallenges::outstanding(uint64_t now_ms) const {
  int n = 0;
  for (const Entry& e : slots_) n += live(e, now_ms);
  return n;
}

// A pair already present within the window is not recorded again, so its window runs from the
// first acceptance. A new pair overwrites slot next_, the oldest: the 1025th pair goes over slot
// 0.
bool LkReplays::seen(uint32_t time_id, uint32_t seed, uint64_t now_ms) {
  for (const Entry& e : slots_) {
    if (e.used && e.time_id == time_id && e.seed == seed && now_ms - e.at < kWindowMs) return true;
  }
  Entry& e = slots_[next_];
  next_ = (next_ + 1) % kSlots;
  e.used = true;
  e.time_id = time_id;
  e.seed = seed;
  e.at = now_ms;
  return false;
}

uint64_t LkFailures::refused_for(uint32_t peer, uint64_t now_ms) const {
  for (const Entry& e : slots_) {
    // Only the first entry for the peer counts. A refusal whose `until` is already past gives 0.
    if (e.used && e.peer == peer) return e.until > now_ms ? e.until - now_ms : 0;
  }
  return 0;
}

// Refused frames are counted per address in 60 s spans. The kLimit-th frame of a span starts a
// refusal of kFirstRefusalMs << level, capped at kMaxRefusalMs, and raises the level. Frames that
// arrive during a refusal are not counted.
uint64_t LkFailures::fail(uint32_t peer, uint64_t now_ms) {
  Entry* slot = nullptr;
  for (Entry& e : slots_) {
    if (e.used && e.peer == peer) slot = &e;
  }
  if (slot == nullptr) {
    // A free slot, else the address refused least recently, one not under refusal first: a crowd
    // of addresses can push out another's count, which only lets that address start over.
    for (Entry& e : slots_) {
      if (!e.used) {
        slot = &e;
        break;
      }
      if (slot == nullptr) {
        slot = &e;
        continue;
      }
      const bool e_refused = e.until > now_ms, s_refused = slot->until > now_ms;
      // When exactly one of the two is under refusal, the one that is not is kept. Otherwise the
      // one with the older `last` wins.
      if (e_refused != s_refused ? s_refused : e.last < slot->last) slot = &e;
    }
    *slot = Entry();
    slot->used = true;
    slot->peer = peer;
  }
  if (slot->until > now_ms) return 0;  // already refused: nothing more to count
  // The level goes back to 0 only after kForgetMs without a refused frame. `last == 0` means no
  // frame yet.
  if (slot->last != 0 && now_ms - slot->last >= kForgetMs) slot->level = 0;
  // A new span starts when the previous span is older than kSpanMs, or after a refusal reset the
  // count.
  if (slot->count == 0 || now_ms - slot->since >= kSpanMs) {
    slot->count = 0;
    slot->since = now_ms;
  }
  // `last` is stored as 1 when now is 0, so that 0 keeps meaning "no frame yet" for the check
  // above.
  slot->last = now_ms == 0 ? 1 : now_ms;
  if (++slot->count < kLimit) return 0;
  uint64_t length = kFirstRefusalMs;
  // For example, level 0 gives 30000, level 1 gives 60000, and level 5 gives 960000, which the
  // next line caps to 900000. The loop stops at the cap, so a large level cannot overflow.
  for (int i = 0; i < slot->level && length < kMaxRefusalMs; ++i) length *= 2;
  if (length > kMaxRefusalMs) length = kMaxRefusalMs;
  ++slot->level;
  // With the count reset, a whole new burst of kLimit frames is needed after the refusal ends.
  slot->count = 0;
  slot->until = now_ms + length;
  return length;
}

size_t lk_frame_wanted(const uint8_t* frame, size_t size) {
  if (size < kLkHeaderSize) return kLkHeaderSize;
  uint8_t head[kLkHeaderSize];
  memcpy(head, frame, sizeof head);
  LkFrameView v;
  lk_open_frame(head, sizeof head, &v);
  // For example, a 4-byte payload gives 88 + 4 = 92 and a 300-byte payload gives 388. A scrambled
  // or huge DataLen is capped at kLkRequestSize.
  size_t want = kLkHeaderSize + v.data_len;
  return want < kLkRequestSize ? want : kLkRequestSize;
}

std::string lk_printable(const std::string& text, size_t max) {
  // The text is cut first, with text_cp932_cut, so that a double-byte character is never split:
  // "ab\x95\x5c" cut to 3 gives "ab". Bytes of 0x80 and above are left as they are, because of the
  // unsigned cast.
  std::string out = text.substr(0, text_cp932_cut(text.data(), text.size(), max));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

namespace {

// The reply carries the 4-byte Flag as its data, the outcome's time id (the new challenge, after a
// challenge request) and the echoed command bytes. It is built in a local buffer of
// kLkRequestSize, and reply_size bytes are then copied into o->reply.
void reply_frame(LkOutcome* o, uint32_t seed, uint8_t cmd0) {
  uint8_t value[4];
  lk_put32(value, uint32_t(o->flag));
  uint8_t buf[kLkRequestSize];
  LkFrameFields f;
  f.host = "orvi-lk";
  f.seed = seed;
  f.time_id = o->time_id;
  f.cmd0 = cmd0;
  f.cmd1 = o->command;
  f.number = o->number;
  f.data = value;
  f.data_len = sizeof value;
  o->reply_size = lk_build_frame(f, buf);
  memcpy(o->reply, buf, o->reply_size);
}

}  // namespace

// The guards come in a fixed order: address, refusal, then the frame's own fields. Each failing
// frame takes the first verdict that applies. Only the bytes up to kLkRequestSize are copied and
// judged; anything beyond is ignored.
LkOutcome lk_receive(const uint8_t* frame, size_t size, uint32_t peer, uint64_t now_ms,
                     const LkReceiverConfig& config, LkReceiverState* state, uint32_t reply_seed,
                     uint32_t new_challenge) {
  LkOutcome o;
  const bool allowed = lk_address_allowed(config.allowed, peer);
  const bool refused = allowed && state->failures.refused_for(peer, now_ms) > 0;
  uint8_t copy[kLkRequestSize];
  const size_t n = size < sizeof copy ? size : sizeof copy;
  if (n > 0) memcpy(copy, frame, n);
  LkFrameView v;
  // A frame that cannot be opened keeps kLkShort and gets no reply. It still counts as a failure,
  // unless the address is outside the list or already refused.
  if (!lk_open_frame(copy, n, &v)) {
    if (allowed && !refused) o.refusal_ms = state->failures.fail(peer, now_ms);
    return o;
  }
  o.time_id = v.time_id;
  o.command = v.cmd1;
  o.number = v.number;
  o.host.assign(v.host, strnlen(v.host, kLkHostSize));
  // For example, reply_seed 0x80005555 with sender seed 0x00001234 gives 0x00005555. With sender
  // seed 0x80000042 it stays 0x80005555.
  const uint32_t seed = (reply_seed & ~kLkSeedMtBit) | (v.seed & kLkSeedMtBit);

  if (!allowed) {
    o.verdict = kLkNotAllowed;
  } else if (refused) {
    o.verdict = kLkTryLater;
  } else if (!v.magic_ok) {
    o.verdict = kLkBadMagic;
  } else if (v.cmd0 == kLkCmdChallenge && v.cmd1 == 0) {
    if (state->challenges.issue(peer, v.time_id, new_challenge, now_ms)) {
      o.verdict = kLkChallengeIssued;
      // The reply's time id carries the new challenge to the sender.
      o.time_id = new_challenge;
    } else {
      o.verdict = kLkTryLater;
    }
  } else if (v.cmd0 == kLkCmdChallenge) {
    uint32_t challenge = 0;
    // When no password is set, the short-circuit means take is not called, so no challenge is
    // spent. Otherwise take spends the challenge even when the code then turns out to be wrong.
    bool ok = config.passwd != 0 && state->challenges.take(peer, v.time_id, now_ms, &challenge) &&
              v.passwd == lk_response_code(challenge, config.passwd);
    o.verdict = ok ? kLkShutdown : kLkBadResponse;
  } else if (v.cmd0 != 0) {
    o.verdict = kLkBadCommand;
  } else if (config.challenge) {
    // Refused before the password value is looked at, so that a plain frame tells nothing about it.
    o.verdict = kLkNeedsChallenge;
  } else if (config.passwd == 0 || v.passwd != config.passwd) {
    o.verdict = kLkBadPassword;
  } else {
    o.verdict = kLkShutdown;
  }

  if (o.verdict == kLkShutdown) {
    // Authenticated: now the command itself.
    if (v.cmd1 == kLkCmdMessage) {
      const char* text = reinterpret_cast<const char*>(copy + kLkOffData);
      // strnlen is limited by data_present, the bytes that actually arrived. A message cut before
      // its zero keeps what arrived, as in "hel" from "hello\0".
      o.text.assign(text, strnlen(text, v.data_present));
      o.verdict = kLkMessage;
    } else if (v.cmd1 != kLkCmdShutdown) {
      o.verdict = kLkBadCommand;
    }
  }
  // A frame carried out once is never carried out again, from whatever address it comes: the
  // address and the sender's name are not part of what the password protects.
  if ((o.verdict == kLkShutdown || o.verdict == kLkMessage) &&
      state->replays.seen(v.time_id, v.seed, now_ms)) {
    o.text.clear();
    o.verdict = kLkReplayed;
  }

  // kLkShort never reaches this point. The default branch covers kLkBadCommand.
  switch (o.verdict) {
    case kLkChallengeIssued:
    case kLkShutdown:
    case kLkMessage: o.flag = kLkFlagAccepted; break;
    case kLkBadMagic: o.flag = kLkFlagBadMagic; break;
    case kLkBadPassword: o.flag = kLkFlagBadPassword; break;
    case kLkBadResponse: o.flag = kLkFlagBadResponse; break;
    case kLkNeedsChallenge: o.flag = kLkFlagNeedsChallenge; break;
    case kLkNotAllowed: o.flag = kLkFlagNotAllowed; break;
    case kLkTryLater: o.flag = kLkFlagTryLater; break;
    case kLkReplayed: o.flag = kLkFlagReplayed; break;
    default: o.flag = kLkFlagBadCommand; break;
  }
  // kLkNotAllowed and kLkTryLater are not counted. So addresses outside the list never take slots
  // in the failures table, and a full challenge table costs the asker nothing.
  switch (o.verdict) {
    case kLkBadMagic:
    case kLkBadPassword:
    case kLkBadResponse:
    case kLkNeedsChallenge:
    case kLkBadCommand:
    case kLkReplayed: o.refusal_ms = state->failures.fail(peer, now_ms); break;
    default: break;
  }
  // cmd0 is echoed only when the magic was right, and is 0 otherwise.
  reply_frame(&o, seed, v.magic_ok ? v.cmd0 : 0);
  return o;
}
