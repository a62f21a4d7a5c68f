/*
 * Tests how HostResources decides whether a repeated read is the same resource, a changed one or
 * one to refuse, mostly against a scripted provider and once against real files. A read that is
 * admitted leaves a record; list, recorded_source_table and verify answer from that record, so the
 * reads have to come first. Several scripted answers capture test locals by reference, and editing
 * those locals between two calls plays the host changing its data. The last test also covers
 * copying the record and placing document locations.
 */
#include "adapters/host_resources/host_resources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "adapters/file_resolver/file_resolver.h"
#include "core/column_table/column_table_build.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// A provider that answers with whatever the test sets for a declared path.
class ScriptedResources final : public ResourceProvider {
 public:
  // Must be set before the first request arrives, since calling an empty std::function throws
  // std::bad_function_call. Tests replace it between reads to change the host's behaviour.
  std::function<std::expected<ResourceResponse, ResourceFailure>(const ResourceRequest&)>
      answer;
  std::expected<ResourceResponse, ResourceFailure> handle(
      const ResourceRequest& request) override {
    return answer(request);
  }
};

// Fills in the name and the content and leaves the other fields at their defaults, so a test that
// needs a table or an identity builds its response by hand.
ResourceResponse response_of(std::string name, std::string content) {
  ResourceResponse response;
  response.name = std::move(name);
  response.content = std::make_shared<const std::string>(std::move(content));
  return response;
}

TEST(HostResources, TwoPathsToOneResourceMustAgree) {
  auto provider = std::make_shared<ScriptedResources>();
  // Both spellings hold the same bytes, and the answer below names them both "/a.csv", which is
  // what makes them one resource.
  std::map<std::string, std::string> disk = {{"a.csv", "one"}, {"./a.csv", "one"}};
  // Captures disk by reference so that a later edit is seen by the next read. operator[] inserts
  // an empty string for an unlisted path, so a path needs its entry before it is read.
  provider->answer = [&](const ResourceRequest& request) {
    return std::expected<ResourceResponse, ResourceFailure>(
        response_of("/a.csv", disk[std::string(request.path)]));
  };
  HostResources resources(provider);
  auto first = resources.read("/", "a.csv", ResourceClass::Source, 100);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->created);
  auto same = resources.read("/", "./a.csv", ResourceClass::Source, 100);
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->created);  // the same resource under another path
  // The list has one entry for each path that was asked for, not one per resource: "a.csv" and
  // "./a.csv" share a name and still count as two.
  EXPECT_EQ(resources.list(std::nullopt).size(), 2u);
  EXPECT_EQ(resources.list(ResourceClass::Document).size(), 0u);

  // A third spelling of "/a.csv" now yields "two" where "one" is on record. The path itself is
  // new, so the conflict can be found only through the name in the response.
  disk["../a.csv"] = "two";
  EXPECT_EQ(resources.read("/", "../a.csv", ResourceClass::Source, 100).error(),
            ResourceFailure::of(ResourceFailureKind::Changed));
}

TEST(HostResources, AdmitsOnlyWholeResponsesWithinTheLimit) {
  auto provider = std::make_shared<ScriptedResources>();
  // The provider is shared, so it can be handed over before it has an answer, and answers assigned
  // later through the test's pointer take effect here.
  HostResources resources(provider);
  const auto rejected = ResourceFailure::of(ResourceFailureKind::Rejected);

  provider->answer = [](const ResourceRequest&) {
    return std::expected<ResourceResponse, ResourceFailure>(
        response_of("/big", std::string(11, 'x')));
  };
  // The host is never trusted with the limit: 11 bytes against 10 is refused.
  EXPECT_EQ(resources.read("/", "big", ResourceClass::Document, 10).error(),
            ResourceFailure::limit_of(11));

  // One byte is well within the limit of 10, so the empty name alone causes the refusal.
  provider->answer = [](const ResourceRequest&) {
    return std::expected<ResourceResponse, ResourceFailure>(response_of("", "x"));
  };
  EXPECT_EQ(resources.read("/", "unnamed", ResourceClass::Document, 10).error(), rejected);

  // Here the name is present and the content pointer stays null. A read has to bring bytes or a
  // table, so this is refused rather than taken as an empty resource.
  provider->answer = [](const ResourceRequest&) {
    ResourceResponse response;
    response.name = "/empty";
    return std::expected<ResourceResponse, ResourceFailure>(response);
  };
  EXPECT_EQ(resources.read("/", "empty", ResourceClass::Document, 10).error(), rejected);
  // Without content a locate is admitted; the path is joined to the base.
  EXPECT_EQ(resources.resolve_path("/dir/doc.yaml", "x.csv", ResourceClass::Source), "/dir/x.csv");
  EXPECT_EQ(resources.verify(1).error().failure, rejected);  // nothing was recorded
}

