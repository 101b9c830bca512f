// The frame check of the peer simulator lkpeer: what a received frame is, and the reply it gets.
// Pure functions over bytes, so the fuzz target runs them without a socket.
#pragma once

#include <cstddef>
#include <cstdint>

// The simulator's challenge state: the challenge it gave out last, good for one response.
struct LkPeerState {
  uint32_t next_challenge = 0;
  bool fixed_challenge = false;
  uint32_t last_challenge = 0;
  bool challenge_issued = false;
};

// What to do with one frame.
struct LkPeerAnswer {
  const char* verdict = "short";  // see lkpeer.cpp
  bool accepted = false;          // a command the simulator carries out
  size_t reply_size = 0;          // 0: no reply
  uint32_t time_id = 0;           // the request's, or the challenge
  uint8_t cmd0 = 0, cmd1 = 0, number = 0;
  int32_t flag = 0;
};

// Checks `size` bytes as received (not changed) against the password value `passwd` (0 accepts
// nothing). With `challenge` a command needs the response to the last challenge given out.
// Accepted commands are answered with `flag`, refused ones with `reject_flag`.
LkPeerAnswer lkpeer_check(const uint8_t* frame, size_t size, uint32_t passwd, bool challenge,
                          int32_t flag, int32_t reject_flag, LkPeerState* state);

// Builds the reply frame of `answer` scrambled under `seed` into `out` (600 bytes). Returns its
// length.
size_t lkpeer_reply(const LkPeerAnswer& answer, uint32_t seed, uint8_t* out);
