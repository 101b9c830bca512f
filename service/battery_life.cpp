// The battery life check and the threshold writers of the UPS link.
#include "service/battery_life.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "platform/registry.h"
#include "service/binary_log.h"
#include "service/event_dispatch.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/trace.h"
#include "service/ups_protocol.h"
#include "service/ups_transport.h"
#include "support/orvicmn.h"

namespace {

// The thresholds' home: subkey "Ups" of the product key.
constexpr const char* kUpsKey = "SOFTWARE\\Kanbel\\OrviPro\\Ups";

// One month of battery life in the units of the life constant (one year is 10950).
constexpr int64_t kLifeMonth = 912;

// Units: voltages 0.1 V, battery voltage 0.01 V, temperatures 0.1 degree, percentages 0.1 %;
// LIFE_WARN and LIFE_ERROR are months before the end of the battery's life.
constexpr ThresholdSetting kPresets = {
    .VOUT_LOW = 900,   .VOUT_HIGH = 1100, .VOUT_MIN = 0,   .VOUT_MAX = 1300,
    .IOUT_LOW = 0,     .IOUT_HIGH = 1000, .IOUT_MIN = 0,   .IOUT_MAX = 1300,
    .VBATT_LOW = 1130, .VBATT_HIGH = 1500, .VBATT_MIN = 0, .VBATT_MAX = 1700,
    .TEMP_LOW = 0,     .TEMP_HIGH = 400,  .TEMP_MIN = -100, .TEMP_MAX = 900,
    .VIN_LOW = 900,    .VIN_HIGH = 1100,  .VIN_MAX = 1300, .VIN_MIN = 0,
    .BATP_LOW = 500,   .BATP_HIGH = 1000, .BATP_MIN = 0,   .BATP_MAX = 1000,
    .LIFE_WARN = 6,    .LIFE_ERROR = 3,
};

std::mutex g_kept_lock;
ThresholdSetting g_kept = kPresets;

std::atomic<int> g_pl_accepted{0};
std::atomic<int> g_estimate_done{0};

// The `count` characters from 1-based position `from` as a decimal number, or -1 when the line is
// too short or any of them is not a digit.
int digits_at(const char* line, int length, int from, int count) {
  if (from - 1 + count > length) return -1;
  int value = 0;
  for (int i = from - 1; i < from - 1 + count; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    value = value * 10 + (line[i] - '0');
  }
  return value;
}

// Asks "Ro" or "Rs": a percentage in characters 3-5 of the answer, or -1 when there is none. A reply
// without its three digits counts as no answer: read as 0 % it would declare the battery dead.
int ask_percent(intptr_t port, const char* command) {
  char reply[1024] = "";
  int length = get_upsdata(port, reply, command, command);
  int percent = length > 0 ? digits_at(reply, length, 3, 3) : -1;
  if (percent < 0) {
    trace("[%s] no support\n", command);
  } else {
    trace("%s=%d\n", command, percent);
  }
  return percent;
}

void raise_life_event(int ecode) {
  shared_store(upsparams.ecode, uint16_t(ecode));
  push_warning(ecode, nullptr);
  report_event_log(ecode, nullptr);
  if (is_warning_event(ecode)) write_data_log();
}

struct Threshold {
  const char* name;
  int64_t value;
};

// Writes the values in order into "Ups", creating it when needed; stops at the first failure.
int write_thresholds(std::initializer_list<Threshold> values) {
  RegKey key = nullptr;
  int rc = reg_create_key(reg_root(), kUpsKey, &key);
  if (rc != 0) {
    trace("thresholds: open [%s] error %d\n", kUpsKey, rc);
    return rc;
  }
  for (const Threshold& t : values) {
    rc = reg_set_dword(key, t.name, static_cast<uint32_t>(t.value));
    if (rc != 0) {
      trace("thresholds: %s=%d error %d\n", t.name, int(t.value), rc);
      break;
    }
  }
  reg_close_key(key);
  return rc;
}

}  // namespace

void preset_thresholds(ThresholdSetting* t) { *t = kPresets; }

int load_thresholds() {
  ThresholdSetting t;
  preset_thresholds(&t);
  int rc = load_upsenv_reg(nullptr, &t);
  std::lock_guard<std::mutex> lock(g_kept_lock);
  g_kept = t;
  return rc;
}

void kept_thresholds(ThresholdSetting* out) {
  std::lock_guard<std::mutex> lock(g_kept_lock);
  *out = g_kept;
}

