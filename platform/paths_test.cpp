/*
 * Checks that every system path follows ORVIPRO_ROOT, that trailing slashes on the root are
 * dropped and an empty root gives the real paths, and how path_join and path_make_dirs behave.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "platform/test_root.h"

TEST(Paths, SystemPathsFollowTheRoot) {
  TestRoot root;
  EXPECT_EQ(path_registry_file(), root / "etc/orvipro/registry.reg");
  EXPECT_EQ(path_runtime_dir(), root / "run/orvipro");
  EXPECT_EQ(path_install_default(), root / "opt/orvipro");
  EXPECT_EQ(path_data_default(), root / "var/lib/orvipro");
  setenv("ORVIPRO_ROOT", (root.path() + "///").c_str(), 1);
  EXPECT_EQ(path_system("/etc/x"), root / "etc/x");
  setenv("ORVIPRO_ROOT", "", 1);
  EXPECT_EQ(path_system("/etc/x"), "/etc/x");
  EXPECT_FALSE(path_has_root());
}

TEST(Paths, JoinAndMakeDirs) {
  TestRoot root;
  EXPECT_EQ(path_join("a/", "/b"), "a/b");
  EXPECT_EQ(path_join("a", "b"), "a/b");
  EXPECT_EQ(path_join("", "b"), "b");
  EXPECT_EQ(path_make_dirs(root / "x/y/z"), 0);
  // A second call on the existing tree still returns 0, because each EEXIST is passed over.
  EXPECT_EQ(path_make_dirs(root / "x/y/z"), 0);
}
