// Until mail exists the mail commands are answered with result 0 and a note that nothing was done.
#include "service/mail_control.h"

#include "service/program_log.h"
#include "service/trace.h"

bool mail_control_command(ControlFrame* frame, int sender) {
  switch (frame->code) {
    case CONTROL_MAILTEST:
    case CONTROL_LOGMAILTEST:
    case CONTROL_LOGMAIL:
    case CONTROL_MAILSET:
      frame->result = 0;
      orvilog("set_control_state(%d)(%d) mail is not available: nothing done\n", frame->code, sender);
      return true;
    default:
      return false;
  }
}

void mail_log_settings_changed() {}
