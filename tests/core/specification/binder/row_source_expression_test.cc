/*
 * Checks which way a source expression is bound while a row is built: through the names of the
 * scope, as a column of another declared source, or straight by the row read binder. The builder's
 * names object logs the calls made to it, so the tests can tell these ways apart by the log as
 * well as by the bound read. Findings gather in the scope, while a catalog failure comes back as
 * an error. A last test covers build_source_columns, which checks a list of column names and
 * kinds.
 */
#include "core/specification/binder/row_source_expression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;
using testing::finding_summaries;

const AstTree kNoTree{};

// Only the variable is set. The tests switch on require_match, between and diagnostics themselves.
binder::SourceExpression source_of(std::string variable) {
  binder::SourceExpression source;
  source.variable = std::move(variable);
  return source;
}

// A row scope driven by DRV, with LB another declared source and INT a
// named intermediate whose column INT.VALUE is declared at position 9.
struct RowSourceFixture {
  BindingContextBuilder builder;
  binder::DerivationBindingContext scope;

  // DRV becomes source 0 and LB source 1. The row scope is made last, once the sources, the driver
  // and the names have been declared.
  RowSourceFixture() : scope() {
    builder.source("DRV", {{"AGE", 1}}).source("LB", {{"AVAL", 2}}).driver("DRV");
    builder.names().column("DRV.AGE", 4).column("INT.VALUE", 9).column("AGE", 3);
    builder.names().intermediates.insert("INT");
    // Links declared position 9, INT.VALUE, to lookup 0, which is why that name binds to
    // LookupSource(0) and not to DeclaredColumn(9).
    builder.names().intermediate_reads[9] = 0;
    scope = builder.row_scope(kNoTree, "R0");
  }
  std::vector<std::string>& log() { return builder.names().log; }
};

TEST(RowSourceExpression, LoweringDiagnosticsAloneMakeItUnbound) {
  RowSourceFixture fixture;
  binder::SourceExpression source = source_of("LB.AVAL");
  // A diagnostic left by lowering is passed on as a finding at its own path n, not at p. The empty
  // log shows that the name LB.AVAL was not looked up at all.
  source.diagnostics.push_back(new_diagnostic_at_path(DiagnosticKind::SourceRangeScope, "n"));
  auto bound = binder::bind_row_source_expression(fixture.scope, source, 0, "p");
  ASSERT_TRUE(bound.has_value());
  EXPECT_TRUE(bound->unbound());
  EXPECT_EQ(finding_summaries(fixture.scope.findings),
            (std::vector<std::string>{"Source SourceRangeScope at n"}));
  EXPECT_TRUE(fixture.log().empty());
}

// DRV is a declared source too, but as the driver it is resolved by its dotted name. The result is
// position 4 from the names table rather than a SourceColumn.
TEST(RowSourceExpression, TheDriversOwnNameTakesTheLookupRoad) {
  RowSourceFixture fixture;
  auto bound = binder::bind_row_source_expression(fixture.scope, source_of("DRV.AGE"), 0, "p");
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(binder::debug_text(*bound), "DeclaredColumn(4)");
  EXPECT_EQ(fixture.log(), (std::vector<std::string>{"bind_source_dataset_filter DRV.AGE",
                                                     "resolve_dotted_reference DRV.AGE"}));
}

// Both options are refused in one go, require_match first, so the user sees the two findings
// together.
TEST(RowSourceExpression, AnotherDeclaredSourceRefusesRequireMatchAndBetween) {
  RowSourceFixture fixture;
  binder::SourceExpression source = source_of("LB.AVAL");
  source.require_match = true;
  source.has_between = true;
  auto bound = binder::bind_row_source_expression(fixture.scope, source, 0, "p");
  ASSERT_TRUE(bound.has_value());
  EXPECT_TRUE(bound->unbound());
  EXPECT_EQ(finding_summaries(fixture.scope.findings),
            (std::vector<std::string>{"Source SourceRequireMatchScope at p",
                                      "Source SourceRangeScope at p"}));

  // Without the options the same name binds. LB is source 1 and AVAL its column 0, and the log
  // shows finish_source_reference in place of the dotted lookup used for the driver.
  RowSourceFixture plain;
  auto read = binder::bind_row_source_expression(plain.scope, source_of("LB.AVAL"), 0, "p");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(binder::debug_text(*read), "SourceColumn(1, 0)");
  EXPECT_EQ(plain.log(), (std::vector<std::string>{"bind_source_dataset_filter LB.AVAL",
                                                   "finish_source_reference LB.AVAL"}));
}

TEST(RowSourceExpression, RangeValuesOfTheDriverAreResolvedAtTheirOwnPath) {
  RowSourceFixture fixture;
  // The problem concerns only the range value. It is reported at p.between.value, and the read of
  // INT.VALUE is still bound.
  fixture.builder.names().dotted_problems["DRV.ADT"] = {reference_finding::RowPhase{}};
  binder::SourceExpression source = source_of("INT.VALUE");
  source.has_between = true;
  source.between_value = "DRV.ADT";
  auto bound = binder::bind_row_source_expression(fixture.scope, source, 0, "p");
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(binder::debug_text(*bound), "LookupSource(0)");
  EXPECT_EQ(finding_summaries(fixture.scope.findings),
            (std::vector<std::string>{"QualifiedReference DRV.ADT at p.between.value"}));

  // The same expression with a catalog failure on the range value gives a plan error, so nothing
  // is bound.
  RowSourceFixture failing;
  failing.builder.names().catalog_failures["DRV.ADT"] = CatalogErrorKind::BareQualifiedQuery;
  auto refused = binder::bind_row_source_expression(failing.scope, source, 0, "p");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), PlanError(plan_error::Catalog{CatalogErrorKind::BareQualifiedQuery}));
}

TEST(RowSourceExpression, SourcesOfCodeFourGoStraightToTheRowReadBinder) {
  BindingContextBuilder builder;
  binder::BoundSource joined;
  joined.base = binder::SourceBase::Named;
  joined.columns = {{"X", 1}};
  builder.source_entry("J", joined, 4).driver("DRV");
  binder::DerivationBindingContext scope = builder.row_scope(kNoTree);
  binder::SourceExpression source = source_of("J.X");
  // On LB this option brings a SourceRequireMatchScope finding. For a source entered with code 4
  // it is accepted, and neither the filter step nor name resolution shows up in the log.
  source.require_match = true;
  auto bound = binder::bind_row_source_expression(scope, source, 0, "p");
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(binder::debug_text(*bound), "SourceColumn(0, 0)");
  EXPECT_TRUE(scope.findings.empty());
  EXPECT_TRUE(builder.names().log.empty());
}

TEST(BuildSourceColumns, NamesMustBePresentAndDistinct) {
  auto built = binder::build_source_columns({{"A", 1}, {"B", 3}});
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->types, (std::vector<binder::KindIndex>{1, 3}));
  EXPECT_EQ(*built->names, (std::vector<std::string>{"A", "B"}));
  // The error is the index of the offending entry. For a repeated name that is the second
  // occurrence, 2, and for the empty name it is 1.
  EXPECT_EQ(binder::build_source_columns({{"A", 1}, {"B", 3}, {"A", 0}}).error(), 2u);
  EXPECT_EQ(binder::build_source_columns({{"A", 1}, {"", 3}}).error(), 1u);
}

}  // namespace
}  // namespace quelt
