/*
 * Checks the last steps of building a producer contract: counting the uses of project calls,
 * turning the outcome of a row analysis into problems or a failure, and the row sources, call maps
 * and diagnostics that a finished contract holds. Some tests call one step directly with hand-made
 * values; the others build a whole contract from specification text through build() and inspect
 * its fields. On an unexpected failure outcome_text() puts the reason into the test message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/function_definition/function_definition.h"
#include "core/producer_contract/contract_finishing.h"
#include "core/producer_contract/contract_queries.h"
#include "core/producer_contract/row_analysis_entry.h"
#include "core/specification/binder/project_call_checks.h"
#include "core/specification/finding_cause.h"
#include "core/specification/plan_error.h"
#include "core/specification/row_analysis/dataset_description.h"
#include "support/producer_contract_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

// DM is a csv input that declares only AGE: the rows read SEX, whose type
// the two analyses see differently.
const std::string kRows =
    "quelt: '1.0'\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv, types: {AGE: int}}\n"
    "rows:\n  - id: subjects\n    dataset: DM\n    derivations: {USUBJID: DM.USUBJID, SEX: DM.SEX}\n"
    "columns:\n  - {name: USUBJID, derivation: USUBJID}\n  - {name: SEX, derivation: SEX}\n"
    "output: {path: adsl.csv}\n";

// The BMI column calls bmi, which the text does not define, so this specification is built
// together with a project that supplies a function of that name with a parameter called weight.
const std::string kCall =
    "quelt: '1.0'\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv}\n"
    "rows:\n  - id: subjects\n    dataset: DM\n    derivations: {USUBJID: USUBJID}\n"
    "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
    "  - {name: BMI, derivation: {function: {name: bmi, args: {weight: WEIGHT}}}}\n"
    "output: {path: adsl.csv}\n";

// The test that uses these problems only counts them, so the diagnostic kind does not matter to
// it.
FindingCause scalar_problem(const std::string& path) {
  return finding_cause::Scalar{new_diagnostic_at_path(DiagnosticKind::PreflightMissingDerivation,
                                                      path)};
}

// Passes no linked producers, so the types of input columns come from the text alone. A null
// project means a build without project functions.
std::expected<ProducerContract, ProducerContractError> build(
    const std::string& yaml, const ContractProject* project = nullptr) {
  return testing::build_contract_from_text(yaml, {}, project);
}

// Serves both as the message of a failed assertion and as a value to compare; a success gives the
// fixed word "built", so it cannot be taken for a failure text.
std::string outcome_text(const std::expected<ProducerContract, ProducerContractError>& built) {
  return built ? "built" : testing::contract_failure_text(built.error());
}

// Keeps the order and takes the first path of each diagnostic. A diagnostic without paths makes
// at() throw, which fails the test.
std::vector<std::string> paths_of(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> paths;
  for (const Diagnostic& diagnostic : diagnostics) paths.push_back(diagnostic.spec_paths.at(0));
  return paths;
}

TEST(CountCallUses, OneCountPerCallAndRefusedPositions) {
  // The calls are left default-constructed, since only their number matters for the counts
  // expected here.
  const std::vector<BoundProjectCall> calls(3);
  struct Case {
    const char* shows;
    // Each entry is a position in calls, repeated for each read. An empty expected value stands
    // for a refusal.
    std::vector<std::uint64_t> references;
    std::optional<std::vector<std::uint64_t>> expected;
  };
  // The result has one slot per call, also for calls never read. With {2, 0, 2}, call 0 is read
  // once, call 1 not at all and call 2 twice, which gives {1, 0, 2}. Three calls have positions 0
  // to 2, so 3 is the first one refused.
  const std::vector<Case> cases = {
      {"no reads", {}, std::vector<std::uint64_t>{0, 0, 0}},
      {"reads counted per call", {2, 0, 2}, std::vector<std::uint64_t>{1, 0, 2}},
      {"a position past the calls", {0, 3}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto counted = count_call_uses(calls, c.references);
    if (c.expected) {
      ASSERT_TRUE(counted.has_value()) << c.shows;
      EXPECT_EQ(*counted, *c.expected) << c.shows;
    } else {
      ASSERT_FALSE(counted.has_value()) << c.shows;
      EXPECT_EQ(counted.error(), spec_refusal()) << c.shows;
    }
  }
  // Without calls even position 0 is out of range.
  EXPECT_FALSE(count_call_uses({}, std::vector<std::uint64_t>{0}).has_value());
}

// DM is a csv input that declares only AGE; the int column N adds 1 to its
// undeclared SEX. The first analysis reads SEX as str, which arithmetic
// does not accept; the second leaves its type open and finds nothing. Only
// the first list is a specification diagnostic.
TEST(FinishProducerContract, TwoAnalysesDifferByUndeclaredCsvTypes) {
  const std::string typed =
      "quelt: '1.0'\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, types: {AGE: int}}\n"
      "rows:\n  - id: subjects\n    dataset: DM\n    derivations: {USUBJID: DM.USUBJID, N: \"DM.SEX + 1\"}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: N, type: int, derivation: N}\n"
      "output: {path: adsl.csv, columns: [USUBJID, N]}\n";
  const auto built = build(typed);
  // The build succeeds although its first analysis has findings: a type problem in a row is
  // carried in the contract as a diagnostic and does not fail it.
  ASSERT_TRUE(built.has_value()) << outcome_text(built);
  ASSERT_FALSE(built->row_diagnostics.empty());
  EXPECT_TRUE(built->open_type_row_diagnostics.empty());
  // Equal paths in equal order show that the specification diagnostics hold the first list and
  // nothing from another source.
  EXPECT_EQ(paths_of(specification_diagnostics(*built)), paths_of(built->row_diagnostics));
}

// A failed analysis hands over its problems, which are reported like those
// of an analysis that passed; a withheld problem only repeats another. An
// expression stopped at a limit fails the contract with that limit, any
// other failure with the bare refusal.
TEST(ContractRowProblems, InvalidProblemsPassFailuresDropTheContract) {
  using Analysed = std::expected<rows::DatasetDescription, PlanError>;
  // A description without problems gives an empty list, which is a value and not a failure.
  const auto passed = contract_row_problems(Analysed(rows::DatasetDescription{}));
  ASSERT_TRUE(passed.has_value());
  EXPECT_TRUE(passed->empty());

  // Both causes must come through, one problem each, and the result still counts as a success,
  // unlike the two failures below.
  const auto invalid = contract_row_problems(Analysed(std::unexpected(PlanError(
      plan_error::Invalid{{scalar_problem("rows[0]"), scalar_problem("rows[1]")}}))));
  ASSERT_TRUE(invalid.has_value());
  EXPECT_EQ(invalid->size(), 2u);

  // The limit of 128 must survive the conversion: the failure text below repeats it beside the
  // name of the resource.
  const violation::Limit depth{SourcePosition{}, NestingDepth{}, 128};
  const auto limited = contract_row_problems(
      Analysed(std::unexpected(PlanError(plan_error::ExpressionPolicy{depth}))));
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(testing::contract_failure_text(ProducerContractError(limited.error())),
            "failure: Limit(semantic_depth, 128, -, -)\n");
  const auto internal =
      contract_row_problems(Analysed(std::unexpected(PlanError(plan_error::Internal{}))));
  ASSERT_FALSE(internal.has_value());
  EXPECT_EQ(internal.error(), spec_refusal());
}

// A column derivation that reads a field of the intermediate driving a
// template fails the rows section, and with it the build, before any
// analysis of the row declarations.
TEST(ProducerContractBuild, TheIntermediateReadsOfTheRowsFailTheBuild) {
  // L is an intermediate over VS and drives the template r2. Column N reads L.X in its own
  // derivation, outside the row entries, and that is the read refused.
  const std::string driver_read =
      "quelt: '1.0'\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv}\n  VS: {path: vs.csv}\n"
      "intermediates:\n  - {id: L, dataset: VS, derivations: {X: \"1\"}}\n"
      "rows:\n  - {id: r1, dataset: DM, derivations: {USUBJID: DM.USUBJID}}\n"
      "  - {id: r2, dataset: L, derivations: {USUBJID: L.USUBJID}}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: N, type: int, derivation: L.X}\n"
      "output: {path: adsl.csv}\n";
  // Comparing the full text shows that this is the sole problem reported, and that it is placed at
  // the column and not at the row template or the intermediate.
  EXPECT_EQ(outcome_text(build(driver_read)),
            "failure: Unsupported[(intermediate_driver_column_read, columns.N.derivation)]\n");
}

FunctionDefinition function_named(const char* name) {
  FunctionDefinition definition;
  definition.name.text = name;
  return definition;
}

// Calls bound before the row analysis are counted against its reads and
// bound again; the contract keeps them with their maps.
TEST(ProducerContractBuild, ProjectCallsCountedRebindAndKeepTheirMaps) {
  // bmi stands second on purpose for the checks below: its position is 1, so a position left at
  // its default of 0 would not pass for the right one.
  std::vector<FunctionDefinition> functions = {function_named("other"), function_named("bmi")};
  FunctionParameter weight;
  weight.name.text = "weight";
  weight.required = true;
  weight.type = ValueKind::Float;
  functions[1].parameters.push_back(weight);
  // No host language and no codelist catalogue are given; binding this call needs neither.
  const ContractProject project{functions, std::nullopt, nullptr, {}};

  const auto built = build(kCall, &project);
  ASSERT_TRUE(built.has_value()) << outcome_text(built);
  ASSERT_EQ(built->project_calls.size(), 1u);
  // The bound call refers to its function by position in the project's list, here 1 for bmi.
  EXPECT_EQ(built->project_calls[0].function, 1u);
  ASSERT_EQ(built->call_maps.calls_by_node.size(), 1u);
  // Each map entry starts with a node. The call's own node must be the key, or later lookups by
  // node would miss the call.
  EXPECT_EQ(built->call_maps.calls_by_node[0].first, built->project_calls[0].node);
  EXPECT_EQ(built->call_maps.functions_by_node[0].second, 1u);
  // Has to stop the test on null, because the next check dereferences the analysis.
  ASSERT_NE(built->row_analysis, nullptr);
  // The references are positions in project_calls, the form count_call_uses takes. The one call is
  // read once, by BMI, hence the single entry 0.
  EXPECT_EQ(call_references(built->specification, *built->row_analysis,
                            binder::CheckedProjectCalls{built->project_calls, {},
                                                        built->call_maps.calls_by_node, {}}),
            std::vector<std::uint64_t>{0});
}

TEST(ProducerContractBuild, WithoutProjectCallsBothMapsAreEmpty) {
  const auto built = build(kRows);
  ASSERT_TRUE(built.has_value()) << outcome_text(built);
  EXPECT_TRUE(built->project_calls.empty());
  EXPECT_EQ(built->call_maps, ProjectCallMaps{});
}

TEST(ContractRowSources, TheDriverWithoutRowsElseTheAnalysedDeclarations) {
  // With row templates, each source pairs the id of a template with the dataset that drives it.
  const auto with_rows = build(kRows);
  ASSERT_TRUE(with_rows.has_value()) << outcome_text(with_rows);
  EXPECT_EQ(contract_row_sources(*with_rows),
            (std::vector<ContractRowSource>{{"subjects", "DM"}}));

  // VS is declared before DM, so the base dataset is not the first input: row_driver must be 1,
  // the position of DM. Without templates the single source carries the id "base".
  const std::string without_rows =
      "quelt: '1.0'\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\ninput:\n  VS: {path: vs.csv}\n  DM: {path: dm.csv}\n"
      "base: DM\ncolumns:\n  - {name: USUBJID, derivation: DM.USUBJID}\noutput: {path: a.csv}\n";
  const auto built = build(without_rows);
  ASSERT_TRUE(built.has_value()) << outcome_text(built);
  EXPECT_EQ(built->row_driver, 1u);
  EXPECT_EQ(contract_row_sources(*built), (std::vector<ContractRowSource>{{"base", "DM"}}));
}

}  // namespace
}  // namespace quelt
