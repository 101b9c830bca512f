// The UPS command protocol: request and reply, start and identification, and the requests that
// need a whole exchange (dump, setting block, battery test, protocol switch).
#include "service/ups_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/root_file.h"
#include "service/binary_log.h"
#include "service/event_dispatch.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/settings_reload.h"
#include "service/trace.h"
#include "service/ups_poll.h"
#include "service/ups_transport.h"
#include "service/ups_usb.h"
#include "support/orvicmn.h"

namespace {

// How long a dump block may stay silent before it is given up.
constexpr uint64_t kDumpBlockSilenceMs = 3000;

bool g_resume_start = false;   // the next start follows a suspend: no event 34
bool g_start1_logged = false;  // "start_ups1" reached the program log during this outage
char g_name_text[64] = "";

// Test state machine of the battery test.
enum { kTestIdle, kTestWaitStart, kTestWaitResult } g_test_phase = kTestIdle;
uint64_t g_test_deadline = 0;

// A 0xFF byte in a field means "not available" from this UPS.
bool has_ff(const char* s, int n) {
  for (int i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xFF) return true;
  }
  return false;
}

// Characters from 1-based position `from`, `count` of them (fewer when the line is shorter).
std::string chars(const char* line, int len, int from, int count) {
  if (from - 1 >= len) return "";
  int n = len - (from - 1) < count ? len - (from - 1) : count;
  return std::string(line + from - 1, size_t(n));
}

void raise_link_event(const char* text) {
  shared_store(upsparams.ecode, uint16_t(3));
  push_warning(3, text);
  report_event_log(3, text);
  if (is_warning_event(3)) write_data_log();
}

}  // namespace

const char* ups_name_text() { return g_name_text; }

void ups_mark_resume() { g_resume_start = true; }

int get_upsdata(intptr_t port, char* reply, const char* command, const char* prefix) {
  if (port == 0) {
    trace("get_upsdata( -1 ) = -1\n");
    return -1;
  }
  // While the polling loop runs, the lines waiting are not ours to throw away: only stale replies
  // to this command go; the others reach the status analysis in their order.
  ups_drop_replies(prefix, 100);
  trace("get_upsdata( %s, %s )\n", command, prefix);
  // The port closed meanwhile (a failed transfer closes it): its handle is used no more.
  auto closed = [port] {
    if (shared_load(idportG) == port) return false;
    trace("get_upsdata( --1 ) = -1\n");
    return true;
  };
  for (int round = 0; round < 15; ++round) {
    if (ups_quitting() || ups_going_down_pending()) return -1;
    if (closed()) return -1;
    if (round % 5 == 0) ups_output(port, command);
    ups_sleep(200);
    if (closed()) return -1;
    int len = ups_input_reply(port, reply, prefix);
    trace("get_upsdata ups_input=%d\n", len);
    if (len < 0) return -2;
    if (len > 0) {
      if (!ups_lines_to_sink_on()) ups_clear(101);
      trace("get_upsdata( [%s]->[%s] ) = %d\n", command, reply, len);
      return len;
    }
  }
  trace("get_upsdata timeout\n");
  return -3;
}

void battery_type_values(const char* type, uint16_t* life, uint32_t* constant) {
  struct Row {
    const char* type;
    uint16_t life;
    uint32_t constant;
  } static const rows[] = {
      {"M  ", 3, 27360}, {"ML ", 5, 49260}, {"ML7", 7, 71160},   {"ML8", 8, 82125},
      {"MLA", 10, 104010}, {"MLS", 13, 136860}, {"MSL", 13, 136860},
  };
  for (const Row& r : rows) {
    if (strncmp(type, r.type, 3) == 0) {
      *life = r.life;
      *constant = r.constant;
      return;
    }
  }
  if (type[0] == 'M' && type[1] == 'L') {
    char c = type[2];
    int v = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                     : 0;
    if (v == 0) v = 5;
    *life = uint16_t(v);
    *constant = uint32_t((v - 0.5) * 10950);
    return;
  }
  *life = 5;
  *constant = 49260;
}

void ups_set_clock(intptr_t port) {
  SystemTime t;
  clock_local_time(&t);
  char cmd[32];
  snprintf(cmd, sizeof cmd, "PACM%02d%02d%02d%02d%02d%02d", t.wYear % 100, t.wMonth, t.wDay,
           t.wHour, t.wMinute, t.wSecond);
  ups_output(port, cmd);
}

