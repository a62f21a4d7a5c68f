// Column and dataset verifications of a specification run on the engine:
// each reports its finding, a failing check of severity error fails the run
// and a warning leaves the rows. Checks of single rows run alike whole and
// in chunks; a check over the whole dataset refuses chunks, and a run that
// falls back gives the whole run's result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codelist_source/codelist_catalogue.h"
#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/resolved/engine_plan_view.h"
#include "support/check_results_json.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

// Ends inside the top level of the YAML, so whatever is appended must start with a top-level key.
// run_verified and run_submission_checked both build on it, which is why both of their inputs are
// named DM and carry a USUBJID.
constexpr std::string_view kVerifiedHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv}\nbase: DM\n";

// Five subjects: S2 without an AGE, S3 without a RACE, S4 under 18 and two
// of RACE WHITE.
std::vector<InputRows> verified_subjects() {
  // The expected counts of the tests below rest on these cells: four of the five AGE values and
  // four of the five RACE values are present, and the two gaps lie in different rows. A changed
  // cell also has to be changed in kAllRows.
  const auto text = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto number = [](std::int64_t value) { return OwnedCell(value); };
  return {InputRows{
      "DM",
      {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}, {"RACE", ColumnType::Str}},
      {{text("S1"), text("S2"), text("S3"), text("S4"), text("S5")},
       {number(34), Missing{}, number(70), number(17), number(51)},
       {text("ASIAN"), text("WHITE"), Missing{}, text("WHITE"), text("OTHER")}}}};
}

// The run's text with one "finding <id> <failures>/<evaluated>" line per
// check result, those a failed verification carries included.
std::string verified_result_text(const EnginePlanView& plan, const ExecutionResult& result) {
  std::string text = testing::execution_result_text(plan, result);
  // A copy, because result is const and the failure's results are appended to it. A run ended by a
  // verification shows "findings 0" in the text above, as its results sit in the error and not in
  // result.findings; without the append below, a failed run would show no finding lines.
  CheckResults findings = result.findings;
  if (!result.outcome) {
    if (const auto* failed = result.outcome.error().get_if<execution_failure::Verification>()) {
      findings.insert(findings.end(), failed->results.begin(), failed->results.end());
    }
  }
  for (const CheckResult& finding : findings) {
    text += "finding " + finding.id + " " + std::to_string(finding.failure_count) + "/" +
            std::to_string(finding.evaluated) + "\n";
  }
  return text;
}

// The specification's three columns, AGE and RACE with the verifications
// given, and the dataset verifications given, run whole and in chunks: a
// check that looks at the whole dataset refuses chunks, which ends the text
// with "chunks refused at" and the check's name.
std::string run_verified(std::string_view age, std::string_view race,
                         std::string_view dataset = "") {
  // An empty argument leaves the verifications key out instead of writing an empty list. A
  // non-empty one is pasted between the brackets, so several checks are separated by commas, and
  // their position gives the index in the finding id: the second check of RACE reports as
  // columns.RACE.verifications[1].
  std::string yaml = std::string(kVerifiedHeader) +
                     "columns:\n"
                     "  - {name: USUBJID, derivation: DM.USUBJID}\n"
                     "  - {name: AGE, type: int, derivation: DM.AGE" +
                     (age.empty() ? "" : ", verifications: [" + std::string(age) + "]") +
                     "}\n"
                     "  - {name: RACE, derivation: DM.RACE" +
                     (race.empty() ? "" : ", verifications: [" + std::string(race) + "]") + "}\n";
  // The dataset checks are block list entries, so the caller passes whole lines, each indented by
  // two spaces and ended by a newline.
  if (!dataset.empty()) yaml += "verifications:\n" + std::string(dataset);
  // Handing over verified_result_text as the formatter puts the finding lines into the compared
  // text; the line about refused chunks comes after them, as the expected texts show.
  return testing::run_specification_every_way(yaml, verified_subjects(), verified_result_text);
}

// The output of verified_subjects when no check stops the run, in input order and with a dot for a
// missing value. It has to change together with those rows.
constexpr std::string_view kAllRows =
    "USUBJID AGE RACE\n"
    "S1 34 ASIAN\n"
    "S2 . WHITE\n"
    "S3 70 .\n"
    "S4 17 WHITE\n"
    "S5 51 OTHER\n";

std::string rows_then(std::string_view findings) {
  return std::string(kAllRows) + std::string(findings);
}

