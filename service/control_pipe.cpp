#include "service/control_pipe.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/named_pipe.h"
#include "service/control_commands.h"
#include "service/program_log.h"
#include "service/trace.h"
#include "support/orvictl.h"

namespace {

std::atomic<int> g_listen_fd{-1};

// A client has this long to send its frame once connected, and one user id may hold this many
// connections waiting (the socket is open to the administrator and the group only, but one of
// them must still not be able to crowd out the others).
constexpr PipeServerLimits kControlLimits = {1000, 4, 16};
// Without a stop descriptor (none could be made) the thread looks at the signal this often.
constexpr int kFallbackWaitMs = 250;

int open_socket() {
  int fd = -1;
  int rc = pipe_server_open(kControlPipeName, 0660, "orvipro", &fd);
  if (rc == 0) g_listen_fd = fd;
  return rc;
}

// One client: one frame in, the same frame out. Returns true when a command took the client to
// answer it later (it then closes it), false when the caller closes it.
bool serve(int client, uid_t uid) {
  ControlFrame frame;
  size_t whole = 0;
  int rc = pipe_peek_message(client, &frame, sizeof frame, &whole, 0);
  if (rc != 0 || whole != sizeof frame) {
    // Nothing, too little or too much: the frame is neither run nor taken, and the client's call
    // fails.
    trace("Wakeup con_thread() 3, GetLastError = %d\n", rc != 0 ? rc : EBADMSG);
    return false;
  }
  size_t got = 0;
  pipe_read_message(client, &frame, sizeof frame, &got, 0);
  uint8_t head[4];
  memcpy(head, &frame, sizeof head);
  if (head[0] != 0 || head[1] != 0 || head[2] != 0 || head[3] != 0) {
    orvilog("Control request %d(%d) from uid %u\n", int(frame.code), int(frame.result), unsigned(uid));
    // A long command (a mail test) answers from its own thread: the next client need not wait.
    bool later = false;
    control_offer_late_reply([client, &later]() -> ControlLateReply {
      later = true;
      return [client](const ControlFrame& done) {
        int wrc = pipe_write_message(client, &done, sizeof done);
        if (wrc != 0) trace("Wakeup con_thread() 4, GetLastError = %d\n", wrc);
        pipe_close(client);
      };
    });
    set_control_state(&frame);
    control_offer_late_reply(nullptr);
    if (later) return true;
  }
  rc = pipe_write_message(client, &frame, sizeof frame);
  if (rc != 0) trace("Wakeup con_thread() 4, GetLastError = %d\n", rc);
  return false;
}

}  // namespace

int control_pipe_create() { return open_socket(); }

void control_pipe_close() {
  int fd = g_listen_fd.exchange(-1);
  if (fd >= 0) pipe_server_close(kControlPipeName, fd);
}

void con_thread(const QuitSignal& quit) {
  control_commands_set_quit(&quit);
  PipeServer server(kControlLimits);
  int max_wait = quit.fd() < 0 ? kFallbackWaitMs : -1;
  while (!quit.raised()) {
    int listen_fd = g_listen_fd.load();
    if (listen_fd < 0) {
      // The socket was lost: make it again, a little later when that fails too.
      int rc = open_socket();
      trace("Wakeup con_thread() 2, con_pipeHandle=%d, GetLastError = %d\n", g_listen_fd.load(), rc);
      if (rc != 0) quit.sleep_for(1000);
      continue;
    }
    PipeRequest req;
    int rc = server.next(listen_fd, quit.fd(), -1, false, max_wait, &req);
    if (rc == kPipeWoken) continue;
    if (rc != 0) {
      trace("******************* Wakeup con_thread() 2, GetLastError = %d\n", rc);
      control_pipe_close();
      quit.sleep_for(100);
      continue;
    }
    if (!serve(req.fd, req.uid)) pipe_close(req.fd);
  }
  server.drop_all();
}
