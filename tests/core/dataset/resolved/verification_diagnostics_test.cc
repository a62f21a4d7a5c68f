/*
 * Feeds hand-built verification outcomes to the reporting functions and compares the diagnostics,
 * result records and refusals that come back. make_specification() declares checks at known paths,
 * failing() builds an outcome that names one of those paths, and report() or failure_of() runs the
 * pair through verification_result_diagnostics(). Paths are the link between the two sides, so a
 * path string in a test must match a location built in the fixture. Expectations are mostly
 * compact JSON text, which pins names, order and number formatting at once. The last two tests
 * call the codelist pass and the lookup functions directly, on the same fixture.
 */
#include "core/dataset/resolved/verification_diagnostics.h"

#include <gtest/gtest.h>

#include "core/dataset/resolved/verification_outcome.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/ast/specification.h"

namespace quelt {
namespace {

namespace checks = column_check;
using K = DiagnosticKind;

// The path is plain text here, unlike dataset verifications, whose location is a chain of segments
// stored in the specification. Outcomes find a column check by this exact string. Leaving out the
// id makes the record show a null verification_id.
ColumnCheck check(ColumnCheckParameters parameters, std::string path,
                  std::optional<std::string> id = std::nullopt) {
  return ColumnCheck{std::move(parameters), std::move(path), std::move(id)};
}

OwnedCell text_cell(const char* value) { return std::string(value); }

// Takes the names by value so that their strings can be moved into the result; the caller's braced
// list is a temporary.
std::vector<LocatedText> texts(std::vector<std::string> names) {
  std::vector<LocatedText> located;
  for (std::string& name : names) located.push_back(LocatedText{std::move(name)});
  return located;
}

// The location "verifications[position]", or the one of `parent`'s key.
LocatedPath list_location(Specification& spec, std::string_view field, std::uint32_t position,
                          SpecPathId parent = kSpecPathRoot) {
  // Two segments are added below the parent: the field name, then the position. With the root as
  // parent, field "verifications" and position 3 give "verifications[3]"; below intermediates.LB1
  // the same call gives "intermediates.LB1.verifications[3]". The segments go into this
  // specification's own path tree, so the returned location has meaning only together with that
  // specification or a copy of it.
  const SpecPathId list = push_spec_path_segment(spec.tree.paths, parent, FieldKey{field});
  return LocatedPath{push_spec_path_segment(spec.tree.paths, list, PositionKey{position}), {}};
}

DatasetVerification verification(Specification& spec, std::uint32_t position,
                                  DatasetVerificationKind kind,
                                  std::optional<std::string> id = std::nullopt) {
  DatasetVerification declared;
  declared.kind = std::move(kind);
  // An absent id leaves the field unset, which the lookups report as std::nullopt rather than as
  // an empty name.
  if (id) declared.id = LocatedText{*id};
  declared.location = list_location(spec, "verifications", position);
  return declared;
}

// Columns USUBJID, AESEQ, SEX, PARAMCD, AGE; keys USUBJID and AESEQ.
Specification make_specification() {
  // Tests refer to these entries by path and position, so inserting or reordering one changes what
  // existing tests select. The columns are all added before references to their check lists are
  // taken below, because growing spec.columns later could move the elements and leave those
  // references dangling.
  Specification spec;
  for (const char* name : {"USUBJID", "AESEQ", "SEX", "PARAMCD", "AGE"}) {
    ColumnDeclaration column;
    column.name.text = name;
    spec.columns.push_back(std::move(column));
  }
  spec.keys = texts({"USUBJID", "AESEQ"});
  auto& age = spec.columns[4].checks;
  age.push_back(check(checks::NotMissing{}, "columns.AGE.verifications[0]"));
  // A lower bound of 0 with no upper bound. This is the one column check with an id, so it serves
  // the tests that expect a verification_id of "r1".
  age.push_back(
      check(checks::Range{OwnedCell{std::int64_t{0}}, std::nullopt}, "columns.AGE.verifications[1]", "r1"));
  // The limit is kept as text because its 30 digits do not fit a 64-bit integer. The entry below
  // holds its limit as a count instead, so both forms of the max_length check are covered.
  age.push_back(check(checks::MaxLength{"123456789012345678901234567890"}, "columns.AGE.max_length"));
  age.push_back(check(checks::MaxLengthCount{8}, "columns.AGE.submission.length"));
  auto& sex = spec.columns[2].checks;
  sex.push_back(
      check(checks::AllowedValues{{text_cell("F"), text_cell("M")}}, "columns.SEX.verifications[0]"));
  sex.push_back(check(checks::Codelist{"C66731", {text_cell("F"), text_cell("M")}},
                      "columns.SEX.submission.codelist"));
  sex.push_back(check(checks::Inventory{{text_cell("F")}}, "columns.SEX.submission.inventory"));
  // A column check is made a warning by listing its path here, while a dataset verification
  // carries its own severity field. The string must equal the path given to check() above.
  spec.columns[2].warning_checks = {"columns.SEX.verifications[0]"};
  auto& paramcd = spec.columns[3].checks;
  paramcd.push_back(check(checks::DataType{IsoDataType::PartialDate}, "columns.PARAMCD.submission.type"));
  paramcd.push_back(check(checks::ValueLevelMultiple{}, "columns.PARAMCD.submission.value_level"));
  paramcd.push_back(
      check(checks::ValueLevelUnmatched{"VL1"}, "columns.PARAMCD.submission.value_level.VL1"));
  // One check that accepts either of two codelists, so an outcome at this path has to say which of
  // them failed.
  paramcd.push_back(check(checks::Codelists{{"C1", "C2"}}, "columns.PARAMCD.submission.codelists"));

  dataset_verification::RowCount grouped;
  grouped.group_by = texts({"PARAMCD"});
  // The position handed to verification() equals the index the entry gets in spec.verifications.
  // Keep the two in step, since the location is built from the number and not from the index.
  spec.verifications.push_back(
      verification(spec, 0, dataset_verification::Unique{texts({"USUBJID", "PARAMCD"})}, "u1"));
  spec.verifications.push_back(verification(spec, 1, dataset_verification::RowCount{}));
  spec.verifications.push_back(verification(spec, 2, grouped));
  spec.verifications.push_back(
      verification(spec, 3, dataset_verification::AllOrNone{texts({"SEX", "AGE"})}));
  // Applies to the entry just added, "verifications[3]", so it has to stay before the next
  // push_back.
  spec.verifications.back().severity = VerificationSeverity::Warning;
  spec.verifications.push_back(verification(spec, 4, dataset_verification::RowCount{}));

  spec.inputs.emplace_back().name.text = "LB";
  IntermediateDeclaration lb;
  lb.id.text = "LB1";
  // The source is an index into spec.inputs, so 0 selects the input named LB above. Reports take
  // their "dataset" value from there, which is why it reads "LB" and not the intermediate's id
  // "LB1".
  lb.source = intermediate_source::Input{0};
  const SpecPathId intermediates =
      push_spec_path_segment(spec.tree.paths, kSpecPathRoot, FieldKey{"intermediates"});
  const SpecPathId lb_path =
      push_spec_path_segment(spec.tree.paths, intermediates, TextKey{"LB1"});
  IntermediateUniqueCheck unique;
  unique.columns = texts({"USUBJID", "LBTESTCD"});
  unique.id = LocatedText{"iu1"};
  // Hanging the list below lb_path gives "intermediates.LB1.verifications[0]", which keeps it
  // apart from the dataset's own "verifications[0]".
  unique.location = list_location(spec, "verifications", 0, lb_path);
  lb.verifications.push_back(std::move(unique));
  spec.intermediates.push_back(std::move(lb));
  return spec;
}

// Builds an outcome with `keys` failures, where 0 stands for a check that passed. Both counts are
// fixed at 20, so stay at or below 20 failures for a consistent outcome. Fields that belong to one
// kind, such as codelist or group_counts, are left for the test to fill in.
VerificationOutcome failing(K kind, std::string path, std::uint64_t keys) {
  VerificationOutcome outcome;
  outcome.kind = kind;
  outcome.spec_path = std::move(path);
  outcome.failure_count = keys;
  outcome.evaluated_count = 20;
  outcome.total_count = 20;
  for (std::uint64_t i = 0; i < keys; ++i) {
    // The two cells follow the specification's keys, USUBJID then AESEQ, and the row number rises
    // with i: for keys = 2 they are ("S0", 0) at row 0 and ("S1", 1) at row 1. A check whose keys
    // have another width needs these cells replaced or resized. The temporary string behind
    // c_str() lives until the end of the statement, and text_cell() has copied it by then.
    outcome.offending_keys.push_back(
        {{text_cell(("S" + std::to_string(i)).c_str()), OwnedCell{static_cast<std::int64_t>(i)}},
         i});
  }
  return outcome;
}

// Object members come out in name order, so the expected texts list "AESEQ" before "USUBJID" even
// though the specification declares its keys the other way round. Arrays keep the order they were
// given.
std::string json(const ContextMap& map) {
  return to_compact_json(JsonValue::object(context_map_to_json(map)));
}
std::string json(const ContextValue& value) {
  return to_compact_json(context_value_to_json(value));
}

// The fixed name "ae" is what appears as "specification" in the result records.
std::expected<VerificationDiagnostics, VerificationReportFailure> report(
    const Specification& spec, std::vector<VerificationOutcome> outcomes,
    VerificationStage stage = VerificationStage::Verification) {
  return verification_result_diagnostics(spec, outcomes, stage, "ae");
}

// Expects the report to be refused and returns the reason. EXPECT_FALSE does not end the function,
// so the conditional below keeps error() from being read on a result that holds a value, which
// would be undefined behaviour.
VerificationReportFailure failure_of(const Specification& spec, VerificationOutcome outcome,
                                     VerificationStage stage = VerificationStage::Verification) {
  const auto result = report(spec, {std::move(outcome)}, stage);
  EXPECT_FALSE(result.has_value());
  return result ? VerificationReportFailure{} : result.error();
}

// Returns a reference into `map`, so the map has to outlive it. Callers keep the report in a local
// variable for that reason.
const ContextValue& entry(const ContextMap& map, const std::string& key) {
  const auto found = map.find(key);
  EXPECT_NE(found, map.end()) << key;
  return found->second;
}

TEST(VerificationResults, PassingOutcomes) {
  // Zero failures at the verification stage still give a result record, with "failure" null, but
  // no diagnostic. The target comes from the column that owns the path and the id from the check
  // itself.
  const Specification spec = make_specification();
  VerificationOutcome passed =
      failing(K::VerificationRangeFailed, "columns.AGE.verifications[1]", 0);
  const auto result = report(spec, {passed});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->diagnostics.empty());
  ASSERT_EQ(result->results.size(), 1u);
  EXPECT_EQ(json(result->results[0]),
            R"({"check":"range","evaluated_count":20,"failure":null,"rule":"CHECK-7",)"
            R"("severity":"error","spec_path":"columns.AGE.verifications[1]",)"
            R"("specification":"ae","target":"AGE","verification_id":"r1"})");

