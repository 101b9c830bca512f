#include "service/status_pipe.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/named_pipe.h"
#include "platform/wakeup.h"
#include "platform/process.h"
#include "service/event_dispatch.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/shared_word.h"
#include "service/trace.h"
#include "service/ups_records.h"
#include "service/ups_transport.h"

namespace {

std::atomic<bool> g_suspended{false};

// The socket is open to every local user. A client has this long to send its request once
// connected (the web server sends it at once), and one user id may hold this many connections
// waiting; more are closed as they come, so nobody can crowd out another user's calls.
constexpr PipeServerLimits kStatusLimits = {250, 8, 64};
// Without a stop descriptor (none could be made) the thread looks at the signal this often.
constexpr int kFallbackWaitMs = 250;

// Raised when the thread is paused or resumed, so that it takes up the new state at once.
int suspend_wakeup() {
  static const int fd = wakeup_open();
  return fd;
}

constexpr size_t kPathField = 261;
constexpr size_t kOffDlog = 265, kOffElog = 526, kOffTime = 992, kOffLastEvent = 1260;

void put_text(uint8_t* at, const std::string& text) {
  size_t n = text.size() < kPathField - 1 ? text.size() : kPathField - 1;
  memcpy(at, text.data(), n);
}

// A measurement that was not taken (65535) is sent as 0.
template <class T>
void zero_unmeasured(uint8_t* snapshot, size_t offset) {
  T v;
  memcpy(&v, snapshot + offset, sizeof v);
  if (v == 65535) {
    v = 0;
    memcpy(snapshot + offset, &v, sizeof v);
  }
}

const std::string& program_path() {
  static const std::string path = [] {
    std::string p;
    proc_exe_path(getpid(), &p);
    return p;
  }();
  return path;
}

}  // namespace

bool status_request_matches(const void* request, size_t size) {
  return size >= sizeof kStatusRequestText &&
         memcmp(request, kStatusRequestText, sizeof kStatusRequestText) == 0;
}

bool build_snapshot(uint8_t (&out)[kSnapshotSize]) {
  memset(out, 0, sizeof out);
  const uint32_t size = kSnapshotSize;
  memcpy(out, &size, sizeof size);
  put_text(out + 4, program_path());
  put_text(out + kOffDlog, shared_text(profiles.dlog_fname));
  put_text(out + kOffElog, shared_text(profiles.elog_fname));
  shared_copy_words(out + kSnapBase, &upsbase, sizeof upsbase);
  shared_copy_words(out + kSnapStatus, &upsstatus, sizeof upsstatus);
  shared_copy_words(out + kSnapParams, &upsparams, sizeof upsparams);
  const uint16_t mark = 300;
  memcpy(out + kSnapBase + offsetof(UpsBase, snapshotMark), &mark, sizeof mark);
  SystemTime now;
  clock_local_time(&now);
  memcpy(out + kOffTime, &now, sizeof now);
  zero_unmeasured<uint16_t>(out, kSnapParams + offsetof(UpsParams, vin));
  zero_unmeasured<uint16_t>(out, kSnapParams + offsetof(UpsParams, fin));
  zero_unmeasured<uint16_t>(out, kSnapParams + offsetof(UpsParams, fout));
  zero_unmeasured<uint32_t>(out, kSnapParams + offsetof(UpsParams, oc));
  zero_unmeasured<uint16_t>(out, kSnapParams + offsetof(UpsParams, cbatt));
  const LastEventBlock last = last_event_block();
  memcpy(out + kOffLastEvent, &last, sizeof last);
  return shared_load(idportG) != 0;
}

void pipe_thread(const QuitSignal& quit) {
  int listen_fd = -1;
  if (pipe_server_open(kStatusPipeName, 0666, nullptr, &listen_fd) != 0) {
    trace("pipe_thread:CreateNamedPipe error\n");
    orvilog("pipe_thread:CreateNamedPipe error\n");
    return;
  }
  uint8_t snapshot[kSnapshotSize];
  PipeServer server(kStatusLimits);
  int wake = suspend_wakeup();
  int max_wait = quit.fd() < 0 || wake < 0 ? kFallbackWaitMs : -1;
  while (!quit.raised()) {
    // While paused, every caller is turned away at once (its call fails) instead of waiting in
    // the queue for an answer that does not come.
    PipeRequest req;
    int rc = server.next(listen_fd, quit.fd(), wake, g_suspended.load(), max_wait, &req);
    if (rc == kPipeWoken) {
      wakeup_clear(wake);
      continue;
    }
    if (rc != 0) {
      quit.sleep_for(100);  // the socket failed: do not spin on it
      continue;
    }
    char request[kStatusRequestMax];
    size_t whole = 0;
    rc = pipe_peek_message(req.fd, request, sizeof request, &whole, 0);
    // A request that is not the status request is left untaken: the client's call fails.
    if (rc == 0 && status_request_matches(request, whole < sizeof request ? whole : sizeof request)) {
      size_t got = 0;
      pipe_read_message(req.fd, request, sizeof request, &got, 0);
      bool open = build_snapshot(snapshot);
      pipe_write_message(req.fd, snapshot, open ? sizeof snapshot : 0);
    }
    pipe_close(req.fd);
  }
  server.drop_all();
  pipe_server_close(kStatusPipeName, listen_fd);
}

void pipe_thread_suspend(bool suspend) {
  g_suspended = suspend;
  wakeup_raise(suspend_wakeup());
}

bool pipe_thread_suspended() { return g_suspended.load(); }
