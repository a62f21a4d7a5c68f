/*
 * Opens data and document references through a resource reader over an in-memory host, and checks
 * the content, length, location or typed failure that comes back. ReferenceHost sits at the bottom
 * of a read and logs the joined paths asked of it, so a test can tell a read that reached the host
 * from one answered earlier. FakeRegistry is put in front of it where registered resources must
 * win. Two tests use no host files: one maps read failures to recorded codes, the other turns a
 * fake path resolver's answers into read results. The fixture builds a new host and reader per
 * test, so nothing a reader remembers crosses tests.
 */
#include "adapters/source_reference/source_reference.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quelt {
namespace {

// A host provider over an in-memory map from joined paths to contents; a
// file may have a location of its own.
class ReferenceHost final : public ResourceProvider {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> locations;
  // Joined paths in the order they were asked for. The entry is made before the lookup, so missing
  // and over-limit files are logged too, while a path that cannot be joined is not.
  std::vector<std::string> requested;

  std::expected<ResourceResponse, ResourceFailure> handle(
      const ResourceRequest& request) override {
    // The keys of `files` are joined paths: base "/study/spec.yaml" with path "parent.yaml" looks
    // up "/study/parent.yaml".
    auto joined = join_resource_path(request.base, request.path);
    if (!joined) return std::unexpected(ResourceFailure::of(ResourceFailureKind::Rejected));
    requested.push_back(*joined);
    auto file = files.find(*joined);
    if (file == files.end()) {
      return std::unexpected(ResourceFailure::of(ResourceFailureKind::Missing));
    }
    // The limit is inclusive: a file of exactly that size is answered. One byte more fails, and
    // the failure carries the file's real size so that the reader's error can report it.
    if (request.limit && file->second.size() > *request.limit) {
      return std::unexpected(ResourceFailure::limit_of(file->second.size()));
    }
    ResourceResponse response;
    response.name = *joined;
    // Without an entry here the response carries just its name, and the tests then expect the
    // joined path as the location.
    if (auto location = locations.find(*joined); location != locations.end()) {
      response.location = location->second;
    }
    response.content = std::make_shared<const std::string>(file->second);
    return response;
  }
};

class FakeRegistry final : public ResourceRegistry {
 public:
  // The transparent comparator lets `find` take a string_view. Keys are matched as written, with
  // no joining, so "dm.csv" and "/dm.csv" would be two resources.
  std::map<std::string, std::string, std::less<>> registered;

  std::optional<RegisteredResource> find_registered_resource(std::string_view path) const override {
    auto found = registered.find(path);
    if (found == registered.end()) return std::nullopt;
    return RegisteredResource{std::make_shared<const std::string>(found->second), {1, 2}};
  }
};

struct SourceReferenceTest : ::testing::Test {
  // Must stay above `reader`, whose initializer uses it. The shared pointer lets a test add files
  // after the reader is built.
  std::shared_ptr<ReferenceHost> host = std::make_shared<ReferenceHost>();
  ResourceReader reader = new_host_resource_reader(host);
};

TEST_F(SourceReferenceTest, TheFormFixesTheBudget) {
  // One byte over the document budget of 8'388'608. All three files hold the same text, so only
  // the form of the reference can change the outcome.
  const std::string over_document_budget(8'388'609, 'x');
  host->files["/big.csv"] = over_document_budget;
  host->files["/big.yaml"] = over_document_budget;
  host->files["/study/big.yaml"] = over_document_budget;

  auto source = open_source_reference(reader, DataSourceReference{"big.csv"});
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->length, 8'388'609u);
  EXPECT_EQ(source->location, "/big.csv");

  // Holds the budget and the size found. Both document forms must report the same pair, whether or
  // not they carry a base.
  const LimitExceeded document_limit{"spec_bytes", 8'388'608, 8'388'609};
  for (const SourceReference& reference :
       {SourceReference(DocumentPathReference{std::nullopt, "big.yaml"}),
        SourceReference(RelativeDocumentReference{"/study/spec.yaml", "big.yaml"})}) {
    auto document = open_source_reference(reader, reference);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error(), FileResolveError::limit_of(document_limit));
  }
}