  // The output stage writes no result records, so a passing output check leaves nothing behind.
  const auto output =
      report(spec, {failing(K::OutputDuplicateKeyFailed, "keys", 0)}, VerificationStage::Output);
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->results.empty());
  EXPECT_TRUE(output->diagnostics.empty());
}

TEST(VerificationResults, StagesAdmitTheirOwnKinds) {
  const Specification spec = make_specification();
  // An output kind is refused at the verification stage, which failure_of() uses by default.
  EXPECT_EQ(failure_of(spec, failing(K::OutputMissingKeyFailed, "keys[0]", 1)),
            VerificationReportFailure::UnsupportedRequest);
  // The fixture has no "verifications[9]", yet the reason is UnsupportedRequest and not
  // InconsistentOutcome: the kind is tested against the stage before the path matters.
  EXPECT_EQ(failure_of(spec, failing(K::VerificationAssertFailed, "verifications[9]", 1),
                       VerificationStage::Output),
            VerificationReportFailure::UnsupportedRequest);
  // With 0 failures this outcome would have nothing to report, but a kind foreign to the stage is
  // refused all the same.
  EXPECT_EQ(failure_of(spec, failing(K::ConversionInput, "columns.AGE", 0)),
            VerificationReportFailure::UnsupportedRequest);
  EXPECT_EQ(verification_stage_from_text("output"), VerificationStage::Output);
  EXPECT_EQ(verification_stage_from_text("verification"), VerificationStage::Verification);
  EXPECT_EQ(verification_stage_from_text("checks"), std::nullopt);
}