// A run that a failing verification ended: the findings travel with the
// failure.
std::string failed_with(std::string_view findings) {
  // No rows are printed for a failed run, and the count reads 0 because the findings are carried
  // by the failure. The lines passed in are those that verified_result_text takes from there.
  return "failed: failure 20\nfindings 0\n" + std::string(findings);
}

// Most cases put one check on a single column and leave the other argument empty, so the expected
// text holds that check's line alone. The first case puts four passing checks on two columns and
// thereby fixes their order: the checks of AGE, then those of RACE by index.
TEST(EngineVerifications, ColumnChecksReportTheirFindings) {
  struct Case {
    const char* name;
    const char* age;
    const char* race;
    std::string expected;
  };
  // The counts follow from the five subjects. One missing AGE of five is 0.2, within 0.25, and is
  // then reported as 0 failures. AGE > 60 selects S3 alone, whose RACE is missing, yet the
  // evaluated count stays 5. The four present RACE texts all have 5 characters, so a maximum of 4
  // gives 4/5. 'W.*' fails ASIAN and OTHER, giving 2/5. A missing value passes range,
  // allowed_values, max_length and matches, but still counts as evaluated.
  const Case cases[] = {
      {"passing checks leave the rows", "{range: {min: 0, max: 120}}",
       "{allowed_values: {values: [ASIAN, WHITE, OTHER]}}, {max_length: {max: 5}}, "
       "{matches: {pattern: '[A-Z]+'}}",
       rows_then("findings 4\n"
                 "finding columns.AGE.verifications[0].range 0/5\n"
                 "finding columns.RACE.verifications[0].allowed_values 0/5\n"
                 "finding columns.RACE.verifications[1].max_length 0/5\n"
                 "finding columns.RACE.verifications[2].matches 0/5\n")},
      {"a missing value fails not_missing", "not_missing", "",
       failed_with("finding columns.AGE.verifications[0].not_missing 1/5\n"
                   "chunks refused at columns.AGE.verifications[0].not_missing\n")},
      {"a share of missing values within max_fraction passes",
       "{not_missing: {max_fraction: 0.25}}", "",
       rows_then("findings 1\nfinding columns.AGE.verifications[0].not_missing 0/5\n"
                 "chunks refused at columns.AGE.verifications[0].not_missing\n")},
      {"when selects the rows not_missing examines", "",
       "{not_missing: {when: \"AGE > 60\"}}",
       failed_with("finding columns.RACE.verifications[0].not_missing 1/5\n"
                   "chunks refused at columns.RACE.verifications[0].not_missing\n")},
      {"a value outside allowed_values fails", "",
       "{allowed_values: {values: [ASIAN, WHITE]}}",
       failed_with("finding columns.RACE.verifications[0].allowed_values 1/5\n")},
      {"a warning leaves the rows", "{range: {min: 18, severity: warning}}", "",
       rows_then("findings 1\nfinding columns.AGE.verifications[0].range 1/5\n")},
      {"a declared id names the finding", "{range: {id: adult, min: 18}}", "",
       failed_with("finding adult 1/5\n")},
      {"texts longer than max_length fail, a missing value does not", "",
       "{max_length: {max: 4}}",
       failed_with("finding columns.RACE.verifications[0].max_length 4/5\n")},
      {"matches takes the whole text", "", "{matches: {pattern: 'W.*'}}",
       failed_with("finding columns.RACE.verifications[0].matches 2/5\n")},
  };
  for (const Case& entry : cases) {
    // The comparison covers the whole text, so a case also fails when a refused-chunks line
    // appears or disappears. In this table only not_missing refuses chunks, and it does so whether
    // it passes or fails.
    EXPECT_EQ(run_verified(entry.age, entry.race), entry.expected) << entry.name;
  }
}

