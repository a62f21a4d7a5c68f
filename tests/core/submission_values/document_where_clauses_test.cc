// The value-level entries of a submission document: their reading from the
// tree, the where-clause rules over them (the same findings as over the
// decoded specification), and the indexed overlap test against the
// pairwise one.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "core/specification/checks/value_level.h"
#include "core/specification/checks/verification_checks.h"
#include "core/specification_submission_document/submission_document.h"
#include "core/submission_values/document_value_entries.h"
#include "core/submission_values/where_clauses.h"
#include "support/text_codelist.h"
#include "support/front_end_report.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::YamlDocument;
using C = WhereComparator;

// Writes an entry as its id followed by column#comparator[values] for each condition, so PARAMCD
// in A or B becomes "PARAMCD#0[A,B,]". The comparator is its enumerator's number: 0 for none, 1
// for NE, 2 for NOTIN. The comma after each value keeps an empty value, "[,]", distinct from no
// values, "[]".
std::vector<std::string> entry_lines(const std::vector<DocumentValueEntry>& entries) {
  std::vector<std::string> lines;
  for (const DocumentValueEntry& entry : entries) {
    std::string line(entry.id);
    for (const BorrowedWhereCondition& condition : entry.conditions) {
      line += " " + std::string(condition.column) + "#" +
              std::to_string(static_cast<int>(condition.comparator)) + "[";
      for (const std::string_view value : condition.values) line += std::string(value) + ",";
      line += "]";
    }
    lines.push_back(line);
  }
  return lines;
}

// Fourteen entries are written and six survive. An unusable entry is dropped without disturbing
// its neighbours, and the order of the document is kept.
TEST(DocumentValueEntries, ReadsTheEntriesThatDecode) {
  const YamlDocument yaml(R"(
name: AVAL
submission:
  value_level:
    - {id: LIST, where: {PARAMCD: [A, B], AVISIT: [X]}}
    - {id: NE, where: {PARAMCD: {comparator: NE, values: [A]}}}
    - {id: NOTIN, where: {PARAMCD: {comparator: NOTIN, values: [A, B]}}}
    - {id: PLAIN, where: {PARAMCD: {values: [C]}}}
    - {id: NOVALUES, where: {PARAMCD: A}}
    - {id: EMPTY, where: {}}
    - {id: EQ, where: {PARAMCD: {comparator: EQ, values: [A]}}}
    - {id: NUMBER, where: {PARAMCD: {comparator: 1, values: [A]}}}
    - {id: EMPTYVALUE, where: {PARAMCD: ['']}}
    - {id: INTVALUE, where: {PARAMCD: [1]}}
    - {id: 5, where: {PARAMCD: [A]}}
    - {id: NOWHERE}
    - {id: WHERELIST, where: [A]}
    - not an entry
)");
  const std::vector<DocumentValueEntry> entries =
      document_value_level_entries(yaml.document(), yaml.document().root());
  // NOVALUES and EMPTY are kept, the first with a condition that has no values and the second with
  // no conditions, so that the where-clause rules can report them. The entries with EQ or a number
  // as comparator, an empty or integer value, an integer id, or a where that is absent or a list
  // are dropped, as is the plain text.
  EXPECT_EQ(entry_lines(entries),
            (std::vector<std::string>{"LIST PARAMCD#0[A,B,] AVISIT#0[X,]", "NE PARAMCD#1[A,]",
                                      "NOTIN PARAMCD#2[A,B,]", "PLAIN PARAMCD#0[C,]",
                                      "NOVALUES PARAMCD#0[]", "EMPTY"}));
  // Reading entries[0] below is only valid on a non-empty list, so the test has to stop here
  // otherwise.
  ASSERT_FALSE(entries.empty());
  // The entry keeps the node it was read from, which lets a finding be traced back to its place in
  // the document.
  EXPECT_EQ(entries[0].node, yaml.node({"submission", "value_level", 0}));

  // Each text breaks the path to the list at a different step: no submission, a value_level that
  // is a mapping, a submission that is a list, and a root that is a list. All of them read as no
  // entries.
  for (const char* without : {"name: A\n", "submission: {value_level: {id: X}}\n",
                              "submission: [value_level]\n", "- a\n"}) {
    const YamlDocument other(without);
    EXPECT_TRUE(document_value_level_entries(other.document(), other.document().root()).empty())
        << without;
  }
}

