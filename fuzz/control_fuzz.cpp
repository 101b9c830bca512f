// Drives the command processor of the control pipe with arbitrary frames, one after another, as
// clients could send them. Input: consecutive 152-byte frames (a short last one is padded with
// zeros). The processor must not crash, must leave every field but the result as it came, and
// must answer 0 for the codes that do nothing.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "config/orvireg.h"
#include "fuzz/fuzz_root.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "service/control_commands.h"
#include "service/service_state.h"
#include "support/orvictl.h"

namespace {
uint64_t g_tick = 1000;
uint64_t tick_ms() { return g_tick; }
void sleep_ms(uint32_t ms) { g_tick += ms; }  // the waiting commands run their course at once
const ClockSource kClock = {nullptr, tick_ms, sleep_ms};

bool does_nothing(uint16_t code) {
  return code == 4 || code == 6 || code == 15 || code == 16 || (code >= 43 && code <= 49) || code > 50;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& root = fuzz_make_root();
  clock_set_source(&kClock);
  std::filesystem::create_directories(root + "/data");
  const std::string profile = root + "/data/OrviPro.ini";
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  RegKey install = 0;
  reg_create_key(product, "install", &install);
  reg_set_string(install, "Profile", profile.c_str());
  reg_close_key(install);
  reg_close_key(product);
  ini_write_string("Log", "FLOGFNAME", (root + "/data/orvisafelog.log").c_str(), profile.c_str());
  ini_write_string("Event04", "PATH", "/opt/x", profile.c_str());
  char buf[kOrviPathSize];
  load_IniFile_reg(buf);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size; at += sizeof(ControlFrame)) {
    ControlFrame f;
    memset(&f, 0, sizeof f);
    memcpy(&f, data + at, size - at < sizeof f ? size - at : sizeof f);
    ControlFrame before = f;
    set_control_state(&f);
    before.result = f.result;
    if (memcmp(&before, &f, sizeof f) != 0) __builtin_trap();
    if (does_nothing(f.code) && f.result != 0) __builtin_trap();
  }
  return 0;
}
