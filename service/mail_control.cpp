// The mail side of the control pipe: the mail test, the log-mail test, the log-mail settings
// reload and the mail settings change.
#include "service/mail_control.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "resources/orviloc.h"
#include "service/control_commands.h"
#include "service/event_mail.h"
#include "service/log_mail.h"
#include "service/mail.h"
#include "service/service_state.h"
#include "service/trace.h"

namespace {

// Sends the test mail: subject is the text of resource string 52 and the host name, body is built
// by event_mail_body with the local time. Group 0 sends to addresses 0 to 3 and group 1 to
// addresses 4 to 7; any other p1 returns kMailNoAddress and sends nothing.
int mail_test(uint32_t group) {
  MailSetting ms;
  char groups[kOrviMailAddressCount][kOrviMailAddressSize] = {};
  load_MailSet_reg(&ms, groups, nullptr);
  char title[256] = "";
  load_orvi_string(52, title, sizeof title);
  std::string host = shared_text(computer_name);
  std::string subject = std::string(title) + " " + host;
  SystemTime t;
  clock_local_time(&t);
  char now[64];
  // Every field is zero-padded to two digits except the hour, which is padded with a blank.
  snprintf(now, sizeof now, "%d/%02d/%02d %2d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond);
  std::string body = event_mail_body(title, now, host.c_str(), title);
  if (group > 1) return kMailNoAddress;  // there are two groups, 0 and 1
  return SendMsmtpText(&ms, 4, &groups[group * 4], subject.c_str(), body.c_str());
}

// An out-of-range stored mode logs as "?" instead of indexing past the table.
const char* interval_name(int mode) {
  static const char* const kNames[] = {"Day", "Week", "Month"};
  return mode >= 0 && mode <= 2 ? kNames[mode] : "?";
}

const char* weekday_name(int day) {
  static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return day >= 0 && day <= 6 ? kNames[day] : "?";
}

// Logs the data-log and event-log settings, one line each. The next send time is logged only when
// bit 0 of sdMode is set, and the address list only when at least one address is non-empty.
void log_settings_lines(int id) {
  LogMailSetting s[2];
  log_mail_settings(s);
  for (int kind = 0; kind < 2; ++kind) {
    const LogMailSetting& m = s[kind];
    control_log("CONTROL_LOGMAIL(%d) %s : Mode=%d, InterMode=%d(%s), InterDay=%d, InterWeek=%d(%s), "
        "InterHour=%d, InterMin=%d, SendLine=%d, Sended=%d, Attach=%d\n",
        id, kind == 0 ? "DataLog " : "EventLog", m.sdMode, m.sdInterMode,
        interval_name(m.sdInterMode), m.sdInterDay, m.sdInterWeek, weekday_name(m.sdInterWeek),
        m.sdInterHour, m.sdInterMin, m.sdSendLine, m.sdSended, m.sdAttach);
    if ((m.sdMode & 1) != 0) {
      SystemTime n;
      clock_to_local(m.sdNextStime, &n);
      control_log("CONTROL_LOGMAIL(%d)            Next Send time %d/%02d/%02d(%s) %02d:%02d\n", id,
          n.wYear, n.wMonth, n.wDay, weekday_name(n.wDayOfWeek), n.wHour, n.wMinute);
    }
    const char* addresses[4] = {m.sdSender0, m.sdSender1, m.sdSender2, m.sdSender3};
    std::string list;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
      any = any || addresses[i][0] != '\0';
      // strnlen caps each address at 128 bytes, so a field with no terminator cannot run past its
      // end.
      list += std::to_string(i + 1) + ":[" + std::string(addresses[i], strnlen(addresses[i], 128)) +
              "] ";
    }
    if (any) control_log("CONTROL_LOGMAIL(%d)            %s\n", id, list.c_str());
  }
}


// chg marks what changed. Bits 0 to 9 mark server fields, and bit 16 + 8 × group + i marks address
// i of a group; for example, address 3 of group 2 (i = 2, group = 1) is bit 26. Changed values are
// shown in angle brackets and unchanged ones in square brackets.
void mail_set_lines(uint32_t chg, int id) {
  trace("CONTROL_MAILSET Chg=0x%08X\n", chg);
  if (chg == 0) return;
  MailSetting ms;
  char groups[kOrviMailAddressCount][kOrviMailAddressSize] = {};
  load_MailSet_reg(&ms, groups, nullptr);
  if ((chg & 0xFFFF) != 0) {
    auto field = [&](int bit, const char* label, const std::string& value) {
      bool changed = (chg & (1u << bit)) != 0;
      return std::string(label) + (changed ? "<" : "[") + value + (changed ? ">" : "]");
    };
    // The user name and password are never logged: they show as eight asterisks when set, and
    // empty otherwise.
    auto hidden = [](const char* text) { return std::string(text[0] != '\0' ? "********" : ""); };
    std::string line = field(0, "SMTP_Server=", ms.smtpServer) +
                       field(1, ", SMTP_Port=", std::to_string(ms.smtpPort)) +
                       field(2, ", SMTP_Auth=", std::to_string(ms.smtpAuth)) +
                       field(3, ", SMTP_Encryption=", std::to_string(ms.smtpEncr)) +
                       field(4, ", SMTP_UserName=", hidden(ms.smtpUser)) +
                       field(5, ", SMTP_Password=", hidden(ms.smtpPass)) +
                       field(6, ", SMTP_From=", ms.smtpFrom) +
                       field(7, ", SMTP_Option=", ms.smtpOption) +
                       field(8, ", SMTP_PopServer=", ms.popServer) +
                       field(9, ", SMTP_PopPort=", std::to_string(ms.popPort));
    control_log("CONTROL_MAILSET(%d) %s\n", id, line.c_str());
  }
  if ((chg & 0xFFFF0000u) != 0) {
    for (int group = 0; group < 2; ++group) {
      std::string line;
      for (int i = 0; i < 4; ++i) {
        const char* address = groups[group * 4 + i];
        bool changed = (chg & (1u << (16 + 8 * group + i))) != 0;
        // Unchanged empty addresses are left out, so a group with nothing to show logs no line.
        if (!changed && address[0] == '\0') continue;
        char part[160];
        snprintf(part, sizeof part, changed ? ", (%d) <%s>" : ", (%d) [%s]", i + 1, address);
        line += part;
      }
      if (!line.empty()) control_log("CONTROL_MAILSET(%d) Group=%d%s\n", id, group + 1, line.c_str());
    }
  }
}

// Runs `send` (a mail run that fills the frame's result) on a mail thread of its own when the
// control server takes a late reply; else, or when no thread can be had, here.
void mail_command(ControlFrame* frame, void (*send)(ControlFrame* frame, int sender), int sender) {
  // Without a late reply, the mail runs in the control thread and the caller answers with the
  // frame as usual.
  ControlLateReply reply = control_take_late_reply();
  if (!reply) {
    send(frame, sender);
    return;
  }
  // The job works on its own copy of the frame, because the control thread is free to reuse the
  // original once this returns.
  ControlFrame copy = *frame;
  auto shared_reply = std::make_shared<ControlLateReply>(std::move(reply));
  if (!start_mail_job([copy, send, sender, shared_reply]() mutable {
        send(&copy, sender);
        (*shared_reply)(copy);
      })) {
    // No mail thread could be started: the mail runs here, and the reply that was already taken is
    // still answered.
    send(frame, sender);
    (*shared_reply)(*frame);
  }
}

// The frame's result word carries the MailResult, for example 20001 when the mail program exited
// with 1.
void run_mail_test(ControlFrame* frame, int sender) {
  int rc = mail_test(frame->p1);
  frame->result = uint32_t(rc);
  control_log("CONTROL_MAILTEST(%d) Mail send test. Endcode=%d\n", sender, rc);
}

void run_log_mail_test(ControlFrame* frame, int) {
  // p1 selects which log is mailed; the mail is sent as a manual one.
  frame->result = uint32_t(SendLogMail(int(frame->p1), kLogMailManual, 0));
}

}  // namespace

bool mail_control_command(ControlFrame* frame, int sender) {
  switch (frame->code) {
    case CONTROL_MAILTEST:
      mail_command(frame, run_mail_test, sender);
      return true;
    case CONTROL_LOGMAILTEST:
      mail_command(frame, run_log_mail_test, sender);
      return true;
    case CONTROL_LOGMAIL:
      // The settings are reloaded before the limits are set, so the limits and the logged lines
      // follow the stored values; only the low two bits of p1 are passed on.
      log_mail_load();
      set_log_mail_limits(false, int(frame->p1 & 3));
      log_settings_lines(sender);
      frame->result = 0;
      return true;
    case CONTROL_MAILSET:
      // Nothing is sent; only the changes are logged, and nothing is logged when chg is 0.
      mail_set_lines(frame->p1, sender);
      frame->result = 0;
      return true;
    default:
      return false;
  }
}

// Called after the log settings are taken over; the record limits are recomputed with 0 in place
// of a kind.
void mail_log_settings_changed() { set_log_mail_limits(false, 0); }