// One dataset written once, read as a specification and as a submission
// document: AVAL's entries over PARAMCD (str output, bound to PARAM, whose
// entries add MORE), AVISIT (str output), PARAMN (int output), INTERNAL
// (not output) and LBTEST (bound to an integer codelist).
constexpr std::string_view kWhereDataset = R"(quelt: "1.0"
type: spec
domain: LB
input: {LB: {path: lb.csv}}
base: LB
columns:
  - {name: PARAMCD, type: str, submission: {codelist: PARAM, value_level: [{id: M, where: {AVISIT: [V1]}, codelist: MORE}]}}
  - {name: AVISIT, type: str}
  - {name: PARAMN, type: int}
  - {name: INTERNAL, type: str}
  - {name: LBTEST, type: str, submission: {codelist: NUMS}}
  - name: AVAL
    type: float
    submission:
      value_level:
        - {id: SELF, where: {AVAL: [A]}}
        - {id: UNDECLARED, where: {NOPE: [A]}}
        - {id: NOTOUT, where: {INTERNAL: [A]}}
        - {id: NOTSTR, where: {PARAMN: ['1']}}
        - {id: NOVALUES, where: {AVISIT: []}}
        - {id: NE2, where: {AVISIT: {comparator: NE, values: [A, B]}}}
        - {id: NOTIN1, where: {AVISIT: {comparator: NOTIN, values: [A]}}}
        - {id: REPEATED, where: {PARAMCD: [XX, XX]}}
        - {id: OUTSIDE, where: {PARAMCD: [XX, ALT, YY]}}
        - {id: BILI, where: {PARAMCD: [BILI]}}
        - {id: INTEGERS, where: {LBTEST: [X]}}
        - {id: NOCOLUMNS, where: {}}
        - {id: ALT, where: {PARAMCD: [ALT]}}
        - {id: ALT, where: {PARAMCD: [AST]}}
        - {id: NESTED, where: {PARAMCD: [AST], AVISIT: [V]}}
        - {id: NOTALT, where: {PARAMCD: {comparator: NE, values: [ALT]}}}
output: {path: lb.csv, columns: [PARAMCD, AVISIT, PARAMN, LBTEST, AVAL]}
)";

// Gives every kind of finding one line of text, so the results of both readers can be compared
// with a single list of strings. The final branch takes whatever is neither a duplicate identifier
// nor an overlap, so a new kind of finding would have to fit its fields or get a branch of its
// own.
std::string finding_line(const WhereFinding& finding) {
  return std::visit(
      [](const auto& found) -> std::string {
        using T = std::decay_t<decltype(found)>;
        if constexpr (std::is_same_v<T, where_finding::DuplicateIdentifier>) {
          return "duplicate " + found.id;
        } else if constexpr (std::is_same_v<T, where_finding::Overlap>) {
          return "overlap " + found.entry + " " + found.earlier;
        } else {
          // A dash stands for the missing column of an entry that has no conditions.
          std::string line = std::string(where_finding_reason_word(found.reason)) + " " +
                             found.entry + " " + found.where_column.value_or("-");
          // The comparator is only written where it explains the finding, so "value_count NE2
          // AVISIT NE" says which count was violated.
          if (found.reason == WhereFindingReason::ValueCount) {
            line += found.comparator == C::Ne ? " NE" : " NOTIN";
          }
          for (const std::string& value : found.values) line += " " + value;
          return line;
        }
      },
      finding);
}

std::vector<std::string> finding_lines(const std::vector<WhereFinding>& findings) {
  std::vector<std::string> lines;
  for (const WhereFinding& finding : findings) lines.push_back(finding_line(finding));
  return lines;
}

