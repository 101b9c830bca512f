// POSIX ACL entries for one user or group, in the access ACL and, on folders, the default ACL.
#include "platform/file_acl.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <acl/libacl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The uid or gid of `account`; false when the database knows neither.
bool lookup(const std::string& account, acl_tag_t* tag, id_t* id) {
  std::vector<char> buf(16384);
  passwd pw{}, *pwr = nullptr;
  if (getpwnam_r(account.c_str(), &pw, buf.data(), buf.size(), &pwr) == 0 && pwr != nullptr) {
    *tag = ACL_USER;
    *id = pw.pw_uid;
    return true;
  }
  group gr{}, *grr = nullptr;
  if (getgrnam_r(account.c_str(), &gr, buf.data(), buf.size(), &grr) == 0 && grr != nullptr) {
    *tag = ACL_GROUP;
    *id = gr.gr_gid;
    return true;
  }
  return false;
}

// Adds the entry to `acl` (merging with an existing entry of the same account) and recomputes the
// mask. False when the list cannot be changed.
bool add_entry(acl_t* acl, acl_tag_t tag, id_t id, unsigned perms) {
  acl_entry_t entry = nullptr;
  bool found = false;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(*acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t t;
    if (acl_get_tag_type(entry, &t) != 0 || t != tag) continue;
    void* q = acl_get_qualifier(entry);
    if (q == nullptr) continue;
    found = *static_cast<id_t*>(q) == id;
    acl_free(q);
    if (found) break;
  }
  if (!found) {
    if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0 ||
        acl_set_qualifier(entry, &id) != 0) {
      return false;
    }
    acl_permset_t empty;
    if (acl_get_permset(entry, &empty) != 0 || acl_clear_perms(empty) != 0) return false;
  }
  acl_permset_t set;
  if (acl_get_permset(entry, &set) != 0) return false;
  if ((perms & kAclRead) != 0 && acl_add_perm(set, ACL_READ) != 0) return false;
  if ((perms & kAclWrite) != 0 && acl_add_perm(set, ACL_WRITE) != 0) return false;
  if ((perms & kAclExecute) != 0 && acl_add_perm(set, ACL_EXECUTE) != 0) return false;
  if (acl_set_permset(entry, set) != 0) return false;
  return acl_calc_mask(acl) == 0 && acl_valid(*acl) == 0;
}

}  // namespace

int acl_grant(const std::string& path, const std::string& account_in, unsigned perms) {
  std::string account = account_in;
  size_t slash = account.rfind('\\');
  if (slash != std::string::npos) account = account.substr(slash + 1);
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return kAclCannotRead;
  struct stat st{};
  acl_t acl = fstat(fd, &st) == 0 ? acl_get_fd(fd) : nullptr;
  if (acl == nullptr) {
    close(fd);
    return kAclCannotRead;
  }
  const bool folder = S_ISDIR(st.st_mode);
  // The default list is read through the descriptor's own path, so it is the object just opened.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  acl_t def = nullptr;
  if (folder) {
    def = acl_get_file(self.c_str(), ACL_TYPE_DEFAULT);
    if (def == nullptr) {
      acl_free(acl);
      close(fd);
      return kAclCannotRead;
    }
    // An empty default list starts from the folder's own owner, group and other entries.
    if (acl_entries(def) == 0) {
      acl_free(def);
      def = acl_dup(acl);
    }
  }
  acl_tag_t tag;
  id_t id;
  int rc = kAclOk;
  if (!lookup(account, &tag, &id) || !add_entry(&acl, tag, id, perms) ||
      (def != nullptr && !add_entry(&def, tag, id, perms))) {
    rc = kAclCannotBuild;
  } else if (acl_set_fd(fd, acl) != 0 ||
             (def != nullptr && acl_set_file(self.c_str(), ACL_TYPE_DEFAULT, def) != 0)) {
    rc = kAclCannotWrite;
  }
  acl_free(acl);
  if (def != nullptr) acl_free(def);
  close(fd);
  return rc;
}
