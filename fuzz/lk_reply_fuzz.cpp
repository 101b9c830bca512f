// A peer's answer to an interlock frame: arbitrary bytes, up to the 100 the service reads. The
// reply parser must not crash, must read nothing past what arrived (the bytes lie in a buffer of
// exactly their size), and may report a Flag only for a frame with the magic and a whole Flag.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "service/interlock_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t n = size < kLkReplyMax ? size : kLkReplyMax;
  std::vector<uint8_t> reply(data, data + n);
  reply.shrink_to_fit();
  LkFrameView v;
  int rc = lk_reply_flag(reply.data(), reply.size(), &v);
  if (rc != 0 && rc != -32) abort();
  if (rc == 0) {
    if (n < kLkReplyCopy || memcmp(data, kLkMagic, 4) != 0 || !v.has_flag) abort();
    if (v.data_present > n - kLkHeaderSize || v.data_present < 4) abort();
  }
  return 0;
}
