/*
 * Checks the two steps that turn an ODM item reference into a read: lower_odm_item splits the
 * syntax node into dataset, item and filter, and bind_odm_item resolves these against the typed
 * names and the row scope. OdmFixture holds the tree and the names both steps work on. Binding has
 * three outcomes: a read, an empty optional with the reasons in findings, or a PlanError when
 * binding cannot go on at all. The tests therefore look at the outer result first and at the
 * optional inside it second.
 */
#include "core/specification/binder/odm_item_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/expression/bound_expression.h"
#include "core/expression/typing_scope.h"
#include "core/json/json_value.h"
#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"
#include "support/tree_builder.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;
using testing::finding_summaries;
using testing::TreeBuilder;

constexpr const char* kOdmPath = "columns.AESEV.derivation";

// The AE item's ODM fields: AETERM at 0, ItemOID at 1 (so its column is 0).
struct OdmFixture {
  BindingContextBuilder names;
  TreeBuilder b;

  // The order of these calls fixes the entry numbers that later tests expect, such as target 0 for
  // AE.AETERM. No VS field is typed, which the tests on foreign datasets rely on.
  OdmFixture() { names.type("AE.AETERM", 0).type("AE.ItemOID", 0).type("AE.SubjectKey", 0); }

  // An odm node reading `item`, with a filter when one is given.
  binder::LoweredOdmItem lowered(const std::string& item, const std::string& filter = "",
                                 binder::OdmLocation location = binder::OdmLocation::Column) {
    // The node's path, with "item" or "filter" added below it, is what the findings are expected
    // to name.
    const SpecPathId at = b.path({"columns", "AESEV", "derivation"});
    ast::OdmNode node;
    node.item = b.name(item, b.field(at, "item"));
    if (!filter.empty()) {
      const SpecPathId filter_at = b.field(at, "filter");
      // This one text stands for a filter that does not parse and becomes a refused expression;
      // other filter texts are built as conditions.
      node.filter = filter == "AE.AETERM =" ? b.refused_expression(filter, filter_at, BindingMode::Predicate)
                                            : b.condition(filter, filter_at);
    }
    node.events = std::vector<std::string>{"SCREENING"};
    const AstNodeId id = b.add(std::move(node), at);
    auto lowered = binder::lower_odm_item(b.tree(), id, location);
    // A failed lowering is recorded without stopping the test; the empty item returned next keeps
    // the caller running.
    EXPECT_TRUE(lowered.has_value());
    return lowered ? *lowered : binder::LoweredOdmItem{};
  }

  std::expected<std::optional<binder::OdmItemRead>, PlanError> bind(
      const binder::LoweredOdmItem& item, const binder::OdmRowScope& scope, bool flag,
      std::vector<FindingCause>& findings) {
    return binder::bind_odm_item(item, names.typing(), "AE", std::nullopt, scope, flag, findings);
  }
};

// Only the first dot separates, so AE.IT.SEV gives AE and IT.SEV. An item with an empty side is
// marked as not well formed, but the parts that were found are still filled in: without a dot the
// whole text is the dataset.
TEST(LowerOdmItem, SplitsTheItemAtItsFirstDot) {
  struct Case {
    std::string item;
    bool well_formed;
    std::string dataset;
    std::string oid;
  };
  for (const Case& c : std::vector<Case>{{"AE.AESEV", true, "AE", "AESEV"},
                                         {"AE.IT.SEV", true, "AE", "IT.SEV"},
                                         {"AESEV", false, "AESEV", ""},
                                         {"AE.", false, "AE", ""},
                                         {".AESEV", false, "", "AESEV"}}) {
    SCOPED_TRACE(c.item);
    OdmFixture fixture;
    const binder::LoweredOdmItem item = fixture.lowered(c.item);
    EXPECT_EQ(item.item_well_formed, c.well_formed);
    EXPECT_EQ(item.dataset, c.dataset);
    EXPECT_EQ(item.oid, c.oid);
    EXPECT_EQ(item.path, kOdmPath);
  }
}

