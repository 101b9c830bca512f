// Tests of the host table's computers and the server selection dialog's lists and block.
#include "netlib/server_select.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netlib/orvintw.h"
#include "platform/test_root.h"

namespace {

// The buffer holds at least one entry even for max 0, so data() is never null, and only the n
// entries filled are read.
std::vector<std::string> hostlist(int max) {
  std::vector<OrviHostEntry> hosts(size_t(max > 0 ? max : 1));
  int n = get_hostlist(hosts.data(), max);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(hosts[size_t(i)].name);
  return names;
}

TEST(GetHostlist, ComputersOfTheHostTable) {
  TestRoot root;
  EXPECT_TRUE(hostlist(10).empty()) << "no table, no computers";
  write_file(root / "etc/hosts",
             "127.0.0.1 localhost\n"
             "::1 localhost ip6-localhost\n"
             "ff02::1 ip6-allnodes\n"
             "# 10.0.0.9 commented\n"
             "10.0.0.1   alpha.example.com alpha  # the file server\n"
             "10.0.0.2\tBeta\n"
             "10.0.0.3 ALPHA\n"
             "10.0.0.4 a-name-of-seventeen\n"
             "10.0.0.5 sixteen-chars-ok\n"
             "10.0.0.6\n"
             "\n");
  EXPECT_EQ(hostlist(10), (std::vector<std::string>{"\\\\alpha", "\\\\Beta", "\\\\sixteen-chars-ok"}));
  // `max` caps the count: 1 keeps only the first computer, and 0 or a null buffer gives none.
  EXPECT_EQ(hostlist(1), (std::vector<std::string>{"\\\\alpha"}));
  EXPECT_TRUE(hostlist(0).empty());
  EXPECT_EQ(get_hostlist(nullptr, 5), 0);

  // server_offer strips the backslashes and drops Beta, matched case-blind against BETA.
  EXPECT_EQ(server_offer("BETA"), (std::vector<std::string>{"alpha", "sixteen-chars-ok"}));
}

TEST(ServerSelect, AddRemoveAndTheSelectionBlock) {
  // The literal's own terminating zero follows the explicit ones, so the block ends on an empty
  // name.
  std::vector<std::string> chosen = server_block_names("one\0two\0\0");
  EXPECT_EQ(chosen, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(server_block_names(nullptr).empty());
  EXPECT_TRUE(server_block_names("").empty());
  // Without any zero, limit 4 stops the walk and the whole buffer becomes one name.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(server_block_names(unterminated, sizeof unterminated),
            (std::vector<std::string>{"abcd"}));

  // TWO is refused as a case-blind duplicate of two, blank and empty input are refused, " four "
  // is trimmed, and the long name is cut to 15 characters.
  const struct {
    const char* typed;
    bool added;
  } rows[] = {{"three", true},  {"TWO", false}, {"  ", false}, {"", false},
              {" four ", true}, {"a-very-long-computer-name", true}};
  for (const auto& r : rows) EXPECT_EQ(server_add(&chosen, r.typed), r.added) << r.typed;
  EXPECT_EQ(chosen, (std::vector<std::string>{"one", "two", "three", "four", "a-very-long-com"}));
  EXPECT_TRUE(server_remove(&chosen, 1));
  // After removing index 1 four names remain, so index 4 is out of range.
  EXPECT_FALSE(server_remove(&chosen, 4));
  EXPECT_FALSE(server_remove(&chosen, -1));

  char* block = server_block_make(chosen);
  ASSERT_NE(block, nullptr);
  // 32 bytes: 3 + 1, 5 + 1, 4 + 1, 15 + 1 and the final zero.
  EXPECT_EQ(std::string(block, 32), std::string("one\0three\0four\0a-very-long-com\0\0", 32));
  EXPECT_EQ(server_block_names(block), chosen);
  free(block);
  EXPECT_EQ(server_block_make({}), nullptr);
}

}  // namespace
