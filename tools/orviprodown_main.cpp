// OrviProDownA / OrviProDownU: tells the running service to begin an orderly shutdown now.
//
//   OrviProDown /m[<n1>] [/w[<n2>]] [/d[<n3>]] [/u[<n4>]] [/s<n5>] [/k<n6>]
//
// Sends one CONTROL_EXIT frame over the control pipe, waiting for the pipe without limit, and turns
// the reply into the exit code: 0 delivered, 1 bad parameter (or not an administrator), 2 no
// service, 3 communication fault, 4 the UPS has already stopped. The two programs are built from
// this file; OrviProDownA (ORVI_DOWN_ADMIN_ONLY) first refuses every user who is not an
// administrator of the machine, before it looks at the arguments. Messages go to standard output.
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "support/orvictl.h"
#include "tools/orviprodown.h"
#ifdef ORVI_DOWN_ADMIN_ONLY
#include "platform/users.h"
#endif

namespace {

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
}

// The usage text in the user's language, unless the terminal cannot show Japanese.
void print_usage() {
  std::string text;
  if (!console_japanese() || !console_text(down_usage(true), &text)) {
    console_text(down_usage(false), &text);
  }
  std::fputs(text.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef ORVI_DOWN_ADMIN_ONLY
  if (!user_caller_is_admin()) {
    say(kDownMsgAccessDenied);
    return kDownExitRefused;
  }
#endif
  DownRequest req;
  switch (down_parse_args(argc, argv, &req)) {
    case kDownBadParameter:
      say(kDownMsgBadParameter);
      return kDownExitRefused;
    case kDownUsage:
      print_usage();
      return kDownExitDone;
    default:
      break;
  }

  ControlFrame frame = control_frame(CONTROL_EXIT, kSenderDownTool);
  frame.p1 = req.p1;
  frame.p2 = req.p2;
  frame.p3 = req.p3;
  int code = down_exit_code(control_call(&frame));
  if (const char* msg = down_exit_message(code)) say(msg);
  return code;
}
