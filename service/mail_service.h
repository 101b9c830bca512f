// The mail side of the service as a whole: set up at start-up, ended at the service's end.
#pragma once

#include <cstdint>

// Takes the mail program's path from the settings (msmtp at its usual place when none is set),
// notes it in upsstatus.fMailExist, loads the log-mail settings and their record limits, hands
// event dispatch the event-mail sender, and starts the log-mail thread (whose first round mails
// what fell due while the service was not running). Called once at start-up, after the settings,
// the logs and their counters, right before the threads start.
void mail_start();

// Waits up to `wait_ms` in all for the log mail and the event mails and mail tests still being sent,
// then ends the rest and joins their threads. Called at the end, after the last event was handed to
// the mail sender.
void mail_stop(uint32_t wait_ms = 5000);
