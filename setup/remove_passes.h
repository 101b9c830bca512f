// The uninstaller's delete passes over the installation and data folders.
//
// A pass walks a folder below an open descriptor, never following a link: hidden files and hidden
// folders (names starting with '.') are left with everything in them, and so is a file with the
// kept name (the uninstaller itself, deleted by its clean-up script once it has ended); every other
// file and link is deleted, and a subfolder is removed once it is empty. Passes are repeated, a
// pause apart, while a pass still deletes something and something is left, at most `max_passes`
// times; whatever the last pass could not delete is reported as pending. Callable from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct RemovePassOptions {
  std::string keep_name = "remove";  // never deleted by a pass
  int max_passes = 20;
  int pause_ms = 3000;
  // Asked before each file is deleted (the "-d 3" confirmation); false leaves the file.
  std::function<bool(const std::string& path)> confirm_file;
  // Told about an unreadable folder.
  std::function<void(const std::string& path)> on_unreadable;
};

struct RemovePassResult {
  int counted = 0;                    // entries below the folder before the first pass (at least 1)
  int deleted = 0;                    // entries deleted over all passes
  int passes = 0;
  std::vector<std::string> pending;   // what could not be deleted (hidden entries and the kept file excluded)
};

// Counts the entries below `folder` (the counting pass; at least 1).
int rm_count_entries(const std::string& folder);

// Runs the passes over the contents of `folder` (the folder itself stays). Returns 0, or an errno
// value when `folder` cannot be opened (ELOOP for a link in its path).
int rm_delete_contents(const std::string& folder, const RemovePassOptions& options, RemovePassResult* result);
