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

// The file that marks a folder as one the installer made its own (the installation folder and the
// data folder). Hidden, so the uninstaller's passes leave it until the folder itself goes.
constexpr const char* kFolderMarker = ".orvipro-folder";

// What a folder is to the installer and the uninstaller.
enum FolderKind {
  kFolderMissing,  // does not exist: the installer may make it
  kFolderEmpty,    // holds nothing
  kFolderOurs,     // holds the marker, a plain file of ours
  kFolderForeign,  // holds other things and no marker: neither installed into nor emptied
  kFolderUnsafe,   // belongs to someone else, or others may write in it
  kFolderBad,      // a link in its path, not a folder, or unreadable
};

// Looks at the folder `path` (absolute) without following links. "Ours" means this process's
// user: the folder and the marker belong to it, and no one else may write in the folder (its
// group only when that is the administrators' group 0).
FolderKind sp_folder_kind(const std::string& path);

// Writes the marker into the folder `path`. Returns 0 or an errno value.
int sp_mark_folder(const std::string& path);

// When the folder `path` holds nothing but the marker (and `except`, when given), deletes the
// marker (not `except`) and returns true; otherwise changes nothing and returns false.
bool sp_unmark_if_only_marker(const std::string& path, const std::string& except = "");
