// Libraries loaded when first needed: stands in for LoadLibrary and GetProcAddress on a DLL that
// lies beside the one asking for it.
//
// The settings dialogs draw with newt and the terminal library under it, about 1 MB of mappings a
// process carries for its whole life once they are linked. The libraries that offer the dialogs
// (liborvicmn, liborvintw) are also linked by the service and the web server, which never open a
// dialog; so the drawing lives in a library of its own that is loaded when a dialog first opens.
#pragma once

#include <string>

// The address of `symbol` in the shared library `file_name` that lies in the same folder as the
// loaded library holding the address `anchor` (any object of the caller's own library). The library
// is loaded on the first call, with its dependencies bound at once, and stays loaded. Returns null
// with the reason in `*error` when the library cannot be loaded or lacks the symbol. Callable from
// any thread.
void* module_symbol_beside(const void* anchor, const char* file_name, const char* symbol,
                           std::string* error);
