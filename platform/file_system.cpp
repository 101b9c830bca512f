// The file-system kind of a path, with statfs.
#include "platform/file_system.h"

#include <sys/vfs.h>

#include <cerrno>

namespace {

// Magic numbers of statfs's f_type for file systems that live on another computer.
constexpr unsigned long kNetworkKinds[] = {
    0x6969,      // NFS
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
    0x5346414F,  // AFS
    0x00C36400,  // Ceph
    0x01021997,  // 9P (v9fs)
    0x564C,      // NCP
    0x73757245,  // Coda
};

}  // namespace

bool fs_is_network(const std::string& path) {
  std::string probe = path.empty() ? "." : path;
  for (;;) {
    struct statfs st;
    if (statfs(probe.c_str(), &st) == 0) {
      for (unsigned long kind : kNetworkKinds)
        if ((unsigned long)(st.f_type) == kind) return true;
      return false;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    // Climb to the folder above; a path that is still to be created is judged by where it goes.
    size_t slash = probe.find_last_of('/');
    if (slash == std::string::npos) probe = ".";
    else if (slash == 0) probe = "/";
    else probe.resize(slash);
    if (probe == "/" || probe == ".") {
      if (statfs(probe.c_str(), &st) != 0) return false;
      for (unsigned long kind : kNetworkKinds)
        if ((unsigned long)(st.f_type) == kind) return true;
      return false;
    }
  }
}
