// OrviProHttp: the web interface of OrviSafe Pro. Started by the service with "-d" (without it the
// program exits at once); serves the pages on the configured port until the service goes away,
// disables the web server, or reports that it is shutting the computer down.
//
// Start-up in order: the settings (profile path, web settings, trace target, log settings), the
// web log, the document root (beside the program), the access table; then the server thread, the
// status thread and the web-log writer. The main thread then only waits for the quit signal, and
// the process exits with the stored code (the error of a port that could not be opened, else 0).
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "config/orvireg.h"
#include "platform/http_server.h"
#include "platform/process.h"
#include "platform/wakeup.h"
#include "service/program_log.h"
#include "service/quit_signal.h"
#include "service/trace.h"
#include "web/access_gate.h"
#include "web/service_client.h"
#include "web/web_server.h"

namespace {

QuitSignal g_quit;
std::atomic<int> g_exit_code{0};
int g_enabled_fd = -1;

void read_trace_settings() {
  char web[kOrviPathSize] = {};
  load_DebugFolder_reg(nullptr, nullptr, web, sizeof web);
  int switches[kOrviDebugSwitches] = {};
  load_DebugData_reg(switches, kOrviDebugSwitches);
  trace_configure(load_dprintf_web_reg(nullptr), web, uint32_t(switches[0]));
}

void reload_access_table() {
  WebSetting web{};
  load_WebSet_reg(&web);
  access_table_init(web);
}

// The configured names a request's Host may give, split at commas and blanks.
std::vector<std::string> configured_host_names() {
  char text[1024] = "";
  load_WebHostNames_reg(text, sizeof text);
  std::vector<std::string> names;
  std::string name;
  for (const char* p = text;; ++p) {
    if (*p == '\0' || *p == ',' || *p == ' ' || *p == '\t') {
      if (!name.empty()) names.push_back(name);
      name.clear();
      if (*p == '\0') break;
    } else {
      name += *p;
    }
  }
  return names;
}

std::string program_folder() {
  std::string exe;
  if (proc_exe_path(getpid(), &exe) != 0) return ".";
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// The server thread: waits until the service says the web server is wanted, opens the port (on
// loopback only while remote access is off; the service restarts this program when that changes),
// and serves until the quit signal.
void server_thread(int port, bool loopback_only) {
  // Raised by the status thread's first report that the web server is wanted, and at quit.
  wakeup_wait_input(-1, g_enabled_fd, -1);
  if (g_quit.raised()) return;
  HttpServerOptions options;
  options.port = port;
  options.loopback_only = loopback_only;
  options.may_wait = web_request_may_wait;
  int err = 0;
  HttpServer* server = http_server_open(options, web_handle_request, &err);
  if (!server) {
    trace("http_server_open(%d) = %d", port, err);
    orvilog("Web server: port %d cannot be opened (error %d)\n", port, err);
    SendControl(CONTROL_HTTPPORT, uint32_t(err), 0, 0, 0);
    g_exit_code = err;
    g_quit.raise();
    return;
  }
  trace("OrviProHttp serving port %d", http_server_port(server));
  int rc = http_server_run(server, g_quit.fd());
  if (rc != 0) trace("http_server_run = %d", rc);
  http_server_close(server);
}

}  // namespace

int main(int argc, char** argv) {
  bool started_by_service = false;
  for (int i = 1; i < argc; ++i)
    if (strstr(argv[i], "-d")) started_by_service = true;
  if (!started_by_service) return 0;

  // The pages are Japanese: texts from the resource library follow.
  setenv("LC_ALL", "ja_JP.SJIS", 1);

  char ini[kOrviPathSize] = {};
  load_IniFile_reg(ini);
  SetNameIniFile(ini);
  WebSetting web{};
  load_WebSet_reg(&web);
  trace_set_file_prefix("OrviPWb");
  read_trace_settings();
  profiles p{};
  load_logprm_reg(nullptr, &p);
  if (p.wlog_enable && p.wlog_fname[0] != '\0') InitOrvisafeLog(p.wlog_fname, p.wlog_max * 1024);
  web_set_log([](const std::string& line) { orvilog("%s\n", line.c_str()); });
  access_set_log([](const std::string& line) { orvilog("%s\n", line.c_str()); });

  const char* docroot = getenv("ORVIPRO_WEB_DOCROOT");  // tests only: a root they can change
  web_set_docroot(docroot && *docroot ? docroot : program_folder() + "/http/jp");
  access_table_init(web);
  status_reset();
  g_enabled_fd = wakeup_open();

  StatusHooks hooks;
  hooks.quit = [] { g_quit.raise(); };
  hooks.enabled = [] { wakeup_raise(g_enabled_fd); };
  hooks.web_settings = [] {
    reload_access_table();
    web_set_host_names(configured_host_names());
  };
  hooks.trace_settings = read_trace_settings;

  web_set_host_names(configured_host_names());
  int port = web.HTTP_Port;
  bool loopback_only = web.HTTP_OtherAllow == 0;
  // The server thread waits on the enabled wake-up; the quit signal raises it too.
  std::thread server([port, loopback_only] { server_thread(port, loopback_only); });
  std::thread status([&hooks] { status_thread(g_quit.fd(), hooks); });
  std::thread weblog([] { orvilog_thread(g_quit); });

  g_quit.wait();
  wakeup_raise(g_enabled_fd);
  server.join();
  status.join();
  weblog.join();
  orvilog_flush();
  trace_close();
  return g_exit_code.load();
}