void life_check(int skip, int day) {
  if (skip == 1) {
    shared_store(upsparams.remainingLife, 0);
    shared_store(upsparams.remainingPercent, -1);
    return;
  }
  int32_t record = shared_load(upsparams.battRecord);
  int64_t life = 0;
  int32_t percent = -1;
  if (record < 0) {
    // No "Br": the UPS may still tell the battery's remaining share.
    intptr_t port = shared_load(idportG);
    int ro = ask_percent(port, "Ro");
    int rs = ask_percent(port, "Rs");
    trace("life_check BattR=%d, Day=%d, Ro=%d, Rs=%d\n", record, day, ro, rs);
    int64_t design = shared_load(upsparams.designLife);
    // Without a design life (no "BT" answer) the formula turns negative and would report a dead
    // battery; the life is unknown then.
    if (ro >= 0 && rs >= 0 && design > 0) {
      int p = std::clamp(std::min(ro, rs), 0, 100);
      percent = p * 10;
      life = p * (design * 10800 - 5400) / 100;
    }
  } else {
    int64_t constant = shared_load(upsparams.lifeConstant);
    if (constant != 0) {
      life = constant - record;
      percent = int32_t(std::clamp<int64_t>(life * 1000 / constant, 0, 1000));
    }
    trace("life_check BattML=%d, BattBr=%d, %%=%d%%\n", int(constant), record, percent / 10);
  }
  if (day != 0) {
    if (percent >= 0) {
      int64_t life_error;
      {
        std::lock_guard<std::mutex> lock(g_kept_lock);
        life_error = g_kept.LIFE_ERROR;
      }
      if (life < 1) {
        raise_life_event(13);
      } else if (life <= life_error * kLifeMonth) {
        raise_life_event(12);
      }
      orvilog("BattryLife=%d months\n", int(life / kLifeMonth));
    } else {
      orvilog("BattryLife=No Support\n");
    }
  }
  trace("life_check lrc=%d, Day=%d\n", int(life), day);
  shared_store(upsparams.remainingLife, int32_t(life));
  shared_store(upsparams.remainingPercent, percent);
}

int set_rated_thresholds(int vi, int vo) {
  return write_thresholds({
      {"VIN_MAX", vi < 200 ? 1500 : 3000},
      {"VIN_HIGH", int64_t(vi) * 125 / 10},
      {"VIN_LOW", int64_t(vi) * 85 / 10},
      {"VOUT_MAX", vo < 200 ? 1500 : 3000},
      {"VOUT_HIGH", int64_t(vo) * 12},
      {"VOUT_LOW", int64_t(vo) * 8},
  });
}

int set_vin_low(int pl) {
  int rc = write_thresholds({{"VIN_LOW", int64_t(pl) * 103 / 10}});
  if (rc == 0) g_pl_accepted = 1;
  return rc;
}

int set_vin_high(int ph) { return write_thresholds({{"VIN_HIGH", int64_t(ph) * 97 / 10}}); }

int set_temp_high(int pb) { return write_thresholds({{"TEMP_HIGH", int64_t(pb) * 10 - 30}}); }

int estimate_rated_thresholds(int vi, int vo) {
  if (g_estimate_done.load() != 0) return 0;
  int rc = set_rated_thresholds(vi, vo);
  if (rc == 0) g_estimate_done = 1;
  return rc;
}

int threshold_reply(const char* line, int length) {
  if (length < 2) return -1;
  if (strncmp(line, "Rt", 2) == 0) {
    int vi = digits_at(line, length, 4, 3), vo = digits_at(line, length, 8, 3);
    return vi < 0 || vo < 0 ? -1 : set_rated_thresholds(vi, vo);
  }
  int (*writer)(int) = nullptr;
  int count = 3;
  if (strncmp(line, "PL", 2) == 0) {
    writer = set_vin_low;
  } else if (strncmp(line, "PH", 2) == 0) {
    writer = set_vin_high;
  } else if (strncmp(line, "PB", 2) == 0) {
    writer = set_temp_high;
    count = 2;
  } else {
    return -1;
  }
  int value = digits_at(line, length, 3, count);
  return value < 0 ? -1 : writer(value);
}

int vin_low_accepted() { return g_pl_accepted.load(); }

void threshold_flags_reset() {
  g_pl_accepted = 0;
  g_estimate_done = 0;
}
