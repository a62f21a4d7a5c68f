// A project on disk, read through the project source and the specification
// loader: its listed specifications become scope records, and the scope
// resolved from them reports links, cycles, collisions, duplicate names and
// files that do not load.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <variant>

#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "application/project_scope/project_scope.h"
#include "application/project_scope/scope_entries.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::TempTree;

// The input text is pasted between "input:" and "columns:", so it has to bring its own two-space
// indent and a final newline. The column is derived from src.USUBJID, so the input must be called
// src.
std::string spec(std::string_view domain, std::string_view input, std::string_view output) {
  return "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: " + std::string(domain) +
         "\nkeys: [USUBJID]\ninput:\n" + std::string(input) +
         "columns:\n"
         "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: src.USUBJID}\n"
         "output: " + std::string(output) + "\n";
}

// The three texts form a chain with one gap. DM reads raw.csv, which no specification here writes;
// ADSL reads dm.csv and links to dm.yaml; ADAE reads adsl.csv by path alone and so has an unlinked
// producer.
const std::string kDm = spec("DM", "  src: raw.csv\n", "{path: dm.csv, columns: [USUBJID]}");
const std::string kAdsl = spec("ADSL", "  src: {path: dm.csv, schema: dm.yaml}\n",
                               "{path: adsl.csv, columns: [USUBJID]}");
const std::string kAdae =
    spec("ADAE", "  src: adsl.csv\n", "{path: adae.csv, columns: [USUBJID]}");

// Tests change sections and files first and then call prepare(), which writes them to disk; edits
// made afterwards do not reach the returned project. The tree has to stay alive as long as
// expected paths are taken from it.
struct EntriesFixture {
  TempTree tree;
  std::string sections = "sdtm: {specs: [dm.yaml]}\nadam: {specs: [adsl.yaml, adae.yaml]}\n";
  std::map<std::string, std::string> files{{"dm.yaml", kDm}, {"adsl.yaml", kAdsl}, {"adae.yaml", kAdae}};

  ScopeProject prepare() {
    tree.write("project.yaml",
               "quelt: '1.0'\ntype: project\nstudy: {id: S1, name: One, description: Study one, "
               "protocol_name: P1}\n" + sections);
    // Only what is in the map gets written. A file that sections lists but the map lacks is
    // therefore missing on disk, which the missing-entry case relies on.
    for (const auto& [name, text] : files) tree.write(name, text);
    auto source = open_explicit_project_source(tree.path("project.yaml"), std::nullopt);
    EXPECT_TRUE(source.has_value());
    auto layer_sets = load_shipped_schema_set();
    EXPECT_TRUE(layer_sets.has_value());
    return prepare_scope_project(*source, *layer_sets);
  }
};

