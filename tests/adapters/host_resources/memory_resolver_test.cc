/*
 * Drives MemoryResolver through its one entry point, resolve_resource, where the operation in the
 * request selects the behaviour. Reads and locates look up entries registered beforehand under a
 * base and a path, while resolve computes a name with no registration. Output goes through two
 * steps that share state: stage returns a key, and that key is later either published, which makes
 * the text available to take_published_output, or cleaned up. A key works once, so the order of
 * these calls matters.
 */
#include "adapters/host_resources/memory_resolver.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt {
namespace {

SharedBytes bytes_of(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// The expected argument changes its role with the operation: the name a read insists on, the
// target of a stage, or the staged key for publish and cleanup. Leaving it out is how the tests
// form incomplete requests.
HostRequest request_of(ResourceOperation operation, std::string_view base, std::string_view path,
                       std::optional<std::string_view> expected = std::nullopt,
                       SharedBytes content = nullptr) {
  return HostRequest{operation, ResourceClass::Other, base, path, expected, std::move(content)};
}

ResolverFailure failure_of(std::string code, std::string message) {
  return ResolverFailure{std::move(code), std::move(message)};
}

TEST(MemoryResolver, LooksUpRegisteredResourcesExactly) {
  MemoryResolver resolver;
  // The pair of base and path is the key, and the third argument is the name that a successful
  // lookup reports.
  resolver.register_resource("/p/spec.yaml", "dm.csv", "/p/dm.csv", bytes_of("a"));
  resolver.register_marker("/p/spec.yaml", "data", EntryKind::Directory);
  resolver.register_marker("/p/spec.yaml", "gone.csv", MemoryMissing{});

  auto read =
      resolver.resolve_resource(request_of(ResourceOperation::Read, "/p/spec.yaml", "dm.csv"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->name, "/p/dm.csv");
  EXPECT_EQ(*read->content, "a");
  // Locate finds the same entry as the read and reports it without the bytes.
  auto located =
      resolver.resolve_resource(request_of(ResourceOperation::Locate, "/p/spec.yaml", "dm.csv"));
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->content, nullptr);

  const auto missing = failure_of("missing", "resolver reports the resource as missing");
  // Another base text naming the same directory is another key.
  EXPECT_EQ(
      resolver.resolve_resource(request_of(ResourceOperation::Read, "/p/./spec.yaml", "dm.csv"))
          .error(),
      missing);
  // An entry marked missing gives the same failure as a key that was not registered, so a caller
  // cannot tell them apart.
  EXPECT_EQ(
      resolver.resolve_resource(request_of(ResourceOperation::Read, "/p/spec.yaml", "gone.csv"))
          .error(),
      missing);
  EXPECT_EQ(resolver.resolve_resource(request_of(ResourceOperation::Read, "/p/spec.yaml", "data"))
                .error(),
            failure_of("directory", "resolver reports a directory"));
  // The entry exists with the name "/p/dm.csv", but the request insists on "/p/other.csv"; the
  // mismatch is reported as a change, not as missing.
  EXPECT_EQ(resolver
                .resolve_resource(request_of(ResourceOperation::Read, "/p/spec.yaml", "dm.csv",
                                             std::string_view("/p/other.csv")))
                .error(),
            failure_of("changed", "resolver reports the resource as changed"));
  // Nothing is registered for this base. The name comes from the path text: "../x" from the
  // directory /a gives "/x", behind the "memory:" prefix.
  auto named =
      resolver.resolve_resource(request_of(ResourceOperation::Resolve, "/a/doc.yaml", "../x"));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->name, "memory:/x");
  // The empty segment between the two slashes makes the path invalid, and it is refused rather
  // than shortened to "a/x".
  EXPECT_EQ(resolver.resolve_resource(request_of(ResourceOperation::Resolve, "/a/doc.yaml", "a//x"))
                .error(),
            failure_of("rejected", "resolver rejects the request"));
}

TEST(MemoryResolver, StagesPublishesAndDiscards) {
  MemoryResolver resolver;
  const auto stage = [&](std::string_view target, std::string text) {
    return resolver.resolve_resource(request_of(ResourceOperation::Stage, "/o/spec.yaml", "dm.csv",
                                                target, bytes_of(std::move(text))));
  };
  const auto publish = [&](std::string_view key) {
    return resolver.resolve_resource(
        request_of(ResourceOperation::Publish, "/o/spec.yaml", "dm.csv", key));
  };
  auto first = stage("/o/dm.csv", "one");
  auto second = stage("/o/dm.csv", "two");
  ASSERT_TRUE(first && second);
  // The key joins a running number and the target. The number keeps two stages for one target
  // apart, so the second does not overwrite the first.
  EXPECT_EQ(first->name, "stage:0:/o/dm.csv");
  EXPECT_EQ(second->name, "stage:1:/o/dm.csv");
  // Staged text stays out of sight until it is published.
  EXPECT_EQ(resolver.take_published_output("/o/dm.csv"), nullptr);

  // Published in the reverse of the staging order, so that the result shows which order counts.
  ASSERT_TRUE(publish(second->name));
  ASSERT_TRUE(publish(first->name));
  EXPECT_EQ(*resolver.take_published_output("/o/dm.csv"), "one");  // the later publication wins
  // Publishing used up the key, so a repeat fails as a publication and not as a malformed request.
  EXPECT_EQ(publish(first->name).error(),
            failure_of("publication", "resolver reports a publication failure"));

  auto third = stage("/o/ae.csv", "three");
  ASSERT_TRUE(third);
  auto discarded = resolver.resolve_resource(
      request_of(ResourceOperation::Cleanup, "/o/spec.yaml", "ae.csv", third->name));
  ASSERT_TRUE(discarded.has_value());
  // Cleanup answers with the key it was given. After that the key can no longer be published, as
  // the next line checks.
  EXPECT_EQ(discarded->name, third->name);
  EXPECT_FALSE(publish(third->name).has_value());
  // Discarding what was never staged changes nothing.
  EXPECT_TRUE(resolver.resolve_resource(
      request_of(ResourceOperation::Cleanup, "/o/spec.yaml", "x", std::string_view("stage:9:x"))));

  const auto rejected = failure_of("rejected", "resolver rejects the request");
  // Stage lacks both its target and its bytes here, and the two requests below lack the key. Such
  // requests are rejected, unlike a cleanup with an unknown key, which succeeds.
  EXPECT_EQ(
      resolver.resolve_resource(request_of(ResourceOperation::Stage, "/o/s.yaml", "x")).error(),
      rejected);
  EXPECT_EQ(
      resolver.resolve_resource(request_of(ResourceOperation::Publish, "/o/s.yaml", "x")).error(),
      rejected);
  EXPECT_EQ(
      resolver.resolve_resource(request_of(ResourceOperation::Cleanup, "/o/s.yaml", "x")).error(),
      rejected);
}

}  // namespace
}  // namespace quelt