// The run's text, then for a run the output key check ended, one line per
// key result: its id and the keys it names; for a run ended by rows that
// read several values, the field, where it is read, the key and the count.
std::string output_keys_text(const EnginePlanView& plan, const ExecutionResult& result) {
  // Works as a formatter like verified_result_text, but for the two failures that concern keys.
  // The error holds one kind of failure at a time, so the kinds are tried in turn and a failure of
  // another kind gives the plain text.
  std::string text = testing::execution_result_text(plan, result);
  if (result.outcome) return text;
  if (const auto* values = result.outcome.error().get_if<execution_failure::MultipleValues>()) {
    text += "values " + values->field + " at " + values->label + " [";
    // The key is optional; without one the brackets stay empty and the count still follows. With
    // one the line reads: values AVAL at columns.AVAL.derivation ["S1" "HGB"] 2.
    if (values->row_key) {
      for (std::size_t cell = 0; cell < values->row_key->size(); ++cell) {
        text += (cell ? " " : "") + testing::cell_json((*values->row_key)[cell]);
      }
    }
    text += "] " + std::to_string(values->count) + "\n";
    return text;
  }
  const auto* keys = result.outcome.error().get_if<execution_failure::OutputKeys>();
  // Neither kind matched, so there is no key to print and the failure line has to be enough.
  if (keys == nullptr) return text;
  // The order of the results is kept as it is part of the expectation: the finding of a key
  // column, such as keys[1], stands before that of the whole key, keys. A result without failing
  // keys prints its id alone.
  for (const CheckResult& finding : keys->results) {
    text += finding.id;
    for (const FailingKey& key : finding.failing_keys) {
      text += " [";
      for (std::size_t cell = 0; cell < key.key.size(); ++cell) {
        text += (cell ? " " : "") + testing::cell_json(key.key[cell]);
      }
      text += "]";
    }
    text += "\n";
  }
  return text;
}

// Lab values, the value first, and the subjects' ages, the subject first;
// LB's rows are given by the case.
std::vector<InputRows> keyed_lab_inputs(std::vector<std::vector<OwnedCell>> lab) {
  // lab holds one vector per column, in the order AVAL, PARAMCD, USUBJID, and the vectors have to
  // be of equal length. The output puts USUBJID and PARAMCD first, so a column picked by its
  // position instead of its name would give a different text.
  return {InputRows{"LB",
                    {{"AVAL", ColumnType::Float},
                     {"PARAMCD", ColumnType::Str},
                     {"USUBJID", ColumnType::Str}},
                    std::move(lab)},
          InputRows{"DM",
                    {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}},
                    {{OwnedCell(std::string("S1")), OwnedCell(std::string("S2"))},
                     {OwnedCell(std::int64_t{34}), OwnedCell(std::int64_t{70})}}}};
}

// A specification without row templates makes one output row per complete
// key. Input rows that share a complete key and agree on what the columns
// read fold into one row; where they differ, none is dropped: the run fails
// with the field, the column that reads it and the key. Rows whose key has
// a missing part stay apart, so the output key check names that key as
// repeated and the key column check as incomplete. The implicit join to DM
// keeps chunked runs from running.
TEST(EngineVerifications, RowsWithoutTemplatesGroupByTheirCompleteKey) {
  // AGE is the only column read from DM, and DM declares USUBJID as its key, so S1 gets 34 and S2
  // gets 70. This is the join that makes every case end with "chunks refused at AGE", the failing
  // ones included.
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, PARAMCD]\n"
      "input:\n  LB: {path: lb.csv}\n  DM: {path: dm.csv, key: [USUBJID]}\nbase: LB\n"
      "columns:\n  - {name: USUBJID, derivation: LB.USUBJID}\n"
      "  - {name: PARAMCD, derivation: LB.PARAMCD}\n"
      "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
      "  - {name: AGE, type: int, derivation: DM.AGE}\n";
  const auto text = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto number = [](double value) { return OwnedCell(value); };
  struct Case {
    const char* name;
    std::vector<std::vector<OwnedCell>> lab;
    const char* expected;
  };
  // In the second case rows 1 and 3 agree on 1.5 and rows 2 and 5 on 2.5, so five rows fold into
  // three, each placed where its key first appears. In the third case S1 HGB has 1.5 and 3.5, and
  // S1 ALT has 2.5 and 5.5; only S1 HGB is named, with a count of 2. In the last case the values
  // differ as well, but the key is incomplete, so the rows are not folded and the failure is about
  // the key.
  const Case cases[] = {
      {"unique keys give every row",
       {{number(1.5), number(2.5), number(3.5)},
        {text("HGB"), text("ALT"), text("HGB")},
        {text("S1"), text("S1"), text("S2")}},
       "USUBJID PARAMCD AVAL AGE\nS1 HGB 1.5 34\nS1 ALT 2.5 34\nS2 HGB 3.5 70\nfindings 0\n"
       "chunks refused at AGE\n"},
      {"rows of one key that agree give one row",
       {{number(1.5), number(2.5), number(1.5), number(4.5), number(2.5)},
        {text("HGB"), text("ALT"), text("HGB"), text("HGB"), text("ALT")},
        {text("S1"), text("S1"), text("S1"), text("S2"), text("S1")}},
       "USUBJID PARAMCD AVAL AGE\nS1 HGB 1.5 34\nS1 ALT 2.5 34\nS2 HGB 4.5 70\nfindings 0\n"
       "chunks refused at AGE\n"},
      {"rows of one key that differ fail with the first such key",
       {{number(1.5), number(2.5), number(3.5), number(4.5), number(5.5)},
        {text("HGB"), text("ALT"), text("HGB"), text("HGB"), text("ALT")},
        {text("S1"), text("S1"), text("S1"), text("S2"), text("S1")}},
       "failed: failure 23\nfindings 0\nvalues AVAL at columns.AVAL.derivation "
       "[\"S1\" \"HGB\"] 2\nchunks refused at AGE\n"},
      {"a key with a missing part is the key column's finding as well",
       {{number(1.5), number(2.5)}, {Missing{}, Missing{}}, {text("S1"), text("S1")}},
       "failed: failure 19\nfindings 0\nkeys[1] [\"S1\" null] [\"S1\" null]\n"
       "keys [\"S1\" null]\nchunks refused at AGE\n"},
  };
  for (const Case& entry : cases) {
    // A copy of entry.lab goes into the inputs, as the table is const; keyed_lab_inputs then moves
    // from that copy.
    EXPECT_EQ(testing::run_specification_every_way(yaml, keyed_lab_inputs(entry.lab),
                                                   output_keys_text),
              entry.expected)
        << entry.name;
  }
}

