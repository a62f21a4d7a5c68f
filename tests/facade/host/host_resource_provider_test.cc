#include "facade/host/host_resource_provider.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/host_resources/host_resources.h"
#include "adapters/host_resources/memory_resolver.h"

namespace quelt {
namespace {

// A host that answers what the test sets and remembers the last request.
class ScriptedHost final : public HostResolver {
 public:
  std::expected<HostResponse, ResolverFailure> answer;
  std::optional<ResourceOperation> operation;
  std::expected<HostResponse, ResolverFailure> resolve_resource(
      const HostRequest& request) override {
    operation = request.operation;
    return answer;
  }
};

TEST(HostResourceProvider, TheHostsAnswersPassTheEnginesRules) {
  auto host = std::make_shared<ScriptedHost>();
  HostResources resources(host_resource_provider(host));

  host->answer = HostResponse{"/big.csv", std::make_shared<const std::string>(11, 'x'), nullptr};
  // The host is never told the limit: the engine refuses the 11 bytes.
  EXPECT_EQ(resources.read("/", "big.csv", ResourceClass::Source, 10).error(),
            ResourceFailure::limit_of(11));

  // Codes the port does not know, in any spelling, are refusals.
  host->answer = std::unexpected(ResolverFailure{"Missing", "no such file"});
  EXPECT_EQ(resources.read("/", "a.csv", ResourceClass::Source, 10).error(),
            ResourceFailure::of(ResourceFailureKind::Rejected));
  host->answer = std::unexpected(ResolverFailure{"symbolic_link", "ignored"});
  EXPECT_EQ(resources.read("/", "a.csv", ResourceClass::Source, 10).error(),
            ResourceFailure::entry_of(EntryKind::SymbolicLink));

  // Content in the answer to a resolve is refused.
  host->answer = HostResponse{"out", std::make_shared<const std::string>("x"), nullptr};
  EXPECT_EQ(resources.resolve_name("/", "out.csv").error(),
            ResourceFailure::of(ResourceFailureKind::Rejected));
  EXPECT_EQ(host->operation, ResourceOperation::Resolve);
}

TEST(HostResourceProvider, ReadsThroughAnInMemoryHost) {
  auto memory = std::make_shared<MemoryResolver>();
  memory->register_resource("/p/spec.yaml", "dm.csv", "memory:/p/dm.csv",
                            std::make_shared<const std::string>("USUBJID\n"));
  HostResources resources(host_resource_provider(memory), "/p/spec.yaml");
  auto read = resources.read("/p/spec.yaml", "dm.csv", ResourceClass::Source, 100);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read->content, "USUBJID\n");
  EXPECT_EQ(read->location, "/p/dm.csv");  // host paths are joined by the engine
  ASSERT_TRUE(resources.verify(1).has_value());

  memory->register_resource("/p/spec.yaml", "dm.csv", "memory:/p/dm.csv",
                            std::make_shared<const std::string>("STUDYID\n"));
  EXPECT_EQ(resources.verify(1).error().failure,
            ResourceFailure::of(ResourceFailureKind::Changed));
  EXPECT_EQ(resources.read("/p/spec.yaml", "ae.csv", ResourceClass::Source, 100).error(),
            ResourceFailure::of(ResourceFailureKind::Missing));
}

// Every resource recorded so far is checked again through the host's
// registry, the ones read after the first check included, and the check
// leaves the record as it was.
TEST(HostResourceProvider, CheckingNewResourcesNamesTheOneThatChanged) {
  auto memory = std::make_shared<MemoryResolver>();
  const auto text = [](const char* bytes) { return std::make_shared<const std::string>(bytes); };
  memory->register_resource("/p/spec.yaml", "dm.csv", "memory:/p/dm.csv", text("USUBJID\n"));
  memory->register_resource("/p/spec.yaml", "frag.yaml", "memory:/p/frag.yaml", text("a: 1\n"));
  HostResources resources(host_resource_provider(memory), "/p/spec.yaml");
  ASSERT_TRUE(resources.read("/p/spec.yaml", "dm.csv", ResourceClass::Source, 100));
  ASSERT_TRUE(check_new_host_resources(resources).has_value());

  // Read after the first check, then changed by the host.
  ASSERT_TRUE(resources.read("/p/spec.yaml", "frag.yaml", ResourceClass::Document, 100));
  memory->register_resource("/p/spec.yaml", "frag.yaml", "memory:/p/frag.yaml", text("a: 2\n"));
  const auto changed = check_new_host_resources(resources);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(),
            (RecordedResourceFailure{ResourceFailure::of(ResourceFailureKind::Changed),
                                     "/p/frag.yaml"}));
  EXPECT_EQ(resources.recorded_count(), std::size_t{2});

  // A resource the host withdrew is reported as it fails.
  memory->register_marker("/p/spec.yaml", "frag.yaml", MemoryMissing{});
  EXPECT_EQ(check_new_host_resources(resources).error().failure,
            ResourceFailure::of(ResourceFailureKind::Missing));
}

}  // namespace
}  // namespace quelt
