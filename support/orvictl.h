// The two local channels of the service, as their clients and the service both see them.
//
// The status pipe "orvisafepro": a client sends the status request text in an 80-byte message and
// receives one 1532-byte snapshot of the service's live state (or an empty message while the UPS
// link is closed). The control pipe "orviconpro": a client sends one 152-byte command frame and
// receives the same frame back with the command's result in the word at offset 4.
//
// Header only, so every program that talks to the service (the tools, the web server, the network
// library) shares one definition of the frames without linking the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/named_pipe.h"

constexpr const char* kStatusPipeName = "orvisafepro";
constexpr const char* kControlPipeName = "orviconpro";

// The status request: this text and its terminator, padded with zeros to kStatusRequestSize.
constexpr const char kStatusRequestText[] = "Kgdv Suztwgun bqlnybk";
constexpr size_t kStatusRequestSize = 80;
// The service reads at most this much of a status request.
constexpr size_t kStatusRequestMax = 128;
constexpr size_t kSnapshotSize = 1532;

// Status clients wait this long for the pipe: the web server and the network library.
constexpr int kStatusWaitWeb = 1;
constexpr int kStatusWaitNetlib = 100;

// How long a client waits for the reply once its request is sent. The status server answers from
// memory at once; a control command may run a mail test or read the UPS's stored records, whose
// own limits (100 s for a mail run, 30 s for a read-out) this covers.
constexpr int kStatusReplyWaitMs = 2000;
constexpr int kControlReplyWaitMs = 240000;

// Sender identifiers of a control frame.
constexpr uint32_t kSenderDownTool = 2;
constexpr uint32_t kSenderWeb = 3;

enum ControlCode : uint16_t {
  CONTROL_SETFLAG = 1,
  CONTROL_CHGUPS = 2,
  CONTROL_EXIT = 3,
  CONTROL_CHGCOM = 5,
  CONTROL_CHGEVENT = 7,
  CONTROL_CHGSHUT = 8,
  CONTROL_CHGUPS2 = 9,
  CONTROL_CHGLOG = 10,
  CONTROL_DAILY = 11,
  CONTROL_NOWDAY = 12,
  CONTROL_ABORTSHUT = 13,
  CONTROL_GETREADY = 14,
  CONTROL_GETEA = 17,
  CONTROL_BUZZER = 18,
  CONTROL_UPSTEST = 19,
  CONTROL_CHGDEBUG = 20,
  CONTROL_UPSLOG = 21,
  CONTROL_MONIPID = 22,
  CONTROL_SCANUSB = 23,
  CONTROL_INTERLOCK = 24,
  CONTROL_MAILTEST = 25,
  CONTROL_LOGMAILTEST = 26,
  CONTROL_LOGMAIL = 27,
  CONTROL_SERV_EXIT = 28,
  CONTROL_SETAXUP = 29,
  CONTROL_LAMPTEST = 30,
  CONTROL_BUZZERTEST = 31,
  CONTROL_UPSTEST_RES = 32,
  CONTROL_WEBSET = 33,
  CONTROL_USERMODE = 34,
  CONTROL_MAILSET = 35,
  CONTROL_WINSET = 36,
  CONTROL_DATALOG = 37,
  CONTROL_EVENTLOG = 38,
  CONTROL_XXDS_READ = 39,
  CONTROL_XXDS_SET = 40,
  CONTROL_QMXCMD_SET = 41,
  CONTROL_AUTOSTART = 42,
  CONTROL_HTTPPORT = 50,
};

#pragma pack(push, 4)
// One control frame; the same layout in both directions. `result` carries the sender identifier in
// a request and the command's result in the reply.
struct ControlFrame {
  uint16_t code;
  uint16_t zero;
  uint32_t result;
  uint32_t p1, p2, p3, p4;
  uint8_t data[128];
};
#pragma pack(pop)
static_assert(sizeof(ControlFrame) == 152);
static_assert(offsetof(ControlFrame, result) == 4 && offsetof(ControlFrame, data) == 24);

// A frame for command `code` from `sender`, every other field zero.
inline ControlFrame control_frame(uint16_t code, uint32_t sender) {
  ControlFrame f;
  memset(&f, 0, sizeof f);
  f.code = code;
  f.result = sender;
  return f;
}

// One control transaction, waiting for the pipe without limit and for the reply at most
// `reply_ms`. Returns the reply's result, -2 when the service is not running (no control pipe),
// -1 for any other failure (including a reply that is not a whole frame or did not come in time).
// `frame` receives the reply when there is one.
inline int32_t control_call(ControlFrame* frame, int reply_ms = kControlReplyWaitMs) {
  ControlFrame reply;
  size_t got = 0;
  int rc = pipe_call(kControlPipeName, frame, sizeof *frame, &reply, sizeof reply, &got, -1,
                     reply_ms);
  if (rc == kPipeNotFound) return -2;
  if (rc != 0 || got != sizeof reply) return -1;
  *frame = reply;
  return int32_t(reply.result);
}

// One status transaction, waiting `wait_ms` for the pipe and `reply_ms` for the reply (always
// bounded: a negative value means kStatusReplyWaitMs). Returns the snapshot's size (kSnapshotSize)
// with the snapshot in `snapshot`, 0 when the service answered with no data, or -1 / -2 as
// control_call does, or -3 when the pipe stayed busy.
inline int status_call(uint8_t (&snapshot)[kSnapshotSize], int wait_ms,
                       int reply_ms = kStatusReplyWaitMs) {
  char request[kStatusRequestSize] = {};
  memcpy(request, kStatusRequestText, sizeof kStatusRequestText);
  size_t got = 0;
  int rc = pipe_call(kStatusPipeName, request, sizeof request, snapshot, sizeof snapshot, &got,
                     wait_ms, reply_ms < 0 ? kStatusReplyWaitMs : reply_ms);
  if (rc == kPipeNotFound) return -2;
  if (rc == kPipeBusy) return -3;
  if (rc != 0) return -1;
  return got < kSnapshotSize ? 0 : int(kSnapshotSize);
}