// Runs one text through the specification decoder and through the document reader, then holds both
// lists of findings against the same expectation. A rule changed for one reader alone makes one of
// the last two checks fail.
TEST(DocumentWhereClauses, BothReadersGiveTheSameFindings) {
  CodelistSource file;
  file.codelists.push_back(testing::text_codelist("PARAM", {"ALT", "AST"}));
  file.codelists.push_back(testing::text_codelist("MORE", {"BILI"}));
  file.codelists.push_back(testing::text_codelist("NUMS", {"1"}, CodelistDataType::Integer));
  CodelistCatalogue catalogue;
  // The catalogue stores a pointer, so file has to stay in place for as long as the catalogue is
  // used.
  catalogue.files.push_back(&file);
  // These repeat the output columns of the dataset text by hand; a change to that list must be
  // made here too.
  const std::set<std::string, std::less<>> outputs = {"PARAMCD", "AVISIT", "PARAMN", "LBTEST",
                                                      "AVAL"};

  const Specification specification = testing::decode_specification_text(kWhereDataset);
  std::vector<WhereColumn> where_columns;
  const std::vector<ColumnListEntry> columns = declared_column_list(specification);
  for (const ColumnListEntry& column : columns) {
    // The flag is true for a column that is not str, which is what makes PARAMN fail as not_str.
    where_columns.push_back(WhereColumn{column.name, column.type != ColumnType::Str});
  }
  // AVAL has to remain the last column of the text: here and on the document side its entries are
  // found by taking the last one.
  const ColumnDeclaration& aval = specification.columns.back();
  std::vector<WhereClauseEntry> clauses;
  for (const ValueLevelEntry& entry : aval.submission->value_level) {
    // The conditions hold views, so the specification must outlive the clauses made from it.
    clauses.push_back(value_level_where_clauses(entry));
  }
  const std::vector<WhereFinding> from_specification = validate_entry_where_clauses(
      clauses, "AVAL", WhereValidationContext{where_columns, outputs, &catalogue, specification});

  const YamlDocument yaml(kWhereDataset);
  const auto decoded = decode_specification_submission(yaml.document(), yaml.document().root());
  ASSERT_TRUE(decoded.has_value());
  // This depends on the ASSERT above, as decoded must hold a value before it is dereferenced.
  const std::vector<DocumentValueEntry> entries =
      document_value_level_entries(yaml.document(), decoded->columns->entries.back().entry);
  const std::vector<WhereFinding> from_document = validate_document_where_clauses(
      entries, "AVAL", DocumentWhereContext{decoded->columns->entries, outputs, &catalogue});

  // Findings come in entry order. PARAMCD admits ALT and AST from PARAM and BILI from MORE, so
  // OUTSIDE names only XX and YY, and BILI passes. INTEGERS passes because an integer codelist
  // gives no closed set. NESTED shares AST with the second ALT entry, which is still compared
  // despite its repeated id. NOTALT overlaps both BILI and that second ALT entry, but only the
  // earliest, BILI, is named.
  const std::vector<std::string> expected = {
      "self SELF AVAL",
      "undeclared UNDECLARED NOPE",
      "not_output NOTOUT INTERNAL",
      "not_str NOTSTR PARAMN",
      "no_values NOVALUES AVISIT",
      "value_count NE2 AVISIT NE",
      "value_count NOTIN1 AVISIT NOTIN",
      "duplicate_value REPEATED PARAMCD",
      "not_in_codelist OUTSIDE PARAMCD XX YY",
      "no_columns NOCOLUMNS -",
      "duplicate ALT",
      "overlap NESTED ALT",
      "overlap NOTALT BILI",
  };
  EXPECT_EQ(finding_lines(from_specification), expected);
  EXPECT_EQ(finding_lines(from_document), expected);
}

