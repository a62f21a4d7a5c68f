// A project routine's project opened from disk: its sections in sdtm, adam,
// send order with their Define targets, its specifications prepared in
// that order, the index that follows an entry of the project file into the
// specification it lists, and the failures that keep it from opening.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "application/issue_location/project_location.h"
#include "application/explicit_project_source/explicit_project_source.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

std::string listed_spec(std::string_view domain, std::string_view output) {
  return "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: " + std::string(domain) +
         "\nkeys: [USUBJID]\ninput:\n  src: raw.csv\ncolumns:\n"
         "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: "
         "src.USUBJID}\n"
         "output:\n  path: " +
         std::string(output) + "\n  columns: [USUBJID]\n";
}

const char kStudy[] =
    "quelt: '1.0'\ntype: project\nstudy: {id: S1, name: One, description: Study one, "
    "protocol_name: P1}\n";

// A project on disk whose section text comes from the test. The three specification files are
// written whether or not the sections list them, so a test leaves a file missing by listing
// another name, such as gone.yaml.
struct ProjectFiles {
  testing::TempTree tree;
  explicit ProjectFiles(const std::string& sections) {
    tree.write("project.yaml", kStudy + sections);
    tree.write("dm.yaml", listed_spec("DM", "dm.csv"));
    tree.write("adsl.yaml", listed_spec("ADSL", "adsl.csv"));
    tree.write("adae.yaml", listed_spec("ADAE", "adae.csv"));
  }
  std::expected<ExplicitProjectSource, ExplicitProjectFailure> open() const {
    return explicit_project_source(tree.path("project.yaml"), std::nullopt, nullptr);
  }
};

std::string line_of(const std::string& path, std::uint64_t line) {
  std::ifstream in(path);
  std::string text;
  for (std::uint64_t at = 0; at < line && std::getline(in, text); ++at) {
  }
  return text;
}

// Makes a diagnostic whose one spec path is the given one, so that the location found for it
// depends on that path and not on a failure a real check would have to produce.
Diagnostic at_spec_path(std::string spec_path) {
  Diagnostic diagnostic = new_failure_diagnostic(FailureStep::Check, FailureCode::Document);
  diagnostic.spec_paths = {std::move(spec_path)};
  return diagnostic;
}

// The file lists adam first, yet sections, specifications and prepared results must come out with
// sdtm first. The flag of a section tells whether it has a define target, here true for adam
// alone.
TEST(ExplicitProjectSource, SectionsAndSpecificationsInModelOrder) {
  // adam before sdtm in the file.
  const ProjectFiles files(
      "adam: {specs: [adsl.yaml, adae.yaml], define: define-adam.xml}\n"
      "sdtm: {specs: [dm.yaml]}\n");
  auto opened = files.open();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->sections, (std::vector<ExplicitProjectSection>{{ProjectSection::Sdtm, false},
                                                                   {ProjectSection::Adam, true}}));
  std::vector<std::string> listed;
  // The position restarts in each section: adae.yaml is third in the joined list but is labelled
  // adam.specs[1], because it is the second entry of adam.
  for (const DeclaredSpecification& each : opened->specifications) {
    listed.push_back(specification_label(each.section, each.position) + " " + each.path);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"sdtm.specs[0] dm.yaml", "adam.specs[0] adsl.yaml",
                                              "adam.specs[1] adae.yaml"}));
  // The two prepared lists run parallel to the declared specifications, so index 2 means adae.yaml
  // in each of them. Size checks come first because the lines below index without a bounds check.
  ASSERT_EQ(opened->prepared.specifications.size(), 3u);
  ASSERT_EQ(opened->prepared.loaded.size(), 3u);
  EXPECT_EQ(opened->prepared.specifications[2].name, "ADAE");
  EXPECT_NE(opened->prepared.loaded[2], nullptr);
}

TEST(ExplicitProjectSource, IndexFollowsTheProjectEntryIntoTheSpecification) {
  const ProjectFiles files("sdtm: {specs: [dm.yaml]}\nadam: {specs: [adsl.yaml, adae.yaml]}\n");
  auto opened = files.open();
  ASSERT_TRUE(opened.has_value());
  const IssueLocationIndex& index = opened->index;
  // The project file, then the three specifications; the documents the
  // reader read are not added twice.
  ASSERT_EQ(index.sources.size(), 4u);
  // Sorting brings equal names together, so adjacent_find reaches the end only when no name occurs
  // twice.
  std::vector<std::string> names = index.names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

  const struct {
    const char* spec_path;
    const char* file;
    const char* found;  // at the located line and column
  } cases[] = {
      {"adam.specs[1].output.path", "adae.yaml", "path: adae.csv"},
      {"adam.specs[0].domain", "adsl.yaml", "domain: ADSL"},
      {"sdtm.specs[0]", "project.yaml", "dm.yaml"},
      {"adam", "project.yaml", "adam: {specs"},
  };
  for (const auto& c : cases) {
    const auto location = locate_issue(index, at_spec_path(c.spec_path));
    ASSERT_TRUE(location.has_value()) << c.spec_path;
    EXPECT_EQ(location->file, files.tree.path(c.file)) << c.spec_path;
    const std::string line = line_of(location->file, location->line);
    // Columns count from one, and substr throws when its start lies beyond the end of the string.
    // A column one past the last character is still allowed and gives an empty rest.
    ASSERT_GE(line.size() + 1, location->column) << c.spec_path;
    // Calling rfind with position 0 tests for a prefix: it gives 0 only if the line has the
    // expected text exactly at the located column, and not somewhere further on.
    EXPECT_EQ(line.substr(location->column - 1).rfind(c.found, 0), 0u)
        << c.spec_path << ": " << line << " at column " << location->column;
  }
}

