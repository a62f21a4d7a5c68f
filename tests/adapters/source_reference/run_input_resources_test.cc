/*
 * Checks where the inputs of a run come from: registered ones are answered by name through
 * host_input, declared ones are located and read by path through a resource reader. A provider
 * backed by a map and a registry that knows one name stand behind ReaderRunResources, and the test
 * compares the sizes, bytes and digests it returns.
 */
#include "adapters/source_reference/run_input_resources.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quelt {
namespace {

// Files by joined path; a missing one answers Missing to every operation.
class RunInputHost final : public ResourceProvider {
 public:
  // Keys start with a slash: the declared path lb.csv is looked up as /lb.csv.
  std::map<std::string, std::string> files;

  std::expected<ResourceResponse, ResourceFailure> handle(const ResourceRequest& request) override {
    auto joined = join_resource_path(request.base, request.path);
    // A path that cannot be joined is rejected before the lookup, so it is not reported as
    // missing.
    if (!joined) return std::unexpected(ResourceFailure::of(ResourceFailureKind::Rejected));
    const auto file = files.find(*joined);
    if (file == files.end()) return std::unexpected(ResourceFailure::of(ResourceFailureKind::Missing));
    ResourceResponse response;
    response.name = *joined;
    // Only a read carries content; other operations learn just the name.
    if (request.operation == ResourceOperation::Read) {
      response.content = std::make_shared<const std::string>(file->second);
    }
    return response;
  }
};

class RunInputRegistry final : public ResourceRegistry {
 public:
  std::optional<RegisteredResource> find_registered_resource(std::string_view path) const override {
    if (path != "DM") return std::nullopt;
    return RegisteredResource{std::make_shared<const std::string>("USUBJID\nS1\n"), {1, 2}};
  }
};

TEST(RunInputResources, RegisteredInputsFirstThenTheDeclaredPath) {
  const auto host = std::make_shared<RunInputHost>();
  host->files["/lb.csv"] = "USUBJID\nS2\n";
  ResourceReader reader = new_host_resource_reader(host);
  const RunInputRegistry registry;
  ReaderRunResources resources(reader, &registry);

  const std::optional<HostInput> registered = resources.host_input("DM");
  ASSERT_TRUE(registered.has_value());
  // Two lines with their line feeds, 8 + 3 = 11 bytes.
  EXPECT_EQ(registered->size, 11u);
  EXPECT_EQ(registered->digest, digest_bytes("USUBJID\nS1\n"));
  EXPECT_EQ(registered->table, nullptr);
  // The file lb.csv exists, but host_input asks the registry by name and does not fall back to it.
  EXPECT_FALSE(resources.host_input("LB").has_value());

  const RunInputDeclaration lb{"LB", "lb.csv", FileFormat::Csv};
  EXPECT_TRUE(resources.locate_input(lb).has_value());
  auto read = resources.read_input(lb);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read->bytes, "USUBJID\nS2\n");
  EXPECT_EQ(read->digest, digest_bytes("USUBJID\nS2\n"));

  const RunInputDeclaration missing{"VS", "vs.xpt", FileFormat::Xpt};
  auto located = resources.locate_input(missing);
  ASSERT_FALSE(located.has_value());
  EXPECT_EQ(located.error().kind, FileResolveErrorKind::Missing);
  EXPECT_FALSE(resources.read_input(missing).has_value());
}

}  // namespace
}  // namespace quelt
