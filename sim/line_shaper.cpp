// Shapes the outgoing byte stream of the simulated UPS.
#include "sim/line_shaper.h"

#include <algorithm>

// Turning silence on also drops every queued chunk and any held line, so nothing sent before it
// leaks out afterwards; turning it off brings none of them back.
void LineShaper::set_silent(bool on) {
  silent_ = on;
  if (on) {
    chunks_.clear();
    holding_ = false;
    held_.clear();
  }
}

void LineShaper::set_double(uint32_t hold_ms, uint64_t now_ms) {
  hold_ms_ = hold_ms;
  // Ending doubling while a line is held queues that line at once, since no later line would ever
  // be paired with it.
  if (hold_ms == 0 && holding_) {
    holding_ = false;
    queue(held_, now_ms);
    held_.clear();
  }
}

void LineShaper::queue(const std::string& bytes, uint64_t now_ms) {
  // Starting no earlier than the last due time keeps chunks in order: with split 150 ms, a line at
  // 0 ms ends at 300 ms, so a line sent at 100 ms starts at 300.
  uint64_t start = std::max(now_ms, last_due_);
  if (split_ms_ == 0 || bytes.size() < 3) {
    chunks_.push_back({bytes, start});
    last_due_ = start;
    return;
  }
  // A 10-byte line gives cuts 0, 3, 6, 10: pieces of 3, 3 and 4 bytes.
  size_t third = bytes.size() / 3;
  size_t cuts[4] = {0, third, 2 * third, bytes.size()};
  for (int i = 0; i < 3; ++i) {
    chunks_.push_back({bytes.substr(cuts[i], cuts[i + 1] - cuts[i]), start + uint64_t(i) * split_ms_});
  }
  last_due_ = start + 2ull * split_ms_;
}

void LineShaper::send_line(const std::string& line, uint64_t now_ms) {
  if (silent_) return;
  std::string bytes = line + "\r";
  if (hold_ms_ == 0) {
    queue(bytes, now_ms);
  } else if (holding_) {
    holding_ = false;
    queue(held_ + bytes, now_ms);
    held_.clear();
  } else {
    holding_ = true;
    held_ = bytes;
    held_until_ = now_ms + hold_ms_;
  }
}

void LineShaper::send_garbage(size_t count, uint64_t now_ms) {
  if (silent_) return;
  std::string junk;
  for (size_t i = 0; i < count; ++i) {
    // The seed carries over between bursts; CR becomes LF so the closing CR is the only one.
    seed_ = seed_ * 1103515245u + 12345u;
    char c = char((seed_ >> 16) & 0xFF);
    junk += c == '\r' ? '\n' : c;
  }
  queue(junk + "\r", now_ms);
}

std::vector<std::string> LineShaper::take_due(uint64_t now_ms) {
  if (holding_ && now_ms >= held_until_) {
    // Nothing came to pair it with: it goes alone.
    holding_ = false;
    queue(held_, now_ms);
    held_.clear();
  }
  std::vector<std::string> out;
  // Due times never decrease along the queue, so the first chunk not yet due ends the scan.
  while (!chunks_.empty() && chunks_.front().due <= now_ms) {
    out.push_back(std::move(chunks_.front().bytes));
    chunks_.pop_front();
  }
  return out;
}

int64_t LineShaper::next_due(uint64_t now_ms) const {
  int64_t best = -1;
  auto consider = [&](uint64_t due) {
    int64_t d = due > now_ms ? int64_t(due - now_ms) : 0;
    if (best < 0 || d < best) best = d;
  };
  if (!chunks_.empty()) consider(chunks_.front().due);
  if (holding_) consider(held_until_);
  return best;
}
