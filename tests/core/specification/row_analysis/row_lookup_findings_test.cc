/*
 * Groups the derivations of bound row templates with the driver rows that read them, and reports
 * lookup match values those rows cannot supply. The inputs are built by hand:
 * row_intermediate_reads yields the filter reads that derivation_groups takes along with the
 * templates and columns, while check_row_intermediates_and_lookups gets them through
 * RowLookupInputs and writes to a findings list the caller owns. Column derivations name their
 * templates by index, so the order of the template vector matters. A last case covers equality of
 * findings.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/row_analysis/row_lookup_findings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/rows/column_derivations.h"

namespace quelt::rows {
namespace {

std::shared_ptr<const binder::BoundDerivation> literal() {
  return std::make_shared<const binder::BoundDerivation>(binder::bound::Literal{});
}

// The derivations share the path "p" and differ in their index alone; a count of 0 gives a
// template with a driver and nothing to derive.
BoundRowTemplate bound_template(DriverPart driver, std::size_t derivations) {
  BoundRowTemplate bound;
  bound.driver = std::move(driver);
  for (std::size_t derivation_idx = 0; derivation_idx < derivations; ++derivation_idx) {
    bound.derivations.push_back(BoundTemplateDerivation{"p", derivation_idx, literal()});
  }
  return bound;
}

TEST(RowLookupFindings, GroupsInOrderWithTheirReadersEntries) {
  // The lambda fills the vector by emplace_back and still leaves it const; a braced list would
  // have to copy its elements.
  const std::vector<binder::BoundDerivation> lookup_reads = [] {
    std::vector<binder::BoundDerivation> reads;
    reads.emplace_back(binder::bound::SourceColumn{0, 1, true});
    return reads;
  }();
  const std::vector<BoundRowTemplate> bound = {
      bound_template(driver_part::BaseInput{}, 2),
      bound_template(driver_part::Source{4, 2, driver_part::BaseInput{}}, 1),
      bound_template(driver_part::Input{3, driver_part::BaseInput{}}, 0),
  };
  // {0, 2} are indices into bound: this column serves the base-input and the Input{3} template and
  // skips the Source one, so its group has two entries where the lookup group has three.
  const std::vector<BoundColumnDerivation> columns = {
      BoundColumnDerivation{BoundTemplateDerivation{"c", 5, literal()}, {0, 2}}};
  const auto filter_reads = row_intermediate_reads(bound);
  ASSERT_EQ(filter_reads.size(), 3U);

  const std::vector<DerivationGroup> groups =
      derivation_groups(lookup_reads, bound, columns, filter_reads);
  ASSERT_EQ(groups.size(), 5U);
  // Compared by address: a group points at the caller's derivations, so lookup_reads has to
  // outlive the groups.
  EXPECT_EQ(groups[0].derivations, (std::vector<const binder::BoundDerivation*>{&lookup_reads[0]}));
  // One entry for each template in template order: {} for the base input, {true, 4, 2} for
  // Source{4, 2}, {false, 0, 3} for Input{3}.
  EXPECT_EQ(groups[0].entries, (std::vector<RangeEntry>{{}, {true, 4, 2}, {false, 0, 3}}));
  EXPECT_EQ(groups[1].derivations.front(), columns[0].derivation.derivation.get());
  EXPECT_EQ(groups[1].entries, (std::vector<RangeEntry>{{}, {false, 0, 3}}));
  // After the lookup group and the column's group, template t has group 2 + t.
  EXPECT_EQ(groups[2].derivations.size(), 2U);
  EXPECT_EQ(groups[3].entries, (std::vector<RangeEntry>{{true, 4, 2}}));
  // A template without derivations keeps an empty group, so the group numbers still follow the
  // template numbers.
  EXPECT_TRUE(groups[4].derivations.empty());
}

// An aggregate keyed on a field of declared input 0 (level 1), read by a
// column derivation that serves a base-input template (level 0) and an
// input-0 template (level 1), and by the input-0 template itself.
TEST(RowLookupFindings, MatchValuesAreCheckedAgainstEveryGroupsLevelsOnce) {
  auto aggregate = std::make_shared<BoundAggregate>();
  BoundAggregateKey key;
  key.path = "columns.N.key.VISIT";
  key.binding = key_binding::NameColumn{KeyReference{"SV.VISIT", true, 0, 0}};
  aggregate->keys.push_back(std::move(key));
  // Both readers below share this one bound derivation, so the same key is met in more than one
  // group.
  const auto aggregate_read =
      std::make_shared<const binder::BoundDerivation>(binder::bound::Aggregate{aggregate});
  std::vector<BoundRowTemplate> bound = {
      bound_template(driver_part::BaseInput{}, 0),
      bound_template(driver_part::Input{1, driver_part::BaseInput{}}, 0)};
  bound[1].derivations.push_back(BoundTemplateDerivation{"t", 0, aggregate_read});
  const std::vector<BoundColumnDerivation> columns = {
      BoundColumnDerivation{BoundTemplateDerivation{"c", 5, aggregate_read}, {0, 1}}};
  RowLookupInputs inputs;
  inputs.bound_templates = bound;
  inputs.column_derivations = columns;

  std::vector<FindingCause> findings;
  check_row_intermediates_and_lookups(inputs, findings);
  // The column's group holds levels 0 and 1, the template's group level 1 alone. The key sits at
  // level 1, so it fails for level 0 only and is reported a single time.
  ASSERT_EQ(findings.size(), 1U);
  const auto* scalar = std::get_if<finding_cause::Scalar>(&findings[0]);
  ASSERT_NE(scalar, nullptr);
  EXPECT_EQ(scalar->diagnostic.code, DiagnosticKind::LookupMatchValueReference);
  EXPECT_EQ(scalar->diagnostic.spec_paths, std::vector<std::string>{"columns.N.key.VISIT"});

  // The input-0 template alone reads at the aggregate's own level.
  inputs.column_derivations = {};
  // Emptied so that the expectation below speaks of the second call alone.
  findings.clear();
  check_row_intermediates_and_lookups(inputs, findings);
  EXPECT_TRUE(findings.empty());
}

TEST(RowLookupFindings, OnlyLookupFindingsCompareEqual) {
  const Diagnostic diagnostic = binder::path_diagnostic(DiagnosticKind::LookupRangeReference, "a",
                                                        {{"identifier", "X"}});
  const Diagnostic other = binder::path_diagnostic(DiagnosticKind::LookupRangeReference, "a",
                                                   {{"identifier", "Y"}});
  const FindingCause lookup = finding_cause::Lookup{LookupFinding{diagnostic}};
  EXPECT_TRUE(lookup_findings_equal(lookup, finding_cause::Lookup{LookupFinding{diagnostic}}));
  EXPECT_FALSE(lookup_findings_equal(lookup, finding_cause::Lookup{LookupFinding{other}}));
  // Identical diagnostics are not enough: as Scalar findings they still compare unequal.
  EXPECT_FALSE(lookup_findings_equal(finding_cause::Scalar{diagnostic},
                                     finding_cause::Scalar{diagnostic}));
}

}  // namespace
}  // namespace quelt::rows
