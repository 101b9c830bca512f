// OrviProDown: the command line of the shutdown command tool, the request it sends and the exit
// code its reply gives. The program itself is orviprodown_main.cpp.
#pragma once

#include <cstdint>

// Results of down_parse_args.
constexpr int kDownSend = 0;          // a request is ready to send
constexpr int kDownBadParameter = 1;  // "Illigal Parameter.", exit 1
constexpr int kDownUsage = 2;         // print the usage text, exit 0

// Exit codes of the program.
constexpr int kDownExitDone = 0;
constexpr int kDownExitRefused = 1;   // bad parameter, or not an administrator
constexpr int kDownExitNoService = 2;
constexpr int kDownExitCommFault = 3;
constexpr int kDownExitUpsStopped = 4;

// The messages, printed on a line of their own.
constexpr const char* kDownMsgBadParameter = "Illigal Parameter.";
constexpr const char* kDownMsgAccessDenied = "Access denied.";
constexpr const char* kDownMsgNoService = "Service program has stopped.";
constexpr const char* kDownMsgCommFault = "Communication fault.";
constexpr const char* kDownMsgUpsStopped = "UPS has already stopped.";

// The option values (defaults are those of options not given) and the CONTROL_EXIT words built
// from them.
struct DownRequest {
  bool mode_given = false;
  uint32_t n1 = 0;  // /m operation mode
  uint32_t n2 = 0;  // /w shutdown-start wait, seconds
  uint32_t n3 = 0;  // /d UPS stop delay, seconds
  uint32_t n4 = 1;  // /u restart time, minutes
  uint32_t n5 = 0;  // /s shut the system down or not
  uint32_t n6 = 0;  // /k how the system is stopped
  uint32_t p1 = 0, p2 = 0, p3 = 0;
};

// Reads argv[1..argc) from first to last: "/" and a letter, the value straight after it as its
// leading decimal digits. A later option overrides an earlier one; "/?" ends the parse at once.
// Returns kDownSend with the request in *out, kDownBadParameter, or kDownUsage (also when /m was
// not given).
int down_parse_args(int argc, char** argv, DownRequest* out);

// The exit code for the result of the control call (-1 failure, -2 no service, else the reply's).
int down_exit_code(int32_t result);

// The message for an exit code of a sent request; nullptr for none.
const char* down_exit_message(int exit_code);

// The usage text in UTF-8, Japanese or English.
const char* down_usage(bool japanese);
