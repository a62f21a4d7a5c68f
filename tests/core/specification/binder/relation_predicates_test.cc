/*
 * Checks how the column names of a filter or join predicate are resolved once the expression
 * itself has been parsed. The predicate helper produces the parsed form, which goes to
 * bind_relation_predicate with a context for the own dataset and a table of the others, or to
 * bind_pair_predicate with the two sides of a pair. An unresolved name fails both kinds, but a
 * type finding fails only the pair. check_other_column_reads is tested apart from these, on reads
 * and columns written by hand.
 */
#include "core/specification/binder/relation_predicates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/binder.h"
#include "core/expression/bound_expression.h"
#include "core/expression/typing_scopes.h"
#include "core/json/json_value.h"
#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"

namespace quelt {
namespace {

using testing::finding_summaries;

constexpr const char* kPredicatePath = "intermediates.LASTVIS.filter";

// A text that does not parse is recorded as a failure and replaced by an empty expression, so the
// calling test goes on and may report more failures after it.
BoundExpression predicate(const std::string& text) {
  auto bound = bind_expression(text, BindingMode::Predicate, kPredicatePath);
  EXPECT_TRUE(bound.has_value()) << text;
  return bound ? std::move(*bound) : BoundExpression{};
}

// DM's own columns (HIDDEN filtered out), and a table whose base entry is VS:
// DM is numbered 1, VS 0 and LB 2. DM reports only USUBJID.
binder::RelationContext relation_context() {
  binder::RelationContext context;
  context.intermediate = "LASTVIS";
  context.own_dataset = "DM";
  context.own_columns = {"USUBJID", "AGE", "HIDDEN", "SEX"};
  context.own_column_kinds = {0, 1, 0, 0};
  // Position 2 is HIDDEN. The filter works on positions in own_columns, so inserting a column
  // before it means changing the number here.
  context.column_filter = [](std::size_t position) { return position != 2; };
  return context;
}

binder::ColumnKindTable relation_table() {
  binder::ColumnKindTable table;
  table.names = {"DM", "VS", "LB"};
  // The records run parallel to the names, and within a record the kinds and flags run parallel to
  // the columns. DM lists neither HIDDEN nor SEX, which own_columns does have; some cases below
  // depend on that gap.
  table.records = {
      {{"USUBJID", "AGE"}, {0, 1}, {true, false}, false},
      {{"VSDTC", "VSSTRESN"}, {3, 2}, {true, true}, true},
      {{"LBDTC"}, {3}, {true}, true},
  };
  // The base entry is numbered 0 and those before it move up by one: VS at index 1 becomes 0, DM
  // at index 0 becomes 1, and LB after the base keeps 2.
  table.base = 1;
  return table;
}

// Writes each column as name=dataset:column in list order, so VS.VSSTRESN=0:1 is column 1 of
// dataset 0.
std::string other_columns_text(const binder::BoundPredicate& bound) {
  std::string text;
  for (const binder::OtherColumn& other : bound.other_columns) {
    text += other.name + "=" + std::to_string(other.dataset) + ":" + std::to_string(other.column) + " ";
  }
  return text;
}

TEST(BindRelationPredicate, NamesResolveToOwnAndOtherColumns) {
  struct Case {
    const char* name;
    std::string text;
    bool bare_names_are_own;
    std::string others;  // empty with findings
    std::vector<std::string> findings;
  };
  // In the first row DM.AGE is missing from the others because it is an own column, and the rest
  // appear in the order they are first read. In the suggestion rows the flags of DM matter: AGE is
  // not reportable, so its finding is withheld, while USUBJID is and its finding is shown. VS.NOPE
  // is read twice but gives one finding.
  const std::vector<Case> cases = {
      {"own and other datasets, numbered around the base entry",
       "DM.AGE > 1 and VS.VSSTRESN > 2 and LB.LBDTC >= VS.VSDTC", false,
       "VS.VSSTRESN=0:1 LB.LBDTC=2:0 VS.VSDTC=0:0 ", {}},
      {"a bare name is an own column when asked", "AGE > 1 and DM.USUBJID = 'X'", true, "", {}},
      {"a bare name is never resolved otherwise, but suggests the own column", "AGE > 1", false, "",
       {"Withheld(Lookup LookupSelectionReference AGE at intermediates.LASTVIS.filter)"}},
      {"a hidden own column has no suggestion; DM reports unlisted columns not", "DM.HIDDEN = 'x'",
       false, "", {"Withheld(Lookup LookupSelectionReference DM.HIDDEN at intermediates.LASTVIS.filter)"}},
      {"an unknown dataset suggests an own column the table does not list", "XX.SEX = 'F'", false, "",
       {"Lookup LookupSelectionReference XX.SEX at intermediates.LASTVIS.filter"}},
      {"an unknown column of a listed dataset, read twice", "VS.NOPE > 1 or VS.NOPE < 0", false, "",
       {"Withheld(Lookup LookupSelectionReference VS.NOPE at intermediates.LASTVIS.filter)"}},
      {"a reportable own column", "XX.USUBJID = 'A'", false, "",
       {"Lookup LookupSelectionReference XX.USUBJID at intermediates.LASTVIS.filter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FindingCause> findings;
    auto bound = binder::bind_relation_predicate(predicate(c.text), relation_context(),
                                                 c.bare_names_are_own, relation_table(),
                                                 /*report_type_findings=*/true, findings);
    ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
    EXPECT_EQ(finding_summaries(findings), c.findings);
    // A withheld finding counts like any other here: the relation is bound only if the list is
    // empty.
    EXPECT_EQ(bound->has_value(), c.findings.empty());
    if (*bound) {
      EXPECT_EQ(other_columns_text(**bound), c.others);
    }
  }
}

TEST(BindRelationPredicate, SuggestionNamesTheOwnDataset) {
  std::vector<FindingCause> findings;
  auto bound = binder::bind_relation_predicate(predicate("XX.SEX = 'F'"), relation_context(), false,
                                               relation_table(), true, findings);
  ASSERT_TRUE(bound.has_value());
  ASSERT_EQ(findings.size(), 1U);
  const Diagnostic& diagnostic = std::get<finding_cause::Lookup>(findings[0]).finding.diagnostic;
  // The dataset written in the predicate, XX, is unknown; SEX is found among the own columns, and
  // the suggestion puts the own dataset in front of it.
  EXPECT_EQ(diagnostic.context.find("suggestion")->as_string(), "DM.SEX");
  EXPECT_EQ(diagnostic.context.find("intermediate")->as_string(), "LASTVIS");
}

// AGE is compared with a text, yet the predicate is bound both times. The last flag only decides
// where the finding goes: into the findings list when true, into the predicate's own diagnostics
// when false, and never into both.
TEST(BindRelationPredicate, TypeFindingsNeverFailARelation) {
  const std::string text = "DM.AGE = 'adult'";
  {
    SCOPED_TRACE("recorded as findings");
    std::vector<FindingCause> findings;
    auto bound = binder::bind_relation_predicate(predicate(text), relation_context(), false,
                                                 relation_table(), true, findings);
    ASSERT_TRUE(bound.has_value() && bound->has_value());
    ASSERT_EQ(findings.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<finding_cause::Predicate>(findings[0]));
    EXPECT_TRUE((*bound)->diagnostics.empty());
  }
  {
    SCOPED_TRACE("travelling with the predicate");
    std::vector<FindingCause> findings;
    auto bound = binder::bind_relation_predicate(predicate(text), relation_context(), false,
                                                 relation_table(), false, findings);
    ASSERT_TRUE(bound.has_value() && bound->has_value());
    EXPECT_TRUE(findings.empty());
    EXPECT_EQ((*bound)->diagnostics.size(), 1U);
  }
}

// Columns are numbered through both sides: L.A is 0, L.B is 1 and R.A is 2, since L has two
// columns.
PairScope pair_scope() {
  return PairScope{{"L", {{"A", ColumnType::Int}, {"B", ColumnType::Str}}},
                   {"R", {{"A", ColumnType::Int}}}};
}

TEST(BindPairPredicate, NamesAndTypesFailThePair) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> findings;  // empty: bound
  };
  const std::vector<Case> cases = {
      {"both sides", "L.A = R.A and L.B = 'x'", {}},
      {"an unknown name", "L.X = R.A", {"Lookup LookupPairReference L.X at intermediates.LASTVIS.filter"}},
      {"a type finding", "L.A = L.B", {"Predicate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FindingCause> findings;
    auto bound = binder::bind_pair_predicate(predicate(c.text), "PAIRS", pair_scope(), findings);
    ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
    EXPECT_EQ(bound->has_value(), c.findings.empty());
    ASSERT_EQ(findings.size(), c.findings.size());
    for (std::size_t i = 0; i < findings.size(); ++i) {
      // Compared by prefix, because the type finding is given above by its kind only.
      EXPECT_TRUE(testing::finding_summary(findings[i]).starts_with(c.findings[i]))
          << testing::finding_summary(findings[i]);
    }
    if (*bound) {
      // The count fits the one case that binds, which reads L.A, R.A and L.B; a further bound case
      // would need its own number.
      EXPECT_EQ((*bound)->reads.size(), 3U);
      EXPECT_TRUE((*bound)->other_columns.empty());
      // A read of the second side lands after the first side's columns.
      for (const binder::BoundRead& read : (*bound)->reads) {
        if (read.name == "R.A") {
          EXPECT_EQ(read.target, 2U);
        } else if (read.name == "L.A") {
          EXPECT_EQ(read.target, 0U);
        }
      }
    }
  }
}

// For a DeclaredColumn read, the first number is a position in the list of other columns, and the
// name there must be the same. Reads of another kind are passed over, so the own read at position
// 0 does not count as a use of VS.X.
TEST(CheckOtherColumnReads, ReadsMatchTheOtherColumns) {
  using binder::BoundRead;
  using binder::ReadKind;
  struct Case {
    const char* name;
    std::vector<BoundRead> reads;
    std::vector<binder::OtherColumn> others;
    std::optional<SourceNameFailure> refusal;
  };
  const BoundRead own{ReadKind::NamedValue, 0, 0, "DM.AGE"};
  // In the second row VS.X is also left unread, but the read past the list is what gets reported.
  // In the last row the column is read and the names agree, yet an empty name is refused as
  // unused.
  const std::vector<Case> cases = {
      {"every other column read by its position", {own, {ReadKind::DeclaredColumn, 0, 0, "VS.X"}},
       {{0, 1, "VS.X"}}, std::nullopt},
      {"a read past the list", {{ReadKind::DeclaredColumn, 1, 0, "VS.X"}}, {{0, 1, "VS.X"}},
       SourceNameFailure::UnavailableColumn},
      {"a read under another name", {{ReadKind::DeclaredColumn, 0, 0, "VS.Y"}}, {{0, 1, "VS.X"}},
       SourceNameFailure::UnavailableColumn},
      {"an other column nobody reads", {own}, {{0, 1, "VS.X"}}, SourceNameFailure::UnusedName},
      {"an unnamed other column", {{ReadKind::DeclaredColumn, 0, 0, ""}}, {{0, 1, ""}},
       SourceNameFailure::UnusedName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    binder::BoundPredicate predicate;
    predicate.reads = c.reads;
    // Put in so that the success case can show that the check empties the diagnostics.
    predicate.diagnostics.push_back(new_diagnostic_at_path(DiagnosticKind::ExpressionInvalid, "p"));
    auto checked = binder::check_other_column_reads(std::move(predicate), c.others);
    if (c.refusal) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), *c.refusal);
    } else {
      ASSERT_TRUE(checked.has_value());
      EXPECT_EQ(checked->other_columns, c.others);
      EXPECT_TRUE(checked->diagnostics.empty());
    }
  }
}

}  // namespace
}  // namespace quelt
