/*
 * Runs column checks over small four-column frames and pins what they leave behind: the results,
 * the cursor, and the status or exception that ends a run. Most tests build a CheckPlanFixture,
 * assign plan.declarations and then call run_checks, which hands run_column_checks one completion
 * flag per column and a cursor into the column order. The cursor carries state between calls: a
 * run stops at the first column that cannot be judged yet, and a later call resumes from there.
 * Results come out in column order, and within a column in plan order. The last test drives the
 * same checks through run_row_phase and reads the results from the run's execution state.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/execution/column_check_run.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/dataset/columnar/execution/execution_state.h"
#include "core/dataset/columnar/execution/row_phase.h"
#include "core/portable_regex/portable_regex.h"
#include "support/check_plan.h"
#include "support/check_results_json.h"

namespace quelt {
namespace {

using testing::CheckPlanFixture;
using testing::column_check_of;
using testing::kCheckF;
using testing::kCheckK;
using testing::kCheckN;
using testing::kCheckS;
using testing::per_value_of;
using testing::verification_of;

// The loop variable is a std::int64_t, so each cell is an int cell. Tests that need a gap in an
// int column write the cell list out with Missing{} instead.
std::vector<OwnedCell> int_cells(std::initializer_list<std::int64_t> values) {
  std::vector<OwnedCell> cells;
  for (const std::int64_t value : values) cells.push_back(value);
  return cells;
}

// A nullptr in the list stands for a missing cell, while "" would be a present, empty text.
std::vector<OwnedCell> text_cells(std::initializer_list<const char*> values) {
  std::vector<OwnedCell> cells;
  for (const char* value : values) {
    // The null test has to come first, because building a std::string from a null pointer is
    // undefined behaviour.
    cells.push_back(value == nullptr ? OwnedCell(Missing{}) : OwnedCell(std::string(value)));
  }
  return cells;
}

// Four rows: K 0-3, S with one missing text, N with two missing values.
CheckPlanFixture four_rows() {
  // The argument order is the column order that the cursor and the completion flags follow: K is
  // 0, S is 1, N is 2 and F is 3. Tests lean on where the gaps are: not_missing fails once on S
  // (row 1), twice on N (rows 1 and 3) and never on K.
  return CheckPlanFixture({int_cells({0, 1, 2, 3}),
                           text_cells({"a", nullptr, "c", "d"}),
                           {std::int64_t{1}, Missing{}, std::int64_t{3}, Missing{}},
                           {0.5, 1.5, Missing{}, 2.5}});
}

// What one call to run_column_checks left behind. The cursor is the index of the first column not
// yet passed, so feeding it to the next call continues the work. The results belong to that call
// alone; those of an earlier call are not carried over.
struct ColumnCheckRun {
  std::expected<void, ExecutionError> status;
  std::uint64_t cursor = 0;
  CheckResults results;
};

// The context is taken from the fixture on each call, so a test fills in plan.declarations before
// calling this. The same fixture can be run again with more columns complete and the cursor of the
// earlier run.
ColumnCheckRun run_checks(CheckPlanFixture& fixture, std::vector<std::uint8_t> completed,
                          std::uint64_t cursor = 0) {
  ColumnCheckRun outcome;
  // The start position goes into the outcome first, because run_column_checks advances the cursor
  // in place through the reference it is given.
  outcome.cursor = cursor;
  const ColumnEvaluationContext context = fixture.context();
  outcome.status = run_column_checks(fixture.state(), context, completed, outcome.cursor,
                                     outcome.results);
  return outcome;
}

// One flag per column in the order K, S, N, F, not one per row; nonzero means the column is
// complete.
const std::vector<std::uint8_t> kAllComplete = {1, 1, 1, 1};

// S, the column under check, is complete here, but the key column K is not, and that alone holds
// everything back. Waiting is not an error: the status is a success, the cursor stays at 0 and no
// result is written, so the caller can simply try again later.
TEST(ColumnChecks, NothingRunsBeforeEveryKeyColumnIsComplete) {
  CheckPlanFixture fixture = four_rows();
  fixture.plan.declarations = {column_check_of(PlanCheckKind::NotMissing, "nm", kCheckS, check_fields::NotMissing{})};
  const ColumnCheckRun waiting = run_checks(fixture, {0, 1, 1, 1});
  ASSERT_TRUE(waiting.status.has_value());
  EXPECT_EQ(waiting.cursor, 0u);
  EXPECT_TRUE(waiting.results.empty());
}

// Columns are judged strictly in order. A check is ready only when the columns listed in its reads
// are complete too, and one unready check holds back the columns after it, even those that could
// already be judged.
TEST(ColumnChecks, CursorWaitsForAColumnACheckReads) {
  CheckPlanFixture fixture = four_rows();
  PlanCheck reads_later = column_check_of(PlanCheckKind::NotMissing, "s", kCheckS, check_fields::NotMissing{},
                                          CheckSeverity::Warning);
  // The check sits on S but also reads F, so completing S is not enough to run it.
  reads_later.reads = {ColumnId{kCheckF}};
  fixture.plan.declarations = {
      column_check_of(PlanCheckKind::NotMissing, "k", kCheckK, check_fields::NotMissing{}), reads_later,
      column_check_of(PlanCheckKind::NotMissing, "n", kCheckN, check_fields::NotMissing{}, CheckSeverity::Warning)};
  // F is the only incomplete column. K is judged and the cursor moves to 1, then S waits for F. N
  // is complete and its check reads nothing further, yet it yields no result in this run because
  // it comes after S.
  const ColumnCheckRun first = run_checks(fixture, {1, 1, 1, 0});
  ASSERT_TRUE(first.status.has_value());
  EXPECT_EQ(first.cursor, 1u) << "stops at S, which reads F";
  ASSERT_EQ(first.results.size(), 1u);
  EXPECT_EQ(first.results[0].id, "k");

  // Resuming at 1 means K is not judged a second time: only "s" and "n" appear. The cursor ends at
  // 4, one past the last column, although F has no check of its own.
  const ColumnCheckRun second = run_checks(fixture, kAllComplete, first.cursor);
  ASSERT_TRUE(second.status.has_value());
  EXPECT_EQ(second.cursor, 4u);
  ASSERT_EQ(second.results.size(), 2u);
  EXPECT_EQ(second.results[0].id, "s");
  EXPECT_EQ(second.results[1].id, "n");
}

// Covers how max_fraction and when change a not_missing check. With a fraction, the check fails
// only if the missing share is strictly above it, and then every missing row is listed; without
// one, each missing row is a failure.
TEST(ColumnChecks, NotMissingCases) {
  struct Case {
    const char* name;
    std::vector<OwnedCell> n;
    // Setting this also makes the result carry evaluated_count; with no fraction the expected
    // count is null.
    std::optional<double> max_fraction;
    const char* when;  // over N, or none
    std::uint64_t failures;
    // Rows the when condition selected, as opposed to the result's evaluated, which is 4 in each
    // case whether or not a when leaves rows out.
    std::optional<std::uint64_t> evaluated_count;
  };
  const OwnedCell gap = Missing{};
  // Two gaps in four rows give 0.5, which is not above 0.5, so nothing fails. Three gaps give 0.75
  // and all three rows fail. In the last case the when selects no row: the evaluated count is 0
  // and the check passes even with a fraction of 0.0, so an empty selection must not be treated as
  // a share above the limit.
  const std::vector<Case> cases = {
      {"half missing is not above 0.5", {gap, std::int64_t{1}, gap, std::int64_t{2}}, 0.5,
       nullptr, 0, 4},
      {"three of four missing lists all three", {gap, gap, gap, std::int64_t{2}}, 0.5, nullptr, 3,
       4},
      {"any missing without a fraction", {std::int64_t{1}, gap, std::int64_t{1}, std::int64_t{1}},
       std::nullopt, nullptr, 1, std::nullopt},
      // N = 1 is Unknown on the missing rows: they are not examined.
      {"a when that is unknown skips the row", {gap, std::int64_t{1}, gap, std::int64_t{1}},
       std::nullopt, "N = 1", 0, std::nullopt},
      {"a when selecting nothing passes with a fraction", {gap, gap, gap, gap}, 0.0, "N = 1", 0,
       0},
  };
  for (const Case& entry : cases) {
    // N is the column under test and the only one that varies by case; the others are filled just
    // so that each has four cells.
    CheckPlanFixture fixture({int_cells({0, 1, 2, 3}), text_cells({"a", "b", "c", "d"}), entry.n,
                              {0.0, 0.0, 0.0, 0.0}});
    check_fields::NotMissing fields;
    fields.max_fraction = entry.max_fraction;
    // The text is parsed with the name N bound to the column kCheckN, so the condition reads the
    // same column that the check judges.
    if (entry.when != nullptr) fields.when = verification_of(entry.when, {{"N", kCheckN}});
    fixture.plan.declarations = {
        column_check_of(PlanCheckKind::NotMissing, "nm", kCheckN, std::move(fields), CheckSeverity::Warning)};
    const ColumnCheckRun outcome = run_checks(fixture, kAllComplete);
    ASSERT_TRUE(outcome.status.has_value()) << entry.name;
    ASSERT_EQ(outcome.results.size(), 1u) << entry.name;
    const CheckResult& result = outcome.results[0];
    EXPECT_EQ(result.failure_count, entry.failures) << entry.name;
    // The count and the listed keys have to agree; a tolerated gap must appear in neither of them.
    EXPECT_EQ(result.failing_keys.size(), entry.failures) << entry.name;
    EXPECT_EQ(result.evaluated_count, entry.evaluated_count) << entry.name;
    EXPECT_EQ(result.evaluated, 4u) << entry.name;
    EXPECT_EQ(result.kind, 300) << entry.name;
  }
}

// One row per scenario, each checking a failure count and the numeric kind of the result. Missing
// cells pass the value checks here, and only the mandatory case counts them as failures.
TEST(ColumnChecks, PerValueCases) {
  // Four two-byte characters and an x make nine bytes but five scalars, one over the limit of 4
  // used below. The next text has four scalars in eight bytes and must pass, which a byte count
  // would get wrong.
  const std::string two_byte_five = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x";  // five scalars
  const std::string two_byte_four = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";   // eight bytes
  auto pattern = compile_portable_regex("[a-z]+");
  ASSERT_TRUE(pattern.has_value());
  // Shared ownership lets the two matches cases copy the same fields and use one compiled
  // expression.
  auto shared_pattern = std::make_shared<const PortableRegex>(std::move(*pattern));
  struct Case {
    const char* name;
    std::uint32_t column;
    PlanCheck check;
    std::vector<OwnedCell> s;
    std::uint64_t failures;
    std::uint16_t kind;
  };
  // The parameters hold only the expression's source text; the compiled form is a separate field
  // that the test sets itself.
  check_fields::PerValue matches = per_value_of(column_check::Matches{"[a-z]+"});
  matches.pattern = shared_pattern;
  std::vector<Case> cases;
  cases.push_back({"matches passes an int and a missing cell", kCheckN,
                   column_check_of(PlanCheckKind::Matches, "m", kCheckN, matches), text_cells({"a", "b", "c", "d"}), 0,
                   423});
  // The expression has to cover the entire text: "a1" contains a match for [a-z]+ but still fails
  // because of the 1. "Z" fails as well, "ab" and the missing cell pass, which makes 2.
  cases.push_back({"matches fails a text it does not match whole", kCheckS,
                   column_check_of(PlanCheckKind::Matches, "m", kCheckS, matches), text_cells({"ab", "a1", nullptr, "Z"}),
                   2, 423});
  cases.push_back({"max_length counts scalars, not bytes", kCheckS,
                   column_check_of(PlanCheckKind::MaxLengthCount, "l", kCheckS,
                                   per_value_of(column_check::MaxLengthCount{4})),
                   {two_byte_five, two_byte_four, Missing{}, std::string("abcd")}, 1, 374});
  // N holds 1, 2, 3 and a missing value. The maximum is inclusive, so 2 passes and only 3 fails.
  cases.push_back({"range with only max passes a missing value", kCheckN,
                   column_check_of(PlanCheckKind::Range, "r", kCheckN,
                                   per_value_of(column_check::Range{std::nullopt,
                                                                    OwnedCell(std::int64_t{2})})),
                   text_cells({"a", "b", "c", "d"}), 1, 373});
  cases.push_back({"allowed values compare texts by bytes", kCheckS,
                   column_check_of(PlanCheckKind::AllowedValues, "a", kCheckS,
                                   per_value_of(column_check::AllowedValues{
                                       {std::string("a"), std::string("c")}})),
                   text_cells({"a", "A", "c", nullptr}), 1, 302});
  // The true in the condition inverts it: it selects the rows whose S is not "x", and a missing S
  // counts as not being "x". Rows 0, 1 and 3 are therefore mandatory, and the two missing ones
  // fail. Without the inversion only row 2 would be selected and nothing would fail.
  cases.push_back({"a row condition limits the mandatory rows", kCheckS,
                   column_check_of(PlanCheckKind::Mandatory, "mand", kCheckS,
                                   per_value_of(column_check::Mandatory{},
                                                RowCondition{TextCondition{{"x"}, kCheckS, true}})),
                   text_cells({"a", nullptr, "x", nullptr}), 2, 313});
  // The loop variable is a non-const reference because the check is moved out of its case; each
  // case is used once.
  for (Case& entry : cases) {
    CheckPlanFixture fixture({int_cells({0, 1, 2, 3}), entry.s,
                              {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, Missing{}},
                              {0.0, 0.0, 0.0, 0.0}});
    fixture.plan.declarations = {std::move(entry.check)};
    // The cases are built with the default severity, and this sets a single severity for them all.
    // It does not affect the failure count or the kind.
    fixture.plan.declarations[0].severity = CheckSeverity::Warning;
    const ColumnCheckRun outcome = run_checks(fixture, kAllComplete);
    ASSERT_TRUE(outcome.status.has_value()) << entry.name;
    ASSERT_EQ(outcome.results.size(), 1u) << entry.name;
    EXPECT_EQ(outcome.results[0].failure_count, entry.failures) << entry.name;
    EXPECT_EQ(outcome.results[0].kind, entry.kind) << entry.name;
  }
}

// A range over unboxed values with bounds of the values' kind is compared
// directly; the same bounds written in the other numeric kind go through the
// general comparison of cells, which must agree.
TEST(ColumnChecks, TypedRangeAgreesWithTheGeneralComparison) {
  // The fixed seed makes each run draw the same frames, so a failing round number can be
  // reproduced.
  std::mt19937_64 random(99);
  for (int round = 0; round < 20; ++round) {
    std::vector<OwnedCell> keys;
    std::vector<OwnedCell> ints;
    for (std::int64_t row = 0; row < 200; ++row) {
      keys.push_back(row);
      // The remainder is unsigned, so it is cast to a signed type before 20 is subtracted;
      // otherwise small draws would wrap round to huge values. The result lies between -20 and 20.
      const std::int64_t value = static_cast<std::int64_t>(random() % 41) - 20;
      // About one row in five is missing, so both comparisons also have to pass over gaps in the
      // same way.
      ints.push_back(random() % 5 == 0 ? OwnedCell(Missing{}) : OwnedCell(value));
    }
    // The lower bound lies between -15 and 5 and the upper bound is 0 to 19 above it, so the range
    // is never inverted but may hold a single value.
    const std::int64_t low = static_cast<std::int64_t>(random() % 21) - 15;
    const std::int64_t high = low + static_cast<std::int64_t>(random() % 20);
    // Returns the failing keys rather than their number, so two comparisons that reject equally
    // many but different rows would still be told apart. Each call builds a new fixture from the
    // same keys and values, leaving the bounds as the only difference.
    const auto failures_with = [&](std::optional<OwnedCell> lower, std::optional<OwnedCell> upper) {
      CheckPlanFixture fixture({keys, std::vector<OwnedCell>(keys.size(), Missing{}), ints,
                                std::vector<OwnedCell>(keys.size(), Missing{})});
      fixture.plan.declarations = {column_check_of(
          PlanCheckKind::Range, "r", kCheckN, per_value_of(column_check::Range{std::move(lower), std::move(upper)}),
          CheckSeverity::Warning)};
      const ColumnCheckRun outcome = run_checks(fixture, kAllComplete);
      // A check that stops the program flow is used here because the fatal gtest assertions need a
      // function returning void, and this lambda returns the keys. It also guards the index on the
      // next line.
      QUELT_CHECK(outcome.status.has_value() && outcome.results.size() == 1, "one range result");
      return outcome.results[0].failing_keys;
    };
    // The bounds are small whole numbers, which a double holds exactly, so both calls describe the
    // same range.
    EXPECT_EQ(failures_with(OwnedCell(low), OwnedCell(high)),
              failures_with(OwnedCell(static_cast<double>(low)), OwnedCell(static_cast<double>(high))))
        << "round " << round;
    EXPECT_EQ(failures_with(std::nullopt, OwnedCell(high)),
              failures_with(std::nullopt, OwnedCell(static_cast<double>(high))))
        << "round " << round;
  }
}

// Pins the parts of a result that only some kinds fill: a codelist with its unexpected values, an
// inventory's unexpected values, and the names of the value-level entries that matched. K equals
// the row number in this frame, so key and row agree throughout the expected text.
TEST(ColumnChecks, CodelistsInventoriesAndValueLevelEntries) {
  CheckPlanFixture fixture({int_cells({0, 1, 2}), text_cells({"a", "b", "c"}),
                            int_cells({1, 2, 3}), {0.0, 0.0, 0.0}});
  check_fields::ValueLevelEntries entries;
  // The two entries overlap on purpose at "b": E1 covers the rows with a or b and allows only a,
  // E2 covers b or c and allows only c. Row 1 thus breaks both codelists and is also the one row
  // matched by more than one entry.
  entries.entries = {
      {"E1", {std::string("a")}, {RowCondition{TextCondition{{"a", "b"}, kCheckS, false}}}, false},
      {"E2", {std::string("c")}, {RowCondition{TextCondition{{"b", "c"}, kCheckS, false}}}, false}};
  fixture.plan.declarations = {
      column_check_of(PlanCheckKind::Codelist, "cl", kCheckS,
                      per_value_of(column_check::Codelist{"SEX", {std::string("a")}}),
                      CheckSeverity::Warning),
      column_check_of(PlanCheckKind::Inventory, "inv", kCheckS,
                      per_value_of(column_check::Inventory{{std::string("b")}}),
                      CheckSeverity::Warning),
      column_check_of(PlanCheckKind::Codelists, "vl", kCheckS, entries, CheckSeverity::Warning),
      column_check_of(PlanCheckKind::ValueLevelMultiple, "multi", kCheckS, entries, CheckSeverity::Warning),
      column_check_of(PlanCheckKind::ValueLevelUnmatched, "none", kCheckS,
                      check_fields::ValueLevelUnmatched{
                          {RowCondition{TextCondition{{"zz"}, kCheckS, false}}}, "none"},
                      CheckSeverity::Warning)};
  // The Codelists declaration yields one result per entry, both with the id "vl" and told apart by
  // the codelist name, each with 2 rows evaluated out of 3. The unmatched check selects no row
  // with "zz" and reports that as a single failure with no failing keys, because there is no row
  // to name.
  const ColumnCheckRun outcome = run_checks(fixture, {1, 1, 1, 1});
  ASSERT_TRUE(outcome.status.has_value());
  EXPECT_EQ(testing::check_results_json(outcome.results),
            R"({"evaluated_count":null,"id":"cl","failing_keys":[{"key":[1],"row":1},{"key":[2],"row":2}],"codelist":{"name":"SEX","values":["b","c"]},"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":3,"failure_count":2,"total":3,"kind":372}
{"evaluated_count":null,"id":"inv","failing_keys":[{"key":[0],"row":0},{"key":[2],"row":2}],"codelist":null,"unexpected_values":["a","c"],"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":3,"failure_count":2,"total":3,"kind":362}
{"evaluated_count":null,"id":"vl","failing_keys":[{"key":[1],"row":1}],"codelist":{"name":"E1","values":["b"]},"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":2,"failure_count":1,"total":3,"kind":372}
{"evaluated_count":null,"id":"vl","failing_keys":[{"key":[1],"row":1}],"codelist":{"name":"E2","values":["b"]},"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":2,"failure_count":1,"total":3,"kind":372}
{"evaluated_count":null,"id":"multi","failing_keys":[{"key":[1],"row":1}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":[["E1","E2"]],"evaluated":3,"failure_count":1,"total":3,"kind":333}
{"evaluated_count":null,"id":"none","failing_keys":[],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":1,"failure_count":1,"total":3,"kind":334}
)");
}

// The row scopes of checks derived from submission metadata: a condition
// set that keeps the rows no clause selects, an outcome table whose first
// matching entry decides, and the rows a value-level codelist's fallback
// covers.
TEST(ColumnChecks, DerivedScopesChooseTheRowsChecked) {
  CheckPlanFixture fixture({int_cells({0, 1, 2, 3}), text_cells({"a", "b", "c", "dd"}),
                            int_cells({1, 2, 3, 4}), {0.0, 0.0, 0.0, 0.0}});
  // Selects rows 0 and 1 of the texts a, b, c, dd. The scopes below use it both as it is and
  // inverted.
  const RowCondition a_or_b{TextCondition{{"a", "b"}, kCheckS, false}};
  check_fields::PerValue unselected = per_value_of(column_check::MaxLength{"1"});
  // With false the set keeps the rows that no condition selects, here c and dd. Only dd is longer
  // than 1, which gives 1 failure in 2 rows.
  unselected.scope = ConditionSet{{a_or_b}, false};
  check_fields::PerValue selected = per_value_of(column_check::MaxLength{"0"});
  // With true the set keeps the selected rows a and b, and a limit of 0 makes both fail, so the
  // summary shows exactly which rows were in scope.
  selected.scope = ConditionSet{{a_or_b}, true};
  check_fields::PerValue inventory = per_value_of(column_check::Inventory{{std::string("a")}});
  // Text b matches both entries, and the first one excludes it although the second would include
  // it. Text c is included by the second entry, while a and dd match neither and take the table's
  // final true. Three rows are checked, and c and dd are not in the inventory.
  inventory.setting = OutcomeTable{{OutcomeEntry{{TextCondition{{"b"}, kCheckS, false}}, false},
                                    OutcomeEntry{{TextCondition{{"b", "c"}, kCheckS, false}}, true}},
                                   true};
  check_fields::ValueLevelEntries codelists;
  codelists.entries = {
      {"E1", {std::string("a")}, {RowCondition{TextCondition{{"a"}, kCheckS, false}}}, true}};
  // E1 reaches row 0 through its own condition and rows 2 and 3 through these fallback rows. Row 1
  // is in neither group and goes unchecked, hence 2 failures in 3 rows rather than 3 in 4.
  codelists.fallback_rows = ConditionSet{{a_or_b}, false};
  fixture.plan.declarations = {
      column_check_of(PlanCheckKind::MaxLength, "unselected", kCheckS, unselected,
                      CheckSeverity::Warning),
      column_check_of(PlanCheckKind::MaxLength, "selected", kCheckS, selected,
                      CheckSeverity::Warning),
      column_check_of(PlanCheckKind::Inventory, "inventory", kCheckS, inventory,
                      CheckSeverity::Warning),
      column_check_of(PlanCheckKind::Codelists, "codelists", kCheckS, codelists,
                      CheckSeverity::Warning)};
  const ColumnCheckRun outcome = run_checks(fixture, {1, 1, 1, 1});
  ASSERT_TRUE(outcome.status.has_value());
  // A compact line per result, "id failures/evaluated rows ...", so that a wrong scope shows up as
  // the rows it picked.
  std::string summary;
  for (const CheckResult& result : outcome.results) {
    summary += result.id + " " + std::to_string(result.failure_count) + "/" +
               std::to_string(result.evaluated) + " rows";
    for (const FailingKey& key : result.failing_keys) summary += " " + std::to_string(key.row);
    summary += "\n";
  }
  EXPECT_EQ(summary,
            "unselected 1/2 rows 3\n"
            "selected 2/2 rows 0 1\n"
            "inventory 2/3 rows 2 3\n"
            "codelists 2/3 rows 2 3\n");
}

// Every per-value kind and not_missing over one frame, the results pinned as
// JSON in column order, then plan order.
TEST(ColumnChecks, EveryPerValueKindDumpsItsResults) {
  // Row 2 is missing in S, N and F, so each kind also meets a gap; of these checks only
  // not_missing fails on it.
  CheckPlanFixture fixture({int_cells({0, 1, 2}), text_cells({"a", "bb", nullptr}),
                            {std::int64_t{1}, std::int64_t{5}, Missing{}}, {0.5, 2.5, Missing{}}});
  auto pattern = compile_portable_regex("[a-z]");
  ASSERT_TRUE(pattern.has_value());
  check_fields::PerValue matches = per_value_of(column_check::Matches{"[a-z]"});
  matches.pattern = std::make_shared<const PortableRegex>(std::move(*pattern));
  const auto warning = [](PlanCheckKind kind, const char* id, std::uint32_t column,
                          CheckFields fields) {
    return column_check_of(kind, id, column, std::move(fields), CheckSeverity::Warning);
  };
  // The declarations are deliberately not in column order: the range on F is listed first but
  // comes out last, after the S checks and the mandatory check on N. The default RowCondition{} on
  // length_where selects all rows, as its evaluated count of 3 shows. The limit "-1" is below any
  // length, so it fails both texts and passes the missing cell.
  fixture.plan.declarations = {
      warning(PlanCheckKind::Range, "range", kCheckF,
              per_value_of(column_check::Range{OwnedCell(1.0), std::nullopt})),
      warning(PlanCheckKind::NotMissing, "not_missing", kCheckS, check_fields::NotMissing{}),
      warning(PlanCheckKind::DataType, "data_type", kCheckS, per_value_of(column_check::DataType{IsoDataType::Date})),
      warning(PlanCheckKind::AllowedValues, "allowed", kCheckS, per_value_of(column_check::AllowedValues{{std::string("a")}})),
      warning(PlanCheckKind::MaxLength, "length_where", kCheckS,
              per_value_of(column_check::MaxLength{"1"}, RowCondition{})),
      warning(PlanCheckKind::MaxLengthCount, "max_length", kCheckS, per_value_of(column_check::MaxLengthCount{1})),
      warning(PlanCheckKind::MaxLengthText, "length_text", kCheckS, per_value_of(column_check::MaxLengthText{"-1"})),
      warning(PlanCheckKind::Matches, "matches", kCheckS, matches),
      warning(PlanCheckKind::Mandatory, "mandatory", kCheckN,
              per_value_of(column_check::Mandatory{},
                           RowCondition{TextCondition{{"a"}, kCheckS, false}})),
  };
  // The mandatory check is limited to rows where S is "a", so it evaluates row 0 alone and passes;
  // the gap in N at row 2 is out of its scope.
  const ColumnCheckRun outcome = run_checks(fixture, kAllComplete);
  ASSERT_TRUE(outcome.status.has_value());
  EXPECT_EQ(testing::check_results_json(outcome.results),
            R"({"evaluated_count":null,"id":"not_missing","failing_keys":[{"key":[2],"row":2}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":3,"failure_count":1,"total":3,"kind":300}
{"evaluated_count":null,"id":"data_type","failing_keys":[{"key":[0],"row":0},{"key":[1],"row":1}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":3,"failure_count":2,"total":3,"kind":314}
{"evaluated_count":null,"id":"allowed","failing_keys":[{"key":[1],"row":1}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":3,"failure_count":1,"total":3,"kind":302}
{"evaluated_count":null,"id":"length_where","failing_keys":[{"key":[1],"row":1}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":3,"failure_count":1,"total":3,"kind":374}
{"evaluated_count":null,"id":"max_length","failing_keys":[{"key":[1],"row":1}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":3,"failure_count":1,"total":3,"kind":374}
{"evaluated_count":null,"id":"length_text","failing_keys":[{"key":[0],"row":0},{"key":[1],"row":1}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":3,"failure_count":2,"total":3,"kind":374}
{"evaluated_count":null,"id":"matches","failing_keys":[{"key":[1],"row":1}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":3,"failure_count":1,"total":3,"kind":423}
{"evaluated_count":null,"id":"mandatory","failing_keys":[],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":1,"failure_count":0,"total":3,"kind":313}
{"evaluated_count":null,"id":"range","failing_keys":[{"key":[0],"row":0}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":3,"failure_count":1,"total":3,"kind":373}
)");
}

// With no rows, even a condition that accepts any row selects none. The check then counts one
// failure for the condition itself, so an empty frame must not be taken as a pass.
TEST(ColumnChecks, ValueLevelUnmatchedOnAnEmptyFrameFails) {
  CheckPlanFixture fixture({{}, {}, {}, {}});
  fixture.plan.declarations = {
      column_check_of(PlanCheckKind::ValueLevelUnmatched, "none", kCheckS,
                      check_fields::ValueLevelUnmatched{{RowCondition{}}, "none"},
                      CheckSeverity::Warning)};
  const ColumnCheckRun outcome = run_checks(fixture, kAllComplete);
  ASSERT_TRUE(outcome.status.has_value());
  ASSERT_EQ(outcome.results.size(), 1u);
  EXPECT_EQ(outcome.results[0].failure_count, 1u);
}

// A failing check of either severity leaves its result and the checks go
// on: the run fails on an error only once every check has been judged.
TEST(ColumnChecks, EveryCheckLeavesItsResultWhateverItsSeverity) {
  CheckPlanFixture fixture = four_rows();
  // Declared as warn, err, key but judged in the column order K, S, N. No severity is given for
  // "err" and "key", so they take the default, which is the blocking one.
  fixture.plan.declarations = {
      column_check_of(PlanCheckKind::NotMissing, "warn", kCheckS, check_fields::NotMissing{}, CheckSeverity::Warning),
      column_check_of(PlanCheckKind::NotMissing, "err", kCheckN, check_fields::NotMissing{}),
      column_check_of(PlanCheckKind::NotMissing, "key", kCheckK, check_fields::NotMissing{})};
  const ColumnCheckRun outcome = run_checks(fixture, kAllComplete);
  // The status is a success although "err" has failures: it tells whether the checks could be
  // judged, not whether they passed.
  ASSERT_TRUE(outcome.status.has_value());
  std::vector<std::string> ids;
  for (const CheckResult& result : outcome.results) ids.push_back(result.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"key", "warn", "err"}));
  // Both results have failures, and only the severity declared in the plan separates them. The
  // result is looked up against the plan, so the same plan that produced it has to be passed.
  EXPECT_TRUE(check_result_blocks(fixture.plan, outcome.results[2]));
  EXPECT_FALSE(check_result_blocks(fixture.plan, outcome.results[1]));
  EXPECT_EQ(outcome.cursor, 4u) << "every column is passed";

  CheckPlanFixture warned = four_rows();
  warned.plan.declarations = {
      column_check_of(PlanCheckKind::NotMissing, "warn", kCheckS, check_fields::NotMissing{}, CheckSeverity::Warning)};
  const ColumnCheckRun passed = run_checks(warned, kAllComplete);
  ASSERT_TRUE(passed.status.has_value());
  ASSERT_EQ(passed.results.size(), 1u);
  EXPECT_EQ(passed.results[0].failure_count, 1u);
}

// A deferred check ends the run with an error as soon as its column is reached, in contrast to an
// ordinary failure. The error carries the results gathered up to then, so they are not lost to the
// caller.
TEST(ColumnChecks, DeferredChecksEndTheRunWithTheResults) {
  CheckPlanFixture fixture = four_rows();
  fixture.plan.declarations = {
      column_check_of(PlanCheckKind::NotMissing, "warn", kCheckK, check_fields::NotMissing{}, CheckSeverity::Warning),
      column_check_of(PlanCheckKind::DeferredRefusal, "refused", kCheckS, check_fields::DeferredRefusal{"no codelist", 7})};
  const ColumnCheckRun outcome = run_checks(fixture, kAllComplete);
  ASSERT_FALSE(outcome.status.has_value());
  // The pointer refers to the error held inside outcome, so outcome has to stay alive while it is
  // read.
  const auto* refusal = outcome.status.error().get_if<execution_failure::CheckRefusal>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->check, "refused");
  EXPECT_EQ(refusal->text, "no codelist");
  EXPECT_EQ(refusal->code, 7);
  // This one result is that of "warn" on K, the column before S. It is present although K has no
  // gap, because passing checks leave a result too.
  EXPECT_EQ(refusal->results.size(), 1u);

  CheckPlanFixture deferred = four_rows();
  deferred.plan.declarations = {column_check_of(
      PlanCheckKind::DeferredDiagnostic, "d", kCheckS, check_fields::DeferredDiagnostic{Diagnostic{}})};
  const ColumnCheckRun ended = run_checks(deferred, kAllComplete);
  ASSERT_FALSE(ended.status.has_value());
  EXPECT_NE(ended.status.error().get_if<execution_failure::CheckDiagnostic>(), nullptr);
}

// Unique is judged over a dataset, not within one column. Finding it among the column checks means
// that the plan was put together wrongly, so it throws InternalError instead of returning an
// ExecutionError that a caller might handle as bad data.
TEST(ColumnChecks, ADatasetKindInAColumnSlotIsABrokenInvariant) {
  CheckPlanFixture fixture = four_rows();
  fixture.plan.declarations = {
      column_check_of(PlanCheckKind::Unique, "u", kCheckS, check_fields::Columns{{ColumnId{kCheckS}}})};
  EXPECT_THROW((void)run_checks(fixture, kAllComplete), InternalError);
}

// The row phase runs the column checks as its columns complete: ID and V come
// from the rows, W from a column stage; a not_missing on V leaves its result
// for the run's end.
TEST(ColumnChecks, TheRowPhaseRunsThemAsColumnsComplete) {
  testing::FakePlanView plan;
  const std::vector<FieldDescriptor> fields{{"ID", ColumnType::Int}, {"V", ColumnType::Int}};
  plan.output_columns = {{"ID", ColumnType::Int}, {"V", ColumnType::Int}, {"W", ColumnType::Int}};
  plan.output = PlanRegion{0, 1, 0, 3, 0, 1, 0, 0, false, {}, {}};
  // Only W, column 2, is left to a column stage; ID and V are filled while the rows are read.
  plan.completion_order = {ColumnId{2}};
  plan.key_columns = {ColumnId{0}};
  plan.driver_sources = {fields};
  plan.row_templates.push_back(
      testing::FakeTemplate{0, DriverKind::Plain, {}, false, FilterKind::None, 0, 0, 2});
  // Nodes and bindings are appended in step, so column 0 uses node 0 and column 1 uses node 1.
  // Bindings refer to nodes by their position in plan.nodes, and inserting a node before these
  // would shift the references.
  for (std::uint32_t column = 0; column < 2; ++column) {
    PlanValueNode read;
    read.kind = ValueNodeKind::SourceRead;
    read.reads = {NodeRead{ReadKind::SourceField, column, 0}};
    read.display = fields[column].name;
    plan.nodes.push_back(std::move(read));
    testing::FakeBinding binding;
    binding.templates = {TemplateId{0}};
    binding.column = ColumnId{column};
    binding.node = column;
    plan.template_bindings.push_back(std::move(binding));
  }
  // This becomes node 2, the index that W's binding uses below, so it has to be appended after the
  // two source reads.
  PlanValueNode literal;
  literal.payload = OwnedCell(std::int64_t{1});
  plan.nodes.push_back(std::move(literal));
  testing::FakeBinding literal_binding;
  literal_binding.templates = {TemplateId{0}};
  literal_binding.column = ColumnId{2};
  literal_binding.node = 2;
  plan.template_bindings.push_back(std::move(literal_binding));
  PlanCheck on_v = column_check_of(PlanCheckKind::NotMissing, "v", 1, check_fields::NotMissing{});
  // V itself is complete once the rows are in; this extra read is what makes its check wait for W.
  on_v.reads = {ColumnId{2}};
  plan.declarations = {on_v};
  const testing::FakeRowSource rows(fields, {int_cells({1, 2, 3}), {std::int64_t{4}, Missing{}, Missing{}}}, 3);
  RunState run(plan, rows, {}, nullptr, nullptr, HashSeed{5}, engine_reach());
  Frame frame = new_frame_builder(3);
  std::vector<TemplateRecord> records;
  const auto status = run_row_phase(run, frame, {}, records);
  ASSERT_TRUE(status.has_value());
  // The row phase keeps the results in the execution state, not in an output argument, and the
  // reference is valid only while run exists.
  const CheckResults& results = execution_state(run.execution).check_results;
  ASSERT_EQ(results.size(), 1u);
  // The key is the value of ID, not the row number: V is missing in rows 1 and 2, whose IDs are 2
  // and 3.
  EXPECT_EQ(testing::failing_keys_json(results[0].failing_keys),
            R"([{"key":[2],"row":1},{"key":[3],"row":2}])");
  EXPECT_TRUE(cell_completed(frame, 0, 2)) << "the check waited for W, which it reads";
}

}  // namespace
}  // namespace quelt
