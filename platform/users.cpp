// Users and groups from the system's databases (passwd, group), through the reentrant lookups.
#include "platform/users.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Lookup buffers grow until an entry fits; beyond this a database entry is not believed.
constexpr size_t kMaxEntryBuffer = size_t(1) << 20;

// The name and primary group of `uid`. False when there is no such user or it cannot be read.
bool lookup_user(uid_t uid, std::string* name, gid_t* gid) {
  std::vector<char> buf(1024);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < kMaxEntryBuffer) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || pw.pw_name == nullptr) return false;
    *name = pw.pw_name;
    *gid = pw.pw_gid;
    return true;
  }
}

// Every group of user `name` whose primary group is `gid`.
bool lookup_groups(const std::string& name, gid_t gid, std::vector<gid_t>* out) {
  int n = 32;
  for (;;) {
    out->resize(size_t(n));
    int got = n;
    if (getgrouplist(name.c_str(), gid, out->data(), &got) >= 0) {
      out->resize(size_t(got));
      return true;
    }
    // Too small: glibc says how many there are; otherwise double.
    n = got > n ? got : n * 2;
    if (n > 65536) return false;
  }
}

// The name of group `gid`; "" when it has none or cannot be read.
std::string group_name(gid_t gid) {
  std::vector<char> buf(1024);
  for (;;) {
    group gr{};
    group* found = nullptr;
    int rc = getgrgid_r(gid, &gr, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < kMaxEntryBuffer) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || gr.gr_name == nullptr) return "";
    return gr.gr_name;
  }
}

}  // namespace

std::vector<std::string> user_admin_groups() { return {"sudo", "wheel", "admin"}; }

uid_t user_real_uid() { return getuid(); }

bool user_is_admin(uid_t uid, const std::vector<std::string>& groups) {
  if (uid == 0) return true;
  std::string name;
  gid_t primary = 0;
  std::vector<gid_t> gids;
  if (!lookup_user(uid, &name, &primary) || !lookup_groups(name, primary, &gids)) return false;
  for (gid_t g : gids) {
    std::string gname = group_name(g);
    if (gname.empty()) continue;
    for (const std::string& accepted : groups) {
      if (gname == accepted) return true;
    }
  }
  return false;
}

bool user_caller_is_admin() { return user_is_admin(user_real_uid(), user_admin_groups()); }
