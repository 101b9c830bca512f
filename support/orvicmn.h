// orvicmn: the support library shared by the service, the web server and the tools.
//
// Event names and status texts are handed on to the resource library orviloc unchanged, so that
// callers need to bind only this library; is_warning_event says which events also get a data-log
// record when they are raised. Every function may be called from any thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when event `number` is a warning event (2-6, 12-27, 29-32, 34, 35), else 0.
int is_warning_event(int number);

// The name of event `number`, as orviloc's load_event_name: at most 126 bytes and a zero into
// `buffer`; 1 for a non-empty name, 0 otherwise (a number outside the event table leaves the
// buffer as it was).
int get_event_name(int number, char* buffer);

// The text of the UPS status code in the low 8 bits of `status`, as orviloc's get_status_string:
// fills `buffer` of `size` bytes and returns `buffer`.
char* get_status_string(int status, char* buffer, int size);

#ifdef __cplusplus
}
#endif
