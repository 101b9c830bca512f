// Users and groups from the system's databases (passwd, group), through the reentrant lookups.
#include "platform/users.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/process.h"

namespace {

// Lookup buffers grow until an entry fits; beyond this a database entry is not believed.
constexpr size_t kMaxEntryBuffer = size_t(1) << 20;

// Calls `lookup(buffer, size)`, a reentrant database call that returns 0 or an error number, again
// with a buffer twice as large while the entry does not fit. Returns the last call's result.
template <typename Lookup>
int with_entry_buffer(std::vector<char>* buf, Lookup lookup) {
  for (;;) {
    int rc = lookup(buf->data(), buf->size());
    if (rc != ERANGE || buf->size() >= kMaxEntryBuffer) return rc;
    buf->resize(buf->size() * 2);
  }
}

// The name and primary group of `uid`. False when there is no such user or it cannot be read.
bool lookup_user(uid_t uid, std::string* name, gid_t* gid) {
  std::vector<char> buf(1024);
  passwd pw{};
  passwd* found = nullptr;
  int rc = with_entry_buffer(&buf, [&](char* b, size_t n) {
    return getpwuid_r(uid, &pw, b, n, &found);
  });
  if (rc != 0 || found == nullptr || pw.pw_name == nullptr) return false;
  *name = pw.pw_name;
  *gid = pw.pw_gid;
  return true;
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
  group gr{};
  group* found = nullptr;
  int rc = with_entry_buffer(&buf, [&](char* b, size_t n) {
    return getgrgid_r(gid, &gr, b, n, &found);
  });
  if (rc != 0 || found == nullptr || gr.gr_name == nullptr) return "";
  return gr.gr_name;
}

// The group `name` from the local group file, as NSS's files source reads it.
bool local_group_id(const std::string& name, gid_t* gid) {
  FILE* f = fopen("/etc/group", "re");
  if (f == nullptr) return false;
  std::vector<char> buf(4096);
  bool found = false;
  for (;;) {
    group gr{};
    group* entry = nullptr;
    // A line too long for the buffer is read again with a larger one.
    int rc = with_entry_buffer(&buf, [&](char* b, size_t n) {
      return fgetgrent_r(f, &gr, b, n, &entry);
    });
    if (rc != 0 || entry == nullptr) break;
    if (entry->gr_name != nullptr && name == entry->gr_name) {
      *gid = entry->gr_gid;
      found = true;
      break;
    }
  }
  fclose(f);
  return found;
}

// The id in one line of `getent group`: "name:password:gid:members".
bool parse_group_line(const std::string& name, const std::string& line, gid_t* gid) {
  if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size() || line[name.size()] != ':')
    return false;
  size_t id_at = line.find(':', name.size() + 1);
  if (id_at == std::string::npos) return false;
  const char* digits = line.c_str() + id_at + 1;
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long id = strtoull(digits, &end, 10);
  if (errno != 0 || *end != ':' || id >= gid_t(-1)) return false;
  *gid = gid_t(id);
  return true;
}

constexpr const char* kGetent = "/usr/bin/getent";
constexpr uint32_t kGetentWaitMs = 5000;

}  // namespace

bool user_group_id(const std::string& name, gid_t* gid) {
  // getent would take a leading '-' for an option; ':' and line ends cannot be in a group name.
  if (name.empty() || name[0] == '-' || name.find_first_of(":\n") != std::string::npos) return false;
  if (local_group_id(name, gid)) return true;
  if (access(kGetent, X_OK) == 0) {
    // Exit status 2: no such group.
    std::string out;
    return proc_run({kGetent, "group", name}, kGetentWaitMs, &out) == 0 &&
           parse_group_line(name, out.substr(0, out.find('\n')), gid);
  }
  std::vector<char> buf(1024);
  group gr{};
  group* found = nullptr;
  int rc = with_entry_buffer(&buf, [&](char* b, size_t n) {
    return getgrnam_r(name.c_str(), &gr, b, n, &found);
  });
  if (rc != 0 || found == nullptr) return false;
  *gid = found->gr_gid;
  return true;
}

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
