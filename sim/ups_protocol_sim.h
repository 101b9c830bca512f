// The UPS side of the serial protocol: checks the framing of a command and answers it from the
// model.
//
// A frame is the text the service sent, without its carriage return. Commands beginning with "AX"
// end in two upper-case hexadecimal digits, the low byte of the sum of the characters before them;
// a frame whose check value is wrong, missing or written in lower case is dropped without a reply,
// as a UPS drops a line it cannot trust, and the service's own retry takes over. Unknown commands are
// dropped too. Replies are whole lines without their carriage return; "AX" replies carry no check
// value except "AXTA", whose 20 characters are followed by two check digits.
// Not thread-safe: called from the thread that owns the model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ups_model.h"

// Ways the identification can go wrong on purpose.
struct ProtocolQuirks {
  bool axis_off = false;  // "AXIS" gets no answer
  bool ff = false;        // 0xFF bytes in the identification fields; "RB" and "RF" unanswered
  bool br_off = false;    // "Br" gets no answer: the battery life comes from "Ro" and "Rs"
};

// How a frame was taken.
enum FrameVerdict {
  kFrameTaken = 0,     // a known command (answered or, where the UPS gives no answer, just done)
  kFrameBadCheck = 1,  // an "AX" command whose check value does not match: dropped
  kFrameUnknown = 2,   // no such command (or malformed data): dropped
};

// The check value of `text`: low byte of the sum of its bytes.
int sim_check_value(const std::string& text);

// Handles one frame at `now_ms` (the model has been advanced to it). Appends the reply lines to
// *replies and returns a FrameVerdict.
int sim_answer(UpsModel* model, const ProtocolQuirks& quirks, const std::string& frame,
               uint64_t now_ms, std::vector<std::string>* replies);
