// The command protocol of the UPS link: one request and its reply, the start and identification of
// the UPS, the clock setting, the stored-record dump, the setting block, the battery test and the
// protocol switch.
#pragma once

#include <cstdint>

// Sends `command` and waits for a line beginning with `prefix` (any line when ""). Returns the
// reply length (> 0), -1 without a port, -2 when reading fails, -3 when nothing matched in time.
int get_upsdata(intptr_t port, char* reply, const char* command, const char* prefix);

// Opens (or reopens) the port and identifies the UPS. Returns the port handle or 0.
intptr_t start_ups(char* reply);

// The identification sequence. Returns > 0 on success.
int get_upsbase();

// Sends "PACM" with the local time.
void ups_set_clock(intptr_t port);

// Design life (years) and life constant of a "BT" battery type (3 characters).
void battery_type_values(const char* type, uint16_t* design_life, uint32_t* life_constant);

// The three-block dump to the FILENAME file. Sets the dump request state to 2 or 3.
void ups_agmgcg(intptr_t port);

// Setting-block read and write; they set their request states to 2 or 3.
void ups_setting_read(intptr_t port);
void ups_setting_write(intptr_t port);

// One battery-test step after a received line.
void battery_test_step(intptr_t port, const char* line, int length);

// The protocol switch, run by ups_thread before its next start.
void ups_ChangeSpoc2Orvi();

// Marks the next start as a resume after a suspend (no event 34 then).
void ups_mark_resume();
