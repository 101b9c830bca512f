// Files the service writes at paths that come from settings (logs, the trace, the UPS dump) or that
// lie in shared folders (the temporary folder).
//
// The service runs as root, and another local user may be able to write to the folder of such a
// path: a link put there in advance would make root write (or truncate) any file of the system, a
// FIFO would block the writer for good. rf_open refuses:
//   - a path whose last part is a symbolic link (O_NOFOLLOW: ELOOP), or anything but a regular file
//     (EINVAL; a FIFO is opened non-blocking, so it never blocks: ENXIO without a reader);
//   - a path whose folder someone else can write to (written by others, or by a group that is not
//     ours or root's, or owned by another user: EACCES), unless the folder is sticky (as /tmp is) and
//     the file is ours with a single link (a new file made with O_EXCL is ours by construction).
// O_TRUNC is applied only once these checks have passed. Callable from any thread.
#pragma once

#include <string>

// Opens `path` with `flags` (O_WRONLY or O_RDWR, with O_CREAT, O_EXCL, O_APPEND, O_TRUNC as wanted;
// O_NOFOLLOW and O_CLOEXEC are always added) and `mode` for a created file. Returns the descriptor,
// or -errno.
int rf_open(const std::string& path, int flags, unsigned mode);

// 0 when the folder of `path` can be written only by us or root, 1 when others can write to it but
// it is sticky, or -errno (EACCES when others can write to it and it is not sticky).
int rf_folder_safety(const std::string& path);