// The column arguments stay empty here, so each id starts with verifications and the index of the
// entry in the dataset's own list.
TEST(EngineVerifications, DatasetChecksLookAtEveryRow) {
  struct Case {
    const char* name;
    const char* verifications;
    std::string expected;
  };
  // What is evaluated depends on the check. assert and all_or_none count rows, a plain row_count
  // counts 1, and a grouped one counts groups: ASIAN, WHITE, OTHER and the missing RACE make 4, of
  // which WHITE with two rows exceeds max 1. unique on RACE likewise gives 4, with the repeated
  // WHITE as one failure. all_or_none fails S2 and S3, which each lack one of the two columns. AGE
  // > 10 is unknown for S2 alone, and unknown counts as failed.
  const Case cases[] = {
      {"passing checks leave the rows",
       "  - unique: [USUBJID, RACE]\n  - row_count: {min: 5, max: 5}\n"
       "  - assert: {when: \"RACE = 'ASIAN'\", require: \"AGE > 18\"}\n",
       rows_then("findings 3\nfinding verifications[0].unique 0/5\n"
                 "finding verifications[1].row_count 0/1\n"
                 "finding verifications[2].assert 0/5\n"
                 "chunks refused at verifications[0].unique\n")},
      {"a repeated value fails unique", "  - unique: [RACE]\n",
       failed_with("finding verifications[0].unique 1/4\n"
                   "chunks refused at verifications[0].unique\n")},
      {"a row with some columns missing fails all_or_none",
       "  - all_or_none: {columns: [AGE, RACE]}\n",
       failed_with("finding verifications[0].all_or_none 2/5\n"
                   "chunks refused at verifications[0].all_or_none\n")},
      {"an unknown require fails assert", "  - assert: {require: \"AGE > 10\"}\n",
       failed_with("finding verifications[0].assert 1/5\n")},
      {"too few rows fail row_count", "  - row_count: {min: 6, severity: warning}\n",
       rows_then("findings 1\nfinding verifications[0].row_count 1/1\n"
                 "chunks refused at verifications[0].row_count\n")},
      {"row_count counts each group", "  - row_count: {group_by: [RACE], max: 1}\n",
       failed_with("finding verifications[0].row_count 1/4\n"
                   "chunks refused at verifications[0].row_count\n")},
      {"row_count counts the rows its filter keeps",
       "  - row_count: {filter: \"AGE > 60\", min: 2}\n",
       failed_with("finding verifications[0].row_count 1/1\n"
                   "chunks refused at verifications[0].row_count\n")},
      {"a refused declaration fails the run when its turn comes",
       "  - assert: {require: \"AGE > 0\"}\n  - unique: [NOPE]\n",
       "failed: failure 16\nfindings 0\n"},
  };
  // With several checks the refusal names the first in the list that needs the whole dataset:
  // unique is named in the first case although row_count stands beside it. In the last case AGE >
  // 0 is unknown for S2, as in the assert case, yet the run ends with the refused declaration and
  // shows no finding of the assert.
  for (const Case& entry : cases) {
    EXPECT_EQ(run_verified("", "", entry.verifications), entry.expected) << entry.name;
  }
}