TEST(VerificationResults, NotMissingKeepsFiveKeysInContext) {
  const Specification spec = make_specification();
  // Seven failures exceed the five keys that a diagnostic's context holds, so the cut becomes
  // visible: S0 to S4 are kept and S5 and S6 dropped, while failure_count still says 7.
  const auto result =
      report(spec, {failing(K::VerificationNotMissingFailed, "columns.AGE.verifications[0]", 7)});
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->diagnostics.size(), 1u);
  const DiagnosticDraft& draft = result->diagnostics[0];
  EXPECT_EQ(draft.kind, K::VerificationNotMissingFailed);
  EXPECT_EQ(draft.spec_path, "columns.AGE.verifications[0]");
  EXPECT_EQ(json(entry(draft.context, "keys")),
            R"([{"AESEQ":0,"USUBJID":"S0"},{"AESEQ":1,"USUBJID":"S1"},{"AESEQ":2,"USUBJID":"S2"},)"
            R"({"AESEQ":3,"USUBJID":"S3"},{"AESEQ":4,"USUBJID":"S4"}])");
  EXPECT_EQ(json(entry(draft.context, "column")), R"("AGE")");
  EXPECT_EQ(json(entry(draft.context, "failure_count")), "7");
  // Guards against extra entries: without a denominator in the outcome, the context has just keys,
  // column and failure_count.
  EXPECT_EQ(draft.context.size(), 3u);

  ASSERT_EQ(result->results.size(), 1u);
  const ContextMap& record = result->results[0];
  EXPECT_EQ(json(entry(record, "check")), R"("not_missing")");
  EXPECT_EQ(json(entry(record, "verification_id")), "null");
  // The failure is kept in a named value because the lookups below, `log` among them, point into
  // it. The same keys appear there at two lengths: offending_keys and log_context hold the full
  // seven, while context holds the five of the diagnostic.
  const JsonValue failure = context_value_to_json(entry(record, "failure"));
  EXPECT_EQ(failure.as_object().find("offending_keys")->as_array().size(), 7u);
  const JsonObject& log = failure.as_object().find("log_context")->as_object();
  EXPECT_EQ(log.find("keys")->as_array().size(), 7u);
  EXPECT_EQ(failure.as_object().find("context")->as_object().find("keys")->as_array().size(), 5u);
  EXPECT_EQ(to_compact_json(*failure.as_object().find("spec_paths")),
            R"(["columns.AGE.verifications[0]"])");
  EXPECT_EQ(failure.as_object().find("condition")->as_string(), "not_missing_failed");
  EXPECT_EQ(failure.as_object().find("phase")->as_string(), "verification");

  // A draft becomes the diagnostic with its one spec path.
  const Diagnostic diagnostic = diagnostic_at_path(draft);
  EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{"columns.AGE.verifications[0]"});
}

