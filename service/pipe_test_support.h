// For the tests and benchmarks of the pipe servers: raw clients, and another user's connections
// held open from a child process.
#pragma once

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/named_pipe.h"
#include "platform/pipe_test_client.h"
#include "support/orvictl.h"

// Another user (nobody) holding `count` connections to the status socket from a child process
// and saying nothing on them. Every 50 ms it opens again those the server has closed, as someone
// who wants to keep the server busy would. Ends when destroyed. Needs root: ok() is false
// otherwise.
class IdleHolder {
 public:
  explicit IdleHolder(int count) {
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop[1]);
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      std::vector<pollfd> p(size_t(count) + 1);
      p[0] = {stop[0], POLLIN, 0};
      int opened = 0;
      for (int i = 1; i <= count; ++i) {
        p[size_t(i)] = {connect_to(kStatusPipeName, SOCK_NONBLOCK), POLLIN, 0};
        opened += p[size_t(i)].fd >= 0 ? 1 : 0;
      }
      char c = opened > 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(3);
      for (;;) {
        if (poll(p.data(), p.size(), 50) < 0) continue;
        if (p[0].revents != 0) _exit(0);
        bool again = false;
        for (size_t i = 1; i < p.size(); ++i) {
          if (p[i].fd >= 0 && p[i].revents == 0) continue;
          if (p[i].fd >= 0) close(p[i].fd);
          p[i].fd = connect_to(kStatusPipeName, SOCK_NONBLOCK);
          again = true;
        }
        if (again) usleep(50 * 1000);
      }
    }
    close(ready[1]);
    close(stop[0]);
    stop_ = stop[1];
    char c = 0;
    ok_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~IdleHolder() {
    if (stop_ >= 0) close(stop_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool ok_ = false;
};
