/*
 * Feeds hand-built run failures to the code that explains them and compares the result with
 * diagnostics put together here. A RunFailure goes through explain, which supplies one fixed
 * prepared run, and comes back as a list of diagnostics or as a CompositionFailure when no list
 * can be given. The test owns the fake services and the verifications array, because the array is
 * filled as a second result and the fake's answers can be changed between calls. The last test
 * takes the next step by itself, from a CompositionFailure to the refusal that reports it.
 */
#include "core/specification_run/outcome/run_failure_diagnostics.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/specification_run/run_result.h"
#include "support/fake_run_outcome_services.h"

namespace quelt {
namespace {

namespace payload = run_failure_payload;
using testing::FakeRunOutcomeServices;

using Composed = std::expected<std::vector<Diagnostic>, CompositionFailure>;

// Fields other than the id and the count keep their default values. With a count of 0, as for
// unique_key below, a check adds a verification entry but no diagnostic; counts of 1 and 2 both
// give a single diagnostic.
CheckResult check(std::string id, std::uint64_t failures) {
  CheckResult result;
  result.id = std::move(id);
  result.failure_count = failures;
  return result;
}

// Leaving results out means that the failure brings no check results, which is a case of its own:
// variant 28 is then reported as contradictory. The variant number and the payload type are paired
// by the caller, so a new case must choose the payload that belongs to its number.
RunFailure failure_of(std::uint8_t variant, RunFailurePayload content,
                      std::optional<CheckResults> results = std::nullopt) {
  return RunFailure{variant, std::move(content), std::move(results)};
}

Diagnostic at(DiagnosticKind kind, const char* path) { return new_diagnostic_at_path(kind, path); }

// Expected value for failures of the composition itself. These carry the Build step, while the
// limit and partition diagnostics of a run are expected under Execute.
Diagnostic refusal(FailureCode code) { return new_failure_diagnostic(FailureStep::Build, code); }

// The key positions are indexes into the column names and deliberately run against column order:
// {1, 0} selects USUBJID and then STUDYID. A diagnostic that listed its keys in column order would
// therefore fail the project call test.
struct RunFixture {
  std::vector<InputDeclaration> inputs;
  std::vector<std::string> columns = {"STUDYID", "USUBJID", "AGE"};
  std::vector<std::uint64_t> keys = {1, 0};
  RunFixture() {
    inputs.resize(2);
    inputs[0].name.text = "DM";
    inputs[1].name.text = "EX";
  }
  PreparedRun prepared() const {
    PreparedRun run;
    run.inputs = inputs;
    run.decoding_input = 0;
    run.column_names = columns;
    run.key_positions = keys;
    return run;
  }
};

// The fixture is a local that lives until the composition has returned, so the prepared run can be
// used throughout the call. The defaults stand for a run with no results and no observations; a
// test about a function call has to pass its own observation map.
Composed explain(const RunFailure& failure, FakeRunOutcomeServices& services,
                 JsonArray& verifications, const RunResult& run = RunResult{},
                 const ObservationMap& observations = {}) {
  RunFixture fixture;
  return run_failure_diagnostics(fixture.prepared(), run, failure, observations, services,
                                 verifications);
}

// Shared expected error for a variant, sub-kind or payload that cannot be put into words for a
// report. It carries no limit record.
const CompositionFailure kNoReportForm{CompositionFailureKind::NoReportForm, std::nullopt};

// Runs a table of variants through explain with default run results. The payloads come first, then
// the diagnostics expected for them, then the table that pairs the two.
TEST(RunFailureDiagnostics, EachTreatment) {
  Diagnostic ready = at(DiagnosticKind::ConversionInput, "columns.AGE.derivation");
  // The fields are positional. The path, the dataset LB, the intermediate lookup and the count 2
  // reappear in the expected diagnostic below, the last three as dataset, intermediate and
  // match_count.
  payload::Value multiple_matches{11, "columns.X", "LB", "lookup", 2, {}, 0, 0, std::nullopt};
  payload::Value single_match = multiple_matches;
  // One match is not multiple matches, so the same sub-kind with a count of 1 must be turned down
  // and not reported with a match_count of 1.
  single_match.count = 1;
  payload::Value mean_of_bool{27, "columns.M", "MEAN(LB.FLAG)", "LB", 0, {}, 4, 3, std::nullopt};
  // The date has to come out as the text 2024-02-29. The companion is an empty object, not an
  // absent one, and still has to appear in the context; the payloads above pass no companion and
  // their diagnostics have no such entry.
  payload::Value baseline{14, "columns.BL", "ABLFL", "", 2, CalendarDate{2024, 2, 29}, 0, 0,
                          JsonObject{}};
  payload::EvaluationRefusal division{1,      arithmetic_failure::DivisionByZero{},
                                      "columns.R.derivation", "A / B", "", 0};
  payload::EvaluationRefusal unknown_refusal = division;
  // The arithmetic failure stays in place and just the sub-kind changes, so the refusal shows that
  // the sub-kind decides and not the presence of an arithmetic failure.
  unknown_refusal.sub_kind = 7;

  Diagnostic matches = at(DiagnosticKind::DatasetMultipleMatches, "columns.X");
  matches.with("dataset", JsonValue::string("LB"))
      .with("intermediate", JsonValue::string("lookup"))
      .with("match_count", JsonValue::integer(2));
  Diagnostic reduction = at(DiagnosticKind::DatasetReductionInputType, "columns.M");
  reduction.with("expression", JsonValue::string("MEAN(LB.FLAG)"))
      .with("reducer", JsonValue::string("MEAN"))
      .with("source", JsonValue::string("LB"))
      .with("expected", JsonValue::string("numeric"))
      .with("actual", JsonValue::string("bool"));
  Diagnostic ambiguous = at(DiagnosticKind::DatasetBaselineAmbiguity, "columns.BL");
  ambiguous.with("column", JsonValue::string("ABLFL"))
      .with("operation", JsonValue::string("baseline_flag"))
      .with("date", JsonValue::string("2024-02-29"))
      .with("match_count", JsonValue::integer(2))
      .with("companion", JsonValue::object());
  Diagnostic repeated = at(DiagnosticKind::VerificationIdentifierRepeated, "verifications[1].id");
  repeated.with("reason", JsonValue::string("repeated"));
  Diagnostic cells_limit = new_limit_failure_diagnostic(
      FailureStep::Execute, FailureCode::ExecutionLimit, "cells", 100, 120, {"input.DM"});
  // No observed amount is known here, so the diagnostic holds the limit 2 without one. Both inputs
  // are named, in the order in which the fixture declares them.
  Diagnostic sources_limit =
      new_limit_failure_diagnostic(FailureStep::Execute, FailureCode::ExecutionLimit, "sources",
                                   2, std::nullopt, {"input.DM", "input.EX"});
  Diagnostic partition = new_failure_diagnostic(FailureStep::Execute, FailureCode::PartitionGlobal);
  partition.spec_paths = {"columns.R"};

  // Composed holds either the list or the error, so one comparison covers cases that succeed and
  // cases that do not.
  struct Case {
    const char* name;
    RunFailure failure;
    Composed expected;
  };
  // A number that begins a name is the variant. The three value failures that are reported have a
  // variant two below their sub-kind: 9 for 11, 25 for 27 and 12 for 14. An empty diagnostic list
  // counts as having no report form, so a failed run is not explained by an empty success.
  const Case cases[] = {
      {"0: its diagnostic", failure_of(0, DiagnosticBox{ready, std::nullopt}),
       std::vector<Diagnostic>{ready}},
      {"1: its list", failure_of(1, payload::Diagnostics{{ready, ready}}),
       std::vector<Diagnostic>{ready, ready}},
      {"1 with an empty list", failure_of(1, payload::Diagnostics{}),
       std::unexpected(kNoReportForm)},
      {"5 has no report form", failure_of(5, payload::None{}), std::unexpected(kNoReportForm)},
      {"11 has no report form", failure_of(11, payload::None{}), std::unexpected(kNoReportForm)},
      {"value failure, sub-kind 11", failure_of(9, multiple_matches),
       std::vector<Diagnostic>{matches}},
      {"sub-kind 11 with one match", failure_of(9, single_match), std::unexpected(kNoReportForm)},
      {"sub-kind 27 over bool", failure_of(25, mean_of_bool), std::vector<Diagnostic>{reduction}},
      {"sub-kind 14 with its companion", failure_of(12, baseline),
       std::vector<Diagnostic>{ambiguous}},
      {"14 with code 426",
       failure_of(14, payload::VerificationDeclaration{"verifications[1].id", "repeated", 426}),
       std::vector<Diagnostic>{repeated}},
      {"14 with an unregistered code",
       failure_of(14, payload::VerificationDeclaration{"verifications[1].id", "x", 433}),
       std::unexpected(kNoReportForm)},
      {"18: cells of the driving input",
       failure_of(18, payload::Limit{1, 100, 120, 0, {}}), std::vector<Diagnostic>{cells_limit}},
      {"17: sources at every input",
       failure_of(17, payload::Limit{3, 2, std::nullopt, std::nullopt, {}}),
       std::vector<Diagnostic>{sources_limit}},
      {"17 with an unknown resource", failure_of(17, payload::Limit{7, 2, 3, std::nullopt, {}}),
       std::unexpected(kNoReportForm)},
      {"21: shape carries no limit", failure_of(21, payload::None{}),
       std::unexpected(kNoReportForm)},
      {"23 outside its limit form", failure_of(23, payload::Nested{3, "rows", 5}),
       std::unexpected(kNoReportForm)},
      {"26 sub-kind 1: division by zero", failure_of(26, division),
       std::vector<Diagnostic>{
           arithmetic_failure_diagnostic(*division.arithmetic, division.spec_path, "A / B")}},
      {"26 with another sub-kind", failure_of(26, unknown_refusal),
       std::unexpected(kNoReportForm)},
      {"28 without check results", failure_of(28, payload::None{}),
       std::unexpected(CompositionFailure{CompositionFailureKind::Contradictory, std::nullopt})},
      {"32: partition refusal",
       failure_of(32, payload::Partition{std::string("columns.R")}),
       std::vector<Diagnostic>{partition}},
  };
  for (const Case& c : cases) {
    // Fresh services and a fresh array for each case keep one case's entries out of the next.
    FakeRunOutcomeServices services;
    JsonArray verifications;
    EXPECT_EQ(explain(c.failure, services, verifications), c.expected) << c.name;
  }
}

// Calls arithmetic_failure_diagnostic directly, because the table above uses that function to
// build its own expected value for variant 26 and so could not notice a wrong code or context.
TEST(RunFailureDiagnostics, ArithmeticKindsAndContext) {
  Diagnostic division =
      arithmetic_failure_diagnostic(arithmetic_failure::DivisionByZero{}, "columns.R", "A / B");
  EXPECT_EQ(division.code, DiagnosticKind::DivisionByZero);
  EXPECT_EQ(division.spec_paths, std::vector<std::string>{"columns.R"});
  EXPECT_EQ(division.context.find("expr")->as_string(), "A / B");
  EXPECT_FALSE(division.source_span.has_value());
  EXPECT_FALSE(division.operand_route.has_value());
  EXPECT_EQ(arithmetic_failure_diagnostic(arithmetic_failure::IntegerOverflow{}, "c", "x").code,
            DiagnosticKind::IntegerOverflow);
}

TEST(RunFailureDiagnostics, CheckResultsTravelWithTheFailure) {
  FakeRunOutcomeServices services;
  JsonArray verifications;
  RunResult run;
  // This check belongs to the run and not to the failure. Its verification entry is expected ahead
  // of those of a and b, and with 0 failures it adds nothing to the diagnostics.
  run.verification_results = {check("unique_key", 0)};
  // 29: the failure's own results explain it, with their diagnostics.
  Composed composed =
      explain(failure_of(29, payload::None{}, CheckResults{check("a", 1), check("b", 2)}),
              services, verifications, run);
  std::vector<Diagnostic> expected = {at(DiagnosticKind::VerificationNotMissingFailed,
                                         "verifications.a"),
                                      at(DiagnosticKind::VerificationNotMissingFailed,
                                         "verifications.b")};
  EXPECT_EQ(composed, expected);
  EXPECT_EQ(verifications,
            (JsonArray{JsonValue::string("unique_key:verification"),
                       JsonValue::string("a:verification"), JsonValue::string("b:verification")}));

  // 28: output mode; a boxed failure drops the diagnostics of its results.
  verifications.clear();
  EXPECT_EQ(explain(failure_of(28, payload::None{}, CheckResults{check("k", 1)}), services,
                    verifications),
            (std::vector<Diagnostic>{at(DiagnosticKind::VerificationNotMissingFailed,
                                        "verifications.k")}));
  EXPECT_EQ(verifications, JsonArray{JsonValue::string("k:output")});
  // The array must be emptied before the next call, since the comparison after it expects the
  // entries of that call alone.
  verifications.clear();
  Diagnostic ready = at(DiagnosticKind::ConversionInput, "columns.AGE");
  EXPECT_EQ(explain(failure_of(4, DiagnosticBox{ready, std::nullopt}, CheckResults{check("c", 1)}),
                    services, verifications),
            std::vector<Diagnostic>{ready});
  EXPECT_EQ(verifications, JsonArray{JsonValue::string("c:verification")});
}

// Expects the diagnostics of failed checks before that of the failed call, then changes the fake's
// answer to reach the two ways in which a call cannot be explained.
TEST(RunFailureDiagnostics, FailedProjectCallFollowsTheFailingVerification) {
  FakeRunOutcomeServices services;
  JsonArray verifications;
  RunResult run;
  run.verification_results = {check("range_age", 1)};
  ActivationItem item{"bmi", 0, 3, {}, {}};
  RunFailure failure = failure_of(
      6, payload::ProjectCall{ProjectCallRecord{"columns.BMI.derivation", "bmi", {}, "x"}, item});
  // Observations are looked up by the address of the activation item. The failure holds its own
  // copy, so the address must be taken from inside its payload; the address of the local item
  // would not match. The failure must stay where it is while the map is used.
  const auto& held = std::get<payload::ProjectCall>(failure.payload);
  ObservationMap observations;
  observations[&*held.item] = ObservationEntry{1, &*held.item, {}};

  Composed composed = explain(failure, services, verifications, run, observations);
  Diagnostic call = at(DiagnosticKind::RuntimeFunctionArgument, "columns.BMI.derivation");
  // The key names follow the fixture's key positions {1, 0}, hence USUBJID before STUDYID.
  call.with("keys", JsonValue::array({JsonValue::string("USUBJID"), JsonValue::string("STUDYID")}))
      .with("observed", JsonValue::integer(1));
  EXPECT_EQ(composed, (std::vector<Diagnostic>{at(DiagnosticKind::VerificationNotMissingFailed,
                                                  "verifications.range_age"),
                                               call}));
  EXPECT_EQ(verifications, JsonArray{JsonValue::string("range_age:verification")});

  // The setting stays on the fake, so the successful composition has to be checked before this
  // line. The value 0 leads to a contradictory failure and 7 to an opaque host failure.
  services.call_failure = 0;
  EXPECT_EQ(explain(failure, services, verifications, run, observations).error().kind,
            CompositionFailureKind::Contradictory);
  services.call_failure = 7;
  EXPECT_EQ(explain(failure, services, verifications, run, observations).error().kind,
            CompositionFailureKind::OpaqueHost);
}

TEST(RunFailureDiagnostics, ConversionValueIsNullWhenNotFinite) {
  FakeRunOutcomeServices services;
  JsonArray verifications;
  // JSON has no way to write infinity. The failure must still be reported, with a null in place of
  // the value, and not be turned into a composition failure.
  Composed composed = explain(
      failure_of(27, payload::Conversion{"float", "int", std::numeric_limits<double>::infinity(),
                                         std::nullopt}),
      services, verifications);
  ASSERT_TRUE(composed.has_value());
  // Stops the test here if the size is wrong, because the lines below index the first diagnostic.
  ASSERT_EQ(composed->size(), 1u);
  EXPECT_EQ((*composed)[0].code, DiagnosticKind::ConversionInput);
  // The entry has to be present and hold null; leaving it out would lose the fact that there was a
  // value.
  EXPECT_EQ(*(*composed)[0].context.find("value"), JsonValue::null());
  EXPECT_EQ((*composed)[0].context.find("from")->as_string(), "float");
}

// A source failure keeps the numbers and paths of its limit record, here 10, 11 and input.DM, but
// is reported as a ResultProjection failure of the Build step. Two kinds share the plain
// ResultProjection refusal, and the number 9 cast to a kind is expected to give the same refusal
// as ActivationBoundary.
TEST(CompositionFailureDiagnostics, OneRefusalPerKind) {
  LimitRecord limit{"rows", 10, 11, {"input.DM"}};
  struct Case {
    CompositionFailure failure;
    Diagnostic expected;
  };
  const Case cases[] = {
      {{CompositionFailureKind::SourceFailure, limit},
       new_limit_failure_diagnostic(FailureStep::Build, FailureCode::ResultProjection, "rows", 10,
                                    11, {"input.DM"})},
      {{CompositionFailureKind::NoReportForm, std::nullopt},
       refusal(FailureCode::ResultProjection)},
      {{CompositionFailureKind::Contradictory, std::nullopt},
       refusal(FailureCode::ResultProjection)},
      {{CompositionFailureKind::OpaqueHost, std::nullopt}, refusal(FailureCode::OpaqueHost)},
      {{CompositionFailureKind::ActivationBoundary, std::nullopt},
       refusal(FailureCode::ActivationBoundary)},
      {{static_cast<CompositionFailureKind>(9), std::nullopt},
       refusal(FailureCode::ActivationBoundary)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(composition_failure_diagnostics(c.failure), std::vector<Diagnostic>{c.expected});
  }
}

}  // namespace
}  // namespace quelt
