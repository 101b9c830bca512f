// http_thread: keeps the web server OrviProHttp running while the web interface is wanted.
//
// The web server is started with "-d" and waited for; when it ends (it ends itself when the web
// settings change its port or permission, when it is disabled, or when its port is taken) it is
// started again a second later as long as upsbase.HttpEnable says it is wanted. At service end the
// running web server is ended. The firewall rule and the URL shortcut follow with their own parts.
#include "service/workers.h"

#include <cerrno>
#include <string>

#include "config/orvireg.h"
#include "platform/process.h"
#include "service/program_log.h"
#include "service/shared_word.h"
#include "service/trace.h"
#include "service/ups_records.h"

void http_thread(const QuitSignal& quit) {
  char path[kOrviPathSize] = "";
  load_HttpProc_reg(path, sizeof path);
  WebSetting web{};
  load_WebSet_reg(&web);
  shared_store(upsbase.HttpEnable, web.HTTP_Enable);
  shared_store(upsbase.webPort, web.HTTP_Port);
  shared_store(upsbase.webOtherAllow, web.HTTP_OtherAllow);
  trace("Start http_thread HttpEnable=%d, Port=%d, OtherAllow=%d\n", web.HTTP_Enable,
        web.HTTP_Port, web.HTTP_OtherAllow);
  trace("      http_thread Command [%s -d]\n", path);
  for (;;) {
    if (quit.sleep_for(1000)) return;
    if (shared_load(upsbase.HttpEnable) == 0) continue;
    if (shared_load(upsbase.HttpEnable) == -1) shared_store(upsbase.HttpEnable, 1);
    orvilog("http_thread: Start OrviProHttp\n");
    trace("http_thread: Start OrviProHttp\n");
    ProcessSpec spec;
    spec.argv = {path, "-d"};
    ChildProcess child;
    int rc = proc_start_child(spec, "", &child);
    if (rc != 0) {
      trace("http_thread: OrviProHttp cannot be started (%d)\n", rc);
      continue;
    }
    int code = 0;
    // The wait ends at once when the service ends; the web server is ended with it.
    while ((rc = proc_wait_child(&child, 1000, &code)) == ETIMEDOUT) {
      if (quit.raised()) {
        proc_kill_child(&child);
        return;
      }
    }
    orvilog("http_thread: Exit OrviProHttp %d\n", code);
    trace("http_thread: Exit OrviProHttp %d\n", code);
  }
}
