/*
 * Checks how the rows of a specification are analysed against its declared sources, and how the
 * failures become specification errors and diagnostics. planned decodes a body, runs
 * check_intermediate_order on it and keeps the specification, the plans and the column names
 * together. The first tests hand these to specification_declared_sources or
 * check_intermediate_driver_reads, both of which need the plans made beforehand. The last three
 * tests build findings by hand and call the converting functions directly.
 */
#include "core/producer_contract/row_analysis_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/producer_contract/contract_queries.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "support/front_end_report.h"
#include "support/intermediate_fakes.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

// Every body below starts with these inputs, DM at position 0 and VS at position 1, and with DM as
// base. The expected positions and drivers rest on that order.
constexpr std::string_view kEntryHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: AD\nkeys: [USUBJID]\nbase: DM\n"
    "input: {DM: {path: dm.csv}, VS: {path: vs.csv}}\n";

struct Planned {
  Specification specification;
  IntermediatePlans plans;
  std::vector<std::string> columns;
};

Planned planned(const std::string& body) {
  Planned made{testing::decode_specification_text(std::string(kEntryHeader) + body), {}, {}};
  // The context is built from these services, so they are declared first and stay alive until the
  // check has run.
  testing::PassingSubtreeServices services;
  const SubtreeCheckContext subtree =
      testing::passing_subtree_context(services, made.specification);
  // The check fills this list as a second output. It is dropped here, since the tests need only
  // the plans.
  std::vector<LabelledEntry> details;
  // These names repeat the inputs of kEntryHeader in the same order, so a change to the header
  // must be made here too.
  auto plans = check_intermediate_order(made.specification, std::vector<std::string>{"DM", "VS"},
                                        IntermediateOrderContext{subtree, nullptr}, details);
  // A fatal assertion cannot be used in a function that returns a value. A failed check is
  // therefore only recorded, and the test goes on with empty plans.
  EXPECT_TRUE(plans.has_value()) << (plans ? "" : testing::spec_error_text(plans.error()));
  if (plans) made.plans = std::move(*plans);
  for (const ColumnDeclaration& column : made.specification.columns) {
    made.columns.push_back(column.name.text);
  }
  return made;
}

std::string sources_text(const std::vector<binder::DeclaredSource>& sources) {
  std::string text;
  for (const binder::DeclaredSource& source : sources) {
    // The two numbers are the code of what the source reads and its input position. Each driver
    // field follows with a dash, so "-key -between" names two options that a row driver may not
    // have.
    text += source.name + " reads " + std::to_string(static_cast<int>(source.reads)) + "/" +
            std::to_string(source.input_position) + " at " + source.path;
    if (source.between_value) text += " between " + *source.between_value;
    for (const std::string& field : source.driver_fields) text += " -" + field;
    text += "\n";
  }
  return text;
}

// L has no options, K has lookup options and R has a range, so together they cover a source
// without marks, one with several, and one with a between value.
constexpr std::string_view kIntermediates =
    "intermediates:\n"
    "  - {id: L, dataset: VS}\n"
    "  - {id: K, dataset: DM, key: [USUBJID], order_by: [AGE], keep: first}\n"
    "  - {id: R, dataset: VS, key: [USUBJID], between: {value: DM.TRTSDT, lower: VSDT}}\n";

// One declared source per input, then one per intermediate: what it
// reads, where it is declared, its range value and the lookup options a
// row driver may not have.
TEST(RowAnalysisEntry, DeclaredSourcesOfTheIntermediates) {
  const Planned made = planned(std::string(kIntermediates) +
                               "rows:\n  - {id: r, dataset: L, derivations: {USUBJID: \"'S1'\"}}\n"
                               "columns:\n  - {name: USUBJID, derivation: USUBJID}\n");
  // The inputs have code 0 and their own positions. The intermediates have code 2 and print
  // position 0 even for L and R, which read VS, so the position says nothing about their dataset.
  // L has no dash at all, which makes it fit to drive the row.
  EXPECT_EQ(sources_text(specification_declared_sources(made.specification, made.plans)),
            "DM reads 0/0 at input.DM\n"
            "VS reads 0/1 at input.VS\n"
            "L reads 2/0 at intermediates.L\n"
            "K reads 2/0 at intermediates.K -key -order_by -keep\n"
            "R reads 2/0 at intermediates.R between DM.TRTSDT -key -between\n");
}

