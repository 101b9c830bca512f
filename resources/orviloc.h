// orviloc: the resource library. It holds every user-visible text of the system in English and
// Japanese, and the one table of power events (number, name, event-log identifier, display mode,
// explanation). The service, the web server and orvicmn call these functions; nothing else is
// exported.
//
// Texts come out in CP932. The language is that of the user interface, taken from the locale
// (LC_ALL, then LC_MESSAGES, then LANG: Japanese for values starting "ja", English otherwise) at
// each call. Texts are chosen in blocks of sixteen identifiers: a block is taken in the language of
// the user interface when that language has it, otherwise in the other language, and an identifier
// without a text in the chosen block reads as empty.
//
// Every function may be called from any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Size of the buffer that load_event_name and its aliases fill: 126 bytes of text and a zero.
#define ORVILOC_EVENT_NAME_SIZE 127

// Copies the name of event `number` into `buffer` (at most 126 bytes and a terminating zero; the
// buffer must hold ORVILOC_EVENT_NAME_SIZE bytes, or more than the longest name). Returns 1 when a
// non-empty name was found. Returns 0 when the number is not in the table (the buffer is left as
// it was) or when its name has no text in the chosen language (the buffer is set to "").
int load_event_name(int number, char* buffer);
// The same operation as load_event_name.
int get_event_name(int number, char* buffer);
// The same operation as load_event_name.
int load_log_name(int number, char* buffer);

// The Windows-form event-log message identifier of event `number` (bits 31-30 severity: 1
// information, 2 warning, 3 error; bits 15-0 the code); 0 when the event is not written to the
// event log or the number is not in the table.
uint32_t load_event_info(int number);
// The display mode of event `number`: 255 when it is listed in the event settings, 0 when it is
// not or the number is not in the table.
int load_event_DispMode(int number);
// The identifier of the explanatory text of event `number`; 0 for none or a number not in the
// table.
int load_event_MsgID(int number);
// The event number of row `index` of the event table when that row has an explanation, 0 when it
// has none, -1 past the last row (and for a negative index). Callers walk from 0 until -1.
int load_eventID(int index);

// Copies the text with identifier `id` into `buffer` of `size` bytes, cut to size - 1 bytes
// without splitting a double-byte character, and zero-terminated. Returns the number of bytes
// copied; 0 when there is no text (the buffer then holds ""), and 0 without writing anything when
// `buffer` is null or `size` is below 1.
int load_orvi_string(uint32_t id, char* buffer, int size);
// The same operation as load_orvi_string.
int load_orvi_errstring(uint32_t id, char* buffer, int size);
// The same operation as load_orvi_string.
int load_orvi_eventlogstring(uint32_t id, char* buffer, int size);

// Fills `buffer` of `size` bytes with the text of the UPS status code in the low 8 bits of
// `status` (cut like load_orvi_string) and returns `buffer`. Writes nothing when `buffer` is null
// or `size` is below 1.
char* get_status_string(int status, char* buffer, int size);

#ifdef __cplusplus
}
#endif
