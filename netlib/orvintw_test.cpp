#include "netlib/orvintw.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "platform/netif.h"

namespace {

// The names the library exports, taken from its dynamic symbol table.
std::set<std::string> exported_names(const char* path) {
  std::set<std::string> names;
  std::string command = std::string("nm -D --defined-only '") + path + "'";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    char type = 0;
    char name[400] = {};
    if (std::sscanf(line, "%*s %c %399s", &type, name) != 2) continue;
    if (type == 'A') continue;  // the version node itself
    std::string n = name;
    names.insert(n.substr(0, n.find('@')));
  }
  pclose(p);
  return names;
}

TEST(OrvintwExports, ExactlyTheListedNames) {
  EXPECT_EQ(exported_names(ORVINTW_PATH),
            (std::set<std::string>{"get_sendlist", "get_hostlist", "SelectShutServerDialog",
                                   "SelectServerDialog"}));
}

TEST(GetSendlist, OneStarredEntryPerUsableInterface) {
  std::vector<std::string> up;
  ASSERT_EQ(netif_up_names(&up), 0);
  for (const std::string& n : up) EXPECT_NE(n, "lo");

  // Slots are filled in 19-byte steps; the byte after the last slot written stays untouched.
  std::vector<OrviHostEntry> hosts(up.size() + 1);
  memset(hosts.data(), 0x7E, hosts.size() * sizeof(OrviHostEntry));
  int n = get_sendlist(hosts.data(), int(hosts.size()));
  ASSERT_EQ(n, int(up.size()));
  for (int i = 0; i < n; ++i) {
    const char* slot = reinterpret_cast<const char*>(hosts.data()) + i * ORVINTW_HOST_SIZE;
    size_t len = strnlen(slot, ORVINTW_HOST_SIZE);
    ASSERT_LT(len, size_t(ORVINTW_HOST_SIZE)) << "slot " << i << " not terminated";
    EXPECT_EQ(std::string(slot, len), up[size_t(i)] + "*");
  }
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(hosts.data())[n * ORVINTW_HOST_SIZE], 0x7E);
}

TEST(GetSendlist, NeverMoreThanTheMaximum) {
  std::vector<std::string> up;
  ASSERT_EQ(netif_up_names(&up), 0);
  OrviHostEntry one[2];
  memset(one, 0x7E, sizeof one);
  int n = get_sendlist(one, 1);
  EXPECT_EQ(n, up.empty() ? 0 : 1);
  EXPECT_EQ(static_cast<unsigned char>(one[1].name[0]), 0x7E);  // the second slot is not touched
  EXPECT_EQ(get_sendlist(one, 0), 0);
  EXPECT_EQ(get_sendlist(one, -5), 0);
  EXPECT_EQ(get_sendlist(nullptr, 5000), 0);
}

}  // namespace
