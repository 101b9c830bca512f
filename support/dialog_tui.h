// Between liborvicmn and liborvicmn_tui.so, the library that draws its settings dialogs on the
// terminal with newt. liborvicmn loads the drawing library when a dialog first opens (see
// platform/module.h), so that the programs that link liborvicmn but never open a dialog (the
// service, the web server) do not map newt and the terminal library under it.
#pragma once

#include "support/orvicmn.h"

// The dialogs of liborvicmn_tui.so, each as the export of the same name in orvicmn.h describes.
struct OrviDialogTable {
  int (*setupups)(void* owner, int usb_allowed);
  int (*setuplog)(void* owner, int mode);
  int (*setupevent)(void* owner, int parameter);
  int (*setdaily)(void* owner);
  int (*setcalen)(void* owner, const char* computer);
  int (*about)(void* owner, int edition);
  int (*about_ups)(void* owner, const OrviUpsIdentity* ups);
};

// The drawing library's file, beside liborvicmn.so, and its one export.
inline constexpr char kDialogTuiLibrary[] = "liborvicmn_tui.so";
inline constexpr char kDialogTuiSymbol[] = "orvicmn_tui_dialogs";

extern "C" const OrviDialogTable* orvicmn_tui_dialogs(void);
