/*
 * Turns a recorded FindingCause into the diagnostics a user sees. Findings that carry a diagnostic
 * hand it on, others have their code, paths and context built from their fields, and those with no
 * diagnostic to build become an ApplicationRejected refusal that quotes the finding's text. One
 * finding may give several diagnostics or none, as dependency findings do, so the result is a list
 * whose order follows the finding. The cases compare rendered text first and then look into the
 * refusals field by field.
 */
#include "core/specification/rows/finding_cause_diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/expression_error.h"
#include "core/specification/finding_cause.h"
#include "support/document_reading.h"

namespace quelt {
namespace {

namespace fc = finding_cause;

// Renders each diagnostic as its code, "at", its paths and its context as compact JSON, so a whole
// expectation fits in one string.
std::vector<std::string> rendered(const FindingCause& finding) {
  return testing::describe_diagnostics(finding_cause_diagnostics(finding));
}

// One row per variant and per answer of the qualified and output findings.
TEST(FindingCauseDiagnostics, EachFindingByVariant) {
  // Built without context, hence the {} in the text. The variants that wrap a diagnostic all take
  // this one and have to give it back unaltered.
  const Diagnostic carried = new_diagnostic_at_path(DiagnosticKind::LookupRangeTypes, "d");
  const char kCarried[] = R"(LookupRangeTypes at d {})";
  struct Case {
    const char* name;
    FindingCause finding;
    // A list because the count varies: a cycle plus a forward reference gives two entries, an
    // empty Dependencies gives none.
    std::vector<std::string> expected;
  };
  // Context is compared as text, so its key order counts: "dataset" comes before "identifier". A
  // dataset is the name up to its first dot, AE for AE.X.Y. A missing row is written as null for a
  // row group, while a column group leaves the row out even when it has one. In the dependencies,
  // the cycle 0, 1, 0 reads A, B, A, yet each column's path appears once.
  const Case cases[] = {
      {"odm", fc::Odm{carried}, {kCarried}},
      {"aggregate diagnostic", fc::AggregateDiagnostic{carried}, {kCarried}},
      {"scalar", fc::Scalar{carried}, {kCarried}},
      {"predicate", fc::Predicate{carried}, {kCarried}},
      {"source", fc::Source{{carried}}, {kCarried}},
      {"lookup", fc::Lookup{{carried}}, {kCarried}},
      {"project function",
       fc::ProjectFunction{{"columns.X.derivation", "f", std::nullopt,
                            function_finding_cause::UnknownFunction{}}},
       {R"(UnknownProjectFunction at columns.X.derivation {"function":"f"})"}},
      {"window", fc::Window{window_finding::ZeroOffset{"w"}},
       {R"(WindowZeroOffset at w {"offset":0})"}},
      {"filter phase, grouped and qualified",
       fc::RowFilterPhase{"rows[0].filter", "DM.AGE", "R1", true, true},
       {R"(RowFilterPhaseBoundary at rows[0].filter {"available_phase":"row_construction",)"
        R"("identifier":"DM.AGE","required_phase":"grouped_row_filter","row":"R1"})"}},
      {"filter phase, neither", fc::RowFilterPhase{"f", "AGE", "R1", false, false},
       {R"(RowFilterPhaseBoundary at f {"available_phase":"column_derivation",)"
        R"("identifier":"AGE","required_phase":"row_filter","row":"R1"})"}},
      {"qualified unknown field",
       fc::QualifiedReference{"p", "DM.AGEX", std::nullopt, reference_finding::UnknownField{}},
       {R"(SourceUnknownReference at p {"identifier":"DM.AGEX"})"}},
      {"row group without a row",
       fc::QualifiedReference{"p", "DM.AGE", std::nullopt, reference_finding::RowGroup{}},
       {R"(GroupedRowReference at p {"dataset":"DM","identifier":"DM.AGE","row":null})"}},
      {"row group with a row",
       fc::QualifiedReference{"p", "DM.AGE", "R2", reference_finding::RowGroup{}},
       {R"(GroupedRowReference at p {"dataset":"DM","identifier":"DM.AGE","row":"R2"})"}},
      {"column group", fc::QualifiedReference{"p", "AE.X.Y", "R2", reference_finding::ColumnGroup{}},
       {R"(GroupedColumnReference at p {"dataset":"AE","identifier":"AE.X.Y"})"}},
      {"aggregate error without position",
       fc::Aggregate{"p", "SUM(SUM(X))",
                     expression_error::NestedReduction{Reducer::Sum, Reducer::Sum}},
       {R"j(ExpressionNestedReduction at p {"expr":"SUM(SUM(X))","inner":"SUM","outer":"SUM"})j"}},
      {"aggregate scope without relation", fc::AggregateScope{"p", "SUM(X)", std::nullopt, "AE"},
       {R"j(AggregateDriverScope at p {"expr":"SUM(X)",)j"
        R"("reason":"a grouped row aggregate reads its row driver"})"}},
      // A name holding a single quote is quoted with double quotes.
      {"aggregate scope quotes both names", fc::AggregateScope{"p", "SUM(X)", "D'M", "AE"},
       {R"j(AggregateDriverScope at p {"expr":"SUM(X)",)j"
        R"("reason":"a grouped row aggregate reads 'AE', not \"D'M\""})"}},
      {"aggregate group scope", fc::AggregateGroupScope{"p", "SUM(DM.X)", "DM"},
       {R"j(AggregateDriverScope at p {"expr":"SUM(DM.X)",)j"
        R"("reason":"a qualified reduction groups on columns of 'DM'"})"}},
      {"qualified numeric reference", fc::QualifiedNumericReference{"p", "DM.X + 1", "DM.X"},
       {R"(QualifiedNumericReference at p {"expr":"DM.X + 1","identifier":"DM.X"})"}},
      {"numeric error",
       fc::Numeric{"p", "X +", violation::Invalid{{3, 3}, expression_error::Syntax{}, "m"}},
       {R"(ExpressionInvalid at p {"expr":"X +","reason":"m"})"}},
      {"unknown reference", fc::UnknownReference{"p", "XX"},
       {R"(SourceUnknownReference at p {"identifier":"XX"})"}},
      {"output unknown field",
       fc::OutputReference{"p", "AGE", std::nullopt, output_reference_finding::UnknownField{}},
       {R"(OutputUnknownReference at p {"identifier":"AGE"})"}},
      {"output phase boundary with a row",
       fc::OutputReference{"p", "AGE", "R1", output_reference_finding::PhaseBoundary{2}},
       {R"(RowDependencyPhaseBoundary at p {"available_phase":"column_derivation",)"
        R"("identifier":"AGE","required_phase":"row_construction","row":"R1"})"}},
      {"withheld twice", withheld_finding(withheld_finding(fc::UnknownReference{"p", "XX"})),
       {R"(SourceUnknownReference at p {"identifier":"XX"})"}},
      {"dependencies in order",
       fc::Dependencies{{"A", "B"},
                        {"columns.A.derivation", "columns.B.derivation"},
                        {column_dependency_finding::Cycle{{0, 1, 0}},
                         column_dependency_finding::ForwardReference{0, 1}}},
       {R"(ColumnDependencyCycle at columns.A.derivation columns.B.derivation {"cycle":["A","B","A"]})",
        R"(ColumnForwardReference at columns.A.derivation {"column":"A","dependency":"B"})"}},
      {"no dependency findings", fc::Dependencies{{"A"}, {"p"}, {}}, {}},
  };
  // The case name is printed on a mismatch, since the rendered text alone may fit several
  // variants.
  for (const Case& c : cases) EXPECT_EQ(rendered(c.finding), c.expected) << c.name;
}

// Findings the binders record without a diagnostic of their own still fail
// the pass: each becomes one engine refusal at its path naming the finding.
TEST(FindingCauseDiagnostics, FindingsWithoutADiagnosticAreRefusals) {
  // Some kinds here do render in the table above, and a missing detail makes the difference: a
  // group finding on AGE has no qualifier to name a dataset, and a phase boundary without a row
  // has no row to report. The withheld entry shows that the wrapper changes nothing about a
  // refusal.
  const FindingCause unrendered[] = {
      fc::QualifiedReference{"p", "DM.AGE", std::nullopt,
                             reference_finding::IncompatibleInputType{}},
      fc::QualifiedReference{"p", "DM.AGE", std::nullopt, reference_finding::DriverMismatch{}},
      fc::QualifiedReference{"p", "DM.AGE", std::nullopt, reference_finding::RowPhase{}},
      fc::QualifiedReference{"p", "AGE", std::nullopt, reference_finding::RowGroup{}},
      fc::QualifiedReference{"p", "AGE", "R", reference_finding::ColumnGroup{}},
      fc::Numeric{"p", "X", violation::Limit{{0, 0}, NestingDepth{}, 128}},
      fc::OutputReference{"p", "AGE", std::nullopt, output_reference_finding::UnresolvableName{1}},
      fc::OutputReference{"p", "AGE", std::nullopt, output_reference_finding::PhaseBoundary{1}},
      withheld_finding(fc::OutputReference{"p", "AGE", "R",
                                           output_reference_finding::IncompatibleInputType{}}),
  };
  for (const FindingCause& finding : unrendered) {
    const std::vector<Diagnostic> diagnostics = finding_cause_diagnostics(finding);
    // Checked before front(), which is undefined on an empty vector. The finding's text tells
    // which entry of the array failed.
    ASSERT_EQ(diagnostics.size(), 1u) << record_text(finding);
    const Diagnostic& refusal = diagnostics.front();
    EXPECT_EQ(refusal.code, DiagnosticKind::ApplicationRejected) << record_text(finding);
    // The refusal stays at the finding's own path, so the place in the specification is not lost
    // with the missing diagnostic.
    EXPECT_EQ(refusal.spec_paths, std::vector<std::string>{"p"});
    const JsonValue* text = refusal.context.find("finding");
    // find gives a pointer that is null when the key is absent, and the next lines dereference it.
    ASSERT_NE(text, nullptr);
    // The quoted text includes the finding's fields, with the path in quotes, so the refusal can
    // be traced to its cause.
    EXPECT_NE(text->as_string().find("path: \"p\""), std::string::npos) << text->as_string();
    // The wrapper is taken off before the text is made; only the inner finding is named.
    EXPECT_EQ(text->as_string().find("Withheld"), std::string::npos) << text->as_string();
  }
}

// A dependency finding that names a column outside its lists is still
// reported rather than dropping the others.
TEST(FindingCauseDiagnostics, AnUnreportableDependencyKeepsTheOthers) {
  // The lists hold a single column, so index 7 names nothing while index 0 is valid. The bad
  // finding stands first to show that the one after it is still handled.
  const FindingCause finding = fc::Dependencies{
      {"A"}, {"p"},
      {column_dependency_finding::ForwardReference{0, 7},
       column_dependency_finding::MissingKeyDerivation{0}}};
  const std::vector<Diagnostic> diagnostics = finding_cause_diagnostics(finding);
  ASSERT_EQ(diagnostics.size(), 2u);
  // The refusal takes the place of the finding it replaces, which keeps the count at two and the
  // order as recorded.
  EXPECT_EQ(diagnostics[0].code, DiagnosticKind::ApplicationRejected);
  EXPECT_EQ(diagnostics[1].code, DiagnosticKind::ColumnMissingKeyDerivation);
}

TEST(FindingCauseDiagnostics, NameQualifierAndOptionalText) {
  // The split is at the first dot: DM, not DM.AGE. A name without a dot gives nullopt and not an
  // empty string, which lets callers tell the two apart.
  EXPECT_EQ(name_qualifier("DM.AGE.X"), JsonValue::string("DM"));
  EXPECT_EQ(name_qualifier("AGE"), std::nullopt);
  // The second argument is the value for absent text; text that is present ignores it.
  EXPECT_EQ(optional_text_value(std::nullopt, JsonValue::null()), JsonValue::null());
  EXPECT_EQ(optional_text_value("R", JsonValue::null()), JsonValue::string("R"));
}

}  // namespace
}  // namespace quelt
