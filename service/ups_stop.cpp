// The UPS stop sequences.
#include "service/ups_stop.h"

#include <cstdio>

#include "platform/clock.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/trace.h"
#include "service/ups_protocol.h"
#include "service/ups_transport.h"

// UPS_StopCmd picks a stop sequence by why the computer goes down (upsstatus.fExit), and
// ordered_sequence covers a shutdown ordered through the control pipe. Each command goes through
// g_exchange and must get a reply starting with its own prefix. The first unanswered command ends
// the sequence with an error line naming its step number. The exchange and the schedule lookup sit
// in atomics that tests can swap. send_delayed_start separately sends a pending start time once.
ControlShutdown control_shutdown;
std::atomic<int32_t> ImmediateUp{0};

namespace {

// The defaults; the setters put these back when handed nullptr.
std::atomic<UpsExchange> g_exchange{get_upsdata};
int no_schedule(int, int) { return 0; }
std::atomic<NextStartMinutes> g_next_start{no_schedule};

// One command of a sequence. False (after its error line) when it got no matching reply.
bool send(intptr_t port, int step, const char* command, const char* prefix) {
  char reply[1024];
  // Only a positive length counts as answered; the negative code goes into both error lines.
  int rc = g_exchange.load()(port, reply, command, prefix);
  if (rc > 0) return true;
  trace("UPS_StopCmd, %d:Error=%d\n", step, rc);
  orvilog("UPS_StopCmd, %d:Error=%d\n", step, rc);
  return false;
}

bool send_papd(intptr_t port, int step) {
  char cmd[16];
  // The % 1000 keeps three digits: delay0 20 gives "PAPd020", answered by "Pd020".
  snprintf(cmd, sizeof cmd, "PAPd%03d", int(shared_load(profiles.delay0) % 1000));
  return send(port, step, cmd, "Pd");
}

bool send_axup(intptr_t port, int step, int minutes) {
  char cmd[16];
  // Zero or negative minutes become 1, so "AXUP00000" is never sent: 0 gives "AXUP00001", 75 gives
  // "AXUP00075".
  snprintf(cmd, sizeof cmd, "AXUP%05d", minutes < 1 ? 1 : minutes % 100000);
  return send(port, step, cmd, "AXUR");
}

bool send_axdr(intptr_t port, int step, int seconds) {
  char cmd[16];
  // The stop lead in seconds, four digits: 30 gives "AXDR0030".
  snprintf(cmd, sizeof cmd, "AXDR%04d", seconds % 10000);
  return send(port, step, cmd, "AXDA");
}

// A shutdown ordered through the control pipe.
void ordered_sequence(intptr_t port) {
  int dr_len = control_shutdown.dr_len.load();
  // Every case has its own step numbers (1 to 15), so the error line tells which branch and
  // command failed.
  switch (control_shutdown.dr_mode.load()) {
    case 2:
      if (send(port, 1, "AXUF0", "AXUG")) send_axdr(port, 2, dr_len);
      return;
    case 1:
      if (send(port, 3, "AXUF2", "AXUG")) send_axdr(port, 4, dr_len);
      return;
    case 3:
      if (send_papd(port, 5) && send(port, 6, "AXUF1", "AXUG") &&
          send_axup(port, 7, control_shutdown.dr4_len.load())) {
        send_axdr(port, 8, dr_len);
      }
      return;
    default: {
      if (!send_papd(port, 9)) return;
      // Minutes to the next scheduled start, counted from now plus the stop lead; 0 means none.
      int m = g_next_start.load()(dr_len, 1);
      if (m == 0) {
        if (ImmediateUp.load() == 0) {
          if (send(port, 14, "AXUF0", "AXUG")) send_axdr(port, 15, dr_len);
        } else {
          trace("ImmediateUp : 2\n");
          if (!send(port, 12, "AXUF1", "AXUG")) return;
          if (!send(port, 13, "AXUP00001", "AXUR")) return;
          // ImmediateUp is cleared only after "AXUP00001" is answered, so a failed command leaves
          // it set.
          ImmediateUp = 0;
          send_axdr(port, 15, dr_len);
        }
        return;
      }
      if (!send(port, 10, "AXUF1", "AXUG")) return;
      clock_sleep_ms(200);
      if (ImmediateUp.load() != 0) {
        trace("ImmediateUp : 1\n");
        if (!send(port, 13, "AXUP00001", "AXUR")) return;
        ImmediateUp = 0;
      } else if (!send_axup(port, 11, m)) {
        return;
      }
      send_axdr(port, 15, dr_len);
      return;
    }
  }
}

}  // namespace

