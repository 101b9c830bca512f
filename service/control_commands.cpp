#include "service/control_commands.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "resources/orviloc.h"
#include "service/event_dispatch.h"
#include "service/interlock.h"
#include "service/mail_control.h"
#include "service/binary_log.h"
#include "service/os_shutdown.h"
#include "service/program_log.h"
#include "service/quit_signal.h"
#include "service/schedule.h"
#include "service/service_state.h"
#include "service/settings_reload.h"
#include "service/shortcuts.h"
#include "service/status_analysis.h"
#include "service/trace.h"
#include "service/ups_poll.h"
#include "service/ups_stop.h"
#include "service/ups_transport.h"
#include "service/ups_usb.h"
#include "service/web_supervision.h"

namespace {

std::atomic<const QuitSignal*> g_quit{nullptr};

bool quitting() {
  const QuitSignal* q = g_quit.load();
  return q != nullptr && q->raised();
}

// A command that waits for the polling thread: the request is 1 until the polling thread stores its
// result. Polled once a second up to `limit` times; a request still at 1 then gets `timeout`. The
// result is taken and the request cleared.
int32_t wait_request(std::atomic<int32_t>& request, int limit, int32_t timeout, const char* loop) {
  for (int i = 0; i < limit && request.load() == 1 && !quitting(); ++i) {
    if (loop != nullptr) trace("%s\n", loop);
    clock_sleep_ms(1000);
  }
  int32_t still = 1;
  request.compare_exchange_strong(still, timeout);
  return request.exchange(0);
}

template <class T>
void bump(T& counter) {
  shared_store(counter, shared_load(counter) + 1);
}

// --- 3: stop the UPS, or change a running countdown ---

const char* mode_text(int mode) {
  static const char* const kModes[4] = {"スケジュール起動", "電源復旧で起動", "完全停止", "再起動"};
  static std::string cp932[4];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 4; ++i) cp932[i] = text_utf8_to_cp932(kModes[i]);
  });
  return cp932[mode & 3].c_str();
}

void control_exit(ControlFrame* f, int id) {
  trace("CONTROL_EXIT(%d) %08X, %d\n", id, f->p1, int(f->p2));
  // Only what the UPS said counts: the output voltage reads 0 from the start until the first "OV"
  // reply, and an order given then must not be lost.
  if (ups_output_off.load() != 0) {
    f->result = 2;
    control_log("CONTROL_EXIT(%d) UPS Stoped.\n", id);
    return;
  }
  uint32_t code = f->p1 & 0xFFFF;
  // The waits a client gives are kept within the ranges of the settings they stand in for, so a
  // value no form can send (above 2^31 it would read as negative) cannot make a countdown endless.
  const int32_t p2 = int32_t(f->p2 > 99999 ? 99999 : f->p2);
  const int32_t p2_shutdown = p2 > 9999 ? 9999 : p2;
  trace("CONTROL_EXIT dr_len=%u\n", code);
  char letter = shared_load(upsbase.wcode);
  // The countdown values go first: the polling thread acts on the request at once.
  control_shutdown.manual_delay2 = p2_shutdown;
  if (code >= 60000) {
    control_shutdown.dr_mode56 = 6;
    control_log("CONTROL_EXIT(%d) Delay2 Change %d:Retuen=%d\n", id, p2, letter == 'X' ? 0 : 6);
  } else if (code >= 50000) {
    control_shutdown.first_delay = p2;
    control_shutdown.dr_mode56 = 5;
    control_log("CONTROL_EXIT(%d) Delay1 Change %d:Retuen=%d\n", id, p2, letter == 'F' ? 0 : 5);
  } else {
    int mode = code < 10000 ? 0 : code < 20000 ? 1 : code < 30000 ? 2 : 3;
    int len = int(code % 10000);
    if (len == 0) len = int(shared_load(profiles.delay3));
    if (len < 10) len = 10;
    int len4 = int(f->p1 >> 16);
    if (len4 > 999) len4 = 999;
    if (len4 == 0) len4 = 1;
    control_shutdown.dr_mode = mode;
    control_shutdown.dr_len = len;
    control_shutdown.dr4_len = len4;
    uint32_t sys = f->p3 & 0xFFFF, down = f->p3 >> 16;
    if (sys != 0) shared_store(profiles.ups_sys_shutdown, int32_t(sys) - 1);
    if (down != 0) {
      shared_store(profiles.shutdownMode,
                   uint16_t(shared_load(profiles.ups_sys_shutdown) == 0 ? down - 1 : 0));
    }
    shared_store(upsstatus.fExit, 1);
    control_log("CONTROL_EXIT(%d) UPS Stopping.\n", id);
    control_log("CONTROL_EXIT(%d) DownMode=%d[%s], delay2=%d, delay3=%d, delay4=%d, sysdown=%d(%d), "
        "downMode=%d(%d)\n",
        id, mode, mode_text(mode), p2, len, len4, int(sys), shared_load(profiles.ups_sys_shutdown),
        int(down), int(shared_load(profiles.shutdownMode)));
  }
  trace("dr_mode=%d, dr_len=%d, dr4_len=%d, manual_delay2=%d, sysdown=%d, downMode=%d\n",
        control_shutdown.dr_mode.load(), control_shutdown.dr_len.load(),
        control_shutdown.dr4_len.load(), control_shutdown.manual_delay2.load(),
        shared_load(profiles.ups_sys_shutdown), int(shared_load(profiles.shutdownMode)));
  f->result = 0;
}

