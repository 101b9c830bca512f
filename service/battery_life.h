// Battery life and the measurement thresholds: two small duties of the UPS link that rest on values
// read from the UPS.
//
// life_check estimates how much of the battery's life is left, keeps the two results in upsparams
// for display (remaining life in units where one year is 10950 and one month 912; remaining
// percentage in tenths, 0 .. 1000, -1 unknown) and, on the daily check, raises event 12 (life nearly
// over) or 13 (life over).
//
// The threshold writers turn the rated voltages and the UPS's programmed input-voltage and
// temperature settings into the 32-bit values of the registry key "Ups" under the product key, which
// the web server and the desktop monitor use to judge the measurements. A failed write leaves the
// earlier values; the writer is tried again at the next matching reply.
//
// Everything here except load_thresholds and kept_thresholds runs on ups_thread.
#pragma once

#include <cstdint>

#include "config/orvireg.h"

// Fills `t` with the thresholds the service assumes before the registry is read.
void preset_thresholds(ThresholdSetting* t);

// Start-up: presets the thresholds, lets load_upsenv_reg overwrite those present in the registry
// and keeps the result. Returns load_upsenv_reg's result (0 read, 1 no "Ups" key). Until it is
// called the kept record holds the presets. Callable from any thread.
int load_thresholds();

// A copy of the kept thresholds. Callable from any thread.
void kept_thresholds(ThresholdSetting* out);

// The battery life check. `skip` 1: no check applies (results -1 and 0). `day` non-zero: raise
// events 12 and 13 and write the battery life to the program log. Asks the UPS "Ro" and "Rs" on the
// open port when it did not answer "Br".
void life_check(int skip, int day);

// The threshold writers. Each returns 0 when every value was written, otherwise the registry error
// of the first write that failed (the values before it stay written).
//   set_rated_thresholds: VIN_MAX, VIN_HIGH, VIN_LOW, VOUT_MAX, VOUT_HIGH, VOUT_LOW from the rated
//                         input voltage `vi` and output voltage `vo`, in volts;
//   set_vin_low:   VIN_LOW from the "PL" setting (volts); success also stops the status cycle
//                  asking "PL" and "PH";
//   set_vin_high:  VIN_HIGH from the "PH" setting (volts);
//   set_temp_high: TEMP_HIGH from the "PB" setting (degrees).
int set_rated_thresholds(int vi, int vo);
int set_vin_low(int pl);
int set_vin_high(int ph);
int set_temp_high(int pb);

// The rated voltages were estimated from the first input voltage: derives the thresholds from them
// until that has once succeeded (later estimates must not overwrite thresholds from an "Rt" reply).
// Returns the writer's result, or 0 when nothing was to be done.
int estimate_rated_thresholds(int vi, int vo);

// Hands an "Rt", "PL", "PH" or "PB" reply to its writer. Returns the writer's result, or -1 when the
// line is none of them or does not carry its digits (nothing is written then).
int threshold_reply(const char* line, int length);

// 1 once a "PL" reply has been written: the status cycle no longer asks "PL" and "PH".
int vin_low_accepted();

// Forgets the "PL" acceptance and the done estimate (start of the UPS loop).
void threshold_flags_reset();