TEST(HostResources, VerificationNamesTheResourceThatChanged) {
  auto provider = std::make_shared<ScriptedResources>();
  std::string content = "v1";
  // Content is captured by reference because verify asks the provider again; a copy would keep
  // answering "v1" and the change below would go unnoticed.
  provider->answer = [&](const ResourceRequest& request) {
    return std::expected<ResourceResponse, ResourceFailure>(
        response_of("/d/" + std::string(request.path), content));
  };
  HostResources resources(provider, "/d/spec.yaml");
  ASSERT_TRUE(resources.read(resources.base(), "x.yaml", ResourceClass::Document, 10));
  ASSERT_TRUE(resources.verify(1).has_value());
  // Nine bytes instead of two, still below the limit of 10 that the read was given.
  content = "v2 longer";
  auto failed = resources.verify(1);
  ASSERT_FALSE(failed.has_value());
  // The failure carries the name from the response, "/d/x.yaml", and not the requested "x.yaml",
  // so a caller can report it without knowing the base.
  EXPECT_EQ(failed.error(),
            (RecordedResourceFailure{ResourceFailure::of(ResourceFailureKind::Changed),
                                     "/d/x.yaml"}));
}

using Answer = std::expected<ResourceResponse, ResourceFailure>;

// Rows give their cells in field order, a string and then a float. Each call builds a new table
// object, which lets a test tell equal cells from the same pointer.
std::shared_ptr<const ColumnTable> table_of(std::vector<std::vector<OwnedCell>> rows) {
  std::vector<ColumnField> fields = {{"USUBJID", ColumnKind::Str}, {"AGE", ColumnKind::Float}};
  return std::make_shared<const ColumnTable>(build_column_table(fields, rows).value());
}

TEST(HostResources, FilesReplacedBetweenReadsThroughTheFileSystem) {
  testing::TempTree tree;
  tree.write("spec.yaml", "spec");
  tree.write("dm.csv", "USUBJID\n01\n");
  auto opened = open_resolver_root(tree.root(), tree.root(), {});
  ASSERT_TRUE(opened.has_value());
  HostResources resources(opened->resolver, opened->base);
  // The base is a file, not a directory: "dm.csv" is looked up beside spec.yaml.
  const std::string base = tree.path("spec.yaml");
  auto first = resources.read(base, "dm.csv", ResourceClass::Source, 100);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->created);

  // The same bytes in a new file under the name read the same.
  tree.write("copy.csv", "USUBJID\n01\n");
  // Renaming over dm.csv puts a different file under the old name instead of rewriting the old
  // one, so a check on file identity alone would call this a change.
  ASSERT_EQ(std::rename(tree.path("copy.csv").c_str(), tree.path("dm.csv").c_str()), 0);
  auto again = resources.read(base, "dm.csv", ResourceClass::Source, 100);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->created);
  // Compares the pointers, not the text: the second read hands back the buffer recorded by the
  // first.
  EXPECT_EQ(again->content, first->content);

  // Other bytes are a change, whichever path reaches the file.
  tree.write("dm.csv", "USUBJID\n02\n");
  // "./dm.csv" has not been read before, so its failure shows that the match goes by the file
  // reached and not by the spelling of the path.
  for (const char* path : {"dm.csv", "./dm.csv"}) {
    auto changed = resources.read(base, path, ResourceClass::Source, 100);
    ASSERT_FALSE(changed.has_value()) << path;
    EXPECT_EQ(resolver_failure_of(changed.error()).message,
              "resolver reports the resource as changed");
  }
  // The two failed reads did not replace the record. It still holds the "01" bytes, so verify
  // finds the "02" file changed and gives its full path.
  EXPECT_EQ(resources.verify(1).error().path, tree.path("dm.csv"));
}

