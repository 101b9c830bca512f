// The settings dialogs as liborvicmn exports them: each loads the drawing library on its first call
// and hands the call on. A drawing library that cannot be loaded (a partial install) is said on
// standard error, and the dialog ends as Cancel, as without a terminal.
#include <cstdio>
#include <string>

#include "platform/module.h"
#include "support/dialog_tui.h"

namespace {

// Any object of this library: the drawing library is looked for in the folder of its file.
const char kAnchor = 0;

const OrviDialogTable* dialogs(const char* name) {
  static std::string error;
  static const OrviDialogTable* const table = [] {
    void* get = module_symbol_beside(&kAnchor, kDialogTuiLibrary, kDialogTuiSymbol, &error);
    return get != nullptr ? reinterpret_cast<const OrviDialogTable* (*)()>(get)() : nullptr;
  }();
  if (table == nullptr) fprintf(stderr, "orvicmn: %s: %s\n", name, error.c_str());
  return table;
}

}  // namespace

int setupups_dialog(void* owner, int usb_allowed) {
  const OrviDialogTable* d = dialogs("setupups_dialog");
  return d != nullptr ? d->setupups(owner, usb_allowed) : 0;
}

int setuplog_dialog(void* owner, int mode) {
  const OrviDialogTable* d = dialogs("setuplog_dialog");
  return d != nullptr ? d->setuplog(owner, mode) : 0;
}

int setupevent_dialog(void* owner, int parameter) {
  const OrviDialogTable* d = dialogs("setupevent_dialog");
  return d != nullptr ? d->setupevent(owner, parameter) : 0;
}

int setdaily_dialog(void* owner) {
  const OrviDialogTable* d = dialogs("setdaily_dialog");
  return d != nullptr ? d->setdaily(owner) : 0;
}

int setcalen_dialog(void* owner, const char* computer) {
  const OrviDialogTable* d = dialogs("setcalen_dialog");
  return d != nullptr ? d->setcalen(owner, computer) : 0;
}

int AboutDialogBox(void* owner, int edition) {
  const OrviDialogTable* d = dialogs("AboutDialogBox");
  return d != nullptr ? d->about(owner, edition) : 0;
}

int AboutUPSDialogBox(void* owner, const OrviUpsIdentity* ups) {
  const OrviDialogTable* d = dialogs("AboutUPSDialogBox");
  return d != nullptr ? d->about_ups(owner, ups) : 0;
}

int logfile_dialog(void) { return 0; }