TEST(VerificationResults, CodelistFailuresKeepEveryKeyAndValue) {
  const Specification spec = make_specification();
  VerificationOutcome outcome =
      failing(K::VerificationCodelistFailed, "columns.SEX.submission.codelist", 7);
  outcome.codelist = "C66731";
  // One failing value for each of the seven keys. Neither list is cut to five for this kind, in
  // contrast to not_missing.
  for (int i = 0; i < 7; ++i) outcome.failing_values.push_back(text_cell("U"));
  const auto result = report(spec, {outcome});
  ASSERT_TRUE(result.has_value());
  const ContextMap& context = result->diagnostics.at(0).context;
  EXPECT_EQ(context_value_to_json(entry(context, "keys")).as_array().size(), 7u);
  EXPECT_EQ(context_value_to_json(entry(context, "values")).as_array().size(), 7u);

  // The check at this path names C66731, so an outcome that claims another codelist contradicts
  // the specification.
  outcome.codelist = "C1";
  EXPECT_EQ(failure_of(spec, outcome), VerificationReportFailure::InconsistentOutcome);
  // A check of several codelists names it among them.
  VerificationOutcome several =
      failing(K::VerificationCodelistFailed, "columns.PARAMCD.submission.codelists", 1);
  several.codelist = "C2";
  several.failing_values = {text_cell("X")};
  EXPECT_TRUE(report(spec, {several}).has_value());
}

TEST(VerificationResults, WarningsReportNoDiagnostic) {
  const Specification spec = make_specification();
  // One warning of each sort: the first is marked through its column's warning_checks, the second
  // through its own severity. Both keep a result record, but neither yields a diagnostic.
  const auto result =
      report(spec, {failing(K::VerificationAllowedValuesFailed, "columns.SEX.verifications[0]", 2),
                    failing(K::VerificationAllOrNoneFailed, "verifications[3]", 1)});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->diagnostics.empty());
  ASSERT_EQ(result->results.size(), 2u);
  EXPECT_EQ(json(entry(result->results[0], "severity")), R"("warning")");
  EXPECT_EQ(json(entry(result->results[0], "target")), R"("SEX")");
  // A dataset verification belongs to no single column, so its target is null.
  EXPECT_EQ(json(entry(result->results[1], "target")), "null");
  EXPECT_EQ(json(entry(result->results[1], "check")), R"("all_or_none")");
}

