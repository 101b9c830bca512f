// Which file names the log settings page may store. The service (root) writes its logs under these
// names, and replaces the file at each update: a name chosen by a web user must not make root write
// anywhere else than where only root could write anyway, nor overwrite a file that is not one of
// our logs.
//
// A name is taken when
//   - it is absolute, without "." or ".." parts, and its folder is the data folder (as configured),
//     or every folder on its path (from "/", or from the data folder down) is a real folder (not a
//     link) owned by root and writable by nobody else (neither its group nor others). A sticky
//     folder such as /tmp does not count: anyone may put a name into it first;
//   - the name, and the name with ".tmp" appended (where a new file is built before it is renamed
//     over the log), are either absent or a regular file (not a link, FIFO, device or folder) in
//     the form of that log: for the data and event logs the 32-byte header with the record size of
//     that kind; for the program and web logs text of the log's own form (below).
// Called on the server thread; reads the file system only.
#pragma once

#include <string>

enum LogNameKind { kLogNameData, kLogNameEvent, kLogNameText };

enum LogNameVerdict {
  kLogNameOk = 0,
  kLogNameFolder = 1,  // not absolute, or its folder is not the data folder nor one only root writes
  kLogNameFile = 2,    // it (or its ".tmp") names an existing file that is not a log of this kind
};

// Checks `name` (an empty name is not checked: kLogNameOk) against `data_folder` (may be empty).
LogNameVerdict log_name_check(const std::string& name, const std::string& data_folder,
                              LogNameKind kind);

// True when `text` (a whole file) has the form of a program or web log: at most 1000 KB (the
// largest ring), no NUL byte, every line feed after a carriage return (one at the very start may
// have lost it when the ring wrapped), and at least one line that is the separator line or starts
// with the time prefix "YY/MM/DD hh:mm:ss|". An empty text is not a log.
bool log_text_form(const std::string& text);
