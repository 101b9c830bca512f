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

// Writes up to `max` computers into `hosts`, each as "\\" and its name. Linux has no browse list
// of computers either: the computers are those the host table (<root>/etc/hosts) names, each line
// giving its first name without the domain part, loopback addresses and names that do not fit a
// slot left out, each name once (letter case ignored), in file order. Returns the number written:
// 0 when `max` is 0 or less, `hosts` is null or the table cannot be read.
int get_hostlist(OrviHostEntry* hosts, int max);

// The server selection dialog on the terminal (keyboard only, 80x24 is enough): the computers of
// get_hostlist but the own one, a name box with Add, the chosen list with Remove (also Enter on a
// chosen name), OK and Cancel. The chosen list starts with the names of `chosen_before` (a
// selection block, may be null). Returns a new selection block (zero-terminated names, then an
// empty name; the caller frees it with free()) after OK, null after Cancel, when nothing was
// chosen, or without a terminal on standard input (said on standard error).
void* SelectShutServerDialog(void* owner, const void* chosen_before);

// Does nothing.
void SelectServerDialog(void);

#ifdef __cplusplus
}
#endif
