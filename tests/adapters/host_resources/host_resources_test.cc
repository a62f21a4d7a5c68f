#include "adapters/host_resources/host_resources.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace quelt {
namespace {

// A provider that answers with whatever the test sets for a declared path.
class ScriptedProvider final : public ResourceProvider {
 public:
  std::function<std::expected<ResourceResponse, ResourcePortFailure>(const ResourceRequest&)>
      answer;
  std::expected<ResourceResponse, ResourcePortFailure> handle(
      const ResourceRequest& request) override {
    return answer(request);
  }
};

ResourceResponse response_of(std::string name, std::string content) {
  ResourceResponse response;
  response.name = std::move(name);
  response.content = std::make_shared<const std::string>(std::move(content));
  return response;
}

TEST(HostResources, TwoPathsToOneResourceMustAgree) {
  auto provider = std::make_shared<ScriptedProvider>();
  std::map<std::string, std::string> disk = {{"a.csv", "one"}, {"./a.csv", "one"}};
  provider->answer = [&](const ResourceRequest& request) {
    return std::expected<ResourceResponse, ResourcePortFailure>(
        response_of("/a.csv", disk[std::string(request.path)]));
  };
  HostResources resources(provider);
  auto first = resources.read("/", "a.csv", ResourceClass::Source, 100);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->created);
  auto same = resources.read("/", "./a.csv", ResourceClass::Source, 100);
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->created);  // the same resource under another path
  EXPECT_EQ(resources.list(std::nullopt).size(), 2u);
  EXPECT_EQ(resources.list(ResourceClass::Document).size(), 0u);

  disk["../a.csv"] = "two";
  EXPECT_EQ(resources.read("/", "../a.csv", ResourceClass::Source, 100).error(),
            ResourcePortFailure::of(ResourcePortFailureKind::Changed));
}

TEST(HostResources, AdmitsOnlyWholeResponsesWithinTheLimit) {
  auto provider = std::make_shared<ScriptedProvider>();
  HostResources resources(provider);
  const auto rejected = ResourcePortFailure::of(ResourcePortFailureKind::Rejected);

  provider->answer = [](const ResourceRequest&) {
    return std::expected<ResourceResponse, ResourcePortFailure>(
        response_of("/big", std::string(11, 'x')));
  };
  // The host is never trusted with the limit: 11 bytes against 10 is refused.
  EXPECT_EQ(resources.read("/", "big", ResourceClass::Document, 10).error(),
            ResourcePortFailure::limit_of(11));

  provider->answer = [](const ResourceRequest&) {
    return std::expected<ResourceResponse, ResourcePortFailure>(response_of("", "x"));
  };
  EXPECT_EQ(resources.read("/", "unnamed", ResourceClass::Document, 10).error(), rejected);

  provider->answer = [](const ResourceRequest&) {
    ResourceResponse response;
    response.name = "/empty";
    return std::expected<ResourceResponse, ResourcePortFailure>(response);
  };
  EXPECT_EQ(resources.read("/", "empty", ResourceClass::Document, 10).error(), rejected);
  // Without content a locate is admitted; the path is joined to the base.
  EXPECT_EQ(resources.resolve_path("/dir/doc.yaml", "x.csv", ResourceClass::Source), "/dir/x.csv");
  EXPECT_EQ(resources.verify(1).error().failure, rejected);  // nothing was recorded
}

TEST(HostResources, VerificationNamesTheResourceThatChanged) {
  auto provider = std::make_shared<ScriptedProvider>();
  std::string content = "v1";
  provider->answer = [&](const ResourceRequest& request) {
    return std::expected<ResourceResponse, ResourcePortFailure>(
        response_of("/d/" + std::string(request.path), content));
  };
  HostResources resources(provider, "/d/spec.yaml");
  ASSERT_TRUE(resources.read(resources.base(), "x.yaml", ResourceClass::Document, 10));
  ASSERT_TRUE(resources.verify(1).has_value());
  content = "v2 longer";
  auto failed = resources.verify(1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            (RecordedResourceFailure{ResourcePortFailure::of(ResourcePortFailureKind::Changed),
                                     "/d/x.yaml"}));
}

}  // namespace
}  // namespace quelt
