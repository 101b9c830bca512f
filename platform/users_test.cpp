// The administrator check against the real user and group databases; the test creates no users
// or groups, it takes the ones that are there.
#include "platform/users.h"

#include <cctype>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Someone {
  uid_t uid;
  std::string primary_group;
};

// A user other than root to test with: the caller, or "nobody" when the tests run as root.
bool someone_not_root(Someone* out) {
  passwd* pw = getuid() != 0 ? getpwuid(getuid()) : getpwnam("nobody");
  if (pw == nullptr || pw->pw_uid == 0) return false;
  group* gr = getgrgid(pw->pw_gid);
  if (gr == nullptr) return false;
  *out = Someone{pw->pw_uid, gr->gr_name};
  return true;
}

TEST(Users, RootIsAlwaysAdministrator) {
  EXPECT_TRUE(user_is_admin(0, {}));
  EXPECT_TRUE(user_is_admin(0, {"no-such-group-orvipro"}));
}

// The primary group counts; names must match exactly.
TEST(Users, PrimaryGroupByExactName) {
  Someone s;
  if (!someone_not_root(&s)) GTEST_SKIP() << "no user other than root with a named group";
  std::string upper = s.primary_group;
  for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(user_is_admin(s.uid, {"no-such-group-orvipro", s.primary_group}));
  EXPECT_FALSE(user_is_admin(s.uid, {}));
  EXPECT_FALSE(user_is_admin(s.uid, {"no-such-group-orvipro"}));
  EXPECT_FALSE(user_is_admin(s.uid, {s.primary_group + "x", s.primary_group.substr(1)}));
  if (upper != s.primary_group) {
    EXPECT_FALSE(user_is_admin(s.uid, {upper}));
  }
}

// A group that lists the user as a member counts as well as the primary one.
TEST(Users, SupplementaryGroupCounts) {
  uid_t member = 0;
  std::string name;
  setgrent();
  for (group* gr = getgrent(); gr != nullptr && name.empty(); gr = getgrent()) {
    for (char** m = gr->gr_mem; *m != nullptr; ++m) {
      passwd* pw = getpwnam(*m);
      if (pw != nullptr && pw->pw_uid != 0 && pw->pw_gid != gr->gr_gid) {
        member = pw->pw_uid;
        name = gr->gr_name;
        break;
      }
    }
  }
  endgrent();
  if (name.empty()) GTEST_SKIP() << "no group here lists a member";
  EXPECT_TRUE(user_is_admin(member, {name}));
}

// A user that cannot be looked up is not an administrator, whatever groups are accepted.
TEST(Users, UnknownUserIsNotAdministrator) {
  uid_t uid = 3999999;
  while (getpwuid(uid) != nullptr) --uid;
  std::vector<std::string> every_group;
  setgrent();
  for (group* gr = getgrent(); gr != nullptr; gr = getgrent()) every_group.push_back(gr->gr_name);
  endgrent();
  EXPECT_FALSE(user_is_admin(uid, every_group));
}

// Group ids: names of the local group file are found; what getent would read as an option, a group
// id or a second field is no name.
TEST(Users, GroupIdByName) {
  gid_t gid = 12345;
  EXPECT_TRUE(user_group_id("root", &gid));
  EXPECT_EQ(gid, 0u);
  for (const char* bad : {"", "-s", "0", "root:x", "root\n", "orvi-no-such-group"}) {
    EXPECT_FALSE(user_group_id(bad, &gid)) << bad;
  }
}

// The NSS modules mapped into this process, one line of /proc/self/maps each.
std::string nss_modules_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line, out;
  while (std::getline(maps, line)) {
    if (line.find("libnss_") != std::string::npos) out += line.substr(line.rfind('/')) + "\n";
  }
  return out;
}

// A missing group is asked of the sources beyond the local file in a child: the modules of those
// sources, which stay mapped once loaded, never come into this process.
TEST(Users, MissingGroupMapsNoModule) {
  std::string before = nss_modules_mapped();
  gid_t gid;
  EXPECT_FALSE(user_group_id("orvi-missing-group", &gid));
  EXPECT_EQ(nss_modules_mapped(), before);
}

}  // namespace
