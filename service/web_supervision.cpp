// The web server's supervision thread with its firewall rule and web link.
#include "service/web_supervision.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>

#include <algorithm>
#include <functional>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/firewall.h"
#include "platform/process.h"
#include "platform/wakeup.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/shortcuts.h"
#include "service/trace.h"
#include "support/orvicmn.h"

namespace {

std::atomic<int> g_web_pid{0};

// Raised when the web settings the supervision follows change; made once, kept for the process.
int web_wake() {
  static const int fd = wakeup_open();
  return fd;
}

// A web server that still runs this long after it was no longer wanted, or was asked to restart
// (HttpEnable 0 or -1), is ended by the service: the web server ends itself when it sees the
// change in the status snapshot, but the rule and the link must not wait on a program that hangs.
constexpr int kUnwantedGraceMs = 3000;

// ---- Hook: running the web server process --------------------------------------------------
// The web server OrviProHttp is its own program. This is the one place the service starts it and
// waits for it; the tests stand a small program in for it. Starts `command` (no shell, its own
// session, nothing inherited but /dev/null), keeps its pid in g_web_pid, and waits until it ends.
// It is ended (with everything it started) when `quit` is raised or when the web server has been
// unwanted or due for a restart for kUnwantedGraceMs. `settings_changed` is called on this thread
// each time the web settings change while it runs. Returns its exit code, or -1 when it could not
// be started.
int run_web_server(const std::string& command, const QuitSignal& quit,
                   const std::function<void()>& settings_changed) {
  ProcessSpec spec;
  if (proc_split_command_line(command.c_str(), &spec.argv) != 0) return -1;
  ChildProcess child;
  if (proc_start_child(spec, "", &child) != 0) return -1;
  g_web_pid = child.pid;
  int code = -1;
  uint64_t unwanted_since = 0;  // when the web server stopped being wanted; 0 while it is
  for (;;) {
    // Sleeps on the child's end, the stop and a change of the web settings; the only time-out is
    // the grace of a web server no longer wanted (or a kernel without process descriptors).
    wakeup_clear(web_wake());
    const uint64_t now = clock_tick_count64();
    if (shared_load(upsbase.HttpEnable) > 0) {
      unwanted_since = 0;
    } else if (unwanted_since == 0) {
      unwanted_since = now;
    }
    if (quit.raised() || (unwanted_since != 0 && now - unwanted_since >= kUnwantedGraceMs)) {
      proc_kill_child(&child);
      code = 128 + 9;
      break;
    }
    int timeout = child.pidfd >= 0 ? -1 : 200;
    if (unwanted_since != 0) {
      const int left = int(kUnwantedGraceMs - (now - unwanted_since));
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    pollfd fds[3] = {{quit.fd(), POLLIN, 0}, {web_wake(), POLLIN, 0}, {child.pidfd, POLLIN, 0}};
    const nfds_t count = child.pidfd >= 0 ? 3 : 2;
    if (poll(fds, count, timeout) < 0 && errno != EINTR) clock_sleep_ms(200);
    if ((fds[1].revents & POLLIN) != 0) settings_changed();
    int rc = proc_wait_child(&child, 0, &code);
    if (rc == 0) break;
    if (rc != ETIMEDOUT) {
      proc_kill_child(&child);
      code = -1;
      break;
    }
  }
  g_web_pid = 0;
  return code;
}
// ---- End of hook ----------------------------------------------------------------------------

}  // namespace

int web_server_pid() { return g_web_pid.load(); }

void web_settings_changed() { wakeup_raise(web_wake()); }

std::vector<std::string> web_permitted_addresses(const WebSetting& web) {
  std::vector<std::string> out;
  for (const WebAccessEntry& e : web.access) {
    const uint32_t a = e.ipAddress;  // first octet in the low byte
    if (a == 0) continue;
    char text[20];
    snprintf(text, sizeof text, "%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  return out;
}

int update_firewall(const std::string& name, int newPort, int oldPort,
                    const std::vector<std::string>& sources) {
  int result = 0;
  if (oldPort != 0) {
    result = DeleteFireWall(name.c_str(), oldPort);
    trace("DeleteFireWall ret = %d, Port = %d\n", result, oldPort);
    save_FirewallPort_reg(0);
  }
  if (newPort != 0) {
    if (sources.empty()) {
      result = AddFireWall(name.c_str(), newPort);
    } else {
      // Only the web server's permitted addresses may connect: the port is opened to them alone,
      // the earlier rule removed first as AddFireWall does.
      DeleteFireWall(name.c_str(), newPort);
      result = fw_add_port(name, newPort, sources);
      std::string list;
      for (const std::string& a : sources) list += (list.empty() ? "" : ",") + a;
      trace("AddFireWall from [%s]\n", list.c_str());
    }
    trace("AddFireWall ret = %d, Port = %d\n", result, newPort);
    if (result == 0) {
      save_FirewallPort_reg(newPort);
    } else {
      orvilog("AddFireWall ret = %d, Port = %d\n", result, newPort);
      save_FirewallPort_reg(0);
    }
  }
  return result;
}

namespace {

std::vector<std::string> permitted_now() {
  WebSetting web{};
  load_WebSet_reg(&web);
  return web_permitted_addresses(web);
}

}  // namespace

void http_thread(const QuitSignal& quit) {
  char product[101] = "";
  load_ProduceName_reg(product, sizeof product);
  // The rule needs a name to be found again by.
  const std::string name = product[0] != '\0' ? product : "OrviSafePro";
  char path[kOrviPathSize] = "";
  load_HttpProc_reg(path, sizeof path);
  // Quoted, so that an installation folder with blanks stays one word.
  const std::string command = "\"" + std::string(path) + "\" -d";
  WebSetting web{};
  load_WebSet_reg(&web);
  shared_store(upsbase.HttpEnable, web.HTTP_Enable);
  shared_store(upsbase.webPort, web.HTTP_Port);
  shared_store(upsbase.webOtherAllow, web.HTTP_OtherAllow);
  trace("Start http_thread HttpEnable=%d, Port=%d, OtherAllow=%d\n", web.HTTP_Enable, web.HTTP_Port,
        web.HTTP_OtherAllow);
  trace("      http_thread Command [%s]\n", command.c_str());
  int last_allow = -1;
  std::vector<std::string> applied;  // the addresses the rule is open to (none: to all)
  // The permitted addresses changed while the web server runs (they need no restart of it): the
  // rule follows them when it is open and its port is the one in force.
  auto follow_addresses = [&] {
    if (shared_load(upsbase.HttpEnable) <= 0) return;
    const int recorded = load_FirewallPort_reg();
    if (recorded == 0 || last_allow == 0 || recorded != shared_load(upsbase.webPort) ||
        last_allow != shared_load(upsbase.webOtherAllow)) {
      return;
    }
    std::vector<std::string> now = permitted_now();
    if (now == applied) return;
    trace("http_thread: Addresses %d -> %d\n", int(applied.size()), int(now.size()));
    update_firewall(name, recorded, recorded, now);
    applied = now;
  };
  while (!quit.sleep_for(1000)) {
    bool ending = false;
    while (shared_load(upsbase.HttpEnable) == 0) {
      wakeup_clear(web_wake());
      int recorded = load_FirewallPort_reg();
      if (recorded != 0) update_firewall(name, 0, recorded);
      SetWebLink(0);
      last_allow = -1;
      if (shared_load(upsbase.HttpEnable) != 0) break;
      // Disabled: nothing to do until the settings change or the service ends.
      if (wakeup_wait_input(quit.fd(), web_wake(), -1) == 1) {
        ending = true;
        break;
      }
    }
    if (ending) break;
    int32_t want = -1;
    std::atomic_ref<int32_t>(upsbase.HttpEnable).compare_exchange_strong(want, 1);

    const int recorded = load_FirewallPort_reg();
    const int port = shared_load(upsbase.webPort);
    const int allow = shared_load(upsbase.webOtherAllow);
    const std::vector<std::string> permitted = permitted_now();
    trace("http_thread: Port %d -> %d\n", recorded, port);
    trace("http_thread: HttpOtherAllow %d -> %d\n", last_allow, allow);
    if (port == recorded) {
      if (allow != last_allow) {
        if (allow == 0) {
          trace("http_thread: Change2 HttpOtherAllow %d -> %d\n", last_allow, allow);
          update_firewall(name, 0, recorded);
        } else {
          trace("http_thread: Change1 HttpOtherAllow %d -> %d\n", last_allow, allow);
          update_firewall(name, port, recorded, permitted);
        }
        last_allow = allow;
        applied = permitted;
      } else if (allow != 0 && recorded != 0 && permitted != applied) {
        trace("http_thread: Addresses %d -> %d\n", int(applied.size()), int(permitted.size()));
        update_firewall(name, port, recorded, permitted);
        applied = permitted;
      }
    } else {
      if (allow == 0) {
        trace("http_thread: Change Port2 %d -> %d\n", recorded, port);
        update_firewall(name, 0, recorded);
      } else {
        trace("http_thread: Change Port1 %d -> %d\n", recorded, port);
        update_firewall(name, port, recorded, permitted);
      }
      last_allow = allow;
      applied = permitted;
      SetWebLink(port);
    }
    trace("http_thread: Start OrviProHttp\n");
    orvilog("http_thread: Start OrviProHttp\n");
    int code = run_web_server(command, quit, follow_addresses);
    trace("http_thread: Exit OrviProHttp %d\n", code);
    orvilog("http_thread: Exit OrviProHttp %d\n", code);
  }
  // The service ends: no rule may outlive it (any local user could then take the free port and
  // receive what others send to it), nor its note in the registry.
  const int recorded = load_FirewallPort_reg();
  if (recorded != 0) update_firewall(name, 0, recorded);
}
