// The mail side of the service: start-up and end.
#include "service/mail_service.h"

#include <cstdio>
#include <unistd.h>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "service/binary_log.h"
#include "service/event_dispatch.h"
#include "service/event_mail.h"
#include "service/log_mail.h"
#include "service/mail.h"
#include "service/service_state.h"
#include "service/trace.h"

void mail_start() {
  char path[kOrviPathSize] = "";
  load_mailProc_reg(path, sizeof path);
  if (path[0] == '\0' && access(kDefaultMailProgram, X_OK) == 0) {
    snprintf(path, sizeof path, "%s", kDefaultMailProgram);
  }
  mail_set_program(path);
  shared_store(upsstatus.fMailExist, path[0] != '\0' && access(path, X_OK) == 0 ? 1 : 0);
  trace("mail_start: program [%s], fMailExist = %d\n", path, shared_load(upsstatus.fMailExist));
  // The threads start right after this: the first minute of temporary mail failures counts from
  // here.
  mail_set_start_time(clock_now());
  log_mail_load();
  // Limits only: the schedule check that catches up on a missed time runs in the log-mail
  // thread's first round, so that a slow mail server never holds the service's start-up.
  set_log_mail_limits(false, 0);
  dispatch_set_mail_hook(start_event_mail);
  binary_log_set_written_hook(log_mail_records_written);
  log_mail_start_thread();
}

void mail_stop(uint32_t wait_ms) {
  binary_log_set_written_hook(nullptr);
  uint64_t started = clock_tick_count64();
  log_mail_stop_thread(wait_ms);
  uint64_t spent = clock_tick_count64() - started;
  event_mail_stop(spent < wait_ms ? uint32_t(wait_ms - spent) : 0);
  dispatch_set_mail_hook(nullptr);
}
