// The service on the simulated UPS with the built web server: the web settings of a test saved in
// the rig's root, the service told where OrviProHttp is, and a wait until the server answers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_http_client.h"

namespace e2e {

// Settings with the web server on and the account admin/secret, on `port`.
inline WebSetting web_settings_on(int port) {
  WebSetting web{};
  web.HTTP_Enable = 1;
  web.HTTP_Port = port;
  web.HTTP_SelfTimeout = 15;
  web.HTTP_OtherTimeout = 15;
  strcpy(web.userName, "admin");
  strcpy(web.password, "secret");
  return web;
}

// Saves `web` in the rig's profile and names the built OrviProHttp (and `extra` keys of "install",
// such as the mail program) for the service.
inline void install_web_server(UpsRig& rig, const WebSetting& web,
                               const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  SetNameIniFile(rig.inst.profile().c_str());
  save_WebSet_reg(&web);
  RegKey product = WriteOpenOrviRegKey(OpenOrviRegRootKey());
  RegKey install = nullptr;
  reg_create_key(product, "install", &install);
  reg_set_string(install, "HttpProc", (std::string(ORVI_BIN_DIR) + "/OrviProHttp").c_str());
  reg_set_string(install, "HttpProcExe", "OrviProHttp");
  for (const auto& kv : extra) reg_set_string(install, kv.first.c_str(), kv.second.c_str());
  reg_close_key(install);
  reg_close_key(product);
}

// Starts the rig; true once the UPS is identified (15 s) and the web server on `port` answers a
// GET of `target` from the loopback client with `status` (30 s).
inline bool start_web_rig(UpsRig& rig, int port, int status = 200, const std::string& target = "/") {
  rig.start();
  if (!wait_until([&] { return rig.identified(); }, 15000)) return false;
  return wait_until([&] { return webtest::request(port, "GET", target).status == status; }, 30000);
}

}  // namespace e2e
