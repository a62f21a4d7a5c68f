/*
 * Checks how a column's value-level entries become verification records, or findings when an entry
 * is wrong. Each test appends entries to a specification head; check() decodes the text, seeds X's
 * set with a codelist record, runs check_value_level over the declared columns and returns the
 * sets together with the findings as JSON. The column order in the head fixes the indices the
 * tests use, so X is sets[3] throughout. A good column gains its records ahead of the seeded one,
 * while a column with a problem keeps just the seeded one.
 */
#include "core/specification/checks/value_level.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

// The text stops right after X's value_level key, so appended entries must be list items indented
// by eight spaces. PARAMN is declared int to serve as a where column that is not str.
const char kHead[] =
    "quelt: \"1.0\"\ntype: spec\ndomain: LB\n"
    "output: {path: lb.csv, columns: [PARAMCD, AVISIT, PARAMN, X]}\n"
    "columns:\n  - name: PARAMCD\n  - name: AVISIT\n  - name: PARAMN\n    type: int\n"
    "  - name: X\n    verifications: [not_missing]\n    submission:\n"
    "      codelist: PARAM\n      value_level:\n";

struct Checked {
  std::vector<VerificationSet> sets;
  std::vector<std::string> findings;
};

// The two texts are simply joined, so the entries may also end X's list and declare further
// columns.
Checked check(const std::string& entries, const CodelistCatalogue* codelists = nullptr,
              const std::string& head = kHead) {
  const Specification specification = testing::decode_specification_text(head + entries);
  const std::vector<ColumnListEntry> columns = declared_column_list(specification);
  Checked checked;
  // The check writes to this vector by column position, so it needs its full size before the call.
  checked.sets.resize(columns.size());
  // A set that already ends with a trailing record, as the terminology
  // binding leaves it.
  VerificationRecord membership;
  membership.kind = verification_kind::FixedListMembership{"PARAM", {}};
  membership.path = "columns.X.submission.codelist";
  append_verification(checked.sets[3], std::move(membership));
  std::vector<PreflightFinding> findings;
  // A true result does not mean that the entries are correct: it is expected in the cases with
  // findings too, and problems come back through the last argument.
  EXPECT_TRUE(check_value_level(specification, columns, codelists, checked.sets, findings));
  for (const PreflightFinding& finding : findings) {
    checked.findings.push_back(
        testing::diagnostic_summary_json(build_preflight_diagnostic(finding)));
  }
  return checked;
}

TEST(ValueLevelCheck, CleanEntriesBecomeVerifications) {
  const Checked checked = check(
      "        - {id: E1, where: {PARAMCD: [ALT], AVISIT: {values: [V1], comparator: NE}}}\n"
      "        - {id: E2, where: {PARAMCD: [AST]}, label: only a label}\n");
  EXPECT_TRUE(checked.findings.empty());
  const VerificationSet& set = checked.sets[3];
  // The column-wide record comes first, then one per entry in declared order, and the codelist
  // record stays last although it was in the set before the call.
  EXPECT_EQ(
      testing::verification_set_json(set),
      R"({"records": [{"declared":null,"kind":"value_level","path":"columns.X.submission.value_level"}, )"
      R"({"declared":null,"kind":"value_level_entry","path":"columns.X.submission.value_level.E1"}, )"
      R"({"declared":null,"kind":"value_level_entry","path":"columns.X.submission.value_level.E2"}, )"
      R"({"declared":null,"kind":"fixed_list","path":"columns.X.submission.codelist"}], "warnings": []})");
  EXPECT_EQ(set.value_level_entry_paths,
            (std::vector<std::string>{"columns.X.submission.value_level.E1",
                                      "columns.X.submission.value_level.E2"}));
  // A where condition holds the values, the index of its column and whether the comparator is NE.
  // AVISIT with [V1] and NE becomes {"V1"}, 1, true, while the plain list under PARAMCD gives
  // index 0 and false.
  const auto& column = std::get<verification_kind::ValueLevel>(set.records[0].kind);
  const CompiledValueLevelEntry first{
      "E1", {WhereCondition{{"ALT"}, 0, false}, WhereCondition{{"V1"}, 1, true}}};
  const CompiledValueLevelEntry second{"E2", {WhereCondition{{"AST"}, 0, false}}};
  EXPECT_EQ(column.entries, (std::vector<CompiledValueLevelEntry>{first, second}));
  // E2 is at index 2 because the column-wide record at 0 shifts the entries by one.
  EXPECT_EQ(std::get<verification_kind::ValueLevelEntry>(set.records[2].kind).entry, second);
  // The other columns declare no entries and get nothing.
  EXPECT_TRUE(checked.sets[0].records.empty());
}

// A dataset declared without data selects no row by nature: its entries
// still describe the column, but none is checked for matching a row.
TEST(ValueLevelCheck, ADatasetWithoutDataChecksNoEntryForItsRows) {
  // The search text includes the newline, so it skips "columns: [" in the output line and finds
  // the top-level key, before which the new block goes.
  const std::string head = std::string(kHead).insert(
      std::string(kHead).find("columns:\n"), "submission: {has_no_data: true}\n");
  const Checked checked = check("        - {id: E1, where: {PARAMCD: [ALT]}}\n", nullptr, head);
  EXPECT_TRUE(checked.findings.empty());
  EXPECT_EQ(
      testing::verification_set_json(checked.sets[3]),
      R"({"records": [{"declared":null,"kind":"value_level","path":"columns.X.submission.value_level"}, )"
      R"({"declared":null,"kind":"fixed_list","path":"columns.X.submission.codelist"}], "warnings": []})");
  EXPECT_TRUE(checked.sets[3].value_level_entry_paths.empty());
}

