// Shortcut files of the desktop: freedesktop.org ".desktop" entries.
//
// Stands in for the COM shell-link object and Internet shortcut (.URL) files. A shortcut is a small
// text file in a menu, autostart or desktop folder; writing it never follows a link at its name (it
// is written aside with O_EXCL and renamed over), and a reader never sees half a file. Callable
// from any thread.
#pragma once

#include <string>
#include <vector>

// One "Key=value" line of the [Desktop Entry] group. Values are UTF-8; line ends in them become
// blanks, so no value can add a line of its own.
struct DesktopKey {
  std::string key, value;
};

// The file text: "[Desktop Entry]" and the keys, each line ending in LF.
std::string de_format(const std::vector<DesktopKey>& keys);

// `path` for an Exec= value: double-quoted, with `"`, backquote, `$` and `\` escaped, as the
// desktop-entry rules ask for an argument with reserved characters.
std::string de_quote_exec(const std::string& path);

// Writes `text` as the file `path` (mode 0644), replacing what is there. Returns 0 or an errno
// value.
int de_write(const std::string& path, const std::string& text);

// True when `path` exists (a link at it counts, whatever it points at).
bool de_exists(const std::string& path);

// Removes the file at `path` (a link is removed, never what it points at; a folder is left).
// Returns 0, or an errno value (ENOENT when there is nothing).
int de_remove(const std::string& path);

// Creates folder `path` (mode 0755) when missing. Returns 0 or an errno value.
int de_make_folder(const std::string& path);
