/*
 * Checks the resource reader over two backings, an in-memory host provider and a file resolver on
 * a temporary directory tree. A read passes from the reader to its backing and leaves a snapshot
 * that later calls compare against, so the tests read first, edit afterwards and then expect a
 * refusal. Setting the entry path partway changes what a relative path means for the calls after
 * it. Other cases pin the answers to failures, size limits and file-only operations.
 */
#include "adapters/project_source/resource_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temp_tree.h"

namespace quelt {
namespace {

// A host provider over an in-memory map from joined paths to contents or
// failures; it names each resource by its joined path.
class FakeHost final : public ResourceProvider {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, ResourceFailure> failures;
  std::vector<std::string> requested;

  std::expected<ResourceResponse, ResourceFailure> handle(
      const ResourceRequest& request) override {
    // Joining comes first because both maps are keyed by its result; a path that cannot be joined
    // is answered as Rejected without a lookup.
    auto joined = join_resource_path(request.base, request.path);
    if (!joined) return std::unexpected(ResourceFailure::of(ResourceFailureKind::Rejected));
    requested.push_back(*joined);
    // Failures win over files, so a path present in both maps is refused.
    if (auto failure = failures.find(*joined); failure != failures.end()) {
      return std::unexpected(failure->second);
    }
    auto file = files.find(*joined);
    if (file == files.end()) {
      return std::unexpected(ResourceFailure::of(ResourceFailureKind::Missing));
    }
    ResourceResponse response;
    response.name = *joined;
    // Only a Read carries bytes. Other operations learn the resource's name, or that it is
    // missing, and get no content.
    if (request.operation == ResourceOperation::Read) {
      // The string is copied, so a test may edit files later without altering bytes already handed
      // out.
      response.content = std::make_shared<const std::string>(file->second);
    }
    return response;
  }
};

struct HostReaderTest : ::testing::Test {
  // Shared with the reader so that a test can still change the host's files once the reader is
  // built; declared first because the reader's initializer uses it.
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  ResourceReader reader = new_host_resource_reader(host);
};

TEST_F(HostReaderTest, ResolvesAgainstTheBaseAndCountsSnapshots) {
  host->files["/spec.yaml"] = "root";
  host->files["/study/spec.yaml"] = "entry";
  host->files["/study/dm.csv"] = "rows";
  EXPECT_EQ(reader.base_path(), "/");
  EXPECT_EQ(reader.display_path, std::nullopt);

  auto first = read_document_bytes(reader, std::nullopt, "spec.yaml");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first->content, "root");
  EXPECT_EQ(first->length, 4u);
  EXPECT_TRUE(first->created);
  EXPECT_EQ(reader.snapshots_created, 1u);

  // The entry is a file, so its last segment is dropped when a path is joined to it: spec.yaml now
  // means /study/spec.yaml instead of /spec.yaml, which makes the next read a new resource and a
  // second snapshot.
  set_resource_entry_path(reader, "/study/spec.yaml");
  EXPECT_EQ(reader.base_path(), "/study/spec.yaml");
  EXPECT_EQ(reader.display_path, "/study/spec.yaml");
  auto entry = read_document_bytes(reader, std::nullopt, "spec.yaml");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry->content, "entry");
  EXPECT_EQ(reader.snapshots_created, 2u);

  // A repeated read answers the recorded snapshot after verifying it.
  auto again = read_document_bytes(reader, std::nullopt, "spec.yaml");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->content, entry->content);
  EXPECT_EQ(reader.snapshots_created, 2u);

  ASSERT_TRUE(read_source_bytes(reader, "/study/spec.yaml", "dm.csv").has_value());
  // One record for each distinct resource, in the order read: /spec.yaml, /study/spec.yaml,
  // /study/dm.csv. The repeated read added none.
  ASSERT_EQ(reader.untaken.size(), 3u);
  EXPECT_EQ(reader.untaken[2].name, "/study/dm.csv");
  EXPECT_TRUE(recheck_reader_resources(reader).has_value());

  // A resource that changed since it was read is refused, not read again.
  host->files["/study/spec.yaml"] = "edited";
  EXPECT_EQ(read_document_bytes(reader, std::nullopt, "spec.yaml").error().kind,
            FileResolveErrorKind::Changed);
  EXPECT_EQ(recheck_reader_resources(reader).error().kind, FileResolveErrorKind::Changed);
}

TEST_F(HostReaderTest, ConvertsTheHostsRefusals) {
  using P = ResourceFailureKind;
  struct Case {
    ResourceFailure failure;
    FileResolveErrorKind kind;
  };
  const std::vector<Case> cases = {
      {ResourceFailure::entry_of(EntryKind::SymbolicLink), FileResolveErrorKind::Link},
      {ResourceFailure::entry_of(EntryKind::Directory), FileResolveErrorKind::NotRegular},
      {ResourceFailure::of(P::Missing), FileResolveErrorKind::Missing},
      {ResourceFailure::of(P::Cancelled), FileResolveErrorKind::HostFailure},
      {ResourceFailure::of(static_cast<P>(77)), FileResolveErrorKind::HostFailure},
      {ResourceFailure::of(P::Unreadable), FileResolveErrorKind::Unreadable},
  };
  for (const Case& c : cases) {
    // Each pass overwrites the failure at the same path, so a refusal must not stick: the next
    // read has to ask the host again to see the new one.
    host->failures["/x.yaml"] = c.failure;
    auto read = read_document_bytes(reader, std::nullopt, "x.yaml");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, c.kind) << static_cast<int>(c.failure.kind);
  }
  // A backslash makes the path unusable. The file reader answers the same path with Resolution
  // instead.
  EXPECT_EQ(read_document_bytes(reader, "/", "a\\b.yaml").error().kind,
            FileResolveErrorKind::HostFailure);
}

