// The network interlock: shutdown notices and short messages to up to eight peer computers that run
// an interlock receiver.
//
// Each contacted peer gets a thread of its own that connects, sends one frame (two with the
// challenge-response exchange), reads one reply and ends; the caller waits at most 5 s for them
// and goes on, so a slow or silent peer delays its caller by 5 s at most and never blocks the
// polling of the UPS. The peer list is the link's own copy of the interlock settings, taken at
// start-up and again on CONTROL_INTERLOCK.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/orvireg.h"

// Command words of LinkSend: the high byte is 1 for a message, the low byte goes out as command 1.
constexpr int kLkShutdownCommand = 0x001;
constexpr int kLkMessageCommand = 0x111;

// Results.
constexpr int kLkBadIndex = -2;
constexpr int kLkNoPeer = -3;
constexpr int kLkBusy = -1;
constexpr int kLkNoSocket = -21;
constexpr int kLkNoConnect = -22;
constexpr int kLkNotSent = -31;
constexpr int kLkNoReply = -32;

// Loads the interlock settings from the store into the link's copy. Any thread.
void interlock_load();
// Replaces the link's copy (tests), and reads it. Any thread.
void interlock_set_settings(const InterlockSetting& settings);
InterlockSetting interlock_settings();

// Sends the shutdown notice to peer `index`, or to every peer with its shutdown switch on for -1.
// Result as LinkSend. Any thread; waits up to 5 s.
int OrviLinkShutdown(int index);

// Sends message `number` with `text` to every peer with its message switch on. Result as LinkSend.
int OrviLinkMessage(int number, const char* text);

// Sends `command` to peer `index` (0 to 7), or to all peers for -1, each on its own thread, and waits
// at most 5 s for them. A peer without a password value is never contacted, nor, when sending to
// all, one whose switch for this kind of command is off. Returns -2 for an index out of range, -3
// when no peer was contacted, -1 when some peer had not answered after 5 s, else the result of the
// last peer that finished: its Flag, or a negative error of Commu2LK.
int LinkSend(int index, int command, int32_t data, int number, const char* text);

// The response to a challenge for the password value `passwd`.
uint32_t MakeResponceCode(uint32_t challenge, uint32_t passwd);

// A TCP connection to `address` on the configured port; within 1000 ms when the mode's lowest bit
// is set. Returns the socket, -21 when no socket could be made, -22 when the connection failed.
int ConnectSocket(const char* address, int mode);

// Sends `length` bytes of `frame` and receives at most 100 bytes of the reply into it, with send and
// receive limits of `timeout_s` seconds (3 s for 0). Returns the number of bytes received, -31 when
// the frame could not be sent whole, -32 when nothing came back.
int SendRecvMessage(int fd, uint8_t* frame, size_t length, int timeout_s);

// The UPS stop stage's notices: sends the shutdown notice to all peers; true when some peer has a
// password value and its shutdown switch on (so the caller gives them time to act).
bool interlock_notify_peers();

// The event dispatch's peer message.
void interlock_peer_message(int ecode, const char* message);

// Link threads still running (they end on their own within their time limits).
int interlock_threads_running();

// Waits up to `limit_ms` for the link threads to end; true when none runs. For the service's end.
bool interlock_wait_idle(int limit_ms);
