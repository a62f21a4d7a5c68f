#include "core/resource/resource_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resource/resource_failure.h"

namespace quelt {
namespace {

TEST(ResourcePath, DeclaredPathCheck) {
  struct Case {
    std::string path;
    ResourcePathVerdict verdict;
  };
  using V = ResourcePathVerdict;
  const std::vector<Case> cases = {
      {"a/b.csv", V::Accepted},
      {"/data/a.csv", V::Accepted},
      {"C:/data/a.csv", V::Accepted},
      {"./a/../b", V::Accepted},
      {"1abc:x", V::Accepted},
      {"a b:c", V::Accepted},
      {":x", V::Accepted},
      {"ab:x/y", V::UriScheme},
      {"file:a", V::UriScheme},
      {"C:x", V::UriScheme},
      {"C:", V::UriScheme},
      {"z:", V::UriScheme},
      {"urn:isbn:1", V::UriScheme},
      {"a+b.c-d:x", V::UriScheme},
      {"ab:x\\y", V::UriScheme},
      {"C:\\data\\a.csv", V::Backslash},
      {"a\\b", V::Backslash},
      {"", V::EmptySegment},
      {"/", V::EmptySegment},
      {"a//b", V::EmptySegment},
      {"a/", V::EmptySegment},
      {"C:/", V::EmptySegment},
      {"//a", V::EmptySegment},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resource_path_verdict(c.path), c.verdict) << c.path;
  }
}

TEST(ResourcePath, JoinsDeclaredPathsToTheBaseDirectory) {
  struct Case {
    std::string base;
    std::string declared;
    std::optional<std::string> joined;
  };
  const std::vector<Case> cases = {
      {"/dir/doc.yaml", "x/../data/dm.csv", "/dir/data/dm.csv"},
      {"/dir/doc.yaml", "/abs.csv", "/abs.csv"},
      {"/doc.yaml", "../../a.csv", "/a.csv"},
      {"/", "spec.yaml", "/spec.yaml"},
      {"/p/", "spec.yaml", "/p/spec.yaml"},
      {"doc.yaml", "a.csv", "/a.csv"},
      {"/dir/doc.yaml", "./a.csv", "/dir/a.csv"},
      {"/dir/doc.yaml", "a\\b.csv", std::nullopt},
      {"/dir/doc.yaml", "a//b.csv", std::nullopt},
      {"/dir/doc.yaml", "file:x", std::nullopt},
      {"/dir/doc.yaml", std::string("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_resource_path(c.base, c.declared), c.joined) << c.base << " + " << c.declared;
  }
}

TEST(ResourcePath, DirectoryComponents) {
  using Components = std::vector<std::string>;
  EXPECT_EQ(directory_components("/a/b/doc.yaml"), (Components{"a", "b"}));
  EXPECT_EQ(directory_components("/doc.yaml"), Components{});
  EXPECT_EQ(directory_components("/"), Components{});
  EXPECT_EQ(directory_components("/p/"), (Components{"p"}));
  EXPECT_EQ(directory_components("/a//b.yaml"), std::nullopt);
  EXPECT_EQ(directory_components("/a/../b.yaml"), std::nullopt);
  EXPECT_EQ(directory_components("a/b.yaml"), std::nullopt);
  EXPECT_EQ(join_path_components({"a", "b"}), "/a/b");
  EXPECT_EQ(join_path_components({}), "/");
}

TEST(ResourceFailure, ConvertsEveryPortFailure) {
  using P = ResourcePortFailureKind;
  using F = ResourceFailureKind;
  struct Case {
    ResourcePortFailure port;
    ResourceFailureKind kind;
    bool carries_port;
  };
  const std::vector<Case> cases = {
      {ResourcePortFailure::declared(ResourcePathVerdict::Backslash), F::Resolution, true},
      {ResourcePortFailure::of(P::InvalidPath), F::InvalidPath, false},
      {ResourcePortFailure::of(P::Root), F::Root, false},
      {ResourcePortFailure::of(P::OutsideRoots), F::OutsideRoots, false},
      {ResourcePortFailure::of(P::Missing), F::Missing, false},
      {ResourcePortFailure::of(P::Changed), F::Changed, false},
      {ResourcePortFailure::of(P::Cancelled), F::HostFailure, true},
      {ResourcePortFailure::of(P::Rejected), F::HostFailure, true},
      {ResourcePortFailure::of(P::Publication), F::HostFailure, true},
      {ResourcePortFailure::of(P::Cleanup), F::HostFailure, true},
      {ResourcePortFailure::entry_of(EntryKind::File), F::NotRegular, false},
      {ResourcePortFailure::entry_of(EntryKind::Directory), F::NotRegular, false},
      {ResourcePortFailure::entry_of(EntryKind::Other), F::NotRegular, false},
      {ResourcePortFailure::entry_of(EntryKind::SymbolicLink), F::Link, false},
      {ResourcePortFailure::entry_of(EntryKind::Junction), F::Link, false},
      {ResourcePortFailure::entry_of(EntryKind::ReparsePoint), F::Link, false},
      {ResourcePortFailure::of(P::Unreadable), F::Unreadable, false},
      {ResourcePortFailure::limit_of(12), F::HostFailure, true},
      {ResourcePortFailure::of(static_cast<P>(42)), F::HostFailure, true},
  };
  for (const Case& c : cases) {
    const ResourceFailure converted = resource_failure_from_port(c.port);
    EXPECT_EQ(converted.kind, c.kind) << static_cast<int>(c.port.kind);
    EXPECT_EQ(converted.port.has_value(), c.carries_port);
    if (c.carries_port) {
      EXPECT_EQ(*converted.port, c.port);
    }
    EXPECT_FALSE(converted.limit.has_value());
  }
  EXPECT_EQ(entry_kind_code(EntryKind::SymbolicLink), "symbolic_link");
  EXPECT_EQ(entry_kind_code(EntryKind::ReparsePoint), "reparse_point");
}

}  // namespace
}  // namespace quelt
