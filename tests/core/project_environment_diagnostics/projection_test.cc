/*
 * Checks how findings about a project become diagnostics placed in the file that holds the
 * problem. The table edits a fixture project by text replacement, prepares it and expects
 * project_finding_diagnostics to give exactly one diagnostic. Another test damages a prepared
 * project in memory to show that one bad finding withholds the entire list. The last one exercises
 * the parts that a diagnostic is built from: a path of limited length, context entries that cannot
 * be repeated, and the rendering of a path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "core/project_environment_diagnostics/projection.h"
#include "support/fixture_project.h"

namespace quelt {
namespace {

using testing::FixtureEdit;
using testing::FixtureProject;

// A case appended to f_bmi's tests, sound but for its one fault.
FixtureEdit extra_bmi_case(const std::string& id, const std::string& args) {
  // The new case goes in ahead of missing-height, whose opening line is put back at the end of the
  // replacement. The IntForFloatParameter row finds it at tests[3], so three cases stand before
  // it.
  return {"functions/f_bmi.yaml", "  - id: missing-height",
          "  - id: " + id + "\n    covers: [normal]\n    args: " + args +
              "\n    result: 1.0\n  - id: missing-height"};
}

// A row holds the edits that introduce one fault and everything expected of the resulting
// diagnostic.
struct PlacedFinding {
  const char* name;
  std::vector<FixtureEdit> edits;
  DiagnosticKind kind;
  std::string spec_path;
  // The source relative to the tree, or empty for the project file.
  std::string source;
  // This locates the source within the project file, while spec_path is a path inside the source
  // itself. For the extra case of f_bmi they are functions[0] and tests[3].args.weight.
  std::string environment_path;
  std::string context;  // the rest of the context, as compact JSON
  std::string message;
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. Without
// it the struct would be shown as raw bytes.
void PrintTo(const PlacedFinding& finding, std::ostream* out) { *out << finding.name; }

// Used for the message of a failed count, so that the unexpected diagnostics can be read. Each
// diagnostic must have at least one path, because front is called on the list.
JsonValue diagnostics_to_json_for_test(const std::vector<Diagnostic>& diagnostics) {
  JsonArray listed;
  for (const Diagnostic& diagnostic : diagnostics) {
    listed.push_back(JsonValue::string(diagnostic.spec_paths.front() + " " +
                                       to_compact_json(JsonValue::object(diagnostic.context))));
  }
  return JsonValue::array(std::move(listed));
}

class ProjectFindingPlacement : public ::testing::TestWithParam<PlacedFinding> {};

TEST_P(ProjectFindingPlacement, OneDiagnosticInTheFileThatHoldsTheProblem) {
  const PlacedFinding& expected = GetParam();
  FixtureProject fixture(expected.edits);
  const auto prepared = fixture.prepare();
  const IncompleteProject& project = testing::incomplete_project(prepared);
  // The edits must leave every file loadable, so that the fault is met as a finding and not as a
  // failed file.
  ASSERT_TRUE(project.failed_files.empty());

  ASSERT_TRUE(project.findings.has_value());
  const auto diagnostics = project_finding_diagnostics(project);
  ASSERT_TRUE(diagnostics.has_value()) << static_cast<int>(diagnostics.error());
  ASSERT_EQ(diagnostics->size(), 1u) << to_compact_json(diagnostics_to_json_for_test(*diagnostics));
  // A copy is taken because the list is const and keys are erased from the context below.
  Diagnostic diagnostic = diagnostics->front();
  EXPECT_EQ(diagnostic.code, expected.kind);
  EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{expected.spec_path});
  EXPECT_EQ(diagnostic_message(diagnostic), expected.message);

  const std::string entry = fixture.path("project.yaml");
  const std::string source = expected.source.empty() ? entry : fixture.path(expected.source);
  JsonObject& context = diagnostic.context;
  EXPECT_EQ(to_compact_json(*context.find("source")), to_compact_json(JsonValue::string(source)));
  EXPECT_EQ(to_compact_json(*context.find("entry")), to_compact_json(JsonValue::string(entry)));
  EXPECT_EQ(context.find("environment_path")->as_string(), expected.environment_path);
  // Source and entry depend on where the fixture tree lies, so the table cannot spell them out.
  // Once checked, they are removed along with environment_path, and what remains can be compared
  // with a fixed string.
  context.erase("source");
  context.erase("entry");
  context.erase("environment_path");
  EXPECT_EQ(to_compact_json(JsonValue::object(context)), expected.context);
}

// The expected positions follow from the edits. For a duplicate name the second function is
// blamed, hence functions[1] and f_flag.yaml. The DOSE codelist is inserted right after the
// codelists key, so it is number 0 in its file; its first item, 1, is a valid integer and the
// second, 2.5, is reported at items[1]. In the project file the inline group is itself the second
// entry, which gives codelists[1].codelists[0].items[0].value.
const PlacedFinding kPlacedFindings[] = {
    {"UvLockForR",
     {{"project.yaml", "lock: renv.lock", "lock: uv.lock"},
      {"uv.lock", "", testing::fixture_text("environment_locks/uv.lock")}},
     DiagnosticKind::FunctionFileInvalid,
     "environments.r.lock",
     "",
     "environments.r.lock",
     R"({"actual_lock_kind":"uv","language":"r","reason":"lock_kind_mismatch"})",
     "a function file or lock cannot be admitted (lock_kind_mismatch)"},
    {"IntForFloatParameter",
     {extra_bmi_case("extra", "{weight: 1}")},
     DiagnosticKind::FunctionFileInvalid,
     "tests[3].args.weight",
     "functions/f_bmi.yaml",
     "functions[0]",
     R"({"argument":"weight","case":"extra","function":"f_bmi","reason":"invalid_case_argument_type","value":1})",
     "a function file or lock cannot be admitted (invalid_case_argument_type)"},
    {"DuplicateFunctionName",
     {{"functions/f_flag.yaml", "name: f_flag", "name: f_bmi"}},
     DiagnosticKind::FunctionFileInvalid,
     "name",
     "functions/f_flag.yaml",
     "functions[1]",
     R"({"function":"f_bmi","reason":"duplicate_function"})",
     "a function file or lock cannot be admitted (duplicate_function)"},
    {"FloatInIntegerCodelistFile",
     {{"terminology/ct.yaml", "codelists:\n",
       "codelists:\n  - {id: DOSE, name: Dose, data_type: integer, items: [{value: 1}, "
       "{value: 2.5}]}\n"}},
     DiagnosticKind::CodelistInvalidValue,
     "codelists[0].items[1].value",
     "terminology/ct.yaml",
     "codelists[0]",
     R"({"codelist":"DOSE","value":2.5})",
     "codelist DOSE has an item list or item value its declaration does not admit"},
    {"FloatInIntegerInlineCodelist",
     {{"project.yaml", "  - codelists:\n",
       "  - codelists:\n      - {id: DOSE, name: Dose, data_type: integer, items: [{value: "
       "2.5}]}\n"}},
     DiagnosticKind::CodelistInvalidValue,
     "codelists[1].codelists[0].items[0].value",
     "",
     "codelists[1]",
     R"({"codelist":"DOSE","value":2.5})",
     "codelist DOSE has an item list or item value its declaration does not admit"},
};

// The row name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(FixtureVariants, ProjectFindingPlacement,
                         ::testing::ValuesIn(kPlacedFindings),
                         [](const auto& info) { return std::string(info.param.name); });

// One finding that cannot be projected refuses every diagnostic of the
// project, so no partial list ever reaches the user.
TEST(ProjectFindingProjection, OneUnplaceableFindingRefusesAll) {
  // This is the edit of the DuplicateFunctionName row, so the project starts with one finding that
  // can be projected.
  FixtureProject fixture({{"functions/f_flag.yaml", "name: f_flag", "name: f_bmi"}});
  auto prepared = fixture.prepare();
  // The project is changed through this reference, which is why prepared is not declared const
  // here as it is in the placement test.
  auto& project = const_cast<IncompleteProject&>(testing::incomplete_project(prepared));
  ASSERT_TRUE(project.findings.has_value());

  // Position 9 refers to an item that is not there. The duplicate name ahead of it is still sound,
  // yet the call returns only the error.
  TerminologyIssue beyond_items;
  beyond_items.problem = TerminologyProblem::ItemValueType;
  beyond_items.item = 9;
  project.findings->push_back(project_finding::Terminology{beyond_items});
  EXPECT_EQ(project_finding_diagnostics(project).error(), ProjectionFailure::TargetMissing);

  // Dropping the added finding restores the result, so the next failure can only come from the
  // swapped positions.
  project.findings->pop_back();
  ASSERT_TRUE(project_finding_diagnostics(project).has_value());
  // Function positions that do not ascend: the lists disagree.
  std::swap(project.project.index.function_positions[0],
            project.project.index.function_positions[1]);
  EXPECT_EQ(project_finding_diagnostics(project).error(), ProjectionFailure::UnlistedMember);
}

TEST(PendingDiagnostic, CapacitiesAndRendering) {
  PendingDiagnostic pending;
  // The loop fills the path exactly to its capacity, so the push after it is refused whatever its
  // value.
  for (std::uint64_t segment = 0; segment < kPendingPathCapacity; ++segment) {
    ASSERT_TRUE(push_path_segment(pending.path, segment).has_value());
  }
  EXPECT_EQ(push_path_segment(pending.path, std::uint64_t{16}).error(),
            ProjectionFailure::Capacity);

  ASSERT_TRUE(put_pending_text(pending, "a", "x").has_value());
  // A second text under the same key is refused with the error of a full path, even though the
  // first put succeeded.
  EXPECT_EQ(put_pending_text(pending, "a", "y").error(), ProjectionFailure::Capacity);

  PendingPath path;
  // Nothing is inserted between segments: a number brings its own brackets, the text .args. its
  // own dots, and the empty text and the monostate add nothing. The pieces join as tests, [0],
  // .args. and a.b.
  for (PathSegment segment :
       {PathSegment(std::string_view()), PathSegment(std::string_view("tests")),
        PathSegment(std::uint64_t{0}), PathSegment(std::monostate()),
        PathSegment(std::string_view(".args.")), PathSegment(std::string_view("a.b"))}) {
    ASSERT_TRUE(push_path_segment(path, segment).has_value());
  }
  // A name is appended unquoted, dots and all.
  EXPECT_EQ(render_pending_path(path), "tests[0].args.a.b");
  // The number says how many leading segments to drop, not how many to keep. The empty first
  // segment counts, so the two that go are it and tests.
  EXPECT_EQ(render_pending_path(trailing_path_segments(path, 2)), "[0].args.a.b");
}

}  // namespace
}  // namespace quelt