// --- settings reloads ---

void control_chgups() {
  shared_store(profiles.statusHoldSec, 10);
  shared_store(profiles.recoverHoldSec, 2);
  shared_store(profiles.logInterval, 60);
  apply_ups_settings();
}

void control_chgcom(int id) {
  // The port change is left for the polling thread, which closes the old port at its next round
  // (by the old port number) and opens the new one.
  if (shared_load(idportG) != 0) ups_request_port_change(shared_load(ActivePortNo));
  shared_store(profiles.portNo, 1);
  shared_copy_text(profiles.portName, sizeof profiles.portName, "\\\\.\\COM1");
  apply_port_settings();
  shared_store(ActivePortNo, shared_load(profiles.portNo));
  if (shared_load(idportG) != 0) ups_requests.portChange = 1;
  control_log("CONTROL_CHGCOM(%d) Change PortNum=%d\n", id, shared_load(profiles.portNo));
}

void control_chgevent(int id) {
  // The tables (28 kB each) live only for the command: the dispatcher keeps the one in force.
  std::vector<EventSetting> old(kOrviEventSlots), fresh(kOrviEventSlots);
  dispatch_event_table(old.data());
  int count = load_eventprm_reg(computer_name, fresh.data());
  dispatch_set_event_table(fresh.data(), count);
  bool first = true;
  for (int i = 0; i < kOrviEventSlots; ++i) {
    const EventSetting& o = old[size_t(i)];
    const EventSetting& n = fresh[size_t(i)];
    const bool changed[8] = {
        o.enablePopup != n.enablePopup, o.enableNotify != n.enableNotify,
        o.sendGp1 != n.sendGp1,         o.sendGp2 != n.sendGp2,
        o.enableExec != n.enableExec,   o.cmdMode != n.cmdMode,
        strcmp(o.command, n.command) != 0, strcmp(o.path, n.path) != 0};
    bool any = false;
    for (bool c : changed) any = any || c;
    if (!any) continue;
    std::string line;
    char part[64];
    snprintf(part, sizeof part, "Event(%2d)", i + 1);
    line = part;
    const char* names[6] = {", Popup=", ", Msg=", ", Mail1=", ", Mail2=", ", Exec=", ", UserExec="};
    const int32_t values[6] = {n.enablePopup, n.enableNotify, n.sendGp1,
                               n.sendGp2,     n.enableExec,   n.cmdMode};
    for (int k = 0; k < 6; ++k) {
      snprintf(part, sizeof part, changed[k] ? "%s<%d>" : "%s[%d]", names[k], values[k]);
      line += part;
    }
    line += std::string(", Program=") + (changed[6] ? "<" : "[") + n.command + (changed[6] ? ">" : "]");
    line += std::string(", Path=") + (changed[7] ? "<" : "[") + n.path + (changed[7] ? ">" : "]");
    if (first) control_log("CONTROL_CHGEVENT(%d)\n", id);
    first = false;
    control_log("  %s\n", line.c_str());
  }
}