// Three subjects: S2 has a long TERM, a date in another form and a DOM
// outside the inventory; S3 has no DOM.
std::vector<InputRows> submission_subjects() {
  // The texts in TERM have 3, 7 and 2 characters, which the length cases count on. S3 misses both
  // DOM and DTC, so a where clause on DOM does not select it and a mandatory check on DTC fails
  // it.
  const auto text = [](const char* value) { return OwnedCell(std::string(value)); };
  return {InputRows{"DM",
                    {{"USUBJID", ColumnType::Str},
                     {"DOM", ColumnType::Str},
                     {"TERM", ColumnType::Str},
                     {"DTC", ColumnType::Str}},
                    {{text("S1"), text("S2"), text("S3")},
                     {text("DM"), text("XX"), Missing{}},
                     {text("ABC"), text("ABCDEFG"), text("AB")},
                     {text("2020-01-05"), text("05JAN2020"), Missing{}}}}};
}

// Each finding with its diagnostic kind, those a failed run carries included.
std::string submission_findings_text(const EnginePlanView& plan, const ExecutionResult& result) {
  // Same collection as in verified_result_text, with the kind added to each line. The kind tells
  // apart findings whose ids look alike, for example the value_level finding of the column and
  // that of one of its entries.
  std::string text = testing::execution_result_text(plan, result);
  CheckResults findings = result.findings;
  if (!result.outcome) {
    if (const auto* failed = result.outcome.error().get_if<execution_failure::Verification>()) {
      findings.insert(findings.end(), failed->results.begin(), failed->results.end());
    }
  }
  for (const CheckResult& finding : findings) {
    text += "finding " + finding.id + " " + std::to_string(finding.failure_count) + "/" +
            std::to_string(finding.evaluated) + " kind " + std::to_string(finding.kind) + "\n";
  }
  return text;
}

CodelistSource submission_codelist_file() {
  CodelistSource file;
  // Only the first pair spells out its type. The element type of the list is deduced from it, and
  // the braces of the second pair are converted to that type, so the first entry has to keep its
  // explicit type.
  for (const auto& [id, terms] : {std::pair<const char*, std::vector<const char*>>{"DOMS", {"DM", "AE"}},
                                  {"DATES", {"2020-01-05"}}}) {
    Codelist codelist;
    codelist.id.text = id;
    codelist.data_type = CodelistDataType::Text;
    // The item list has to exist before the loop below reaches into it through the arrow.
    codelist.items.emplace();
    for (const char* term : terms) {
      // Just the term itself is filled in; the other members get empty values, false or zero, in
      // the order in which CodelistItem declares them.
      codelist.items->items.push_back(
          CodelistItem{OwnedCell{std::string(term)}, {}, {}, {}, false, {}, 0});
    }
    file.codelists.push_back(std::move(codelist));
  }
  return file;
}