TEST(RowAnalysisEntry, NoRowsNoAnalysis) {
  const Planned made = planned("columns:\n  - {name: USUBJID, derivation: USUBJID}\n");
  const auto analysis =
      check_intermediate_driver_reads(made.specification, made.columns, "DM", made.plans, nullptr);
  // Without rows the call succeeds but holds a null pointer, so a caller must test the pointer as
  // well as has_value before using the analysis.
  ASSERT_TRUE(analysis.has_value());
  EXPECT_EQ(*analysis, nullptr);
}

// The rows section is built against the declared sources: a window may
// not read a name qualified by an input that drives rows (an intermediate
// driver's names are not such), and a column derivation that reads a field
// L derives is reported for the template L drives.
TEST(RowAnalysisEntry, RowsAreBuiltAgainstTheDeclaredSources) {
  const Planned sound = planned(
      "intermediates:\n  - {id: L, dataset: VS}\n"
      "rows:\n  - {id: r1, derivations: {USUBJID: DM.USUBJID}}\n"
      "  - {id: r2, dataset: L, derivations: {USUBJID: L.USUBJID}}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: N, type: int, derivation: \"1\"}\n");
  const auto analysis = check_intermediate_driver_reads(sound.specification, sound.columns, "DM",
                                                        sound.plans, nullptr);
  // The order of the two tests matters: the pointer may be looked at only once the result is known
  // to hold a value.
  ASSERT_TRUE(analysis.has_value() && *analysis != nullptr);
  const RowAnalysis& rows = **analysis;
  ASSERT_EQ(rows.declared_rows().templates.size(), 2U);
  // r1 names no dataset and so takes the base DM, while r2 keeps the L it names.
  EXPECT_EQ(rows.declared_rows().templates[0].dataset, "DM");
  EXPECT_EQ(rows.declared_rows().templates[1].dataset, "L");
  // Both rows derive USUBJID themselves, so of the two columns only one is left as a column
  // derivation.
  ASSERT_EQ(rows.declared_rows().column_derivations.size(), 1U);
  // The two inputs come first and the intermediate after them, which puts L at index 2.
  ASSERT_EQ(rows.declared_sources.size(), 3U);
  EXPECT_EQ(rows.declared_sources[2].name, "L");
  EXPECT_EQ(row_sources(rows), (std::vector<ContractRowSource>{{"r1", "DM"}, {"r2", "L"}}));

  const Planned window = planned(
      "intermediates:\n  - {id: L, dataset: VS}\n"
      "rows:\n  - {id: r1, derivations: {USUBJID: DM.USUBJID}}\n"
      "  - {id: r2, dataset: L, derivations: {USUBJID: L.USUBJID}}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: RANKED, derivation: {row_number: {window: {group_by: [VS.VSSEQ, DM.AGE]}}}}\n");
  const auto refused = check_intermediate_driver_reads(window.specification, window.columns, "DM",
                                                       window.plans, nullptr);
  ASSERT_FALSE(refused.has_value());
  const auto* issues = std::get_if<spec_error::Diagnostics>(&refused.error());
  ASSERT_NE(issues, nullptr);
  // The window names VS.VSSEQ and DM.AGE, but there is only one diagnostic. VS is read by L and
  // drives no row itself, so its name passes, while DM drives r1 and its name is refused.
  ASSERT_EQ(issues->diagnostics.size(), 1U);
  const Diagnostic& diagnostic = issues->diagnostics[0];
  // The drivers list includes L as well as DM: it shows what drives the rows, not only the
  // datasets whose names are refused.
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)),
            R"({"drivers":["DM","L"],"identifier":"DM.AGE","operation":"row_number"})");

  // L now derives X, and column N reads L.X. As L also drives r2, the read is met while L is a
  // driver and not a lookup.
  const Planned reads = planned(
      "intermediates:\n  - {id: L, dataset: VS, derivations: {X: \"1\"}}\n"
      "rows:\n  - {id: r1, derivations: {USUBJID: DM.USUBJID}}\n"
      "  - {id: r2, dataset: L, derivations: {USUBJID: L.USUBJID}}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: N, type: int, derivation: L.X}\n");
  const auto driver_read = check_intermediate_driver_reads(reads.specification, reads.columns, "DM",
                                                           reads.plans, nullptr);
  ASSERT_FALSE(driver_read.has_value());
  // Unlike the window case, this is an Unsupported error, which carries a feature name and a path
  // in place of diagnostics.
  EXPECT_EQ(driver_read.error(),
            SpecError(spec_error::Unsupported{
                {{"intermediate_driver_column_read", "columns.N.derivation"}}}));
}

