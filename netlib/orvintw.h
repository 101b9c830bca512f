// orvintw: the network library. The service asks it for the list of networks the computer can
// reach (`get_sendlist`) and holds queued events back while that list is empty.
//
// Linux has no network browse list, so a "network" here is an interface that is up, is not a
// loopback and has an IP address; it is reported by its name followed by "*" ("eth0*"), in the
// place where a workgroup name would stand. Zero entries still means "no network yet".
//
// Every function may be called from any thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Size of one host entry: a zero-terminated name of at most 18 characters.
#define ORVINTW_HOST_SIZE 19

typedef struct OrviHostEntry {
  char name[ORVINTW_HOST_SIZE];
} OrviHostEntry;

// Writes up to `max` entries into `hosts` (room for `max` slots of ORVINTW_HOST_SIZE bytes), each
// a network name followed by "*". Returns the number written: 0 when no network is up, when
// `max` is 0 or less, or when `hosts` is null.
int get_sendlist(OrviHostEntry* hosts, int max);

#ifdef __cplusplus
}
#endif