// The columns USUBJID, DOM and the column given, with the checks the
// designation pass derives from their submission metadata and the codelists
// DOMS (DM, AE) and DATES (2020-01-05).
std::string run_submission_checked(std::string_view column) {
  // Both objects are static, so they are built once for all cases and outlive each plan that is
  // given the catalogue's address. file comes first because the catalogue is built from its
  // address.
  static const CodelistSource file = submission_codelist_file();
  static const CodelistCatalogue catalogue{{&file}};
  std::string yaml = std::string(kVerifiedHeader) +
                     "columns:\n"
                     "  - {name: USUBJID, derivation: DM.USUBJID}\n"
                     "  - {name: DOM, derivation: DM.DOM}\n" +
                     std::string(column);
  // Submission metadata belongs to output columns.
  if (!column.contains("output:")) {
    // The name runs from after "name: ", six characters, to the next comma or newline, which
    // covers both the flow form "{name: TERM, ..." and the block form "- name: TERM" with its line
    // end. The column text must therefore contain "name: " once at the front. A text that brings
    // its own output section skips this step, as a second one would repeat the key.
    const std::size_t name = column.find("name: ") + 6;
    const std::string_view given = column.substr(name, column.find_first_of(",\n", name) - name);
    yaml += "output: {path: adsl.csv, columns: [USUBJID, DOM, " + std::string(given) + "]}\n";
  }
  // The two names passed along are the inventory, so DOM XX of S2 lies outside it and DM inside.
  // They happen to equal the terms of the codelist DOMS, but they reach the plan by a separate
  // argument.
  auto plan = testing::engine_plan_of_text(yaml, submission_subjects(),
                                           std::vector<std::string>{"DM", "AE"}, &catalogue);
  // A refused specification becomes text too, so the comparison in the test fails with the reason
  // in its message, and the plan is not dereferenced without a value.
  if (!plan) return "refused: " + plan.error();
  // The plan is built once and then run in every way; the rows are made anew, as the earlier ones
  // went into building the plan.
  return testing::run_plan_every_way(*plan, submission_subjects(), submission_findings_text);
}

