// The server selection dialogs as liborvintw exports them. SelectShutServerDialog loads the drawing
// library on its first call and hands the call on; a drawing library that cannot be loaded is said
// on standard error and the dialog ends as Cancel, as without a terminal.
#include <cstdio>
#include <string>

#include "netlib/orvintw.h"
#include "netlib/server_dialog.h"
#include "platform/module.h"

namespace {

// Any object of this library: the drawing library is looked for in the folder of its file.
const char kAnchor = 0;

}  // namespace

extern "C" void* SelectShutServerDialog(void* owner, const void* chosen_before) {
  static std::string error;
  static void* const dialog =
      module_symbol_beside(&kAnchor, kServerDialogLibrary, kServerDialogSymbol, &error);
  if (dialog == nullptr) {
    fprintf(stderr, "orvintw: SelectShutServerDialog: %s\n", error.c_str());
    return nullptr;
  }
  return reinterpret_cast<void* (*)(void*, const void*)>(dialog)(owner, chosen_before);
}

extern "C" void SelectServerDialog(void) {}
