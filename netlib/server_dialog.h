// Between liborvintw and liborvintw_tui.so, the library that draws the server selection dialog
// with newt. liborvintw loads it when the dialog first opens (see platform/module.h), so that the
// service, which links liborvintw for its network list, does not map newt and the terminal library
// under it.
#pragma once

// The drawing library's file, beside liborvintw.so, and its one export.
inline constexpr char kServerDialogLibrary[] = "liborvintw_tui.so";
inline constexpr char kServerDialogSymbol[] = "orvintw_tui_select_servers";

// SelectShutServerDialog as orvintw.h describes it.
extern "C" void* orvintw_tui_select_servers(void* owner, const void* chosen_before);