void control_chgshut(int id) {
  shared_store(profiles.delay1, 60);
  shared_store(profiles.delay2, 60);
  shared_store(profiles.delay3, 120);
  shared_store(profiles.delay4, 1);
  shared_store(profiles.delay0, 10);
  shared_store(profiles.ups_sys_shutdown, 0);
  shared_store(profiles.ups_stop, 0);
  apply_shutdown_settings();
  control_log("CONTROL_CHGSHUT(%d) delay1=%d, delay2=%d, delay3=%d, delay4=%d, delay0=%d, sys_shutdown=%d, "
      "ups_stop=%d\n",
      id, int(shared_load(profiles.delay1)), int(shared_load(profiles.delay2)),
      int(shared_load(profiles.delay3)), int(shared_load(profiles.delay4)),
      int(shared_load(profiles.delay0)), shared_load(profiles.ups_sys_shutdown),
      shared_load(profiles.ups_stop));
}

void control_chglog(int id) {
  const int32_t flog_on = shared_load(profiles.flog_enable), flog_max = shared_load(profiles.flog_max);
  const std::string flog_name = shared_text(profiles.flog_fname);
  const int32_t wlog_on = shared_load(profiles.wlog_enable), wlog_max = shared_load(profiles.wlog_max);
  const std::string wlog_name = shared_text(profiles.wlog_fname);
  apply_log_settings();
  apply_ups_settings();
  mail_log_settings_changed();
  // The binary logs keep their own copy of where and how much they write.
  binary_log_configure(kDataLog, shared_load(profiles.dlog_enable) != 0, shared_load(profiles.dlog_max),
                       shared_text(profiles.dlog_fname).c_str());
  binary_log_configure(kEventLog, shared_load(profiles.elog_enable) != 0,
                       shared_load(profiles.elog_max), shared_text(profiles.elog_fname).c_str());

  const int32_t on = shared_load(profiles.flog_enable), max = shared_load(profiles.flog_max);
  const std::string name = shared_text(profiles.flog_fname);
  if (flog_on != 0 && on == 0) {
    end_orvisafe_log();
  } else if (flog_on == 0 && on != 0) {
    InitOrvisafeLog(name.c_str(), max * 1024);
  } else if (on != 0) {
    if (max != flog_max) ChangeSizeOrvisafeLog(max * 1024);
    if (name != flog_name) {
      end_orvisafe_log();
      InitOrvisafeLog(name.c_str(), max * 1024);
    }
  }
  if (shared_load(profiles.wlog_enable) != wlog_on) bump(upsbase.chgWebLogEnable);
  if (shared_load(profiles.wlog_max) != wlog_max) bump(upsbase.chgWebLogSize);
  if (shared_text(profiles.wlog_fname) != wlog_name) bump(upsbase.chgWebLogName);

  control_log("CONTROL_CHGLOG(%d) Datalog  Enable=%d, count=%d, Filename=[%s], interval=%d\n", id,
      shared_load(profiles.dlog_enable), shared_load(profiles.dlog_max),
      shared_text(profiles.dlog_fname).c_str(), int(shared_load(profiles.logInterval)));
  control_log("CONTROL_CHGLOG(%d) Eventlog Enable=%d, count=%d, Filename=[%s]\n", id,
      shared_load(profiles.elog_enable), shared_load(profiles.elog_max),
      shared_text(profiles.elog_fname).c_str());
  control_log("CONTROL_CHGLOG(%d) Orvilog  Enable=%d, size =%d, Filename=[%s]\n", id, on, max, name.c_str());
  control_log("CONTROL_CHGLOG(%d) Weblog   Enable=%d, size =%d, Filename=[%s]\n", id,
      shared_load(profiles.wlog_enable), shared_load(profiles.wlog_max),
      shared_text(profiles.wlog_fname).c_str());
}