TEST_F(SourceReferenceTest, DocumentsReadAgainstTheirBase) {
  host->files["/spec.yaml"] = "root";
  host->files["/study/parent.yaml"] = "parent";
  // With neither a base nor an entry path set, the path is read against the root: "spec.yaml"
  // becomes "/spec.yaml".
  auto root = open_source_reference(reader, DocumentPathReference{std::nullopt, "spec.yaml"});
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root->content, "root");
  auto parent =
      open_source_reference(reader, RelativeDocumentReference{"/study/spec.yaml", "parent.yaml"});
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(*parent->content, "parent");
  // The base is a file, not a folder, so its last segment is dropped before joining. Both
  // reference forms must therefore reach "/study/parent.yaml".
  auto based =
      open_source_reference(reader, DocumentPathReference{"/study/spec.yaml", "parent.yaml"});
  ASSERT_TRUE(based.has_value());
  EXPECT_EQ(*based->content, "parent");

  // The reads above have already filled the log, so the count is compared instead of testing for
  // an empty log. An unchanged count shows that the empty reference is refused before the host is
  // asked.
  const std::size_t requests = host->requested.size();
  auto nothing = open_source_reference(reader, NoSourceReference{});
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().kind, FileResolveErrorKind::InvalidPath);
  EXPECT_EQ(host->requested.size(), requests);
}

TEST_F(SourceReferenceTest, AReadGivesTheLocationItResolvedTo) {
  // Has to precede the reads. References without a base of their own are joined to this file's
  // folder, so "data/dm.csv" becomes "/study/data/dm.csv".
  set_resource_entry_path(reader, "/study/spec.yaml");
  host->files["/study/data/dm.csv"] = "dm";
  host->files["/study/parent.yaml"] = "parent";
  // Changes only the reported location. The file is still found under its joined path, so the two
  // differ in the expectations below.
  host->locations["/study/parent.yaml"] = "/mnt/share/study/parent.yaml";
  const struct {
    SourceReference reference;
    std::string location;
  } cases[] = {
      {DataSourceReference{"data/dm.csv"}, "/study/data/dm.csv"},
      {DocumentPathReference{std::nullopt, "./data/../data/dm.csv"}, "/study/data/dm.csv"},
      {RelativeDocumentReference{"/study/spec.yaml", "parent.yaml"},
       "/mnt/share/study/parent.yaml"},
      // Read again: answered from the record, at the same location.
      {RelativeDocumentReference{"/study/spec.yaml", "parent.yaml"},
       "/mnt/share/study/parent.yaml"},
  };
  // The cases share one reader and run in order, which the repeated one depends on.
  // "./data/../data/dm.csv" has to be reduced to "/study/data/dm.csv", the one key under which
  // that file is stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto read = open_source_reference(reader, c.reference);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->location, c.location);
  }
  // A null registry is accepted and the read goes on to the host, again relative to the entry
  // path.
  auto located = open_registered_or_located_document(reader, nullptr, "parent.yaml");
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->location, "/mnt/share/study/parent.yaml");
}

TEST_F(SourceReferenceTest, RegisteredResourcesAreAnsweredFirst) {
  FakeRegistry registry;
  registry.registered["dm.csv"] = "registered";
  registry.registered["/study/spec.yaml"] = "registered spec";
  host->files["/ae.csv"] = "from the host";
  host->files["/study/other.yaml"] = "other";

  // A registered resource is found by the text of the reference, and that text, not a joined path,
  // is its location. The empty request log shows that the host was not asked.
  auto registered = open_registered_or_source(reader, &registry, DataSourceReference{"dm.csv"});
  ASSERT_TRUE(registered.has_value());
  EXPECT_EQ(*registered->content, "registered");
  EXPECT_EQ(registered->location, "dm.csv");
  EXPECT_TRUE(host->requested.empty());

  auto read = open_registered_or_source(reader, &registry, DataSourceReference{"ae.csv"});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read->content, "from the host");
  // Only data sources consult the registry.
  auto document =
      open_registered_or_source(reader, &registry, DocumentPathReference{std::nullopt, "dm.csv"});
  // "dm.csv" is registered but absent from the host, so Missing can only come from a read that
  // passed the registry by.
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error().kind, FileResolveErrorKind::Missing);

  // This function does consult the registry for a document, here by its full located path.
  auto located = open_registered_or_located_document(reader, &registry, "/study/spec.yaml");
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(*located->content, "registered spec");
  EXPECT_EQ(located->location, "/study/spec.yaml");
  auto unregistered = open_registered_or_located_document(reader, nullptr, "/study/other.yaml");
  ASSERT_TRUE(unregistered.has_value());
  EXPECT_EQ(*unregistered->content, "other");
}