int get_upsbase() {
  intptr_t port = shared_load(idportG);
  char reply[1024];
  SystemTime t;
  clock_local_time(&t);
  char cmd[64];
  snprintf(cmd, sizeof cmd, "AXIS%02d%02d%1d%02d%02d%02d%02d", t.wYear % 100, t.wMonth,
           t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond);
  // Once the port has gone (a failed transfer closed it) the identification stops: its handle
  // must reach no device and no descriptor any more.
  int gone = 0;
  auto ask = [&](const char* command, const char* prefix) {
    if (gone != 0) return gone;
    int n = get_upsdata(port, reply, command, prefix);
    if (n == -1 || (n < 0 && shared_load(idportG) != port)) gone = -1;
    return n;
  };
  int len = ask(cmd, "AXIM");
  if (len < 1) return len;

  // Characters 5-7 protocol level, 8-10 second field, 11-14 serial.
  std::string level = chars(reply, len, 5, 3), second = chars(reply, len, 8, 3),
              serial = chars(reply, len, 11, 4);
  shared_copy_text(upsbase.protocol, sizeof upsbase.protocol, level.c_str());
  shared_copy_text(upsbase.second, sizeof upsbase.second, second.c_str());
  shared_copy_text(upsbase.serial, sizeof upsbase.serial, serial.c_str());
  std::string sno = "      ", ver = "    ";
  if (!has_ff(serial.c_str(), int(serial.size())) && serial.size() >= 4) sno = "00" + serial;
  if (!has_ff(level.c_str(), int(level.size())) && level.size() >= 3) ver = "0" + level;
  shared_copy_text(upsbase.ups_sno_show, sizeof upsbase.ups_sno_show, sno.c_str());
  shared_copy_text(upsbase.farm_ver_show, sizeof upsbase.farm_ver_show, ver.c_str());
  trace("farm_ver_show = %s, ups_sno_show = %s\n", upsbase.farm_ver_show, upsbase.ups_sno_show);
  char received_level = level.empty() ? 0 : level[0];
  // Clients of the snapshot decide by it, as the name text below does, whether to show the version.
  shared_store(upsbase.idLevel, received_level);
  shared_copy_text(upsbase.protocol, sizeof upsbase.protocol, "777");

  if ((len = ask("RB", "RB")) > 0) {
    shared_copy_text(upsbase.ups_sno_show, sizeof upsbase.ups_sno_show, chars(reply, len, 3, 6).c_str());
  }
  if ((len = ask("RF", "RF")) > 0) {
    shared_copy_text(upsbase.farm_ver_show, sizeof upsbase.farm_ver_show, chars(reply, len, 3, 4).c_str());
  }
  trace("2:farm_ver_show = %s, ups_sno_show = %s\n", upsbase.farm_ver_show, upsbase.ups_sno_show);
  if ((len = ask("BT", "BT")) > 0) {
    std::string type = chars(reply, len, 3, 3);
    type.resize(3, ' ');
    shared_copy_text(upsparams.battType, sizeof upsparams.battType, type.c_str());
    uint16_t life = 0;
    uint32_t constant = 0;
    battery_type_values(type.c_str(), &life, &constant);
    shared_store(upsparams.designLife, life);
    shared_store(upsparams.lifeConstant, constant);
  }
  if ((len = ask("RN", "RN")) > 0) {
    std::string name = chars(reply, len, 3, 16);
    if (has_ff(name.c_str(), int(name.size()))) name = std::string(16, ' ');
    shared_copy_text(upsparams.modelName, sizeof upsparams.modelName, name.c_str());
  }
  if ((len = ask("EA", "EA")) > 0) {
    shared_store(upsparams.extraAttribute, uint16_t(atoi(chars(reply, len, 3, 8).c_str())));
  }
  if (gone != 0) return gone;
  shared_store(upsbase.idFlags[0], '1');
  shared_store(upsbase.idFlags[1], '1');
  apply_ups_settings();
  if (shared_load(profiles.buzzer_select) > 0) shared_store(profiles.buzzer_select, 9);

  if ((len = ask("BF", "BF")) > 0) {
    std::string yy = chars(reply, len, 3, 2), mm = chars(reply, len, 5, 2);
    shared_store(upsparams.battMonths, atoi(yy.c_str()) * 12 + atoi(mm.c_str()));
  }
  ask("LV", "LV");
  if ((len = ask("Br", "Br")) > 0) {
    shared_store(upsparams.battRecord, int32_t(strtol(chars(reply, len, 5, 16).c_str(), nullptr, 16)));
  }
  ask("LV", "LV");
  shared_store(upsstatus.battTest, ask("TT", "TT") > 0 ? 0 : -1);

  snprintf(cmd, sizeof cmd, "PAPZ%01d", shared_load(profiles.buzzer_select) > 0 ? 9 : 0);
  if (gone != 0) return gone;
  int result = ask(cmd, "PZ");
  if (result > 0) {
    ups_set_clock(port);
  } else {
    trace("get_upsbase PAPZ error %d\n", result);
  }
  // The name text of event 34: the model name up to its first blank, with the firmware version
  // for UPSs of the older protocol levels.
  std::string model = upsparams.modelName;
  model = model.substr(0, model.find(' '));
  if (received_level != 0 && received_level < '5') {
    snprintf(g_name_text, sizeof g_name_text, "%s Ver.%s", model.c_str(), upsbase.farm_ver_show);
  } else {
    snprintf(g_name_text, sizeof g_name_text, "%s", model.c_str());
  }
  return result;
}

