// Event names and status texts for the library's callers, and the set of warning events.
//
// orviloc exports the same names as this library. The calls below must reach orviloc's
// functions, not these ones, so they are bound to orviloc's versioned symbols explicitly. A
// program that links both libraries' code into itself (ORVILOC_LINKED_IN, the release service) has
// orviloc's functions under these names already and needs no second definition.
#include "support/orvicmn.h"

#ifndef ORVILOC_LINKED_IN
extern "C" {
int orviloc_get_event_name(int number, char* buffer);
char* orviloc_get_status_string(int status, char* buffer, int size);
}
__asm__(".symver orviloc_get_event_name, get_event_name@ORVILOC_1");
__asm__(".symver orviloc_get_status_string, get_status_string@ORVILOC_1");
#endif

extern "C" {

int is_warning_event(int number) {
  if (number < 2 || number > 35) return 0;
  // Shutdown steps and cancelling (7-11), the battery test at UPS start (28) and the shutdown on
  // instruction (33) are not warnings.
  if ((number >= 7 && number <= 11) || number == 28 || number == 33) return 0;
  return 1;
}

#ifndef ORVILOC_LINKED_IN
int get_event_name(int number, char* buffer) { return orviloc_get_event_name(number, buffer); }

char* get_status_string(int status, char* buffer, int size) {
  return orviloc_get_status_string(status, buffer, size);
}
#endif

}  // extern "C"