TEST(VerificationResults, UngroupedRowCount) {
  const Specification spec = make_specification();
  VerificationOutcome outcome = failing(K::VerificationRowCountFailed, "verifications[1]", 1);
  // A count over the whole dataset has no group to name. The report still shows one empty key
  // object, so "keys" agrees with the failure_count of 1, and the count of 20 is the one set by
  // failing().
  outcome.offending_keys.clear();
  const auto result = report(spec, {outcome});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json(result->diagnostics.at(0).context),
            R"({"count":20,"failure_count":1,"keys":[{}]})");
  const JsonValue failure = context_value_to_json(entry(result->results[0], "failure"));
  EXPECT_EQ(to_compact_json(*failure.as_object().find("offending_keys")), "[{}]");
}

TEST(VerificationResults, GroupedRowCounts) {
  const Specification spec = make_specification();
  // One failing group without group_by columns: its count and denominator.
  VerificationOutcome single = failing(K::VerificationRowCountFailed, "verifications[4]", 1);
  // One key with no values at row 0: the single group that exists when nothing is grouped. Its
  // count and denominator are then written as the plain numbers "count" and "denominator" rather
  // than as lists.
  single.offending_keys = {{{}, 0}};
  single.group_counts = std::vector<std::uint64_t>{3};
  single.group_denominators = std::vector<std::uint64_t>{10};
  auto result = report(spec, {single});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json(result->diagnostics.at(0).context),
            R"({"count":3,"denominator":10,"failure_count":1,"keys":[{}]})");

  // Seven groups by PARAMCD: the lists are cut to five in the context.
  VerificationOutcome grouped = failing(K::VerificationRowCountFailed, "verifications[2]", 7);
  grouped.group_counts = std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7};
  // failing() gives two cells per key, but this check groups by PARAMCD alone. Keeping the first
  // cell makes the groups "S0" to "S6".
  for (auto& key : grouped.offending_keys) key.values.resize(1);
  result = report(spec, {grouped});
  ASSERT_TRUE(result.has_value());
  const ContextMap& context = result->diagnostics.at(0).context;
  EXPECT_EQ(json(entry(context, "counts")), "[1,2,3,4,5]");
  // The first 17 characters are the opening bracket and the first group object, enough to show
  // that the cell is labelled with the group_by column and not with a dataset key.
  EXPECT_EQ(json(entry(context, "keys")).substr(0, 17), R"([{"PARAMCD":"S0"})");
  const JsonValue failure = context_value_to_json(entry(result->results[0], "failure"));
  EXPECT_EQ(to_compact_json(*failure.as_object().find("log_context")->as_object().find("counts")),
            "[1,2,3,4,5,6,7]");

  // Leaves six counts for seven groups. Counts and keys are matched by position, so unequal
  // lengths are refused.
  grouped.group_counts->pop_back();
  EXPECT_EQ(failure_of(spec, grouped), VerificationReportFailure::InconsistentOutcome);
  // Group counts name a row_count declaration.
  VerificationOutcome elsewhere = single;
  // This path leads to the unique verification, so the outcome's kind and the declaration there
  // disagree.
  elsewhere.spec_path = "verifications[0]";
  EXPECT_EQ(failure_of(spec, elsewhere), VerificationReportFailure::InconsistentOutcome);
}

TEST(VerificationResults, OutputKeyPositions) {
  const Specification spec = make_specification();
  const auto result =
      report(spec, {failing(K::OutputMissingKeyFailed, "keys[+1]", 1)}, VerificationStage::Output);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->results.empty());
  EXPECT_EQ(json(result->diagnostics.at(0).context),
            R"({"column":"AESEQ","keys":[{"AESEQ":0,"USUBJID":"S0"}],"missing_count":1})");
  // In turn: a negative position, no digits, no closing bracket, one past the last of the two
  // keys, a sign without digits, and a number too large for 64 bits. A position that cannot be
  // read is refused like one that is out of range, instead of falling back to some key.
  for (const char* path :
       {"keys[-1]", "keys[]", "keys[1", "keys[2]", "keys[+]", "keys[99999999999999999999]"}) {
    EXPECT_EQ(
        failure_of(spec, failing(K::OutputMissingKeyFailed, path, 1), VerificationStage::Output),
        VerificationReportFailure::InconsistentOutcome)
        << path;
  }
}