TEST(BindOdmItem, FindingsFailTheRead) {
  struct Case {
    const char* name;
    std::string item;
    std::string filter;
    std::uint32_t mode;
    std::vector<std::string> findings;
  };
  // Each row breaks one thing. The path tells which part is blamed: the item, the filter, or the
  // node itself when the dataset cannot be read in this context.
  const std::vector<Case> cases = {
      {"an item without its dataset", "AESEV", "", 0,
       {"UnknownReference AESEV at columns.AESEV.derivation.item"}},
      {"a foreign dataset without an ODM scope", "VS.SYSBP", "", 0,
       {"Odm OdmInvalidContext at columns.AESEV.derivation"}},
      {"a filter on another dataset", "AE.AESEV", "DM.SEX = 'F'", 0,
       {"Source SourceFilterReference DM.SEX at columns.AESEV.derivation.filter"}},
      {"a filter field the ODM input lacks", "AE.AESEV", "AE.NOPE = 'F'", 0,
       {"UnknownReference AE.NOPE at columns.AESEV.derivation.filter"}},
      {"a filter that does not compile", "AE.AESEV", "AE.AETERM =", 0,
       {"Predicate ExpressionInvalid at columns.AESEV.derivation.filter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OdmFixture fixture;
    std::vector<FindingCause> findings;
    auto bound = fixture.bind(fixture.lowered(c.item, c.filter), {c.mode, std::nullopt}, false, findings);
    ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
    // The outer value is present and the inner one empty: the read is dropped, but binding as a
    // whole did not fail.
    EXPECT_FALSE(bound->has_value());
    EXPECT_EQ(finding_summaries(findings), c.findings);
  }
}

// The same item as in the foreign dataset case above, lowered for an intermediate, so the
// diagnostic's context must follow the location given at lowering and not the path, which still
// says columns.
TEST(BindOdmItem, InvalidContextNamesWhereTheReadIsWritten) {
  OdmFixture fixture;
  std::vector<FindingCause> findings;
  auto bound = fixture.bind(fixture.lowered("VS.SYSBP", "", binder::OdmLocation::Intermediate),
                            {0, std::nullopt}, false, findings);
  ASSERT_TRUE(bound.has_value());
  ASSERT_EQ(findings.size(), 1U);
  const Diagnostic& diagnostic = std::get<finding_cause::Odm>(findings[0]).diagnostic;
  EXPECT_EQ(diagnostic.context.find("location")->as_string(), "intermediate");
  EXPECT_EQ(diagnostic.context.find("dataset")->as_string(), "VS");
}

TEST(BindOdmItem, FilterBindsAgainstTheTypingScope) {
  OdmFixture fixture;
  std::vector<FindingCause> findings;
  auto bound = fixture.bind(fixture.lowered("AE.AESEV", "AE.AETERM = 'HEADACHE'"), {0, std::nullopt},
                            false, findings);
  ASSERT_TRUE(bound.has_value() && bound->has_value()) << finding_summaries(findings).size();
  const binder::OdmItemRead& read = **bound;
  ASSERT_TRUE(read.filter.has_value());
  // The literal 'HEADACHE' is no read, so the column is the only one.
  ASSERT_EQ(read.filter->reads.size(), 1U);
  EXPECT_EQ(read.filter->reads[0].name, "AE.AETERM");
  EXPECT_EQ(read.filter->reads[0].target, 0U);
  EXPECT_EQ(read.item, "AE.AESEV");
  EXPECT_EQ(read.oid, "AESEV");
  EXPECT_EQ(read.event, (std::vector<std::string>{"SCREENING"}));
  // Mode 0 means no ODM scope, and without one no ItemOID column is looked up.
  EXPECT_FALSE(read.item_oid_column.has_value());
}

TEST(BindOdmItem, FilterAtAnExpressionLimitEndsTheBinding) {
  OdmFixture fixture;
  // Lowered without a filter first; the failed one is put in by hand below. It points into the
  // tree of the fixture, which has to outlive the item.
  binder::LoweredOdmItem item = fixture.lowered("AE.AESEV");
  const AstNodeId failed = fixture.b.failed_expression(
      "AE.AETERM = 'X'", TreeBuilder::limit_violation(NestingDepth{}, 128),
      fixture.b.path({"columns", "AESEV", "derivation", "filter"}));
  item.filter = binder::odm_filter::Failed{
      fixture.b.tree().nodes[failed].get_if<ast::ExpressionNode>(), {}};
  std::vector<FindingCause> findings;
  auto bound = fixture.bind(item, {0, std::nullopt}, false, findings);
  ASSERT_FALSE(bound.has_value());
  // Exceeding the nesting limit is a plan error, unlike a filter that merely does not compile,
  // which gives a finding and an empty read.
  EXPECT_TRUE(std::holds_alternative<plan_error::ExpressionPolicy>(bound.error()));
}

TEST(BindOdmItem, CoordinatesFollowTheRowScope) {
  using binder::coordinate_selection::Mark;
  struct Case {
    const char* name;
    binder::OdmRowScope scope;
    bool flag;
    binder::CoordinateSelection selection;
  };
  // The flag decides only in the rows of modes 1 and 3: set gives Mark{1}, clear gives Mark{0},
  // even with a key list present. In mode 2 the key list decides. AE.ItemOID is not one of the
  // coordinates and VS.StudyEventOID belongs to another dataset, so both drop out, and SubjectKey
  // comes before FormOID whatever the key's order. An empty list selects nothing, while a list
  // that is absent gives Mark{1}.
  const std::vector<Case> cases = {
      {"no ODM scope", {0, std::nullopt}, true, Mark{1}},
      {"the record mark, flag set", {1, std::nullopt}, true, Mark{1}},
      {"the record mark, flag clear", {3, std::vector<std::string>{"AE.SubjectKey"}}, false, Mark{0}},
      {"the row's key coordinates, in canonical order",
       {2, std::vector<std::string>{"AE.FormOID", "AE.ItemOID", "AE.SubjectKey", "VS.StudyEventOID"}},
       false,
       std::vector<MetadataCoordinate>{MetadataCoordinate::SubjectKey, MetadataCoordinate::FormOID}},
      {"a key of none of them", {2, std::vector<std::string>{}}, false, std::vector<MetadataCoordinate>{}},
      {"no key list", {2, std::nullopt}, false, Mark{1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OdmFixture fixture;
    std::vector<FindingCause> findings;
    auto bound = fixture.bind(fixture.lowered("AE.AESEV"), c.scope, c.flag, findings);
    ASSERT_TRUE(bound.has_value() && bound->has_value());
    EXPECT_EQ((*bound)->selection, c.selection);
    // Under an ODM scope the ItemOID field is at entry 1: column 0.
    EXPECT_EQ((*bound)->item_oid_column,
              c.scope.mode == 0 ? std::nullopt : std::optional<std::uint64_t>(0));
  }
}

// With an ODM scope a foreign dataset is allowed, so the finding seen in mode 0 does not arise.
// The binder then needs the ItemOID field of VS, which the fixture does not type, and ends with an
// internal error.
TEST(BindOdmItem, ForeignDatasetNeedsItsItemOidField) {
  OdmFixture fixture;
  std::vector<FindingCause> findings;
  auto bound = fixture.bind(fixture.lowered("VS.SYSBP"), {2, std::nullopt}, false, findings);
  ASSERT_FALSE(bound.has_value());
  EXPECT_TRUE(std::holds_alternative<plan_error::Internal>(bound.error()));
}

}  // namespace
}  // namespace quelt
