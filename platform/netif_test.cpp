#include "platform/netif.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>

namespace {

// Every interface listed is one the kernel shows as up and not a loopback.
TEST(Netif, ListsOnlyInterfacesThatAreUpAndNotLoopback) {
  std::vector<std::string> names;
  ASSERT_EQ(netif_up_names(&names), 0);
  for (const std::string& n : names) {
    std::ifstream f("/sys/class/net/" + n + "/flags");
    ASSERT_TRUE(f) << n;
    unsigned long flags = 0;
    f >> std::hex >> flags;
    EXPECT_TRUE(flags & IFF_UP) << n;
    EXPECT_FALSE(flags & IFF_LOOPBACK) << n;
    EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << n;
  }
}

}  // namespace