intptr_t start_ups(char* reply) {
  (void)reply;
  intptr_t port = shared_load(idportG);
  trace("start_ups0 OldidportG=%d, idportG=%d\n", int(port), int(port));
  if (port == 0) {
    port = ups_open(shared_text(profiles.portName).c_str(), 0);
    trace("start_ups1 OldidportG=%d, idportG=%d\n", 0, int(port));
    if (!g_start1_logged) {
      g_start1_logged = true;
      orvilog("start_ups1 OldidportG=%d, idportG=%d\n", 0, int(port));
    }
  } else {
    orvilog("start_ups2 Not closed idportG=%d\n", int(port));
    trace("*** start_ups1 Not closed idportG=%d\n", int(port));
    ups_sleep(3000);
    if (ups_close(port, 0) == 0) {
      trace("*** start_ups Error close. idportG=%d\n", int(port));
      return 0;
    }
    port = ups_open(shared_text(profiles.portName).c_str(), port);
  }
  shared_store(idportG, port);
  if (port == 0) {
    trace("start_ups CANTCON\n");
    // A USB device with the wrong mode has been reported by the open as such ("USB Mode error.").
    bool mode_error = shared_load(ActivePortNo) == -1 && ups_usb_open_error() == 3;
    if (!mode_error && shared_load(upsparams.commError) != 1) {
      shared_store(upsparams.commError, uint16_t(1));
      raise_link_event("Open error.");
      reset_no_communication(3);
    }
    ups_sleep(2000);
    return 0;
  }
  ups_Dummy_input(port);
  int rc = get_upsbase();
  // A port that a failed transfer closed during the identification is not closed again.
  bool still_open = shared_load(idportG) == port;
  if (rc < 1 && ups_quitting()) {
    if (still_open) ups_close(port, 1);
    return 0;
  }
  if (rc < 1) {
    if (still_open) ups_close(port, 1);
    trace("start_ups errcode = %d\n", rc);
    if (rc == -3 && shared_load(upsparams.commError) != 2) {
      shared_store(upsparams.commError, uint16_t(2));
      raise_link_event("Illegal Answer.");
      reset_no_communication(3);
    }
    return 0;
  }
  // After a USB transfer failure the link only comes back: that is not a new UPS to announce.
  bool quiet = USBerrorFlag.load() != 0;
  if (!g_resume_start && !quiet) {
    push_warning(34, g_name_text);
    report_event_log(34, g_name_text);
  }
  g_resume_start = false;
  g_start1_logged = false;
  shared_store(upsparams.commError, uint16_t(0));
  shared_store(upsparams.ecode, uint16_t(34));
  shared_store(upsbase.wcode, 'S');
  if (!quiet) write_data_log();
  ups_ready = 1;
  return port;
}

void ups_agmgcg(intptr_t port) {
  char path[kOrviFileNameSize] = "";
  load_filename_reg(nullptr, path);
  // The path comes from the settings and root writes it: never through a link, never a FIFO, never
  // in a folder another user controls.
  int fd = path[0] != '\0' ? rf_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (f == nullptr && fd >= 0) close(fd);
  if (f == nullptr) {
    ups_requests.dump = 3;
    return;
  }
  SystemTime t;
  clock_local_time(&t);
  fprintf(f, "%04d/%02d/%02d %02d:%02d:%02d\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
          t.wSecond);
  for (const char* block : {"AG", "CG", "MG"}) {
    trace("call ups_putget[%s]\n", block);
    ups_drop_replies(block, 102);
    ups_output(port, block);
    trace("ups_putget send[%s]\n", block);
    ups_sleep(200);
    int count = 0;
    char line[1024];
    // A block whose lines stop coming is given up after a few seconds, so that an unanswered
    // dump cannot hold the link; lines of other kinds keep reaching the analysis meanwhile.
    uint64_t last = clock_tick_count64();
    for (int round = 0; round < 1000; ++round) {
      if (ups_quitting() || ups_going_down_pending()) break;
      int len = ups_input_reply(port, line, block);
      if (len < 0) break;
      if (len > 0) {
        fprintf(f, "%s\n", line);
        ++count;
        last = clock_tick_count64();
        if (len >= 4 && line[2] == 'E' && line[3] == 'D') break;
        continue;
      }
      if (clock_tick_count64() - last >= kDumpBlockSilenceMs) break;
      ups_sleep(10);
    }
    trace("ups_putget : [%s] count=%d\n", block, count);
  }
  fclose(f);
  ups_requests.dump = 2;
}

