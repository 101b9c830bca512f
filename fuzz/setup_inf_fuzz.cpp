// Feeds arbitrary text to the SETUP.INF reader. Whatever the text, every [InitParm] name of the
// table keeps a value, and only the first 20480 bytes count.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setup/setup_inf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  SetupInf a, b;
  int ra = setup_inf_parse(text, &a);
  if (ra != kInfOk && ra != kInfBadSection) abort();
  for (const auto& [name, def] : setup_inf_initparm_defaults()) {
    if (a.InitParm.count(name) != 1) abort();
  }
  if (a.InitParm.size() > setup_inf_initparm_defaults().size() + 2) abort();
  if (size > kSetupInfMaxBytes) {
    int rb = setup_inf_parse(text.substr(0, kSetupInfMaxBytes), &b);
    if (rb != ra || b.AppName != a.AppName || b.InitParm != a.InitParm || b.CabFile != a.CabFile) abort();
  }
  return 0;
}
