// The peer simulator's frame check and reply.
#include "sim/lkpeer_check.h"

#include <cstring>

#include "service/interlock_frame.h"

LkPeerAnswer lkpeer_check(const uint8_t* frame, size_t size, uint32_t passwd, bool challenge,
                          int32_t flag, int32_t reject_flag, LkPeerState* state) {
  LkPeerAnswer a;
  uint8_t copy[kLkRequestSize];
  size_t n = size < sizeof copy ? size : sizeof copy;
  // Only the copy, at most kLkRequestSize bytes, goes to lk_open_frame; `frame` itself is never
  // handed on.
  if (n > 0) memcpy(copy, frame, n);
  LkFrameView v;
  // A frame that cannot be opened keeps the defaults: verdict short, reply_size 0, so no reply.
  if (!lk_open_frame(copy, n, &v)) return a;
  a.reply_size = kLkReplyCopy;
  a.time_id = v.time_id;
  a.cmd0 = v.cmd0;
  a.cmd1 = v.cmd1;
  a.number = v.number;
  // From here every frame gets a reply echoing its time_id, commands and number; only acceptance
  // replaces reject_flag.
  a.flag = reject_flag;
  if (!v.magic_ok) {
    a.verdict = "bad-magic";
    return a;
  }
  if (v.cmd0 == kLkCmdChallenge && v.cmd1 == 0) {
    uint32_t c = state->next_challenge;
    state->last_challenge = c;
    state->challenge_issued = true;
    // A fixed challenge repeats the same code; otherwise the next one is stepped from this one.
    if (!state->fixed_challenge) state->next_challenge = c * 1103515245u + 12345u;
    a.verdict = "challenge";
    a.time_id = c;
    a.flag = 0;
    return a;
  }
  if (v.cmd0 == kLkCmdChallenge) {
    // The response must equal lk_response_code of the last challenge and the password; a zero
    // password never matches.
    bool ok = passwd != 0 && state->challenge_issued &&
              v.passwd == lk_response_code(state->last_challenge, passwd);
    state->challenge_issued = false;  // one response per challenge
    a.verdict = ok ? "accepted" : "bad-response";
  } else if (challenge) {
    // In challenge mode a plain command is refused even with the right password.
    a.verdict = "needs-challenge";
  } else {
    a.verdict = passwd != 0 && v.passwd == passwd ? "accepted" : "bad-password";
  }
  a.accepted = strcmp(a.verdict, "accepted") == 0;
  if (a.accepted) a.flag = flag;
  return a;
}

size_t lkpeer_reply(const LkPeerAnswer& answer, uint32_t seed, uint8_t* out) {
  uint8_t value[4];
  // The reply's only data is the flag as four bytes.
  lk_put32(value, uint32_t(answer.flag));
  LkFrameFields f;
  f.host = "lkpeer";
  f.seed = seed;
  f.time_id = answer.time_id;
  f.cmd0 = answer.cmd0;
  f.cmd1 = answer.cmd1;
  f.number = answer.number;
  f.data = value;
  f.data_len = sizeof value;
  return lk_build_frame(f, out);
}
