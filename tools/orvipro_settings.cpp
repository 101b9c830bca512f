// orvipro-settings: opens one settings dialog of orvicmn on the terminal.
//
//   orvipro-settings ups|log|event|daily|calendar [computer]|about|upsinfo|servers
//
// The dialog's end code becomes the exit status (0 Cancel). Exit statuses carry 8 bits, so the
// UPS dialog's buzzer bit 0x1000 comes out as 0x10: 1 port changed, 16 buzzer changed, 17 both.
// After a change the running service is told with the control command the web forms send for the
// same change; a service that is not running reads the settings when it starts. "servers" prints
// the chosen computers, one a line, after OK. Usage errors exit with 64.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/orvireg.h"
#include "netlib/orvintw.h"
#include "platform/serial.h"
#include "support/orvicmn.h"
#include "support/orvictl.h"
#include "tools/status_view.h"

namespace {

// The desktop monitor's sender identifier: these dialogs are the monitor's on the desktop.
constexpr uint32_t kSenderMonitor = 1;
// How long to wait for the service to take a control frame.
constexpr int kControlWaitMs = 3000;

void usage() {
  fputs("usage: orvipro-settings ups|log|event|daily|calendar [computer]|about|upsinfo|servers\n",
        stderr);
}

// Sends `code`; tells the user when the service could not be told.
void tell_service(uint16_t code) {
  ControlFrame frame = control_frame(code, kSenderMonitor);
  ControlFrame reply;
  size_t got = 0;
  int rc = pipe_call(kControlPipeName, &frame, sizeof frame, &reply, sizeof reply, &got,
                     kControlWaitMs);
  if (rc == kPipeNotFound)
    fputs("orvipro-settings: the service is not running; it reads the settings when it starts\n",
          stderr);
  else if (rc != 0 || got != sizeof reply)
    fprintf(stderr, "orvipro-settings: the service did not take control command %u\n", code);
}

// The trace settings, to see whether the about box's trace dialog changed them.
std::string trace_state() {
  int values[kOrviDebugSwitches] = {};
  load_DebugData_reg(values, kOrviDebugSwitches);
  char folders[3][kOrviPathSize] = {};
  load_DebugFolder_reg(folders[0], folders[1], folders[2], kOrviPathSize);
  std::string s = std::to_string(load_dprintf_service_reg(nullptr)) + "," +
                  std::to_string(load_dprintf_monitor_reg(nullptr)) + "," +
                  std::to_string(load_dprintf_web_reg(nullptr));
  for (int v : values) s += "," + std::to_string(v);
  for (auto& f : folders) s += std::string(1, '\0') + f;
  return s;
}

// The UPS identity from the running service, empty when it does not answer.
OrviUpsIdentity ups_identity() {
  OrviUpsIdentity ups{};
  static uint8_t snapshot[kSnapshotSize];
  StatusView view;
  if (status_call(*reinterpret_cast<uint8_t(*)[kSnapshotSize]>(snapshot), 1000) ==
          int(kSnapshotSize) &&
      status_decode(*reinterpret_cast<uint8_t(*)[kSnapshotSize]>(snapshot), &view)) {
    snprintf(ups.modelName, sizeof ups.modelName, "%s", view.model.c_str());
    snprintf(ups.serial, sizeof ups.serial, "%s", view.serial.c_str());
    snprintf(ups.version, sizeof ups.version, "%s", view.firmware.c_str());
  }
  return ups;
}

int exit_status(int code) { return (code & 0xFF) | ((code & 0x1000) != 0 ? 0x10 : 0); }

}  // namespace

int main(int argc, char** argv) {
  // A language whose locale is not installed must not cost the terminal's character set.
  if (setlocale(LC_ALL, "") == nullptr) setlocale(LC_CTYPE, "");
  if (argc < 2 || (argc > 2 && strcmp(argv[1], "calendar") != 0) || argc > 3) {
    usage();
    return 64;
  }
  char profile[kOrviPathSize] = {};
  load_IniFile_reg(profile);
  SetNameIniFile(profile);

  const std::string name = argv[1];
  int code = 0;
  if (name == "ups") {
    serial_fill_port_map();
    code = setupups_dialog(nullptr, 1);
    if (code & 0x0001) tell_service(CONTROL_CHGCOM);
    if (code & 0x1000) tell_service(CONTROL_BUZZER);
  } else if (name == "log") {
    code = setuplog_dialog(nullptr, 1);
    if (code != 0) tell_service(CONTROL_CHGLOG);
  } else if (name == "event") {
    code = setupevent_dialog(nullptr, 0);
    if (code != 0) tell_service(CONTROL_CHGEVENT);
  } else if (name == "daily") {
    code = setdaily_dialog(nullptr);
    if (code != 0) tell_service(CONTROL_DAILY);
  } else if (name == "calendar") {
    code = setcalen_dialog(nullptr, argc > 2 ? argv[2] : "");
    if (code != 0) tell_service(CONTROL_NOWDAY);
  } else if (name == "about") {
    std::string before = trace_state();
    code = AboutDialogBox(nullptr, 0);
    if (trace_state() != before) tell_service(CONTROL_CHGDEBUG);
  } else if (name == "upsinfo") {
    OrviUpsIdentity ups = ups_identity();
    code = AboutUPSDialogBox(nullptr, &ups);
  } else if (name == "servers") {
    void* chosen = SelectShutServerDialog(nullptr, nullptr);
    if (chosen != nullptr) {
      // One chosen name a line, for scripts.
      for (const char* p = static_cast<const char*>(chosen); *p != '\0'; p += strlen(p) + 1)
        printf("%s\n", p);
      free(chosen);
      code = 1;
    }
  } else {
    usage();
    return 64;
  }
  return exit_status(code);
}
