// What the simulated UPS puts on the line, and how badly on purpose.
//
// Every outgoing line passes through here and becomes one or more chunks, each written by one
// write. Normally a line and its carriage return are one chunk written at once. The faults:
//   silent  nothing is written at all (queued chunks are dropped too);
//   split   a line is cut into three pieces written `split_ms` apart;
//   double  a line is held back (at most `hold_ms`) until the next one comes, and both go out in
//           one write;
//   garbage a burst of random bytes without a carriage return, then one carriage return, so the
//           reader gets one line of junk.
// Chunks never overtake each other. Pure logic, no I/O; not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class LineShaper {
 public:
  void set_silent(bool on);
  void set_split(uint32_t pause_ms) { split_ms_ = pause_ms; }  // 0 = whole lines
  void set_double(uint32_t hold_ms, uint64_t now_ms);          // 0 = one line per write
  bool silent() const { return silent_; }
  uint32_t split_ms() const { return split_ms_; }
  uint32_t double_ms() const { return hold_ms_; }

  // Queues `line` (without CR) at `now_ms`.
  void send_line(const std::string& line, uint64_t now_ms);
  // Queues `count` random bytes (never a CR) followed by one CR.
  void send_garbage(size_t count, uint64_t now_ms);

  // Chunks due at `now_ms`, oldest first, removed from the queue.
  std::vector<std::string> take_due(uint64_t now_ms);
  // Milliseconds until something is due (0 = now), or -1 when nothing waits.
  int64_t next_due(uint64_t now_ms) const;

 private:
  void queue(const std::string& bytes, uint64_t now_ms);

  struct Chunk {
    std::string bytes;
    uint64_t due;
  };
  bool silent_ = false;
  uint32_t split_ms_ = 0;
  uint32_t hold_ms_ = 0;
  bool holding_ = false;
  std::string held_;
  uint64_t held_until_ = 0;
  uint64_t last_due_ = 0;
  uint32_t seed_ = 12345;
  std::deque<Chunk> chunks_;
};
