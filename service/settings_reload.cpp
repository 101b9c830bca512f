/*
 * Takes groups of settings from the configuration store into the live profiles record while the
 * service runs. Each apply_ function fills a zeroed scratch record with one group loader, then
 * copies only that group's fields into the global, numbers with shared_store and texts with
 * shared_copy_text. Fields the loader fills outside the group are dropped with the scratch record.
 * settings_key_opens only tests that the store's keys open.
 */
#include "service/settings_reload.h"

#include "config/orvireg.h"
#include "platform/registry.h"
#include "service/service_state.h"

// Opens the root key and the product key beneath it only to test them; the root is closed whether
// or not the product key opened, and the product key is closed before returning true.
bool settings_key_opens() {
  RegKey root = OpenOrviRegRootKey();
  if (root == 0) return false;
  RegKey key = ReadOpenOrviRegKey(root);
  reg_close_key(root);
  if (key == 0) return false;
  reg_close_key(key);
  return true;
}

void apply_ups_settings() {
  struct profiles p {};  // the loader fills every field of its group
  load_upsprm_reg(computer_name, &p);
  // Only these two fields are taken from the UPS group, whatever else load_upsprm_reg puts in the
  // scratch record.
  shared_store(profiles.logInterval, p.logInterval);
  shared_store(profiles.buzzer_select, p.buzzer_select);
}

void apply_port_settings() {
  struct profiles p {};  // the loader fills every field of its group
  load_comno_reg(computer_name, &p);
  // The name is written character by character and zero-padded to the field size, so a shorter new
  // name leaves no tail of the old one.
  shared_copy_text(profiles.portName, sizeof profiles.portName, p.portName);
  shared_store(profiles.portNo, p.portNo);
}

void apply_shutdown_settings() {
  struct profiles p {};  // the loader fills every field of its group
  load_shutprm_reg(computer_name, &p);
  shared_store(profiles.delay1, p.delay1);
  shared_store(profiles.delay2, p.delay2);
  shared_store(profiles.delay3, p.delay3);
  shared_store(profiles.delay4, p.delay4);
  shared_store(profiles.delay0, p.delay0);
  // ups_sys_shutdown and shutdownMode decide at the service's end whether the restart tool is
  // started with -s, so reloading them changes what follows a stop.
  shared_store(profiles.ups_sys_shutdown, p.ups_sys_shutdown);
  shared_store(profiles.ups_stop, p.ups_stop);
  shared_store(profiles.axufType, p.axufType);
  shared_store(profiles.shutdownMode, p.shutdownMode);
}

void apply_log_settings() {
  struct profiles p {};  // the loader fills every field of its group
  load_logprm_reg(computer_name, &p);
  // Each of the four logs has the same three fields, taken in order: the enable flag, the maximum
  // size and the file name.
  shared_store(profiles.dlog_enable, p.dlog_enable);
  shared_store(profiles.dlog_max, p.dlog_max);
  shared_copy_text(profiles.dlog_fname, sizeof profiles.dlog_fname, p.dlog_fname);
  shared_store(profiles.elog_enable, p.elog_enable);
  shared_store(profiles.elog_max, p.elog_max);
  shared_copy_text(profiles.elog_fname, sizeof profiles.elog_fname, p.elog_fname);
  shared_store(profiles.flog_enable, p.flog_enable);
  shared_store(profiles.flog_max, p.flog_max);
  shared_copy_text(profiles.flog_fname, sizeof profiles.flog_fname, p.flog_fname);
  shared_store(profiles.wlog_enable, p.wlog_enable);
  shared_store(profiles.wlog_max, p.wlog_max);
  shared_copy_text(profiles.wlog_fname, sizeof profiles.wlog_fname, p.wlog_fname);
}

void apply_daily_settings() {
  struct profiles p {};  // the loader fills every field of its group
  load_dailyprm_reg(computer_name, &p);
  shared_store(profiles.dailyEnable, p.dailyEnable);
  shared_store(profiles.StHour, p.StHour);
  shared_store(profiles.StMinute, p.StMinute);
  shared_store(profiles.EnHour, p.EnHour);
  shared_store(profiles.EnMinute, p.EnMinute);
  shared_store(profiles.DayOrWeek, p.DayOrWeek);
  shared_store(profiles.StDayOfWeek, p.StDayOfWeek);
  shared_store(profiles.EnDayOfWeek, p.EnDayOfWeek);
  // Pointers to the live fields let the seven weekday flags go through one loop; index 0 is Sunday
  // in both arrays, and the two arrays must stay in the same order.
  int32_t* live[7] = {&profiles.Sun, &profiles.Mon, &profiles.Tue, &profiles.Wed,
                      &profiles.Thu, &profiles.Fri, &profiles.Sat};
  const int32_t loaded[7] = {p.Sun, p.Mon, p.Tue, p.Wed, p.Thu, p.Fri, p.Sat};
  for (int d = 0; d < 7; ++d) shared_store(*live[d], loaded[d]);
}
