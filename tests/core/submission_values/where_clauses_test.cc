/*
 * Checks the where-clause rules on entries built by hand, without a specification text. Fixture
 * supplies the columns, outputs and codelists for the tests that go through
 * validate_entry_where_clauses, which cover the rules on single conditions and then those between
 * entries. The overlap relation and the collection of codelist values are also called directly,
 * because their edge cases are hard to see through the findings alone. Expected findings are
 * compared as whole lists, so their order and the absence of extra findings are part of each
 * check.
 */
#include "core/ast/specification.h"
#include "core/submission_values/where_clauses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codelist_source/codelist_catalogue.h"
#include "support/text_codelist.h"

namespace quelt {
namespace {

using where_finding::DuplicateIdentifier;
using where_finding::InvalidCondition;
using where_finding::Overlap;
using R = WhereFindingReason;
using C = WhereComparator;

// The column and the values are views. The tests pass string literals, which last for the whole
// program; a temporary string would leave the condition dangling.
BorrowedWhereCondition on(std::string_view column, std::vector<std::string_view> values,
                          WhereComparator comparator = C::None) {
  return BorrowedWhereCondition{column, std::move(values), comparator};
}

// Builds a column bound to an optional codelist of its own, with one value-level entry for each
// further codelist name. Its name stays the only other field set.
ColumnDeclaration column_with_codelist(std::string name, std::optional<std::string> codelist,
                                       std::vector<std::string> entry_codelists = {}) {
  ColumnDeclaration column;
  column.name.text = std::move(name);
  ColumnSubmission submission;
  if (codelist) submission.metadata.codelist = LocatedText{*codelist};
  for (std::string& entry_codelist : entry_codelists) {
    ValueLevelEntry entry;
    entry.metadata.codelist = LocatedText{std::move(entry_codelist)};
    submission.value_level.push_back(std::move(entry));
  }
  // The submission is set even when no codelist is given, so callers may dereference it without a
  // check.
  column.submission = std::move(submission);
  return column;
}

// AVAL's entries are checked against PARAMCD (a str output column bound to
// PARAM), AVISIT (str output, no codelist), PARAMN (int output), INTERNAL
// (str, not output) and LBTEST (str output bound to an integer codelist).
struct Fixture {
  // The catalogue points at this member, so a copied Fixture would still refer to the codelists of
  // the original. The tests construct it in place and do not copy it.
  CodelistSource file;
  CodelistCatalogue catalogue;
  Specification specification;
  // The flag marks columns that are not str. INTERNAL is declared here but missing from outputs,
  // which separates not_output from undeclared.
  std::vector<WhereColumn> columns = {{"AVAL", true},   {"PARAMCD", false},  {"AVISIT", false},
                                      {"PARAMN", true}, {"INTERNAL", false}, {"LBTEST", false}};
  std::set<std::string, std::less<>> outputs = {"AVAL", "PARAMCD", "AVISIT", "PARAMN", "LBTEST"};

  Fixture() {
    file.codelists.push_back(testing::text_codelist("PARAM", {"ALT", "AST"}));
    file.codelists.push_back(testing::text_codelist("NUMS", {"1"}, CodelistDataType::Integer));
    catalogue.files.push_back(&file);
    // Only the two columns bound to a codelist are declared here; the names and types the rules
    // look at come from the columns member.
    specification.columns.push_back(column_with_codelist("PARAMCD", "PARAM"));
    specification.columns.push_back(column_with_codelist("LBTEST", "NUMS"));
  }

