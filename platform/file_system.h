// Where a file lies: stands in for the Windows drive-type query (GetDriveType) that tells a local
// drive from a network drive.
//
// Callable from any thread.
#pragma once

#include <string>

// True when `path`, or the nearest folder above it that exists, lies on a network file system
// (NFS, SMB/CIFS, AFS, Ceph, 9P and the like). FUSE mounts count as local, since local overlays
// use FUSE too. A path whose file system cannot be asked counts as local.
bool fs_is_network(const std::string& path);