// The recorded value depends on the failure and also on the form of the reference: an exceeded
// limit is kept with its numbers for a data source, but becomes Unavailable for a document or for
// no reference.
TEST(SourceReadFailure, MapsIntoTheCodesARunRecords) {
  // A Resolution failure carries the host's own failure inside it, and that inner value is what
  // gets recorded, not a code.
  const ResourceFailure port = ResourceFailure::declared(ResourcePathVerdict::Accepted);
  const LimitExceeded limit{"source_bytes", 10'737'418'240, 10'737'418'241};
  const SourceReference data = DataSourceReference{"dm.csv"};
  const SourceReference document = DocumentPathReference{std::nullopt, "spec.yaml"};
  const struct {
    FileResolveError failure;
    SourceReference reference;
    RecordedSourceFailure recorded;
  } cases[] = {
      {FileResolveError::of(FileResolveErrorKind::Missing), data, InputSourceFailureCode::Missing},
      {FileResolveError::of(FileResolveErrorKind::Unreadable), data,
       InputSourceFailureCode::Unreadable},
      {FileResolveError::of(FileResolveErrorKind::NotRegular), data,
       InputSourceFailureCode::NotRegular},
      {FileResolveError{FileResolveErrorKind::Resolution, port, std::nullopt}, document, port},
      {FileResolveError::of(FileResolveErrorKind::Link), data, InputSourceFailureCode::Link},
      {FileResolveError::of(FileResolveErrorKind::Changed), data, InputSourceFailureCode::Changed},
      {FileResolveError::limit_of(limit), data, limit},
      {FileResolveError::limit_of(limit), document, InputSourceFailureCode::Unavailable},
      {FileResolveError::limit_of(limit), NoSourceReference{}, InputSourceFailureCode::Unavailable},
      {FileResolveError::of(FileResolveErrorKind::HostFailure), data,
       InputSourceFailureCode::Unavailable},
      {FileResolveError::of(FileResolveErrorKind::Root), data, InputSourceFailureCode::Unavailable},
      {FileResolveError::of(FileResolveErrorKind::Base), data, InputSourceFailureCode::Unavailable},
      {FileResolveError::of(FileResolveErrorKind::InvalidPath), data,
       InputSourceFailureCode::Unavailable},
      {FileResolveError::of(FileResolveErrorKind::OutsideRoots), data,
       InputSourceFailureCode::Unavailable},
  };
  for (const auto& c : cases) {
    // The kind is added to the message because many rows expect the same code, Unavailable.
    EXPECT_EQ(map_source_read_failure(c.failure, c.reference), c.recorded)
        << static_cast<int>(c.failure.kind);
  }
}

class FakeMetadataPaths final : public FileMetadataPaths {
 public:
  // Gives the three possible answers: a refusal, no path, or a path. Joining with "|" keeps the
  // base visible in the result, so a test can check which base was passed.
  std::expected<std::optional<std::string>, FileMetadataPathRefusal> resolve_file_metadata_path(
      std::string_view base, std::string_view path) const override {
    if (path == "outside") return std::unexpected(FileMetadataPathRefusal{"outside", "roots"});
    if (path == "none") return std::nullopt;
    return std::string(base) + "|" + std::string(path);
  }
};

TEST_F(SourceReferenceTest, SourceLocationsMapToReadResults) {
  const FakeMetadataPaths paths;
  // No entry path is set in this test, so the base handed to the resolver is "/".
  EXPECT_EQ(resolve_source_location(reader, paths, "dm.csv"), "/|dm.csv");
  // An empty answer and a refusal must stay apart: the first becomes InvalidPath, the second
  // OutsideRoots.
  EXPECT_EQ(resolve_source_location(reader, paths, "none"),
            std::unexpected(FileResolveErrorKind::InvalidPath));
  EXPECT_EQ(resolve_source_location(reader, paths, "outside"),
            std::unexpected(FileResolveErrorKind::OutsideRoots));
}

}  // namespace
}  // namespace quelt