void control_daily(int id) {
  apply_daily_settings();
  control_log("CONTROL_DAILY(%d) Enable=%d, StHour=%d, StMinute=%d, EnHour=%d, EnMinute=%d, DayOrWeek=%d, "
      "StDayOfWeek=%d, EnDayOfWeek=%d, Sun=%d, Mon=%d, Tue=%d, Wed=%d, Thu=%d, Fri=%d, Sat=%d\n",
      id, shared_load(profiles.dailyEnable), shared_load(profiles.StHour),
      shared_load(profiles.StMinute), shared_load(profiles.EnHour), shared_load(profiles.EnMinute),
      shared_load(profiles.DayOrWeek), shared_load(profiles.StDayOfWeek),
      shared_load(profiles.EnDayOfWeek), shared_load(profiles.Sun), shared_load(profiles.Mon),
      shared_load(profiles.Tue), shared_load(profiles.Wed), shared_load(profiles.Thu),
      shared_load(profiles.Fri), shared_load(profiles.Sat));
  schedule_clear_cancel();
}

void control_chgdebug() {
  int serv = load_dprintf_service_reg(nullptr);
  int moni = load_dprintf_monitor_reg(nullptr);
  bump(upsbase.chgTraceSettings);
  trace("dprint_service = %d, dprint_monitor = %d\n", serv, moni);
  int32_t switches[10] = {};
  int n = load_DebugData_reg(switches, 10);
  for (int i = 0; i < n && i < 10; ++i) shared_store(DebugData[i], switches[i]);
  char folder[kOrviPathSize] = "";
  load_DebugFolder_reg(folder, nullptr, nullptr, kOrviPathSize);
  trace_configure(serv, folder, uint32_t(shared_load(DebugData[0])));
}