TEST_F(HostReaderTest, DocumentBudget) {
  // The limit is inclusive: 8 * 1024 * 1024 = 8388608 bytes still pass, and one byte more is
  // refused with both the limit and the observed size.
  host->files["/exact.yaml"] = std::string(8388608, 'a');
  host->files["/over.yaml"] = std::string(8388609, 'a');
  auto exact = read_document_bytes(reader, std::nullopt, "exact.yaml");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->length, 8388608u);
  auto over = read_document_bytes(reader, std::nullopt, "over.yaml");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), FileResolveError::limit_of({"spec_bytes", 8388608, 8388609}));
  // The same bytes are within the budget of a source.
  EXPECT_TRUE(read_source_bytes(reader, "/", "over.yaml").has_value());
  EXPECT_EQ(resource_budget(ResourceKind::Source),
            (LimitExceeded{"source_bytes", 10737418240ull, std::nullopt}));
  EXPECT_EQ(resource_class_of(ResourceKind::Document), ResourceClass::Document);
  EXPECT_EQ(resource_class_of(ResourceKind::Source), ResourceClass::Source);
}

TEST_F(HostReaderTest, FileOperationsNeedAResolver) {
  host->files["/dm.csv"] = "rows";
  EXPECT_EQ(open_resource_file(reader, "dm.csv").error().kind, FileResolveErrorKind::InvalidPath);
  EXPECT_EQ(open_source_file(reader, "dm.csv", 100).error().kind, FileResolveErrorKind::InvalidPath);
  register_resource_read(reader, "/dm.csv");  // nothing to record
  // The base loses spec.yaml, leaving /study, and the .. then climbs to the root. This needs no
  // resolver, unlike the open calls above.
  EXPECT_EQ(resolve_relative_resource(reader, "/study/spec.yaml", "../dm.csv"), "/dm.csv");
  EXPECT_EQ(resolve_relative_resource(reader, "/study/spec.yaml", "a//b").error().kind,
            FileResolveErrorKind::HostFailure);
  EXPECT_EQ(resolve_resource_path(reader, "dm.csv"), "/dm.csv");
  EXPECT_EQ(check_resource_path(reader, "absent.csv").error().kind, FileResolveErrorKind::Missing);
}

TEST(FileReader, ReadsThroughTheResolver) {
  testing::TempTree tree;
  tree.write("study/spec.yaml", "quelt: '1.0'\n");
  tree.write("study/data/dm.csv", "USUBJID\n");
  tree.sized("study/big.xpt", 2000);
  // The link points at a readable document, so its refusal comes from being a link and not from
  // its target.
  tree.symlink(tree.path("study/spec.yaml"), "study/link.yaml");
  auto parent = open_parent_resolver(tree.path("study/spec.yaml"));
  ASSERT_TRUE(parent.has_value());
  ResourceReader reader = new_file_resource_reader(parent->opened.resolver, parent->opened.base);
  EXPECT_EQ(reader.base_path(), tree.path("study") + "/");

  auto spec = read_document_bytes(reader, std::nullopt, parent->file_name);
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(*spec->content, "quelt: '1.0'\n");
  EXPECT_EQ(read_document_bytes(reader, std::nullopt, "link.yaml").error().kind,
            FileResolveErrorKind::Link);
  EXPECT_EQ(read_document_bytes(reader, std::nullopt, "data").error().kind,
            FileResolveErrorKind::NotRegular);
  EXPECT_EQ(read_document_bytes(reader, std::nullopt, "none.yaml").error().kind,
            FileResolveErrorKind::Missing);
  auto bad = read_document_bytes(reader, std::nullopt, "a\\b.yaml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, FileResolveErrorKind::Resolution);
  EXPECT_EQ(bad.error().port, ResourceFailure::declared(ResourcePathVerdict::Backslash));

  set_resource_entry_path(reader, tree.path("study/spec.yaml"));
  EXPECT_EQ(resolve_relative_resource(reader, tree.path("study/spec.yaml"), "data/dm.csv"),
            tree.path("study/data/dm.csv"));
  EXPECT_EQ(resolve_resource_path(reader, "data/dm.csv"), tree.path("study/data/dm.csv"));
  auto source = read_source_bytes(reader, tree.path("study/spec.yaml"), "data/dm.csv");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(*source->content, "USUBJID\n");

  auto opened = open_resource_file(reader, "big.xpt");
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->handle.valid());
  // The caller's cap is inclusive too: the 2000-byte file is refused at 1999 and opens at 2000.
  EXPECT_EQ(open_source_file(reader, "big.xpt", 1999).error(),
            FileResolveError::limit_of({"source_bytes", 1999, 2000}));
  auto whole = open_source_file(reader, "big.xpt", 2000);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ((*whole)->size(), 2000u);

  register_resource_read(reader, tree.path("study/data/dm.csv"));
  EXPECT_EQ(reader.resolver->root_paths().size(), 2u);

  EXPECT_TRUE(recheck_reader_resources(reader).has_value());
  // The new text also changes the length, from 8 to 11 bytes, so the change shows in more than the
  // file's times.
  tree.write("study/data/dm.csv", "USUBJID\n01\n");
  EXPECT_EQ(recheck_reader_resources(reader).error().kind, FileResolveErrorKind::Changed);
}

}  // namespace
}  // namespace quelt
