// The simulator without its I/O: the UPS model, the protocol, the line faults, the operator's
// command words (shared by upsctl and the scenario file) and the record of received frames.
//
// upssim feeds it frames read from the pseudo-terminal and command lines from the control socket,
// calls tick() whenever time passes, and writes out what take_output() gives. Times are
// milliseconds of a monotonic clock; the record also carries the wall time. Not thread-safe: one
// thread owns a simulator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/line_shaper.h"
#include "sim/ups_model.h"
#include "sim/ups_protocol_sim.h"

class UpsSim {
 public:
  UpsSim(const UpsConfig& config, uint64_t start_ms);
  ~UpsSim();
  UpsSim(const UpsSim&) = delete;
  UpsSim& operator=(const UpsSim&) = delete;

  // Appends every received frame to `path` from now on. Returns 0 or an errno value.
  int open_record(const std::string& path);

  // One frame from the line (without its CR). Returns a FrameVerdict.
  int on_frame(const std::string& frame, uint64_t now_ms);

  // Runs one command line of words ("mains off", "battery 40", ...). Returns 0, or EINVAL for an
  // unknown command or a bad argument (then *out holds the reason). *out receives the text that
  // "status" and "frames" print; it is empty for commands that only act.
  int command(const std::string& line, uint64_t now_ms, std::string* out);

  // Lets time pass: the model runs and what it announces is queued for the line.
  void tick(uint64_t now_ms);

  // Bytes due on the line now, one string per write.
  std::vector<std::string> take_output(uint64_t now_ms) { return shaper_.take_due(now_ms); }
  // Milliseconds until output is due, -1 when none waits.
  int64_t next_output(uint64_t now_ms) const { return shaper_.next_due(now_ms); }

  bool quit_requested() const { return quit_; }
  const std::vector<std::string>& frames() const { return frames_; }
  UpsModel& model() { return model_; }

 private:
  void flush_unsolicited(uint64_t now_ms);
  std::string record_line(const std::string& frame, uint64_t now_ms) const;

  UpsModel model_;
  ProtocolQuirks quirks_;
  LineShaper shaper_;
  uint64_t start_ms_;
  std::vector<std::string> frames_;
  FILE* record_ = nullptr;
  int bad_checks_ = 0, unknown_ = 0;
  bool quit_ = false;
};