TEST(VerificationResults, DatasetAndIntermediateUniqueness) {
  const Specification spec = make_specification();
  VerificationOutcome intermediate =
      failing(K::IntermediateDuplicateRecords, "intermediates.LB1.verifications[0]", 1);
  // The cells of a uniqueness failure follow the check's own columns, here USUBJID and LBTESTCD,
  // and not the dataset keys, so the default cells are replaced.
  intermediate.offending_keys = {{{text_cell("S1"), text_cell("ALT")}, 4}};
  auto result = report(spec, {intermediate});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json(result->diagnostics.at(0).context),
            R"({"columns":["USUBJID","LBTESTCD"],"dataset":"LB","failure_count":1,)"
            R"("intermediate":"LB1","keys":[{"LBTESTCD":"ALT","USUBJID":"S1"}],)"
            R"("verification_id":"iu1"})");
  EXPECT_EQ(json(entry(result->results[0], "check")), R"("unique")");

  // No replacement is needed here: the check has two columns, so the two default cells fit by
  // number.
  result = report(spec, {failing(K::VerificationUniqueFailed, "verifications[0]", 1)});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json(entry(result->diagnostics.at(0).context, "columns")), R"(["USUBJID","PARAMCD"])");
  EXPECT_EQ(failure_of(spec, failing(K::VerificationUniqueFailed, "verifications[3]", 1)),
            VerificationReportFailure::InconsistentOutcome);
  // A key with the wrong number of values.
  VerificationOutcome short_key = failing(K::VerificationUniqueFailed, "verifications[0]", 1);
  // One value is left for two columns, so the cells could no longer be paired with column names.
  short_key.offending_keys[0].values.pop_back();
  EXPECT_EQ(failure_of(spec, short_key), VerificationReportFailure::InconsistentOutcome);
}

TEST(VerificationResults, ColumnCheckContexts) {
  const Specification spec = make_specification();
  // Three outcomes in one report; the drafts and records come back in the order of the outcomes,
  // which the indexes below rely on.
  auto result =
      report(spec, {failing(K::VerificationMaxLengthFailed, "columns.AGE.max_length", 1),
                    failing(K::VerificationMaxLengthFailed, "columns.AGE.submission.length", 1),
                    failing(K::SubmissionDataTypeFailed, "columns.PARAMCD.submission.type", 1)});
  ASSERT_TRUE(result.has_value());
  // The digits come out unquoted and complete, so the limit is written as a JSON number without
  // passing through a type that would round or overflow it.
  EXPECT_EQ(json(entry(result->diagnostics.at(0).context, "max")),
            "123456789012345678901234567890");
  EXPECT_EQ(json(entry(result->diagnostics.at(1).context, "max")), "8");
  EXPECT_EQ(json(entry(result->diagnostics.at(2).context, "data_type")), R"("partialDate")");
  EXPECT_EQ(json(entry(result->results[0], "check")), R"("max_length")");

  // The check at the path must describe the outcome's kind.
  EXPECT_EQ(
      failure_of(spec, failing(K::VerificationRangeFailed, "columns.AGE.verifications[0]", 1)),
      VerificationReportFailure::InconsistentOutcome);
  // The check at this path is a not_missing verification; the mandatory kind does not match it and
  // is refused.
  EXPECT_EQ(
      failure_of(spec, failing(K::SubmissionMandatoryFailed, "columns.AGE.verifications[0]", 1)),
      VerificationReportFailure::InconsistentOutcome);
  EXPECT_EQ(failure_of(spec, failing(K::VerificationNotMissingFailed, "columns.AGE.nowhere", 1)),
            VerificationReportFailure::InconsistentOutcome);

  // A denominator belongs to not_missing alone.
  VerificationOutcome fraction =
      failing(K::VerificationNotMissingFailed, "columns.AGE.verifications[0]", 1);
  fraction.denominator = 12;
  result = report(spec, {fraction});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json(entry(result->diagnostics.at(0).context, "denominator")), "12");
  VerificationOutcome range =
      failing(K::VerificationRangeFailed, "columns.AGE.verifications[1]", 1);
  range.denominator = 12;
  EXPECT_EQ(failure_of(spec, range), VerificationReportFailure::InconsistentOutcome);
}

