// orvintw: the network library. The service asks it for the list of networks the computer can
// reach (`get_sendlist`) and holds queued events back while that list is empty; the desktop
// monitor asks it for the computers of the local network, whether this product runs on one, and
// sends shutdown notices.
//
// Linux has no network browse list. Computers come from mDNS (avahi-browse, where avahi-daemon
// runs), the neighbour table (/proc/net/arp) and the hosts file; workgroups from the DNS search
// domains (resolv.conf) and Samba's workgroup (smb.conf). Files are read under ORVIPRO_ROOT.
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
//
// The entries are the DNS search domains and Samba's workgroup, each followed by "*"
// ("example.com*", "WORKGROUP*"). A computer that has neither still has networks: the names of its
// interfaces that are up, not loopback and hold an address stand for them ("eth0*"), so that zero
// entries still means "no network yet". Names that do not fit a slot are left out.
int get_sendlist(OrviHostEntry* hosts, int max);

// Writes up to `max` computers of the local network into `hosts`, each "\\" and its name (mDNS
// names without ".local"; a neighbour without a name in the hosts file by its address), the own
// computer left out, each name once. Returns the number written (0 for `max` 0 or less).
int get_hostlist(OrviHostEntry* hosts, int max);

// 1 when this product's service runs on `computer` (its name, "\\" optional), else 0. `service`
// must be "OrviPro" (any letter case). The own computer (empty, its host name, localhost) is asked
// through the status socket (100 ms wait); another computer by an HTTP request to the web port of
// the local web settings, which must answer as this product's web server (Basic realm
// "OrviSafePro"), within 2 s.
int get_service(const char* computer, const char* service);

// The text a shut-down computer shows when the caller gives none.
#define ORVINTW_SHUTDOWN_MESSAGE "Your computer is being shut down.  Save any work that may be lost!"

// Sends the interlock shutdown notice to `computer` ("\\" optional) when it is one of the interlock
// peers with a password set: a peer whose address is the text itself, else one whose address the
// name resolves to (a name of get_hostlist; an mDNS name is tried with ".local" too; the lookup is
// given 3 s). The notice is plain or answers the peer's challenge, as configured. The interlock
// settings are read through the installation's profile path, which this function loads itself.
// Returns 1 when the peer accepted it (its result 0), else 0: also when the computer is no peer,
// its name does not resolve, or no peer is configured. `message`, `timeout`, `force` and `restart`
// are not carried: the receiver shuts its computer down by its own settings.
int remote_shutdown(const char* computer, const char* message, int timeout, int force, int restart);

// The server selection dialog on the terminal (keyboard only, 80x24 is enough): the computers of
// get_hostlist but the own one, a name box with Add, the chosen list with Remove (also Enter on a
// chosen name), OK and Cancel. The chosen list starts with the names of `chosen_before` (a
// selection block, may be null). Returns a new selection block (zero-terminated names, then an
// empty name; the caller frees it with free()) after OK, null after Cancel, when nothing was
// chosen, or without a terminal on standard input (said on standard error).
void* SelectShutServerDialog(void* owner, const void* chosen_before);

// The server-selection dialog of earlier versions: does nothing.
void SelectServerDialog(void);

#ifdef __cplusplus
}
#endif