// The rows section's issues are diagnostics: a function finding and a
// template's bare-name read of a column it does not produce are both the
// row-dependency phase boundary; its own errors pass unchanged.
TEST(RowAnalysisEntry, RowsSectionFailuresAsSpecificationErrors) {
  FunctionFinding finding;
  finding.path = "columns.B.derivation.function.args.x";
  finding.function = "f";
  finding.argument = "x";
  finding.cause = function_finding_cause::RowPhase{"A", "r1"};
  // The list mixes both kinds of issue. Each gives one diagnostic in the same order, so index 1
  // below is the template's column read.
  const SpecError converted = rows_section_spec_error(rows::rows_error::Issues{
      {finding, rows::TemplateColumnRead{"rows[0].derivations.B", "A", "r1"}}});
  const auto* diagnostics = std::get_if<spec_error::Diagnostics>(&converted);
  ASSERT_NE(diagnostics, nullptr);
  ASSERT_EQ(diagnostics->diagnostics.size(), 2U);
  for (const Diagnostic& diagnostic : diagnostics->diagnostics) {
    EXPECT_EQ(diagnostic.code, DiagnosticKind::RowDependencyPhaseBoundary);
  }
  EXPECT_EQ(diagnostics->diagnostics[1].spec_paths,
            std::vector<std::string>{"rows[0].derivations.B"});
  // The column name A becomes the identifier and r1 the row. The phases show the conflict: A is
  // available in column_derivation, but the row needs it earlier, in row_construction.
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostics->diagnostics[1].context)),
            R"({"available_phase":"column_derivation","identifier":"A",)"
            R"("required_phase":"row_construction","row":"r1"})");
  const SpecError limit = LimitError{"semantic_depth", 128, std::nullopt, "rows[0].filter"};
  // The limit error comes back equal to what went in, with its path and its missing actual count.
  EXPECT_EQ(rows_section_spec_error(limit), limit);
  // This failure has no path or name to report, so it becomes the plain refusal and not a
  // diagnostic.
  EXPECT_EQ(rows_section_spec_error(RowPhaseFailure{row_phase_failure::UndeclaredRowColumn{}}),
            spec_refusal());
}

// A withheld problem repeats one reported where it arose; the others give
// their diagnostics.
TEST(RowAnalysisEntry, GroupedRowAggregateDiagnostics) {
  const FindingCause unknown = finding_cause::UnknownReference{"columns.A.derivation", "LB.AVAL"};
  const std::vector<Diagnostic> reported = check_grouped_row_aggregates(unknown);
  ASSERT_EQ(reported.size(), 1U);
  EXPECT_EQ(reported[0].spec_paths, (std::vector<std::string>{"columns.A.derivation"}));
  // The same cause is wrapped here, so the wrapper alone accounts for the empty result.
  EXPECT_TRUE(check_grouped_row_aggregates(finding_cause::Withheld(unknown)).empty());
}

// A problem met twice is listed once, in its first place; problems that
// differ in any part (here the operand route) both stay.
TEST(RowAnalysisEntry, RowProblemDiagnosticsListEachOnce) {
  const FindingCause a = finding_cause::UnknownReference{"columns.A.derivation", "LB.AVAL"};
  const FindingCause b = finding_cause::UnknownReference{"columns.B.derivation", "LB.AVAL"};
  Diagnostic left = new_diagnostic_at_path(DiagnosticKind::PredicateIncompatiblePair, "columns.C");
  // The copy is made before either side gets its route, so kind and path are the same and the
  // route is the only difference.
  Diagnostic right = left;
  left.operand_route = std::vector<std::string>{"Left"};
  right.operand_route = std::vector<std::string>{"Right"};
  // Seven problems hold four distinct ones. The entries at 0, 1, 3 and 4 stay, and those at 2, 5
  // and 6 are dropped as repeats, so the first meeting decides the order.
  const std::vector<FindingCause> problems = {
      a, b, a, finding_cause::Predicate{left}, finding_cause::Predicate{right},
      finding_cause::Predicate{left}, b};
  std::vector<std::string> listed;
  for (const Diagnostic& diagnostic : row_problem_diagnostics(problems)) {
    // at(0) throws if a diagnostic has no path, so such a case fails the test instead of reading
    // past the end.
    listed.push_back(diagnostic.spec_paths.at(0) +
                     (diagnostic.operand_route ? " " + diagnostic.operand_route->at(0) : ""));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"columns.A.derivation", "columns.B.derivation",
                                              "columns.C Left", "columns.C Right"}));
}

}  // namespace
}  // namespace quelt
