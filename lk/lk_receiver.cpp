// The interlock receiver's frame check, challenge table and reply.
#include "lk/lk_receiver.h"

#include <cstring>

#include "platform/text.h"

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
  }
  return "?";
}

void LkChallenges::issue(uint32_t peer, uint32_t time_id, uint32_t challenge, uint64_t now_ms) {
  Entry* slot = nullptr;
  // A request that asks again voids its old challenge; else a free or spent slot; else the oldest.
  for (Entry& e : slots_) {
    if (e.used && e.peer == peer && e.time_id == time_id) slot = &e;
  }
  for (Entry& e : slots_) {
    if (slot == nullptr && (!e.used || now_ms - e.issued >= kLifetimeMs)) slot = &e;
  }
  if (slot == nullptr) {
    slot = &slots_[0];
    for (Entry& e : slots_) {
      if (e.issued < slot->issued) slot = &e;
    }
  }
  slot->used = true;
  slot->peer = peer;
  slot->time_id = time_id;
  slot->challenge = challenge;
  slot->issued = now_ms;
}

bool LkChallenges::take(uint32_t peer, uint32_t time_id, uint64_t now_ms, uint32_t* challenge) {
  for (Entry& e : slots_) {
    if (!e.used || e.peer != peer || e.time_id != time_id) continue;
    e.used = false;
    if (now_ms - e.issued >= kLifetimeMs) return false;
    *challenge = e.challenge;
    return true;
  }
  return false;
}

int LkChallenges::outstanding(uint64_t now_ms) const {
  int n = 0;
  for (const Entry& e : slots_) n += e.used && now_ms - e.issued < kLifetimeMs;
  return n;
}

size_t lk_frame_wanted(const uint8_t* frame, size_t size) {
  if (size < kLkHeaderSize) return kLkHeaderSize;
  uint8_t head[kLkHeaderSize];
  memcpy(head, frame, sizeof head);
  LkFrameView v;
  lk_open_frame(head, sizeof head, &v);
  size_t want = kLkHeaderSize + v.data_len;
  return want < kLkRequestSize ? want : kLkRequestSize;
}

std::string lk_printable(const std::string& text, size_t max) {
  std::string out = text.substr(0, text_cp932_cut(text.data(), text.size(), max));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

namespace {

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

LkOutcome lk_receive(const uint8_t* frame, size_t size, uint32_t peer, uint64_t now_ms,
                     const LkReceiverConfig& config, LkChallenges* challenges, uint32_t reply_seed,
                     uint32_t new_challenge) {
  LkOutcome o;
  uint8_t copy[kLkRequestSize];
  const size_t n = size < sizeof copy ? size : sizeof copy;
  if (n > 0) memcpy(copy, frame, n);
  LkFrameView v;
  if (!lk_open_frame(copy, n, &v)) return o;
  o.time_id = v.time_id;
  o.command = v.cmd1;
  o.number = v.number;
  o.host.assign(v.host, strnlen(v.host, kLkHostSize));
  const uint32_t seed = (reply_seed & ~kLkSeedMtBit) | (v.seed & kLkSeedMtBit);

  if (!v.magic_ok) {
    o.verdict = kLkBadMagic;
  } else if (v.cmd0 == kLkCmdChallenge && v.cmd1 == 0) {
    challenges->issue(peer, v.time_id, new_challenge, now_ms);
    o.verdict = kLkChallengeIssued;
    o.time_id = new_challenge;
  } else if (v.cmd0 == kLkCmdChallenge) {
    uint32_t challenge = 0;
    bool ok = config.passwd != 0 && challenges->take(peer, v.time_id, now_ms, &challenge) &&
              v.passwd == lk_response_code(challenge, config.passwd);
    o.verdict = ok ? kLkShutdown : kLkBadResponse;
  } else if (v.cmd0 != 0) {
    o.verdict = kLkBadCommand;
  } else if (config.passwd == 0 || v.passwd != config.passwd) {
    // A wrong password is told as such even with the switch on: it is no news to the sender.
    o.verdict = kLkBadPassword;
  } else if (config.challenge) {
    o.verdict = kLkNeedsChallenge;
  } else {
    o.verdict = kLkShutdown;
  }

  if (o.verdict == kLkShutdown) {
    // Authenticated: now the command itself.
    if (v.cmd1 == kLkCmdMessage) {
      const char* text = reinterpret_cast<const char*>(copy + kLkOffData);
      o.text.assign(text, strnlen(text, v.data_present));
      o.verdict = kLkMessage;
    } else if (v.cmd1 != kLkCmdShutdown) {
      o.verdict = kLkBadCommand;
    }
  }

  switch (o.verdict) {
    case kLkChallengeIssued:
    case kLkShutdown:
    case kLkMessage: o.flag = kLkFlagAccepted; break;
    case kLkBadMagic: o.flag = kLkFlagBadMagic; break;
    case kLkBadPassword: o.flag = kLkFlagBadPassword; break;
    case kLkBadResponse: o.flag = kLkFlagBadResponse; break;
    case kLkNeedsChallenge: o.flag = kLkFlagNeedsChallenge; break;
    default: o.flag = kLkFlagBadCommand; break;
  }
  reply_frame(&o, seed, v.magic_ok ? v.cmd0 : 0);
  return o;
}
