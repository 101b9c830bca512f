// The mail side of the control pipe: the mail test, the log-mail test, the log-mail settings
// reload and the mail settings change.
#pragma once

#include "support/orvictl.h"

// Runs CONTROL_MAILTEST, CONTROL_LOGMAILTEST, CONTROL_LOGMAIL or CONTROL_MAILSET on `frame` (its
// result word is set; `sender` is the sender identifier for the log lines). Returns false for any
// other code. Runs in the control thread.
bool mail_control_command(ControlFrame* frame, int sender);

// The log settings were taken over again: the log-mail record limits follow them.
void mail_log_settings_changed();
