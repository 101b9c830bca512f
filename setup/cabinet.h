// The cabinet of the installation medium, unpacked into the installation folder file by file.
//
// Every entry lands below the installation folder or nowhere: a name that is absolute, holds a
// ".." part, or is not a plain file (a link, a device, a folder entry) is refused, and the folder
// chain is walked with O_NOFOLLOW from the installation folder down, so a symbolic link planted in
// the installation folder cannot carry a write elsewhere. A file is written to a temporary name in
// its folder and renamed over the old copy; programs (ELF or "#!" content) get mode 0755, other
// files 0644. Cabinet names use '\' between folders; '/' is taken as well. Callable from any thread.
#pragma once

#include <functional>
#include <string>

struct CabOptions {
  bool install_mail = true;  // false: files whose name begins with "msmtp" are skipped and removed
  bool install_web = true;   // false: files whose path holds "Http" or "http" are skipped
  int locked_wait_ms = 3000; // wait before the whole extraction is tried again after a locked file
  int locked_tries = 20;
  // Told about each file as it is written (for the progress display), and about a locked file
  // before the wait. May be empty.
  std::function<void(const std::string& name)> on_file;
  std::function<void(const std::string& name, int attempt)> on_locked;
};

struct CabResult {
  int error = 0;         // 0, or the errno value of the failure
  std::string name;      // the entry that failed (or was refused)
  int files = 0;         // files written
  int skipped = 0;       // files skipped by the mail and web rules
};

// True when `name` (as stored in the cabinet) may be unpacked; `rel` receives it with '/' between
// folders. Refused: empty, absolute, drive letters, "." or ".." parts, empty parts, NUL bytes.
bool cab_entry_name_ok(const std::string& name, std::string* rel);

// True when the mail or web rule skips `rel`.
bool cab_skip_mail(const std::string& rel);
bool cab_skip_web(const std::string& rel);

// Unpacks `cabinet` into the existing folder `dest`. Returns 0 or an errno value, with the details
// in `result`: EXDEV for a refused entry name, EINVAL for an entry that is not a plain file, ELOOP
// for a link in the path below `dest`, ETXTBSY/EBUSY when a file stayed locked through every try,
// EIO for a cabinet that cannot be read.
int cab_extract(const std::string& cabinet, const std::string& dest, const CabOptions& options,
                CabResult* result);