// The findings of the rules with a pairwise overlap scan, as reference.
std::vector<std::string> pairwise_overlaps(const std::vector<WhereClauseEntry>& entries) {
  std::vector<std::string> lines;
  // The pointers refer into the caller's vector, which is not modified during the scan.
  std::vector<const WhereClauseEntry*> accepted;
  for (const WhereClauseEntry& entry : entries) {
    // Scanning from the oldest entry and stopping at the first hit names the earliest overlapping
    // entry, which is what the indexed test has to reproduce.
    for (const WhereClauseEntry* earlier : accepted) {
      if (where_clauses_overlap(entry.conditions, earlier->conditions)) {
        lines.push_back("overlap " + std::string(entry.id) + " " + std::string(earlier->id));
        break;
      }
    }
    // An entry joins the list even if it overlapped, so it can still be the earliest match of a
    // later one.
    accepted.push_back(&entry);
  }
  return lines;
}

// The reference only knows overlaps, so the random clauses must be valid under every other rule.
// The choices below ensure this with unique ids, str output columns, distinct values, and value
// counts that fit the comparator.
TEST(DocumentWhereClauses, IndexedOverlapAgreesWithThePairwiseTest) {
  // Clauses over up to three columns with values from a small alphabet, so
  // that nesting, shared values and negations all occur.
  const std::vector<std::string> columns = {"P", "V", "W"};
  const std::vector<std::string> values = {"A", "B", "C", "D"};
  std::vector<std::string> ids;
  // The ids, like the columns and values, are kept outside the rounds because the conditions and
  // entries refer to this text instead of building their own.
  for (int index = 0; index < 400; ++index) ids.push_back("E" + std::to_string(index));
  // A fixed seed, with the remainder operator in place of a library distribution, gives the same
  // clauses on every platform, so a failing round can be repeated.
  std::mt19937 random(20261216);
  const std::set<std::string, std::less<>> outputs(columns.begin(), columns.end());
  std::vector<WhereColumn> where_columns;
  for (const std::string& column : columns) where_columns.push_back(WhereColumn{column, false});
  const Specification specification;
  for (int round = 0; round < 30; ++round) {
    std::vector<WhereClauseEntry> entries;
    for (const std::string& id : ids) {
      WhereClauseEntry entry{id, {}};
      for (const std::string& column : columns) {
        // Each column is left out about half the time, which yields column sets that nest and
        // others that do not.
        if (random() % 2 == 0) continue;
        BorrowedWhereCondition condition{column, {}, C::None};
        const unsigned shape = random() % 4;
        // Shape 0 is NE with one value, 1 is NOTIN with two, 2 is a plain value and 3 a plain
        // pair, so about half of the conditions are positive.
        if (shape == 0) {
          condition.comparator = C::Ne;
          condition.values.push_back(values[random() % values.size()]);
        } else if (shape == 1) {
          condition.comparator = C::NotIn;
          // The second index runs from 1 to 3 and cannot repeat value 0, which would be reported
          // as a duplicate value.
          condition.values = {values[0], values[1 + random() % 3]};
        } else {
          const std::size_t first = random() % values.size();
          condition.values.push_back(values[first]);
          // The pair is a value and its successor, wrapping at the end: index 3 gives D and A. The
          // two always differ.
          if (shape == 3) condition.values.push_back(values[(first + 1) % values.size()]);
        }
        entry.conditions.push_back(condition);
      }
      // About one entry in eight draws no column. Left empty it would produce a no_columns finding
      // that the reference does not know.
      if (entry.conditions.empty()) entry.conditions.push_back({"P", {"A"}, C::None});
      entries.push_back(std::move(entry));
    }
    // X is not among the columns, so no condition refers to the entry's own column, and the null
    // catalogue leaves the codelist rule without values to check.
    const std::vector<WhereFinding> findings = validate_entry_where_clauses(
        entries, "X", WhereValidationContext{where_columns, outputs, nullptr, specification});
    // ASSERT ends the test at the first differing round, whose number is enough to reproduce it.
    ASSERT_EQ(finding_lines(findings), pairwise_overlaps(entries)) << "round " << round;
  }
}

}  // namespace
}  // namespace quelt