// Each case declares submission metadata and no verifications of its own, so the findings listed
// are those derived from the metadata.
TEST(EngineVerifications, SubmissionMetadataChecksRunWithThePlan) {
  struct Case {
    const char* name;
    const char* column;
    std::string expected;
  };
  // An entry takes its rows away from the column's own check where it sets the same property. With
  // length 5 on the column and 2 for DOM DM, S1 is held to 2 and fails with ABC (1/1), while S2
  // and S3 are held to 5 and ABCDEFG fails (1/2). In the same way the inventory check drops to 0/2
  // once the row of XX is exempt, and the mandatory check to 1/2 once S1 is. Missing values pass
  // the checks of length, date form, inventory and codelist, but not the mandatory one.
  const Case cases[] = {
      {"a submission length fails the longer text",
       "  - {name: TERM, derivation: DM.TERM, submission: {length: 5, origins: [{type: Assigned}]}}\n",
       failed_with("finding columns.TERM.verifications.max_length 1/3 kind 374\n")},
      {"a length beyond 64 bits passes every text",
       "  - {name: TERM, derivation: DM.TERM, "
       "submission: {length: 1234567890123456789012345, origins: [{type: Assigned}]}}\n",
       "USUBJID DOM TERM\nS1 DM ABC\nS2 XX ABCDEFG\nS3 . AB\nfindings 1\n"
       "finding columns.TERM.verifications.max_length 0/3 kind 374\n"},
      {"value-level lengths cover the rows their where clause selects, the column's the rest",
       "  - name: TERM\n    derivation: DM.TERM\n"
       "    submission:\n      length: 5\n      origins: [{type: Assigned}]\n"
       "      value_level: [{id: E2, where: {DOM: [DM]}, length: 2}]\n",
       failed_with("finding columns.TERM.submission.value_level 0/3 kind 333\n"
                   "finding columns.TERM.submission.value_level.E2 0/1 kind 334\n"
                   "finding columns.TERM.verifications.max_length 1/2 kind 374\n"
                   "finding columns.TERM.submission.value_level.E2.length 1/1 kind 374\n"
                   "chunks refused at columns.TERM.submission.value_level.E2\n")},
      {"an ISO 8601 data type fails a date in another form",
       "  - {name: DTC, derivation: DM.DTC, submission: {data_type: date, origins: [{type: Assigned}]}}\n",
       failed_with("finding columns.DTC.submission.data_type 1/3 kind 314\n")},
      {"the inventory vocabulary fails a name outside the inventory",
       "  - {name: TERM, derivation: DM.DOM, "
       "submission: {inventory_vocabulary: true, origins: [{type: Assigned}]}}\n",
       failed_with("finding columns.TERM.submission.inventory_vocabulary 1/3 kind 362\n")},
      {"a value-level setting turns the inventory off on the rows it selects",
       "  - name: TERM\n    derivation: DM.DOM\n"
       "    submission:\n      inventory_vocabulary: true\n      origins: [{type: Assigned}]\n"
       "      value_level: [{id: E, where: {DOM: [XX]}, inventory_vocabulary: false}]\n",
       "USUBJID DOM TERM\nS1 DM DM\nS2 XX XX\nS3 . .\nfindings 3\n"
       "finding columns.TERM.submission.value_level 0/3 kind 333\n"
       "finding columns.TERM.submission.value_level.E 0/1 kind 334\n"
       "finding columns.TERM.submission.inventory_vocabulary 0/2 kind 362\n"
       "chunks refused at columns.TERM.submission.value_level.E\n"},
      {"a mandatory column fails a missing value",
       "  - {name: TERM, derivation: DM.DTC, submission: {mandatory: true, origins: [{type: Assigned}]}}\n",
       failed_with("finding columns.TERM.submission.mandatory 1/3 kind 313\n")},
      {"an entry that lifts the requirement leaves its rows out",
       "  - name: TERM\n    derivation: DM.DTC\n"
       "    submission:\n      mandatory: true\n      origins: [{type: Assigned}]\n"
       "      value_level: [{id: E, where: {DOM: [DM]}, mandatory: false}]\n",
       failed_with("finding columns.TERM.submission.value_level 0/3 kind 333\n"
                   "finding columns.TERM.submission.value_level.E 0/1 kind 334\n"
                   "finding columns.TERM.submission.mandatory 1/2 kind 313\n"
                   "chunks refused at columns.TERM.submission.value_level.E\n")},
      {"an entry that asks for values covers only its rows",
       "  - name: TERM\n    derivation: DM.DTC\n"
       "    submission:\n      origins: [{type: Assigned}]\n"
       "      value_level: [{id: E, where: {USUBJID: [S1, S2]}, mandatory: true}]\n",
       "USUBJID DOM TERM\nS1 DM 2020-01-05\nS2 XX 05JAN2020\nS3 . .\nfindings 3\n"
       "finding columns.TERM.submission.value_level 0/3 kind 333\n"
       "finding columns.TERM.submission.value_level.E 0/1 kind 334\n"
       "finding columns.TERM.submission.value_level.E.mandatory 0/2 kind 313\n"
       "chunks refused at columns.TERM.submission.value_level.E\n"},
      {"a codelist fails a value outside its terms",
       "  - {name: TERM, derivation: DM.DOM, submission: {codelist: DOMS, origins: [{type: Assigned}]}}\n",
       failed_with("finding columns.TERM.submission.codelist 1/3 kind 372\n")},
      {"value-level codelists choose the terms by row, the column's the rest",
       "  - name: TERM\n    derivation: DM.DTC\n"
       "    submission:\n      codelist: DOMS\n      origins: [{type: Assigned}]\n"
       "      value_level: [{id: E, where: {USUBJID: [S1, S2]}, codelist: DATES}]\n",
       failed_with("finding columns.TERM.submission.value_level 0/3 kind 333\n"
                   "finding columns.TERM.submission.value_level.E 0/1 kind 334\n"
                   "finding columns.TERM.submission.codelist 0/1 kind 372\n"
                   "finding columns.TERM.submission.codelist 1/2 kind 372\n"
                   "chunks refused at columns.TERM.submission.value_level.E\n")},
      {"value-level entries must not overlap, and each must select a row",
       "  - name: TERM\n    derivation: DM.DTC\n"
       "    submission:\n      origins: [{type: Assigned}]\n"
       "      value_level:\n"
       "        - {id: E1, where: {USUBJID: [S1, S2]}}\n"
       "        - {id: E2, where: {DOM: [DM]}}\n"
       "        - {id: E3, where: {DOM: [ZZ]}}\n"
       "output: {path: adsl.csv, columns: [USUBJID, DOM, TERM]}\n",
       failed_with("finding columns.TERM.submission.value_level 1/3 kind 333\n"
                   "finding columns.TERM.submission.value_level.E1 0/1 kind 334\n"
                   "finding columns.TERM.submission.value_level.E2 0/1 kind 334\n"
                   "finding columns.TERM.submission.value_level.E3 1/1 kind 334\n"
                   "chunks refused at columns.TERM.submission.value_level.E1\n")},
  };
  for (const Case& entry : cases) {
    // In the codelist case with an entry, two lines share one id: DOMS on S3 alone gives 0/1,
    // DATES on S1 and S2 gives 1/2. In the last case S1 matches both E1 and E2, which is the one
    // overlap of three rows, and E3 selects no row, so its own finding fails 1/1. Every case with
    // value-level entries also refuses chunks at its first entry.
    EXPECT_EQ(run_submission_checked(entry.column), entry.expected) << entry.name;
  }
}

}  // namespace
}  // namespace quelt::resolved