std::string entry_context_json(const Diagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

// Looks the name up through the specification index, as members stand in run order. The reference
// points into scope, which must outlive it. When no name matches, a failure is recorded and the
// first member returned, so scope must have at least one member.
const ScopeMember& member_named(const ScopeProject& project, const ProjectScope& scope,
                                std::string_view name) {
  for (const ScopeMember& member : scope.members) {
    if (project.specifications[member.specification].name == name) return member;
  }
  ADD_FAILURE() << "no member " << name;
  return scope.members.front();
}

// One line per diagnostic, with the numeric code and the context, used as failure text so that an
// unexpected finding can be identified from the test log.
std::string describe(const std::vector<Diagnostic>& diagnostics) {
  std::string text;
  for (const Diagnostic& diagnostic : diagnostics) {
    text += std::to_string(static_cast<int>(diagnostic.code)) + " " + entry_context_json(diagnostic) + "\n";
  }
  return text;
}

TEST(ScopeEntries, TheFixtureProjectRunsInProducerOrder) {
  EntriesFixture fixture;
  const ScopeProject project = fixture.prepare();
  ASSERT_EQ(project.specifications.size(), 3u);
  const ScopeSpecification& adsl = project.specifications[1];
  for (const ScopeSpecification& each : project.specifications) {
    EXPECT_TRUE(each.diagnostics.empty()) << each.declared_path << "\n" << describe(each.diagnostics);
  }
  EXPECT_EQ(adsl.name, "ADSL");
  // The label counts within the section: ADSL is index 1 in the project but the first entry of
  // adam.
  EXPECT_EQ(specification_label(adsl), "adam.specs[0]");
  EXPECT_EQ(adsl.source_path, fixture.tree.path("adsl.yaml"));
  ASSERT_EQ(adsl.inputs.size(), 1u);
  EXPECT_EQ(adsl.inputs[0].schema, fixture.tree.path("dm.yaml"));
  // Both forms are kept: the resolved one decides whether two files are the same, the declared one
  // is what diagnostics show.
  EXPECT_EQ(adsl.inputs[0].path, (ScopeTarget{fixture.tree.path("dm.csv"), "dm.csv"}));
  EXPECT_EQ(adsl.output_path, (ScopeTarget{fixture.tree.path("adsl.csv"), "adsl.csv"}));
  EXPECT_FALSE(adsl.output_report.has_value());

  const ProjectScope scope = resolve_project_scope(project, kEverySection);
  // The scope itself has no findings even though ADAE has one; an unlinked producer is reported on
  // the member that reads the file.
  EXPECT_TRUE(scope.diagnostics.empty()) << describe(scope.diagnostics);
  ASSERT_EQ(scope.members.size(), 3u);
  EXPECT_EQ(scope.members[0].specification, 0u);
  // The link names the input and the producer's index in the project, here 0 for dm.yaml.
  EXPECT_EQ(scope.members[1].links, (std::vector<ScopeLink>{{"src", 0}}));
  // ADAE reads ADSL's output without a schema link.
  const ScopeMember& adae = member_named(project, scope, "ADAE");
  ASSERT_EQ(adae.diagnostics.size(), 1u) << describe(adae.diagnostics);
  EXPECT_EQ(adae.diagnostics[0].code, DiagnosticKind::ProjectUnlinkedProducer);
  EXPECT_EQ(entry_context_json(adae.diagnostics[0]),
            "{\"dataset\":\"src\",\"entry\":\"" + fixture.tree.path("adae.yaml") +
                "\",\"path\":\"adsl.csv\",\"producer\":\"" + fixture.tree.path("adsl.yaml") +
                "\",\"source\":\"" + fixture.tree.path("adae.yaml") + "\"}");
}

TEST(ScopeEntries, ProjectFaultsAreReportedWhereTheyLie) {
  {
    SCOPED_TRACE("a cycle between DM and ADSL");
    EntriesFixture fixture;
    // Only DM changes. ADSL already links to dm.yaml, so the new link back closes the cycle, and
    // since both inputs have a schema, neither adds an unlinked-producer finding.
    fixture.files["dm.yaml"] = spec("DM", "  src: {path: adsl.csv, schema: adsl.yaml}\n",
                                    "{path: dm.csv, columns: [USUBJID]}");
    const ScopeProject project = fixture.prepare();
    const ProjectScope scope = resolve_project_scope(project, kEverySection);
    for (const std::string_view name : {"DM", "ADSL"}) {
      const ScopeMember& member = member_named(project, scope, name);
      ASSERT_EQ(member.diagnostics.size(), 1u) << name << "\n" << describe(member.diagnostics);
      EXPECT_EQ(member.diagnostics[0].code, DiagnosticKind::ProducerWorkflowCycle);
      EXPECT_EQ(member.diagnostics[0].spec_paths, std::vector<std::string>{"input.src.schema"});
    }
  }
  {
    SCOPED_TRACE("two identical report paths");
    EntriesFixture fixture;
    // DM and ADAE lie in different sections but name the same r.json. Their data outputs stay
    // different, which leaves the report as the only collision.
    fixture.files["dm.yaml"] =
        spec("DM", "  src: raw.csv\n", "{path: dm.csv, report: r.json, columns: [USUBJID]}");
    fixture.files["adae.yaml"] = spec("ADAE", "  src: raw.csv\n",
                                      "{path: adae.csv, report: r.json, columns: [USUBJID]}");
    const ScopeProject project = fixture.prepare();
    const ProjectScope scope = resolve_project_scope(project, kEverySection);
    ASSERT_EQ(scope.diagnostics.size(), 1u) << describe(scope.diagnostics);
    EXPECT_EQ(scope.diagnostics[0].code, DiagnosticKind::ReportPathCollision);
    // The finding is attributed to the later of the two in the listing, ADAE.
    EXPECT_EQ(scope.diagnostics[0].context.find("source")->as_string(),
              fixture.tree.path("adae.yaml"));
  }
  {
    SCOPED_TRACE("a missing entry file");
    EntriesFixture fixture;
    // The project file still lists adsl.yaml, but the file is never written.
    fixture.files.erase("adsl.yaml");
    const ScopeProject project = fixture.prepare();
    const ScopeSpecification& missing = project.specifications[1];
    ASSERT_EQ(missing.diagnostics.size(), 1u);
    EXPECT_EQ(missing.diagnostics[0].code, DiagnosticKind::ResourceMissing);
    // There is no specification text to point into, so the path refers to the entry in the project
    // file.
    EXPECT_EQ(missing.diagnostics[0].spec_paths, std::vector<std::string>{"adam.specs[0]"});
    // This is the state before the scope is resolved: neither source nor entry has been added yet.
    EXPECT_EQ(entry_context_json(missing.diagnostics[0]), R"({"path":"adsl.yaml"})");
    EXPECT_FALSE(missing.name.has_value());
    // The others are still prepared.
    EXPECT_EQ(project.specifications[2].name, "ADAE");
  }
  {
    SCOPED_TRACE("one domain in three sections");
    EntriesFixture fixture;
    fixture.sections =
        "sdtm: {specs: [dm.yaml]}\nadam: {specs: [dm2.yaml]}\nsend: {specs: [dm3.yaml]}\n";
    // The same text under three file names repeats both the domain DM and the output dm.csv.
    fixture.files = {{"dm.yaml", kDm}, {"dm2.yaml", kDm}, {"dm3.yaml", kDm}};
    const ScopeProject project = fixture.prepare();
    // Only adam is selected, which leaves the duplicate name as the single finding. With every
    // section selected, the shared dm.csv would be reported as a collision as well.
    const ProjectScope scope = resolve_project_scope(project, 1);
    ASSERT_EQ(scope.diagnostics.size(), 1u) << describe(scope.diagnostics);
    EXPECT_EQ(scope.diagnostics[0].code, DiagnosticKind::ProjectDuplicateName);
    EXPECT_EQ(scope.diagnostics[0].spec_paths,
              (std::vector<std::string>{"sdtm.specs[0]", "adam.specs[0]", "send.specs[0]"}));
  }
  {
    SCOPED_TRACE("a specification that does not load is reported");
    EntriesFixture fixture;
    fixture.files["adsl.yaml"] = "quelt: '9.0'\ntype: spec\n";
    const ScopeProject project = fixture.prepare();
    const ScopeSpecification& broken = project.specifications[1];
    EXPECT_FALSE(broken.diagnostics.empty());
    // The source path is known even though loading failed, so the findings can still be tied to
    // this file.
    EXPECT_EQ(broken.source_path, fixture.tree.path("adsl.yaml"));
    const ProjectScope scope = resolve_project_scope(project, kEverySection);
    // The search goes by index because a specification that did not load need not have a name for
    // member_named to find.
    const auto member = std::ranges::find_if(
        scope.members, [](const ScopeMember& each) { return each.specification == 1; });
    ASSERT_NE(member, scope.members.end());
    ASSERT_FALSE(member->diagnostics.empty());
    EXPECT_EQ(member->diagnostics[0].context.find("entry")->as_string(),
              fixture.tree.path("adsl.yaml"));
  }
  {
    SCOPED_TRACE("a schema finding of a listed file is reported in that file");
    EntriesFixture fixture;
    // The mapping holds nothing but a path, so it says no more than the short form "src: adsl.csv"
    // used in kAdae. That redundancy is the one finding expected, placed at the input.
    fixture.files["adae.yaml"] = spec("ADAE", "  src: {path: adsl.csv}\n",
                                      "{path: adae.csv, columns: [USUBJID]}");
    const ScopeProject project = fixture.prepare();
    const std::vector<Diagnostic>& findings = project.specifications[2].diagnostics;
    ASSERT_EQ(findings.size(), 1u) << describe(findings);
    EXPECT_EQ(findings[0].code, DiagnosticKind::SchemaRedundantLongForm);
    EXPECT_EQ(findings[0].spec_paths, std::vector<std::string>{"input.src"});
    // Here the source is already set by prepare(), before any scope is resolved, and it names the
    // listed file rather than the project file.
    EXPECT_EQ(findings[0].context.find("source")->as_string(), fixture.tree.path("adae.yaml"));
  }
}

}  // namespace
}  // namespace quelt