void ups_stop_set_exchange(UpsExchange exchange) {
  g_exchange.store(exchange != nullptr ? exchange : get_upsdata);
}

void ups_stop_set_schedule(NextStartMinutes next_start) {
  g_next_start.store(next_start != nullptr ? next_start : no_schedule);
}

int UPS_StopCmd(intptr_t port) {
  int32_t fexit = shared_load(upsstatus.fExit);
  orvilog("UPS_StopCmd, ExitMode=%d\n", fexit);
  trace("UPS_StopCmd, fExit=%d\n", fexit);
  int32_t debug1 = shared_load(DebugData[0]);
  // When bit 8 of the first debug word is set, bit 1 is set too.
  if (debug1 & 8) shared_store(DebugData[0], debug1 | 1);
  clock_sleep_ms(200);
  if (fexit == 1) {
    ordered_sequence(port);
    return 0;
  }
  int32_t ups_stop = shared_load(profiles.ups_stop);
  uint32_t delay3 = shared_load(profiles.delay3);
  trace("UPS_StopCmd ups_stop=%d, delay3=%u\n", ups_stop, delay3);
  // Only here is nothing sent and 1 returned; with fExit 3 the ups_stop setting is ignored.
  if (ups_stop == 1 && fexit == 0) return 1;
  // A nonzero extra attribute skips everything but the final "AXDR". With fExit 3, only "PAPd" and
  // "AXDR" are sent.
  if (shared_load(upsparams.extraAttribute) == 0) {
    if (!send_papd(port, 16)) return 0;
    if (fexit == 2) {
      trace("UPS_StopCmd 11\n");
      clock_sleep_ms(200);
      int m = g_next_start.load()(int(delay3), 2);
      if (m == 0) {
        trace("UPS_StopCmd 14 [%s]\n", "AXUF0");
        if (ImmediateUp.load() == 0) {
          trace("UPS_StopCmd 15\n");
          if (!send(port, 22, "AXUF0", "AXUG")) return 0;
        } else {
          trace("ImmediateUp : 4\n");
          if (!send(port, 20, "AXUF1", "AXUG")) return 0;
          if (!send(port, 21, "AXUP00001", "AXUR")) return 0;
          ImmediateUp = 0;
        }
      } else {
        trace("UPS_StopCmd 12\n");
        if (!send(port, 18, "AXUF1", "AXUG")) return 0;
        clock_sleep_ms(200);
        char cmd[16];
        if (ImmediateUp.load() != 0) {
          trace("ImmediateUp : 3\n");
          if (!send(port, 21, "AXUP00001", "AXUR")) return 0;
          ImmediateUp = 0;
          // Here cmd only feeds the trace line; the command itself was sent just above.
          snprintf(cmd, sizeof cmd, "AXUP00001");
        } else {
          snprintf(cmd, sizeof cmd, "AXUP%05d", m < 1 ? 1 : m % 100000);
          if (!send(port, 19, cmd, "AXUR")) return 0;
        }
        trace("UPS_StopCmd 13 [%s]\n", cmd);
      }
    } else if (fexit == 0) {
      // A nonzero axufType means stay off ("AXUF0"); zero means restart ("AXUF1").
      const char* mode = shared_load(profiles.axufType) != 0 ? "AXUF0" : "AXUF1";
      trace("UPS_StopCmd 10 [%s]\n", mode);
      if (!send(port, 17, mode, "AXUG")) return 0;
    }
  }
  // The lead has a floor of 10 seconds: delay3 5 gives "AXDR0010".
  if (delay3 < 10) delay3 = 10;
  send_axdr(port, 23, int(delay3));
  return 0;
}

void send_delayed_start(intptr_t port) {
  // The exchange reads and clears the pending start in one step, so each start is sent at most
  // once.
  int32_t minutes = control_shutdown.pending_start.exchange(-1);
  if (minutes < 0) return;
  char cmd[16];
  snprintf(cmd, sizeof cmd, "AXUP%05d", int(minutes % 100000));
  ups_output(port, cmd);
}
