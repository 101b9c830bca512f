// Feeds arbitrary bytes as the files the platform layer reads from outside: the utmp session list,
// a service's status file and its service entry. Reading them must never crash or hang.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_root.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "platform/sessions.h"

namespace {
std::string g_root;

void put(const std::string& rel, const uint8_t* data, size_t size) {
  std::ofstream(g_root + "/" + rel, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz_make_root();
  for (const char* d : {"run/orvipro", "etc/orvipro/services"}) {
    std::filesystem::create_directories(g_root + "/" + d);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  put("run/utmp", data, size);
  std::vector<SessionInfo> sessions;
  sess_list(&sessions);
  SessionUser user;
  sess_console_user(&user);

  put("run/orvipro/Fuzz.status", data, size);
  ServiceStatusReport status;
  int pid = 0;
  svc_read_status("Fuzz", &status, &pid);

  put("etc/orvipro/services/Fuzz.service", data, size);
  uint32_t state = 0;
  svcm_query("Fuzz", &state);
  return 0;
}