  std::vector<WhereFinding> validate(const std::vector<WhereClauseEntry>& entries) const {
    // The context is made anew for each call from the fixture's members, so no state passes from
    // one validation to the next.
    const WhereValidationContext context{columns, outputs, &catalogue, specification};
    return validate_entry_where_clauses(entries, "AVAL", context);
  }
};

// The defaults fit the rules that report neither comparator nor values; only value_count and
// not_in_codelist need to pass them.
InvalidCondition invalid(R reason, std::string entry, std::optional<std::string> column,
                         WhereComparator comparator = C::None,
                         std::vector<std::string> values = {}) {
  return InvalidCondition{reason, std::move(entry), std::move(column), comparator,
                          std::move(values)};
}

TEST(WhereClauseValidation, ConditionRulesInOrder) {
  struct Case {
    const char* name;
    BorrowedWhereCondition condition;
    std::vector<WhereFinding> expected;
  };
  // Several conditions break more than one rule but yield a single finding, which fixes the order
  // of the rules. AVAL without values is also not str, yet only Self is reported, and the repeated
  // XX is also outside PARAM, yet only DuplicateValue is.
  const Case cases[] = {
      {"the own column is self before anything else",
       on("AVAL", {}),
       {invalid(R::Self, "E", "AVAL")}},
      {"undeclared", on("NOPE", {"A"}), {invalid(R::Undeclared, "E", "NOPE")}},
      {"not an output column", on("INTERNAL", {"A"}), {invalid(R::NotOutput, "E", "INTERNAL")}},
      {"not str", on("PARAMN", {"1"}), {invalid(R::NotStr, "E", "PARAMN")}},
      {"no values", on("AVISIT", {}), {invalid(R::NoValues, "E", "AVISIT")}},
      {"NE with two values",
       on("AVISIT", {"A", "B"}, C::Ne),
       {invalid(R::ValueCount, "E", "AVISIT", C::Ne)}},
      {"NOTIN with one value",
       on("AVISIT", {"A"}, C::NotIn),
       {invalid(R::ValueCount, "E", "AVISIT", C::NotIn)}},
      {"NOTIN with two values passes", on("AVISIT", {"A", "B"}, C::NotIn), {}},
      {"a plain list admits any count", on("AVISIT", {"A", "B", "C"}), {}},
      {"a repeated value hides the codelist check",
       on("PARAMCD", {"XX", "XX"}),
       {invalid(R::DuplicateValue, "E", "PARAMCD")}},
      {"values outside the codelist, all of them in order",
       on("PARAMCD", {"XX", "ALT", "YY"}),
       {invalid(R::NotInCodelist, "E", "PARAMCD", C::None, {"XX", "YY"})}},
      {"an integer codelist gives no closed set", on("LBTEST", {"X"}), {}},
  };
  const Fixture fixture;
  for (const Case& c : cases) {
    // Every case validates one entry with one condition, so neither repeated ids nor overlaps can
    // add to the findings.
    EXPECT_EQ(fixture.validate({WhereClauseEntry{"E", {c.condition}}}), c.expected) << c.name;
  }
}

TEST(WhereClauseValidation, EntriesIdsAndOverlaps) {
  const Fixture fixture;
  // An empty clause is no_columns without a where column; every condition of
  // an entry is tested.
  EXPECT_EQ(fixture.validate({WhereClauseEntry{"E", {}},
                              WhereClauseEntry{"F", {on("NOPE", {"A"}), on("AVISIT", {})}}}),
            (std::vector<WhereFinding>{invalid(R::NoColumns, "E", std::nullopt),
                                       invalid(R::Undeclared, "F", "NOPE"),
                                       invalid(R::NoValues, "F", "AVISIT")}));
  // A repeated id is reported and its clause still validated, accepted and
  // compared: the third entry overlaps the second.
  EXPECT_EQ(
      fixture.validate({WhereClauseEntry{"E", {on("PARAMCD", {"ALT"})}},
                        WhereClauseEntry{"E", {on("PARAMCD", {"AST"})}},
                        WhereClauseEntry{"G", {on("PARAMCD", {"AST"}), on("AVISIT", {"V"})}}}),
      (std::vector<WhereFinding>{DuplicateIdentifier{"E"}, Overlap{"G", "E"}}));
  // Three entries over one value: each later one against the first only; an
  // invalid entry is neither compared nor accepted.
  EXPECT_EQ(fixture.validate({WhereClauseEntry{"P1", {on("AVISIT", {"X"})}},
                              WhereClauseEntry{"BAD", {on("AVISIT", {"X", "X"})}},
                              WhereClauseEntry{"P2", {on("AVISIT", {"X"})}},
                              WhereClauseEntry{"P3", {on("AVISIT", {"X"})}}}),
            (std::vector<WhereFinding>{invalid(R::DuplicateValue, "BAD", "AVISIT"),
                                       Overlap{"P2", "P1"}, Overlap{"P3", "P1"}}));
}

// Two clauses overlap when the columns of one include all those of the other and each shared
// column can take a value that both accept. P = A and V = X could select the same row, but neither
// column set contains the other, so they do not count.
TEST(WhereClauseValidation, Overlap) {
  struct Case {
    const char* name;
    std::vector<BorrowedWhereCondition> first;
    std::vector<BorrowedWhereCondition> second;
    bool overlap;
  };
  // With negations the question is what remains. NOTIN A, B leaves C of the list B, C, so they
  // overlap. NE A and NOTIN B, C are both met by any value outside the three, so two negations
  // overlap as well. NE A leaves nothing of the list A, and this is tested in both orders.
  const Case cases[] = {
      {"different values", {on("P", {"A"})}, {on("P", {"B"})}, false},
      {"nested columns sharing a value", {on("P", {"A"})}, {on("P", {"A"}), on("V", {"X"})}, true},
      {"columns not nested", {on("P", {"A"})}, {on("V", {"X"})}, false},
      {"NE A against A", {on("P", {"A"}, C::Ne)}, {on("P", {"A"})}, false},
      {"A against NE A", {on("P", {"A"})}, {on("P", {"A"}, C::Ne)}, false},
      {"NE A against NOTIN B, C", {on("P", {"A"}, C::Ne)}, {on("P", {"B", "C"}, C::NotIn)}, true},
      {"NOTIN A, B against B, C", {on("P", {"A", "B"}, C::NotIn)}, {on("P", {"B", "C"})}, true},
      {"a positive condition without values selects nothing",
       {on("P", {})},
       {on("P", {"A"})},
       false},
      {"a negative condition without values excludes nothing",
       {on("P", {}, C::Ne)},
       {on("P", {"A"})},
       true},
      {"an empty clause overlaps everything", {}, {on("P", {"A"})}, true},
      {"one column apart among nested sets",
       {on("P", {"A"}), on("V", {"X"})},
       {on("P", {"A"}), on("V", {"Y"})},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(where_clauses_overlap(c.first, c.second), c.overlap) << c.name;
  }
}

TEST(WhereClauseValidation, CodelistValues) {
  CodelistSource file;
  file.codelists.push_back(testing::text_codelist("PARAM", {"ALT", "AST"}));
  file.codelists.push_back(testing::text_codelist("MORE", {"BILI"}));
  file.codelists.push_back(testing::text_codelist("NUMS", {"1"}, CodelistDataType::Integer));
  file.codelists.push_back(testing::text_codelist("MEDDRA", {}));
  // This changes the codelist added last, so it has to stay directly after MEDDRA is pushed.
  file.codelists.back().items.emplace();  // an item list that lists nothing
  CodelistCatalogue catalogue;
  catalogue.files.push_back(&file);
  // The entry codelists are turned into value-level entries of a throwaway column, which lives
  // until the call inside the lambda has finished.
  const auto admitted = [&](std::optional<std::string_view> own,
                            std::vector<std::string> entry_codelists) {
    return codelist_submission_values(
        &catalogue, own,
        column_with_codelist("C", std::nullopt, entry_codelists).submission->value_level);
  };
  using Set = std::set<std::string, std::less<>>;
  // The values of the column's own codelist and those of its entries are joined: ALT and AST from
  // PARAM, BILI from MORE.
  EXPECT_EQ(admitted("PARAM", {"MORE"}), (Set{"ALT", "AST", "BILI"}));
  // Without a codelist of its own the column has no closed set, even if an entry names one. The
  // result is nullopt and not an empty set, which would admit no value.
  EXPECT_EQ(admitted(std::nullopt, {"PARAM"}), std::nullopt);
  // A single integer codelist among the entries opens the whole set; the values of PARAM are not
  // returned as a partial answer.
  EXPECT_EQ(admitted("PARAM", {"NUMS"}), std::nullopt);
  // An item list without items opens the set as well, instead of adding nothing to it.
  EXPECT_EQ(admitted("PARAM", {"MEDDRA"}), std::nullopt);
  // A name that the catalogue does not know gives nullopt, as does the null catalogue below, so a
  // codelist that cannot be looked up restricts no values.
  EXPECT_EQ(admitted("UNKNOWN", {}), std::nullopt);
  EXPECT_EQ(codelist_submission_values(nullptr, "PARAM", {}), std::nullopt);
}

}  // namespace
}  // namespace quelt