void control_webset(int id) {
  WebSetting web{};
  load_WebSet_reg(&web);
  control_log("CONTROL_WEBSET(%d) Enable=%d, SelfPass=%d, Other=%d, Port=%d, UserName=[%s], Password=[%s]\n",
      id, web.HTTP_Enable, web.HTTP_SelfPass, web.HTTP_OtherAllow, web.HTTP_Port,
      web.userName[0] != '\0' ? "****" : "", web.password[0] != '\0' ? "****" : "");
  char ip[4][20];
  for (int i = 0; i < 4; ++i) {
    uint32_t a = web.access[i].ipAddress;  // first octet in the low byte
    snprintf(ip[i], sizeof ip[i], "%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
  }
  control_log("CONTROL_WEBSET(%d) 1:IP=%s, Allow=%d, 2:IP=%s, Allow=%d, 3:IP=%s, Allow=%d, 4:IP=%s, "
      "Allow=%d\n",
      id, ip[0], web.access[0].viewOnly, ip[1], web.access[1].viewOnly, ip[2],
      web.access[2].viewOnly, ip[3], web.access[3].viewOnly);
  shared_store(upsbase.HttpEnable, web.HTTP_Enable);
  if (web.HTTP_Port != shared_load(upsbase.webPort) ||
      web.HTTP_OtherAllow != shared_load(upsbase.webOtherAllow)) {
    shared_store(upsbase.webPort, web.HTTP_Port);
    shared_store(upsbase.webOtherAllow, web.HTTP_OtherAllow);
    if (web.HTTP_Enable != 0) shared_store(upsbase.HttpEnable, -1);
  }
  web_settings_changed();
  bump(upsbase.chgWebSettings);
}

void control_serv_exit(const ControlFrame* f, int id) {
  control_log("CONTROL_SERV_EXIT(%d) StopMode=%d(%d)\n", id, int(f->p1), int(f->p2));
  int32_t switches[kOrviDebugSwitches] = {};
  int n = load_DebugData_reg(switches, kOrviDebugSwitches);
  for (int i = 0; i < n && i < kOrviDebugSwitches; ++i) shared_store(DebugData[i], switches[i]);
  const int32_t hold = shared_load(DebugData[10]);
  if (f->p1 == 0) {
    if ((hold & 2) != 0) return;
    shared_store(upsbase.HttpEnable, 0);
    web_settings_changed();
    shared_store(profiles.shutdownMode, 0);
    shared_store(RebootMode, 0);
    shared_store(profiles.ups_sys_shutdown, 0);
    EndOfThisService(2);
  } else {
    if ((hold & 1) != 0) return;
    shared_store(RebootMode, 1);
    EndOfThisService(4);
  }
}

void control_xxds_set(ControlFrame* f, int id) {
  trace("CONTROL_XXDS_SET(%d) Data=%08X,%08X\n", id, f->p1, f->p2);
  for (int i = 0; i < 8; ++i) {
    ups_requests.settingWanted[i] = uint8_t((f->p1 >> (28 - 4 * i)) & 0xF);
    ups_requests.settingWanted[8 + i] = uint8_t((f->p2 >> (28 - 4 * i)) & 0xF);
  }
  trace("CONTROL_XXDS_SET:start\n");
  ups_requests.settingWrite = 1;
  int32_t r = wait_request(ups_requests.settingWrite, 20, 5, "CONTROL_XXDS_SET:loop");
  trace("CONTROL_XXDS_SET:get_XXDS=%d\n", r);
  f->result = uint32_t(r);
  control_log("CONTROL_XXDS_SET(%d) Data=%08X,%08X, Result=%d\n", id, f->p1, f->p2, r);
}

void control_qmxcmd_set(ControlFrame* f, int id) {
  ups_requests.protocolSwitch = 1;
  for (int i = 0; i < 8; ++i) {
    // ups_output frames and writes under the transport's output lock, so these frames never
    // interleave with the polling thread's.
    ups_output(shared_load(idportG), "AK\r");
    clock_sleep_ms(50);
  }
  int32_t r = wait_request(ups_requests.protocolSwitch, 20, 5, "CONTROL_QMXCMD_SET:loop");
  trace("CONTROL_QMXCMD_SET:set_ChangeSpoc2Orvi=%d\n", r);
  f->result = uint32_t(r);
  control_log("CONTROL_QMXCMD_SET(%d) Reult=%d\n", id, r);
}

void control_httpport(const ControlFrame* f, int id) {
  int32_t port = shared_load(upsbase.webPort);
  control_log("CONTROL_HTTPPORT(%d) Error=%d, Duplication Port=%d\n", id, int(f->p1), port);
  shared_store(upsbase.HttpEnable, 0);
  web_settings_changed();
  char format[512] = "";
  load_orvi_string(110, format, sizeof format);
  // The text carries one %d for the port.
  std::string message = format;
  size_t at = message.find("%d");
  if (at != std::string::npos) message.replace(at, 2, std::to_string(port));
  popup_sessions("OrviSafe Pro", message.c_str(), 0);
}

// Commands whose subsystem this build does not have yet: answered, and said so.
// 24: the interlock settings were saved (p1 negative), or a test notice to peer p1. The test waits
// up to 5 s for the peer, so it answers from a thread of its own when the control server lets it:
// other clients of the control pipe do not wait behind a slow peer.
void control_interlock(ControlFrame* f, int id) {
  interlock_load();
  int32_t p1 = int32_t(f->p1);
  trace("CONTROL_INTERLOCK = %d\n", p1);
  f->result = 0;
  if (p1 < 0) {
    InterlockSetting s = interlock_settings();
    control_log("CONTROL_INTERLOCK(%d) Port=%d\n", id, s.portNum);
    for (int i = 0; i < kOrviInterlockPeers; ++i) {
      if (s.ipAddress[i][0] == '\0') continue;
      control_log("  [%d] IP=%s, Shutdown=%d, Message=%d\n", i + 1, s.ipAddress[i], s.shutDown[i],
                  s.message[i]);
    }
    return;
  }
  // The number is shown from 1; p1 may be any non-negative 32-bit value a client sent.
  control_log("CONTROL_INTERLOCK(%d) Link shutdown Number=%lld\n", id, static_cast<long long>(p1) + 1);
  auto run = [](ControlFrame* frame) {
    int rc = OrviLinkShutdown(int32_t(frame->p1));
    trace("CONTROL_INTERLOCK = OrviLinkShutdown=%d\n", rc);
    frame->result = uint32_t(rc);
  };
  ControlLateReply reply = control_take_late_reply();
  if (!reply) {
    run(f);
    return;
  }
  try {
    std::thread([copy = *f, reply, run]() mutable {
      run(&copy);
      reply(copy);
    }).detach();
  } catch (const std::system_error&) {
    run(f);
    reply(*f);
  }
}

}  // namespace

