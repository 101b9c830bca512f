// Folders the installer makes and the uninstaller empties, as root, without following links.
//
// A path is walked from the top one part at a time with O_NOFOLLOW: a symbolic link anywhere in
// it is refused (ELOOP), so a link planted by someone else cannot turn root's writes or deletions
// towards another folder. Under ORVIPRO_ROOT the walk starts at the root folder (which itself may
// lie behind a link, as /tmp may). Callable from any thread.
#pragma once

#include <string>

// Opens the folder `path` (absolute) with O_DIRECTORY, refusing links in it. Returns the descriptor
// or -errno (ELOOP for a link, ENOTDIR for a part that is a file, ENOENT when missing).
int sp_open_folder(const std::string& path);

// Creates `path` (absolute) and its missing parents with `mode`. Returns 0 or an errno value
// (ELOOP: a link in the path; ENOTDIR: a part that exists as a file).
int sp_make_dirs(const std::string& path, unsigned mode);

// Quotes `word` for a POSIX shell ('...' with ' written as '\'').
std::string sp_shell_quote(const std::string& word);