void ups_setting_read(intptr_t port) {
  char line[1024];
  // A pending line: thrown away before the polling loop runs, else taken by the analysis.
  if (!ups_lines_to_sink_on()) ups_input(port, line);
  std::string previous;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int len = get_upsdata(port, line, "XXDS", "XXDS");
    if (len == 20 && previous == line) {
      for (int i = 0; i < 16; ++i) {
        shared_store(upsparams.setting[i], uint8_t(line[4 + i] - '0'));
        trace("XXDS[%d]=[%c][%d]\n", i, line[4 + i], upsparams.setting[i]);
      }
      ups_requests.settingRead = 2;
      return;
    }
    previous = len == 20 ? std::string(line) : std::string();
  }
  ups_requests.settingRead = 3;
}

void ups_setting_write(intptr_t port) {
  // Each value (0 to 15) goes out as the one character the read side decodes back to it: 10 to 15
  // become ':' to '?', so the block read back equals the block asked for.
  char cmd[64] = "PAXXDS";
  for (int i = 0; i < 16; ++i) cmd[6 + i] = char('0' + (ups_requests.settingWanted[i] & 0xF));
  cmd[22] = '\0';
  char line[1024];
  for (int attempt = 0; attempt < 5; ++attempt) {
    int len = get_upsdata(port, line, cmd, "XXDS");
    if (len >= 20) {
      bool same = true;
      for (int i = 0; i < 16; ++i) {
        shared_store(upsparams.setting[i], uint8_t(line[4 + i] - '0'));
        same = same && upsparams.setting[i] == ups_requests.settingWanted[i];
      }
      if (same) {
        ups_requests.settingWrite = 2;
        return;
      }
    }
    clock_sleep_ms(200);
  }
  ups_requests.settingWrite = 3;
}

void battery_test_step(intptr_t port, const char* line, int length) {
  auto finish = [](int event, int state) {
    shared_store(upsparams.ecode, uint16_t(event));
    push_warning(event, nullptr);
    shared_store(upsstatus.battTest, state);
    ups_requests.batteryTest = 0;
    g_test_phase = kTestIdle;
  };
  switch (g_test_phase) {
    case kTestIdle:
      // Not before the analysis has confirmed the UPS (first data): the request waits until then.
      if (shared_load(upsparams.state) <= 1) return;
      shared_store(upsparams.ecode, uint16_t(50));
      push_warning(50, nullptr);
      shared_store(upsstatus.battTest, 1);
      ups_output(port, "TB");
      g_test_deadline = clock_tick_count64() + 5000;
      g_test_phase = kTestWaitStart;
      break;
    case kTestWaitStart:
      if (length >= 2 && strncmp(line, "TB", 2) == 0) {
        ups_output(port, "Ts");
        g_test_phase = kTestWaitResult;
      } else if (clock_tick_count64() > g_test_deadline) {
        finish(51, 3);
      }
      break;
    case kTestWaitResult:
      if (length >= 4 && strncmp(line, "TsNM", 4) == 0) finish(52, 2);
      if (length >= 4 && strncmp(line, "TsCT", 4) == 0) finish(53, 4);
      if (length >= 4 && strncmp(line, "TsTQ", 4) == 0) finish(54, 5);
      break;
  }
}

void ups_ChangeSpoc2Orvi() {
  ups_close(shared_load(idportG), 12);
  shared_store(ProtocolSwitchFlag, 1);
  char line[1024];
  for (int open_try = 0; open_try < 5; ++open_try) {
    intptr_t port = ups_open(shared_text(profiles.portName).c_str(), 0);
    if (port == 0) continue;
    shared_store(idportG, port);
    for (int attempt = 0; attempt < 5; ++attempt) {
      int len = get_upsdata(port, line, "PAZF0", "ZF");
      if (len >= 3 && line[2] == '0') {
        shared_store(ProtocolSwitchFlag, 0);
        ups_close(port, 13);
        ups_requests.protocolSwitch = 2;
        trace("ups_ChangeSpoc2Orvi:Change set_ChangeSpoc2Orvi=%d\n", 2);
        return;
      }
      clock_sleep_ms(200);
    }
    shared_store(ProtocolSwitchFlag, 0);
    ups_close(port, 14);
    ups_requests.protocolSwitch = 3;
    trace("ups_ChangeSpoc2Orvi:Change error set_ChangeSpoc2Orvi=%d\n", 3);
    return;
  }
  shared_store(ProtocolSwitchFlag, 0);
  ups_requests.protocolSwitch = 4;
  trace("ups_ChangeSpoc2Orvi:ups_open error set_ChangeSpoc2Orvi=%d\n", 4);
}
