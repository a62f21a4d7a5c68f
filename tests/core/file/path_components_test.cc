/*
 * Checks how a slash-separated path is cut into components, how one component is classified, and
 * how a list of names is walked by applying components in turn.
 */
#include "core/file/path_components.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quelt {
namespace {

TEST(PathComponents, SplitsAtEverySlashKeepingEmptyPieces) {
  using Parts = std::vector<std::string_view>;
  // One slash more gives one piece more, so the empty path is one empty piece and not an empty
  // list.
  EXPECT_EQ(slash_components(""), Parts{""});
  EXPECT_EQ(slash_components("a"), Parts{"a"});
  EXPECT_EQ(slash_components("/a"), (Parts{"", "a"}));
  EXPECT_EQ(slash_components("a/"), (Parts{"a", ""}));
  EXPECT_EQ(slash_components("a//./../b"), (Parts{"a", "", ".", "..", "b"}));
}

TEST(PathComponents, KindsAndParentSearch) {
  using K = PathComponentKind;
  EXPECT_EQ(path_component_kind(""), K::Empty);
  EXPECT_EQ(path_component_kind("."), K::Current);
  EXPECT_EQ(path_component_kind(".."), K::Parent);
  for (std::string_view name : {"...", ".a", "..a", "a.", "?"}) {
    EXPECT_EQ(path_component_kind(name), K::Name) << name;
  }
  EXPECT_TRUE(has_parent_component(".."));
  EXPECT_TRUE(has_parent_component("a/../b"));
  EXPECT_TRUE(has_parent_component("a/.."));
  EXPECT_FALSE(has_parent_component("a/./b"));
  EXPECT_FALSE(has_parent_component("a/...b/..c"));
}

TEST(PathComponents, StepsANameListByOneComponent) {
  std::vector<std::string> names = {"a"};
  // The list goes from a to a, b, stays for ".", then shrinks to a and to nothing; the third ".."
  // finds it empty and still succeeds.
  for (std::string_view component : {"b", ".", "..", "..", "..", "c"}) {
    EXPECT_TRUE(step_path_components(names, component)) << component;
  }
  EXPECT_EQ(names, std::vector<std::string>{"c"});
  EXPECT_FALSE(step_path_components(names, ""));
  EXPECT_EQ(names, std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace quelt