TEST(VerificationResults, ValueLevelAndInventory) {
  const Specification spec = make_specification();
  VerificationOutcome multiple =
      failing(K::ValueLevelMultipleMatches, "columns.PARAMCD.submission.value_level", 1);
  // One list of matched entries for each offending key. A multiple match needs at least two
  // entries, which is why the single "VL1" further down is refused.
  multiple.value_level_matches = std::vector<std::vector<std::string>>{{"VL1", "VL2"}};
  VerificationOutcome unmatched =
      failing(K::ValueLevelUnmatched, "columns.PARAMCD.submission.value_level.VL1", 1);
  const auto result = report(spec, {multiple, unmatched});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json(entry(result->diagnostics.at(0).context, "entries")), R"([["VL1","VL2"]])");
  // The outcome carries the key ("S0", 0), but an unmatched entry is reported with an empty key
  // object, since the failure concerns the entry and not a particular row.
  EXPECT_EQ(json(result->diagnostics.at(1).context),
            R"({"column":"PARAMCD","entry":"VL1","failure_count":1,"keys":[{}]})");
  EXPECT_EQ(json(entry(result->results[1], "check")), R"("value_level")");
  multiple.value_level_matches = std::vector<std::vector<std::string>>{{"VL1"}};
  EXPECT_EQ(failure_of(spec, multiple), VerificationReportFailure::InconsistentOutcome);

  VerificationOutcome inventory =
      failing(K::SubmissionInventoryFailed, "columns.SEX.submission.inventory", 6);
  inventory.inventory_values =
      std::vector<OwnedCell>{text_cell("a"), text_cell("b"), text_cell("c"),
                             text_cell("d"), text_cell("e"), text_cell("f")};
  const auto inventoried = report(spec, {inventory});
  ASSERT_TRUE(inventoried.has_value());
  // Six values are cut to five in the context, as the keys are for most kinds; codelist failures
  // are the exception that keeps the full lists.
  EXPECT_EQ(json(entry(inventoried->diagnostics.at(0).context, "values")),
            R"(["a","b","c","d","e"])");
  // Puts an integer in the sixth place, beyond the five that the context shows. It is refused
  // nonetheless, so values are checked before the cut. Leaving out the list altogether is refused
  // as well.
  inventory.inventory_values->back() = OwnedCell{std::int64_t{1}};
  EXPECT_EQ(failure_of(spec, inventory), VerificationReportFailure::InconsistentOutcome);
  inventory.inventory_values.reset();
  EXPECT_EQ(failure_of(spec, inventory), VerificationReportFailure::InconsistentOutcome);
}

