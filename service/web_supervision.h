// Supervision of the web server OrviProHttp: the service starts it, starts it again a second after
// it ends while the web interface is wanted, keeps the inbound firewall rule of its port only while
// other computers may connect and the service runs (open only to the web server's permitted
// addresses when any are set), and keeps the link that opens the local web interface.
#pragma once

#include <string>
#include <vector>

#include "config/orvireg.h"
#include "service/quit_signal.h"

// The supervision thread; started only when "install"\"HttpProcExe" is not empty. Runs until
// `quit` is raised; the web server it started is then ended and the firewall rule removed.
void http_thread(const QuitSignal& quit);

// Removes the rule of `oldPort` (when not 0) and adds one for `newPort` (when not 0), open to the
// IPv4 addresses of `sources` only when there are any, recording the port that has a rule in
// "Config"\"FireWall" (0 when none). Returns the result of the last firewall call, 0 when none was
// made.
int update_firewall(const std::string& name, int newPort, int oldPort,
                    const std::vector<std::string>& sources = {});

// The permitted client addresses of the web settings (the address entries that are set), dotted.
std::vector<std::string> web_permitted_addresses(const WebSetting& web);

// Wakes the supervision thread after upsbase.HttpEnable, webPort or webOtherAllow changed; it
// sleeps until then. Any thread may call it.
void web_settings_changed();

// The process id of the running web server, 0 when none.
int web_server_pid();