void control_log(const char* fmt, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  trace("%s", line);
  orvilog("%s", line);
}

void control_commands_set_quit(const QuitSignal* quit) { g_quit = quit; }

namespace {
thread_local ControlLateReplyOffer t_late_reply;
}  // namespace

void control_offer_late_reply(ControlLateReplyOffer offer) { t_late_reply = std::move(offer); }

ControlLateReply control_take_late_reply() {
  if (!t_late_reply) return nullptr;
  ControlLateReplyOffer offer = std::move(t_late_reply);
  t_late_reply = nullptr;
  return offer();
}

void set_control_state(ControlFrame* f) {
  trace("set_control_state(%d)\n", f->code);
  const int id = int(f->result);
  f->result = 0;
  // Reloads do nothing when the configuration store cannot be opened.
  switch (f->code) {
    case CONTROL_CHGUPS: case CONTROL_CHGUPS2: case CONTROL_CHGCOM: case CONTROL_CHGEVENT:
    case CONTROL_CHGLOG: case CONTROL_DAILY:
      if (!settings_key_opens()) return;
      break;
    default:
      break;
  }
  switch (f->code) {
    case CONTROL_SETFLAG:
      shared_store(upsstatus.setFlag, 1);
      break;
    case CONTROL_CHGUPS:
    case CONTROL_CHGUPS2:
      control_chgups();
      break;
    case CONTROL_EXIT:
      control_exit(f, id);
      break;
    case CONTROL_CHGCOM:
      control_chgcom(id);
      break;
    case CONTROL_CHGEVENT:
      control_chgevent(id);
      break;
    case CONTROL_CHGSHUT:
      control_chgshut(id);
      break;
    case CONTROL_CHGLOG:
      control_chglog(id);
      break;
    case CONTROL_DAILY:
      control_daily(id);
      break;
    case CONTROL_NOWDAY:
      control_log("CONTROL_NOWDAY(%d) Change\n", id);
      schedule_reload_today();
      break;
    case CONTROL_ABORTSHUT: {
      int state = shared_load(upsparams.state);
      int32_t abort = shared_load(upsstatus.cancelRequest);
      control_log("CONTROL_ABORTSHUT(%d) StState=%d, fAbortShut=%d\n", id, state, abort);
      if (state > 3) {
        if (abort == 0) {
          shared_store(upsstatus.cancelRequest, 1);
        } else {
          f->result = 1;
        }
      }
      break;
    }
    case CONTROL_GETREADY:
      f->result = ups_ready.load() != 0 ? 1 : 0;
      break;
    case CONTROL_GETEA:
      f->result = shared_load(upsparams.extraAttribute);
      break;
    case CONTROL_SCANUSB:
      // A USB link in use, or else the UPS's HID device among those attached.
      f->result = (shared_load(ActivePortNo) == -1 && shared_load(idportG) != 0) || usb_ups_attached()
                      ? 1 : 0;
      break;
    case CONTROL_BUZZER: {
      trace("CONTROL_BUZZER\n");
      int select = load_buzzer_reg(nullptr);
      if (select > 0) select = 9;
      shared_store(profiles.buzzer_select, select);
      control_log("CONTROL_BUZZER(%d) buzzer_select=%d\n", id, select);
      ups_requests.buzzer = 1;
      break;
    }
    case CONTROL_UPSTEST: {
      int32_t state = shared_load(upsstatus.battTest);
      if (state == -1) {
        f->result = 1;
      } else if (state == 1) {
        f->result = 2;
      } else {
        shared_store(upsstatus.battTest, 1);
        ups_requests.batteryTest = 1;
      }
      control_log("CONTROL_UPSTEST(%d) start=%d\n", id, int(f->result));
      break;
    }
    case CONTROL_UPSTEST_RES:
      f->result = uint32_t(shared_load(upsstatus.battTest));
      control_log("CONTROL_UPSTEST_RES(%d) Result=%d\n", id, int(f->result));
      break;
    case CONTROL_CHGDEBUG:
      control_chgdebug();
      break;
    case CONTROL_UPSLOG: {
      ups_requests.dump = 1;
      int32_t r = wait_request(ups_requests.dump, 15, 4, nullptr);
      trace("CONTROL_UPSLOG:get_upslog=%d\n", r);
      char name[kOrviFileNameSize] = "";
      load_filename_reg(nullptr, name);
      control_log("CONTROL_UPSLOG(%d) FileName=[%s], Reult=%d\n", id, name, r);
      f->result = uint32_t(r);
      break;
    }
    case CONTROL_MONIPID:
      shared_store(monitor_pid, int32_t(f->p1));
      trace("CONTROL_MONIPID pid = %d\n", int(f->p1));
      break;
    case CONTROL_INTERLOCK:
      control_interlock(f, id);
      break;
    case CONTROL_SERV_EXIT:
      control_serv_exit(f, id);
      break;
    case CONTROL_SETAXUP:
      control_shutdown.pending_start = int32_t(f->p1);
      break;
    case CONTROL_LAMPTEST:
      ups_requests.lampTest = 1;
      control_log("CONTROL_LAMPTEST(%d) start\n", id);
      break;
    case CONTROL_BUZZERTEST:
      if (f->p1 == 1) {
        ups_requests.buzzerTest = 1;
        control_log("CONTROL_BUZZERTEST(%d) start\n", id);
      } else {
        if (f->p1 == 2) ups_requests.buzzerStop = 1;
        control_log("CONTROL_BUZZERTEST(%d) Buzzer Stop\n", id);
      }
      break;
    case CONTROL_WEBSET:
      control_webset(id);
      break;
    case CONTROL_USERMODE:
      save_UserMode_reg(int(f->p1));
      control_log("CONTROL_USERMODE(%d) UserMode=%d\n", id, int(f->p1));
      break;
    case CONTROL_WINSET: {
      int mode = 0;
      load_WinSet_reg(nullptr, &mode, nullptr);
      control_log("CONTROL_WINSET(%d) DisplayMode=%d\n", id, mode);
      break;
    }
    case CONTROL_DATALOG:
    case CONTROL_EVENTLOG: {
      char name[kOrviFileNameSize] = "";
      load_filename_reg(nullptr, name);
      control_log(f->code == CONTROL_DATALOG ? "CONTROL_DATALOG(%d) FileName=[%s], Reult=%d\n"
                                     : "CONTROL_EVENTLOG(%d) FileName=[%s], Reult=%d\n",
          id, name, int(f->p1));
      break;
    }
    case CONTROL_XXDS_READ: {
      trace("CONTROL_XXDS_READ:start\n");
      ups_requests.settingRead = 1;
      int32_t r = wait_request(ups_requests.settingRead, 20, 5, "CONTROL_XXDS_READ:loop");
      trace("CONTROL_XXDS_READ:get_XXDS=%d\n", r);
      f->result = uint32_t(r);
      control_log("CONTROL_XXDS_READ(%d) Reult=%d\n", id, r);
      break;
    }
    case CONTROL_XXDS_SET:
      control_xxds_set(f, id);
      break;
    case CONTROL_QMXCMD_SET:
      control_qmxcmd_set(f, id);
      break;
    case CONTROL_AUTOSTART:
      control_log("CONTROL_AUTOSTART(%d) Change Startup=%d\n", id, int(f->p1));
      ChangeAutoStart(int(f->p1));
      break;
    case CONTROL_HTTPPORT:
      control_httpport(f, id);
      break;
    default:
      if (!mail_control_command(f, id)) f->result = 0;
      break;
  }
}