// A missing specification does not stop the project from opening. It keeps its place in the
// prepared list, with a null loaded pointer and its own diagnostics, so later positions do not
// shift. The index then has two sources, project.yaml and dm.yaml.
TEST(ExplicitProjectSource, AListedFileThatDoesNotLoadIsIndexedByNothing) {
  ProjectFiles files("sdtm: {specs: [dm.yaml, gone.yaml]}\n");
  auto opened = files.open();
  ASSERT_TRUE(opened.has_value());
  ASSERT_EQ(opened->prepared.specifications.size(), 2u);
  EXPECT_EQ(opened->prepared.loaded[1], nullptr);
  EXPECT_FALSE(opened->prepared.specifications[1].diagnostics.empty());
  EXPECT_EQ(opened->index.sources.size(), 2u);
  // Its entry stays in the project file.
  const auto location = locate_issue(opened->index, at_spec_path("sdtm.specs[1]"));
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(location->file, files.tree.path("project.yaml"));
}

TEST(ExplicitProjectSource, FailuresToOpen) {
  {
    SCOPED_TRACE("a project without sections");
    const ProjectFiles files("");
    auto opened = files.open();
    ASSERT_FALSE(opened.has_value());
    ASSERT_EQ(opened.error().issues.size(), 1u);
    const Diagnostic& refusal = opened.error().issues[0];
    EXPECT_EQ(refusal.code, DiagnosticKind::ApplicationRejected);
    EXPECT_EQ(to_compact_json(JsonValue::object(refusal.context)),
              "{\"code\":\"project_sections\",\"source\":\"" + files.tree.path("project.yaml") +
                  "\",\"step\":\"project\"}");
    const auto location = locate_issue(opened.error().index, refusal);
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(*location, (IssueLocation{files.tree.path("project.yaml"), 1, 1}));
  }
  {
    SCOPED_TRACE("a function file that is not there");
    const ProjectFiles files("functions: [gone.yaml]\nsdtm: {specs: [dm.yaml]}\n");
    auto opened = files.open();
    ASSERT_FALSE(opened.has_value());
    ASSERT_FALSE(opened.error().issues.empty());
    // The number of issues is left open, but each must lead to the line that lists the missing
    // function file, since that file has no text to point into. The check above for an empty list
    // keeps this loop from passing without looking at anything.
    for (const Diagnostic& issue : opened.error().issues) {
      const auto location = locate_issue(opened.error().index, issue);
      ASSERT_TRUE(location.has_value()) << to_compact_json(JsonValue::object(issue.context));
      EXPECT_EQ(location->file, files.tree.path("project.yaml"));
      EXPECT_EQ(line_of(location->file, location->line), "functions: [gone.yaml]");
    }
  }
  {
    SCOPED_TRACE("a project file that is not there");
    const testing::TempTree tree;
    // The unresolved "missing/.." part shows that the context repeats the path as it was given: a
    // normalised path would not match the expected text.
    const std::string given = tree.path("missing/../project.yaml");
    auto opened = explicit_project_source(given, std::nullopt, nullptr);
    ASSERT_FALSE(opened.has_value());
    ASSERT_EQ(opened.error().issues.size(), 1u);
    EXPECT_EQ(opened.error().issues[0].code, DiagnosticKind::ResourceMissing);
    EXPECT_EQ(to_compact_json(JsonValue::object(opened.error().issues[0].context)),
              "{\"path\":\"" + given + "\"}");
  }
  {
    SCOPED_TRACE("a NUL in the project path");
    const testing::TempTree tree;
    // The explicit length 7 keeps the NUL and the five characters after it. Built from the bare
    // literal, the string would end at the NUL and name a plain file "p".
    auto opened =
        explicit_project_source(tree.path(std::string("p\0.yaml", 7)), std::nullopt, nullptr);
    ASSERT_FALSE(opened.has_value());
    ASSERT_EQ(opened.error().issues.size(), 1u);
    EXPECT_EQ(opened.error().issues[0].code, DiagnosticKind::ApplicationRejected);
    const std::string context =
        to_compact_json(JsonValue::object(opened.error().issues[0].context));
    // Just the start of the context is compared. The path is refused as a path, not reported as a
    // missing file, and since no document was read the index has no sources.
    EXPECT_EQ(context.rfind("{\"code\":\"resource_path\"", 0), 0u) << context;
    EXPECT_TRUE(opened.error().index.sources.empty());
  }
}

}  // namespace
}  // namespace quelt