TEST(ValueLevelCheck, ProblemsAreReportedAndTheColumnGetsNoVerifications) {
  struct Case {
    const char* name;
    const char* entries;
    std::vector<std::string> findings;
  };
  // In the overlap case E1 selects ALT and E2 selects ALT or AST, so a row with ALT would fall
  // under both. NE with [A, B] is refused for its two values, where the clean test's NE with [V1]
  // passes.
  const Case cases[] = {
      {"a repeated id, at the repeated entry's id",
       "        - {id: E1, where: {PARAMCD: [ALT]}}\n"
       "        - {id: E1, where: {PARAMCD: [AST]}}\n",
       {R"j({"context":{"column":"X","entry":"E1","identifier":"E1"},"kind":"SubmissionValueDuplicateId","message":"columns.X.submission.value_level.E1.id repeats the identifier E1, declared earlier","spec_paths":["columns.X.submission.value_level.E1.id"]})j"}},
      {"an overlap: the later entry's path first, the earlier id first",
       "        - {id: E1, where: {PARAMCD: [ALT]}}\n"
       "        - {id: E2, where: {PARAMCD: [ALT, AST]}}\n",
       {R"j({"context":{"column":"X","entries":["E1","E2"]},"kind":"SubmissionValueOverlap","message":"the value-level entries E1, E2 of column X overlap","spec_paths":["columns.X.submission.value_level.E2.where","columns.X.submission.value_level.E1.where"]})j"}},
      {"value_count with a comparator names it",
       "        - {id: E1, where: {AVISIT: {values: [A, B], comparator: NE}}}\n",
       {R"j({"context":{"column":"X","comparator":"NE","entry":"E1","reason":"value_count","where_column":"AVISIT"},"kind":"SubmissionValueWhereInvalid","message":"the where clause of value-level entry E1 of column X is invalid (value_count)","spec_paths":["columns.X.submission.value_level.E1.where.AVISIT"]})j"}},
      {"an empty clause has a null where column and the bare where path",
       "        - {id: E1, where: {}}\n",
       {R"j({"context":{"column":"X","entry":"E1","reason":"no_columns","where_column":null},"kind":"SubmissionValueWhereInvalid","message":"the where clause of value-level entry E1 of column X is invalid (no_columns)","spec_paths":["columns.X.submission.value_level.E1.where"]})j"}},
      {"a where column that is not str",
       "        - {id: E1, where: {PARAMN: ['1']}}\n",
       {R"j({"context":{"column":"X","entry":"E1","reason":"not_str","where_column":"PARAMN"},"kind":"SubmissionValueWhereInvalid","message":"the where clause of value-level entry E1 of column X is invalid (not_str)","spec_paths":["columns.X.submission.value_level.E1.where.PARAMN"]})j"}},
  };
  for (const Case& c : cases) {
    const Checked checked = check(c.entries);
    EXPECT_EQ(checked.findings, c.findings) << c.name;
    // One bad entry withholds the records of the whole column: with a repeated id or an overlap
    // the earlier entry gets none either.
    EXPECT_EQ(
        testing::verification_set_json(checked.sets[3]),
        R"({"records": [{"declared":null,"kind":"fixed_list","path":"columns.X.submission.codelist"}], "warnings": []})")
        << c.name;
    EXPECT_TRUE(checked.sets[3].value_level_entry_paths.empty()) << c.name;
  }
}

// The where column X binds the codelist PARAM, so Y's entry may only select
// values PARAM lists; PARAMCD binds none, so X's own entry is not limited.
TEST(ValueLevelCheck, ValuesOutsideTheWhereColumnsCodelist) {
  CodelistSource file;
  Codelist param;
  param.id.text = "PARAM";
  param.items.emplace();
  for (const char* value : {"ALT", "AST"}) {
    param.items->items.push_back(
        CodelistItem{OwnedCell{std::string(value)}, {}, {}, {}, false, {}, 0});
  }
  file.codelists.push_back(std::move(param));
  CodelistCatalogue catalogue;
  // The catalogue keeps a pointer, so file has to outlive the check() call.
  catalogue.files.push_back(&file);
  // Y becomes a fifth column. Of [BILI, ALT, GGT] the finding names BILI and GGT in the order
  // written and leaves out ALT, which PARAM lists.
  const Checked checked = check(
      "        - {id: E1, where: {PARAMCD: [ANY]}}\n"
      "  - name: Y\n    submission:\n      value_level:\n"
      "        - {id: F1, where: {X: [BILI, ALT, GGT]}}\n",
      &catalogue);
  EXPECT_EQ(
      checked.findings,
      std::vector<std::string>{
          R"j({"context":{"column":"Y","entry":"F1","reason":"not_in_codelist","values":["BILI","GGT"],"where_column":"X"},"kind":"SubmissionValueWhereInvalid","message":"the where clause of value-level entry F1 of column Y is invalid (not_in_codelist)","spec_paths":["columns.Y.submission.value_level.F1.where.X"]})j"});
  // Y's finding does not cost X its entry, since records are withheld per column.
  EXPECT_EQ(checked.sets[3].value_level_entry_paths,
            std::vector<std::string>{"columns.X.submission.value_level.E1"});
}

}  // namespace
}  // namespace quelt
