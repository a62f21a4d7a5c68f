#include "core/specification/binder/case_predicate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/specification/binder/flag_binding.h"
#include "support/fake_binder_services.h"
#include "support/tree_builder.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;
using testing::finding_summaries;
using testing::TreeBuilder;

constexpr const char* kWhenPath = "columns.C.derivation.case[0].when";

struct WhenTree {
  TreeBuilder b;
  AstNodeId node = 0;
  explicit WhenTree(const std::string& condition)
      : node(b.condition(condition, b.path({"columns", "C", "derivation", "case[0]", "when"}))) {}
};

std::string references_text(const binder::BoundCondition& predicate) {
  std::string text;
  for (const binder::FlagReference& reference : predicate.references) {
    if (!text.empty()) text += ",";
    text += reference.name;
  }
  return text;
}

// The names of one predicate: each distinct name resolved once, unknown
// names reported as predicate findings, and a joined read that the row
// check reports reported by that finding alone.
TEST(BindCasePredicate, ResolvesEachNameOnce) {
  struct Case {
    const char* name;
    std::string condition;
    std::function<void(BindingContextBuilder&)> declare;
    std::string references;  // of the bound predicate; empty when none
    std::vector<std::string> findings;
  };
  const auto plain_age = [](BindingContextBuilder& b) { b.type("AGE", 1); };
  const auto vitals_by_row_group = [](BindingContextBuilder& b) {
    b.typing().fallback_sources["VS"].columns["VSSTRESN"] = ColumnType::Float;
  };
  const std::string at = std::string(" at ") + kWhenPath;
  const std::vector<Case> cases = {
      {"a name read twice binds once", "AGE >= 18 and AGE < 65", plain_age, "AGE", {}},
      {"an unknown name read twice is reported once", "NOPE > 1 or NOPE < 0", plain_age, "",
       {"Predicate PredicateUnknownField NOPE" + at}},
      {"every unknown name is reported", "NOPE > 1 or AGE > 2 or GONE = 1", plain_age, "",
       {"Predicate PredicateUnknownField NOPE" + at, "Predicate PredicateUnknownField GONE" + at}},
      {"a bare name of the own dataset must be qualified", "AGE >= 18",
       [](BindingContextBuilder& b) {
         b.type("DM.AGE", 1);
         b.typing().dataset_positions = {"DM"};
       },
       "", {"Predicate PredicateUnresolvableName AGE" + at}},
      {"a joined read the row check refuses is reported once", "VS.VSSTRESN > 120",
       [&](BindingContextBuilder& b) {
         vitals_by_row_group(b);
         b.names().row_read_finding =
             finding_cause::UnknownReference{kWhenPath, "VS.VSSTRESN"};
       },
       "", {"Predicate PredicateUnknownField VS.VSSTRESN" + at}},
      {"a joined read the row check admits", "VS.VSSTRESN > 120", vitals_by_row_group,
       "VS.VSSTRESN", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindingContextBuilder names;
    names.driver("DM");
    c.declare(names);
    WhenTree tree(c.condition);
    binder::DerivationBindingContext context = names.column_scope(tree.b.tree());
    if (std::string(c.condition).starts_with("VS.")) {
      context.group_keys = binder::group_keys::Grouped{{{"DM", {"DM.USUBJID"}}}};
    }
    auto bound = binder::bind_case_predicate(context, tree.node, 0);
    ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
    EXPECT_EQ(*bound == nullptr ? std::string() : references_text(**bound), c.references);
    EXPECT_EQ(finding_summaries(context.findings), c.findings);
  }
}

// A finding of an earlier branch withholds the bound predicate of a later
// one in row templates, and not in column derivations.
TEST(BindCasePredicate, EarlierBranchFindings) {
  const FindingCause earlier = finding_cause::UnknownReference{"columns.C.derivation", "X"};
  {
    SCOPED_TRACE("column derivation");
    BindingContextBuilder names;
    names.type("AGE", 1);
    WhenTree tree("AGE > 1");
    binder::DerivationBindingContext context = names.column_scope(tree.b.tree());
    context.findings.push_back(earlier);
    auto bound = binder::bind_case_predicate(context, tree.node, 0);
    ASSERT_TRUE(bound.has_value());
    EXPECT_NE(*bound, nullptr);
  }
  {
    SCOPED_TRACE("row template");
    BindingContextBuilder names;
    names.driver("DM");
    names.source("EX", {{"EXDOSE", 2}});
    names.type("EX.EXDOSE", 2);
    WhenTree tree("EX.EXDOSE > 0");
    binder::DerivationBindingContext context = names.row_scope(tree.b.tree(), "T1");
    auto clean = binder::bind_case_predicate(context, tree.node, 0);
    ASSERT_TRUE(clean.has_value());
    EXPECT_NE(*clean, nullptr);
    context.findings.push_back(earlier);
    auto after = binder::bind_case_predicate(context, tree.node, 0);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, nullptr);
    EXPECT_EQ(context.findings.size(), 1U);
  }
}

TEST(RewritePredicateFindings, RewritesUnknownReferencesFromTheStart) {
  std::vector<FindingCause> findings;
  findings.push_back(finding_cause::UnknownReference{"p", "BEFORE"});
  findings.push_back(finding_cause::UnknownReference{"p", "A"});
  findings.push_back(withheld_finding(finding_cause::UnknownReference{"q", "B"}));
  findings.push_back(finding_cause::QualifiedReference{"p", "DM.X", std::nullopt, {}});
  binder::rewrite_predicate_findings(findings, 1);
  EXPECT_EQ(finding_summaries(findings),
            (std::vector<std::string>{"UnknownReference BEFORE at p",
                                      "Predicate PredicateUnknownField A at p",
                                      "Withheld(Predicate PredicateUnknownField B at q)",
                                      "QualifiedReference DM.X at p"}));
}

}  // namespace
}  // namespace quelt