TEST(CodelistFailures, ConsistencyPass) {
  const Specification spec = make_specification();
  VerificationOutcome outcome =
      failing(K::VerificationCodelistFailed, "columns.SEX.submission.codelist", 2);
  outcome.codelist = "C66731";
  outcome.failing_values = {text_cell("U"), text_cell("X")};
  VerificationOutcome other =
      failing(K::VerificationRangeFailed, "columns.AGE.verifications[1]", 1);
  // This pass picks out codelist failures and skips other kinds: the range failure beside it adds
  // no draft and causes no refusal.
  auto drafts = codelist_failure_diagnostics(spec, std::vector{outcome, other});
  ASSERT_TRUE(drafts.has_value());
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ(json(drafts->at(0).context),
            R"({"codelist":"C66731","column":"SEX","failure_count":2,)"
            R"("keys":[{"AESEQ":0,"USUBJID":"S0"},{"AESEQ":1,"USUBJID":"S1"}],)"
            R"("values":["U","X"]})");

  // A row whose key cell is missing is reported with that cell null, as the
  // verification results report it, rather than ending the report.
  VerificationOutcome missing_key = outcome;
  missing_key.offending_keys[1].values[0] = Missing{};
  auto keyless = codelist_failure_diagnostics(spec, std::vector{missing_key});
  ASSERT_TRUE(keyless.has_value());
  EXPECT_EQ(json(keyless->at(0).context),
            R"({"codelist":"C66731","column":"SEX","failure_count":2,)"
            R"("keys":[{"AESEQ":0,"USUBJID":"S0"},{"AESEQ":1,"USUBJID":null}],)"
            R"("values":["U","X"]})");

  // Takes the outcomes by value so that each case can hand over a braced list, and accepts only
  // InconsistentOutcome as the reason, so a refusal of another sort fails the test.
  const auto refused = [&spec](std::vector<VerificationOutcome> outcomes) {
    const auto result = codelist_failure_diagnostics(spec, outcomes);
    return !result.has_value() && result.error() == VerificationReportFailure::InconsistentOutcome;
  };
  EXPECT_TRUE(refused({outcome, outcome}));  // the same path and codelist twice
  VerificationOutcome unordered = outcome;
  // Both keys now claim row 0. Rows have to rise from one key to the next, and a repeated row
  // breaks that.
  unordered.offending_keys[1].row = 0;
  EXPECT_TRUE(refused({unordered}));
  VerificationOutcome missing_value = outcome;
  // A missing cell is allowed in a key, as shown above, but not as the failing value itself.
  missing_value.failing_values[0] = Missing{};
  EXPECT_TRUE(refused({missing_value}));
  VerificationOutcome past_total = outcome;
  // Two failures cannot come from a total of one row.
  past_total.total_count = 1;
  EXPECT_TRUE(refused({past_total}));
  VerificationOutcome unnamed = outcome;
  // Without a codelist name the failure cannot be tied to the check's codelist.
  unnamed.codelist.reset();
  EXPECT_TRUE(refused({unnamed}));

  Specification duplicate_keys = spec;
  duplicate_keys.keys = texts({"USUBJID", "USUBJID"});
  // The key columns are checked even when there are no outcomes: a name used twice is refused, and
  // so is an empty key list below. With valid keys, no outcomes give an empty list of drafts and
  // not an error.
  EXPECT_FALSE(codelist_failure_diagnostics(duplicate_keys, {}).has_value());
  Specification no_keys = spec;
  no_keys.keys.clear();
  EXPECT_FALSE(codelist_failure_diagnostics(no_keys, {}).has_value());
  EXPECT_TRUE(codelist_failure_diagnostics(spec, {}).value().empty());
}

TEST(VerificationLookups, IdsWarningsAndClasses) {
  Specification spec = make_specification();
  EXPECT_EQ(verification_id_of(spec, "verifications[0]"), "u1");
  EXPECT_EQ(verification_id_of(spec, "columns.AGE.verifications[1]"), "r1");
  EXPECT_EQ(verification_id_of(spec, "columns.AGE.verifications[0]"), std::nullopt);
  EXPECT_EQ(verification_id_of(spec, "intermediates.LB1.verifications[0]"), "iu1");
  EXPECT_TRUE(is_warning_verification(spec, "verifications[3]"));
  EXPECT_TRUE(is_warning_verification(spec, "columns.SEX.verifications[0]"));
  EXPECT_FALSE(is_warning_verification(spec, "verifications[0]"));

  // An intermediate unique verification at a path decides alone.
  IntermediateUniqueCheck shadow;
  shadow.columns = texts({"USUBJID"});
  // Places an intermediate check on the path already used by the all_or_none warning. The
  // intermediate check is consulted first and ends the search: it has no id and is no warning, so
  // the warning reported for this path above turns to false.
  shadow.location = list_location(spec, "verifications", 3);
  spec.intermediates[0].verifications.push_back(std::move(shadow));
  EXPECT_EQ(verification_id_of(spec, "verifications[3]"), std::nullopt);
  EXPECT_FALSE(is_warning_verification(spec, "verifications[3]"));

  // The dataset name depends on the source: an input gives the input's name, the built dataset
  // gives "SELF", and another source falls back to the intermediate's own id, "LB1".
  spec.intermediates[0].source = intermediate_source::BuiltDataset{};
  EXPECT_EQ(find_intermediate_unique(spec, "verifications[3]")->dataset, "SELF");
  spec.intermediates[0].source = intermediate_source::Other{};
  EXPECT_EQ(find_intermediate_unique(spec, "verifications[3]")->dataset, "LB1");

  // Names are compared as written: mixed case is refused here, and a trailing space is refused
  // below.
  EXPECT_FALSE(is_sdtm_dataset_class("Events"));
  EXPECT_TRUE(is_sdtm_dataset_class("FINDINGS ABOUT"));
  EXPECT_TRUE(is_sdtm_dataset_class("TRIAL DESIGN"));
  EXPECT_FALSE(is_sdtm_dataset_class("FINDINGS "));
}

}  // namespace
}  // namespace quelt
