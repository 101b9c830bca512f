// The live records of the UPS link: `upsbase` (identity and short state), `upsstatus` (the service's
// control state) and `upsparams` (live measurements and the current event code). One global
// instance each. They are copied whole into the status snapshot, so their layout is part of that
// wire format; the fields that the polling loop fills come with it.
#pragma once

#include <cstdint>

struct UpsBase {
  char wcode;          // UPS state letter; 254 while the link is closed or silent
  int32_t HttpEnable;  // 0 web server not wanted, 1 wanted, -1 wanted and to be restarted
};

struct UpsStatus {
  int32_t fExit;       // why a shutdown is under way: 0 none, 1 control pipe, 2 schedule, 3 UPS
  int32_t fMailExist;  // the mail program exists
};

struct UpsParams {
  uint16_t ecode;      // event that describes the present situation, 0 when normal
};

extern UpsBase upsbase;
extern UpsStatus upsstatus;
extern UpsParams upsparams;