TEST(HostResources, SourcesHandedOverAsTables) {
  auto provider = std::make_shared<ScriptedResources>();
  auto table = table_of({{std::string("01"), 42.0}});
  // Switches the answer between a table alone and a table together with content; the second form
  // is refused below even for a source.
  bool with_content = false;
  provider->answer = [&](const ResourceRequest& request) {
    ResourceResponse response;
    response.name = "/" + std::string(request.path);
    response.table = table;
    if (with_content) response.content = std::make_shared<const std::string>("x");
    return Answer(response);
  };
  HostResources resources(provider);
  const auto rejected = ResourceFailure::of(ResourceFailureKind::Rejected);
  // A table can stand in for a source but not for a document, whose reader needs bytes.
  EXPECT_EQ(resources.read("/", "dm.yaml", ResourceClass::Document, 10).error(), rejected);
  with_content = true;
  EXPECT_EQ(resources.read("/", "dm.csv", ResourceClass::Source, 10).error(), rejected);
  with_content = false;

  auto read = resources.read("/", "dm.csv", ResourceClass::Source, 10);
  ASSERT_TRUE(read.has_value());
  // A source admitted as a table still has a content pointer that can be dereferenced; it leads to
  // an empty string.
  EXPECT_EQ(*read->content, "");
  // The recorded table is the provider's own object, shared and not copied. A path that was not
  // read gives null, as the next line shows.
  EXPECT_EQ(resources.recorded_source_table("/", "dm.csv"), table);
  EXPECT_EQ(resources.recorded_source_table("/", "ae.csv"), nullptr);
  EXPECT_TRUE(resources.list(std::nullopt).empty());  // tables are not listed
  ASSERT_TRUE(resources.verify(1).has_value());

  // A table with other cells is a change; equal cells in a new table are not.
  table = table_of({{std::string("01"), 42.0}});
  // This table is a new object with the cells "01" and 42.0, so the pointer differs and the read
  // passes on the comparison of cells.
  EXPECT_TRUE(resources.read("/", "dm.csv", ResourceClass::Source, 10).has_value());
  // Serves two checks: the sign of zero in the comparison below, and the last read, where -0.0
  // stands against the recorded 42.0 and counts as a change.
  table = table_of({{std::string("01"), -0.0}});
  auto zero = table_of({{std::string("01"), 0.0}});
  // The operator == holds for -0.0 and 0.0, so table equality has to look closer than that to keep
  // them apart.
  EXPECT_FALSE(column_tables_equal(table.get(), zero.get()));
  // Null equals null and nothing else, so resources without tables can go through the same
  // comparison.
  EXPECT_TRUE(column_tables_equal(nullptr, nullptr));
  EXPECT_FALSE(column_tables_equal(table.get(), nullptr));
  EXPECT_EQ(resources.read("/", "dm.csv", ResourceClass::Source, 10).error(),
            ResourceFailure::of(ResourceFailureKind::Changed));
}

TEST(HostResources, OneFileUnderTwoNamesIsMatchedByIdentity) {
  auto provider = std::make_shared<ScriptedResources>();
  std::map<std::string, std::string> names = {{"a.csv", "/a.csv"}, {"b.csv", "/b.csv"}};
  std::map<std::string, std::string> contents = {{"a.csv", "one"}, {"b.csv", "one"}};
  // Logs the paths of locate requests, to show which earlier path HostResources asks about again.
  std::vector<std::string> locates;
  provider->answer = [&](const ResourceRequest& request) {
    const std::string path(request.path);
    ResourceResponse response;
    response.name = names[path];
    // Every path gets the same identity while the names differ, so identity is the one thing that
    // can link them.
    response.identity = FileIdentity{1, 7};
    if (request.operation == ResourceOperation::Locate) {
      locates.push_back(path);
    } else {
      response.content = std::make_shared<const std::string>(contents[path]);
    }
    return Answer(response);
  };
  HostResources resources(provider);
  ASSERT_TRUE(resources.read("/", "a.csv", ResourceClass::Source, 10).has_value());
  // A hard link, say: another name, the same identity, the same bytes.
  auto linked = resources.read("/", "b.csv", ResourceClass::Source, 10);
  ASSERT_TRUE(linked.has_value());
  EXPECT_FALSE(linked->created);
  // Two reads lead to exactly one locate, and it asks for a.csv, the path recorded first; b.csv
  // itself is not located.
  EXPECT_EQ(locates, std::vector<std::string>{"a.csv"});

  // The same file read under a third name with other bytes has changed.
  names["c.csv"] = "/c.csv";
  // The identity is still that of a.csv, whose recorded bytes are "one", so "two" under the new
  // name is a change and not a separate resource.
  contents["c.csv"] = "two";
  EXPECT_EQ(resources.read("/", "c.csv", ResourceClass::Source, 10).error(),
            ResourceFailure::of(ResourceFailureKind::Changed));
}

