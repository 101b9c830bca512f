// The shortcuts the service keeps: the link that opens the local web interface, and the desktop
// monitor's start-with-session entry. On Linux both are freedesktop.org ".desktop" files: the web
// link a Type=Link entry "<base>_<port>.desktop", the monitor's an application entry in the
// autostart folder (XDG autostart) or a menu folder.
#pragma once

// Replaces the web link with one for `port` (0 only removes it). The base path is
// "install"\"WebLink"; nothing happens when it is empty. The new file's path is stored as
// "install"\"WebLinkName" once it is written. Runs in the web supervision thread.
void SetWebLink(int port);

// Creates the application entry "<folder>/<group>/<group>.desktop" (inFolder 0; the folder
// "<folder>/<group>" is made when missing) or "<folder>/<group>.desktop" (inFolder 1) that starts
// `target` in `workDir`, named `group`. Copies the entry's path to `out` (kOrviPathSize bytes).
// Returns 1 when the file was saved, else 0.
int CreatePMInfo(int inFolder, const char* folder, char* out, const char* group, const char* unused,
                 const char* target, const char* workDir);

// The monitor's start-with-session entry: mode 10 or 11 creates it in the autostart folder
// ("WinSet"\"AutoStart" of the profile), 12 removes it; the link path and the mode are stored
// ("install"\"AutoLink", "install"\"AutoStart"). Other modes change nothing. Runs in the control
// thread.
void ChangeAutoStart(int mode);