TEST(HostResources, SnapshotsNamesAndDocumentLocations) {
  auto provider = std::make_shared<ScriptedResources>();
  // Resolve and locate answers get an "out:" prefix, so a result taken from the provider can be
  // told from one that HostResources works out from the path text.
  provider->answer = [](const ResourceRequest& request) {
    if (request.operation == ResourceOperation::Resolve ||
        request.operation == ResourceOperation::Locate) {
      ResourceResponse response;
      response.name = "out:" + std::string(request.path);
      return Answer(response);
    }
    return Answer(response_of("/d/" + std::string(request.path), "x"));
  };
  HostResources resources(provider, "/d/spec.yaml");
  ASSERT_TRUE(resources.read("/d/spec.yaml", "a.yaml", ResourceClass::Document, 10));
  // The copy starts with a.yaml on record and then goes its own way: b.yaml brings it to two
  // entries and leaves the original at one.
  HostResources copy = resources.snapshot();
  ASSERT_TRUE(copy.read("/d/spec.yaml", "b.yaml", ResourceClass::Document, 10));
  EXPECT_EQ(resources.list(std::nullopt).size(), 1u);
  EXPECT_EQ(copy.list(std::nullopt).size(), 2u);
  EXPECT_EQ(copy.base(), "/d/spec.yaml");

  EXPECT_EQ(resources.resolve_name("/d/spec.yaml", "out/dm.csv"), "out:out/dm.csv");

  using namespace document_location;
  // Joins the resolved path and the display text into one string, so that each expectation below
  // checks both.
  const auto located = [&](DocumentLocation location) {
    auto answer = resources.locate_document(location);
    return answer ? answer->resolved + " | " + answer->display : std::string("failed");
  };
  // The resolved path is joined to the directory of the base, while the display keeps the text as
  // written. No "out:" appears, so the result is not the provider's name for it.
  EXPECT_EQ(located(NamedSource{"data/dm.csv"}), "/d/data/dm.csv | data/dm.csv");
  // Without a path of its own to start from, the location falls back to the base "/d/spec.yaml";
  // the next case supplies "/e/x.yaml" and lands in /e instead.
  EXPECT_EQ(located(Path{"p.yaml", std::nullopt}), "/d/p.yaml | /d/p.yaml");
  EXPECT_EQ(located(Path{"p.yaml", "/e/x.yaml"}), "/e/p.yaml | /e/p.yaml");
  // The resolved path folds "/d/s/../p.yaml" to "/d/p.yaml", and the display keeps the unfolded
  // join. With 1 as the last value, two cases further down, the display is folded as well.
  EXPECT_EQ(located(Reference{"../p.yaml", "/d/s/x.yaml", 3}), "/d/p.yaml | /d/s/../p.yaml");
  // An absolute reference ignores the directory of the document that holds it.
  EXPECT_EQ(located(Reference{"/abs.yaml", "/d/s/x.yaml", 4}), "/abs.yaml | /abs.yaml");
  EXPECT_EQ(located(Reference{"../p.yaml", "/d/s/x.yaml", 1}), "/d/p.yaml | /d/p.yaml");
  EXPECT_EQ(resources.locate_document(Reference{"file:p.yaml", "/d/x.yaml", 3}).error().kind,
            FileResolveErrorKind::Resolution);
  // The referring document has to be absolute itself; "x.yaml" gives no directory to start from
  // and is an invalid path, unlike the "file:" text above, which fails in resolution.
  EXPECT_EQ(resources.locate_document(Reference{"p.yaml", "x.yaml", 4}).error().kind,
            FileResolveErrorKind::InvalidPath);
  EXPECT_EQ(resources.locate_document(DocumentLocation{}).error().kind,
            FileResolveErrorKind::InvalidPath);
}

}  // namespace
}  // namespace quelt
