/*
 * Binds the condition of a case branch through bind_case_predicate and checks two outcomes side by
 * side: the predicate that comes back and the findings left in the context. A test declares names
 * on a BindingContextBuilder, parses the condition with WhenTree, and derives a column or row
 * scope from the two. Binding appends to context.findings, so a test that seeds or reuses that
 * list depends on the order of its steps. One test skips binding and runs
 * rewrite_predicate_findings over a list built by hand, which pins how raw causes turn into
 * predicate findings.
 */
#include "core/specification/binder/case_predicate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/expression/bound_expression.h"
#include "core/expression/typing_scope.h"
#include "core/json/json_value.h"
#include "core/specification/binder/flag_binding.h"
#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"
#include "support/tree_builder.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;
using testing::finding_summaries;
using testing::TreeBuilder;

// Has to spell the same path as the segments WhenTree passes to path(), because the expected
// summaries end in this text and are compared whole.
constexpr const char* kWhenPath = "columns.C.derivation.case[0].when";

// Holds the tree together with the id of its condition node, since bind_case_predicate needs the
// scope made from the tree and the node within it.
struct WhenTree {
  // Must stay declared before node: members are initialised in declaration order, and the
  // initialiser of node already calls b.
  TreeBuilder b;
  AstNodeId node = 0;
  explicit WhenTree(const std::string& condition)
      : node(b.condition(condition, b.path({"columns", "C", "derivation", "case[0]", "when"}))) {}
};

// Joins the reference names with commas in the order the predicate stores them, so a name bound
// twice would show as "AGE,AGE" and fail the comparison with "AGE".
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
    // Runs on the builder before the scope is made, so each case binds against its own set of
    // names.
    std::function<void(BindingContextBuilder&)> declare;
    std::string references;  // of the bound predicate; empty when none
    // Compared in order as well as content: NOPE comes before GONE because the condition reads it
    // first.
    std::vector<std::string> findings;
  };
  const auto plain_age = [](BindingContextBuilder& b) { b.type("AGE", 1); };
  // Puts VSSTRESN under fallback_sources and not through type(), so VS.VSSTRESN can be found as a
  // joined read but not as a typed qualified name.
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
         // AGE is declared solely under its qualifier here. The bare name therefore ends as
         // PredicateUnresolvableName, where a name held nowhere, such as NOPE, ends as
         // PredicateUnknownField.
         b.type("DM.AGE", 1);
         b.typing().dataset_positions = {"DM"};
       },
       "", {"Predicate PredicateUnresolvableName AGE" + at}},
      {"a joined read the row check refuses is reported once", "VS.VSSTRESN > 120",
       [&](BindingContextBuilder& b) {
         vitals_by_row_group(b);
         // Makes the row check refuse a column that the typing scope does hold. The raw cause is
         // an UnknownReference, yet the expected list has one Predicate entry, so the refusal must
         // be rewritten and must not be joined by a second finding for the same name.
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
    // The two joined reads need a grouped context, here DM grouped by DM.USUBJID. The bare-name
    // cases keep the group keys that column_scope gave them.
    if (std::string(c.condition).starts_with("VS.")) {
      context.group_keys = binder::group_keys::Grouped{{{"DM", {"DM.USUBJID"}}}};
    }
    // The result has two levels: the outer one fails with an error record, while a successful
    // result may still hold a null predicate when findings withheld it.
    auto bound = binder::bind_case_predicate(context, tree.node, 0);
    ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
    // A null predicate is read as empty text, which is what the cases with findings expect.
    // Dereferencing twice without this test would crash on them.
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
    // Seeded before binding, as if an earlier branch had failed. AGE binds by itself, so the
    // predicate must come back non-null despite the list not being empty.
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
    // This first bind proves that EX.EXDOSE is readable in the row scope, so the null result
    // further down can be put down to the seeded finding alone.
    auto clean = binder::bind_case_predicate(context, tree.node, 0);
    ASSERT_TRUE(clean.has_value());
    EXPECT_NE(*clean, nullptr);
    context.findings.push_back(earlier);
    auto after = binder::bind_case_predicate(context, tree.node, 0);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, nullptr);
    // The size is still one: the second bind withheld its predicate without recording a finding of
    // its own.
    EXPECT_EQ(context.findings.size(), 1U);
  }
}

// Rewriting happens in place and keeps the length and order of the list. Start index 1 leaves
// BEFORE alone although it is an UnknownReference like A. A Withheld wrapper survives, and its
// inner cause is rewritten instead.
TEST(RewritePredicateFindings, RewritesUnadmittedNamesFromTheStart) {
  TypingScope scope;
  scope.qualified_names["DM"];
  scope.qualified_names["VS"];
  // The order matters: an UnresolvableName cause carries an index into this list, so 0 means DM
  // and 1 means VS.
  scope.dataset_positions = {"DM", "VS"};
  std::vector<FindingCause> findings;
  findings.push_back(finding_cause::UnknownReference{"p", "BEFORE"});
  findings.push_back(finding_cause::UnknownReference{"p", "A"});
  findings.push_back(withheld_finding(finding_cause::UnknownReference{"q", "B"}));
  // DM.X and DM.Y differ in their last field. DM.X has no UnknownField reason and stays a
  // QualifiedReference, while DM.Y has one and becomes a PredicateUnknownField.
  findings.push_back(finding_cause::QualifiedReference{"p", "DM.X", std::nullopt, {}});
  findings.push_back(finding_cause::QualifiedReference{"p", "DM.Y", std::nullopt,
                                                       reference_finding::UnknownField{}});
  findings.push_back(finding_cause::OutputReference{"p", "C", std::nullopt,
                                                    output_reference_finding::UnknownField{}});
  findings.push_back(withheld_finding(finding_cause::OutputReference{
      "p", "D", std::nullopt, output_reference_finding::UnresolvableName{1}}));
  // A PhaseBoundary reason is not a matter of an unknown name, so E keeps its OutputReference
  // form.
  findings.push_back(finding_cause::OutputReference{"p", "E", std::nullopt,
                                                    output_reference_finding::PhaseBoundary{2}});
  ASSERT_TRUE(binder::rewrite_predicate_findings(findings, 1, scope).has_value());
  EXPECT_EQ(finding_summaries(findings),
            (std::vector<std::string>{"UnknownReference BEFORE at p",
                                      "Predicate PredicateUnknownField A at p",
                                      "Withheld(Predicate PredicateUnknownField B at q)",
                                      "QualifiedReference DM.X at p",
                                      "Predicate PredicateUnknownField DM.Y at p",
                                      "Predicate PredicateUnknownField C at p",
                                      "Withheld(Predicate PredicateUnresolvableName D at p)",
                                      "OutputReference E at p"}));
  // Entry 6 is D, still withheld, so the predicate has to be taken out of the wrapper. Its
  // UnresolvableName index 1 picks VS from dataset_positions, which gives the suggestion "VS.D".
  const auto& suggested = std::get<finding_cause::Predicate>(
      *std::get<finding_cause::Withheld>(findings[6]).cause);
  EXPECT_EQ(suggested.diagnostic.context.find("suggestion")->as_string(), "VS.D");

  // A dataset the scope has no qualifier for cannot be suggested.
  std::vector<FindingCause> orphan;
  // Index 2 lies past the two entries of dataset_positions, so there is no qualifier to build a
  // suggestion from and the whole call returns an Internal error.
  orphan.push_back(finding_cause::OutputReference{
      "p", "F", std::nullopt, output_reference_finding::UnresolvableName{2}});
  const auto refused = binder::rewrite_predicate_findings(orphan, 0, scope);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<plan_error::Internal>(refused.error()));
}

// A bare name that is no output column is suggested with the one qualifier
// of the scope whose columns hold it: a qualified name, or a joined input
// that declares a key; two such qualifiers suggest nothing.
TEST(BindCasePredicate, SuggestsTheOneQualifierOfABareName) {
  struct Case {
    const char* name;
    std::function<void(BindingContextBuilder&)> declare;
    std::string finding;     // kind of the one finding
    std::string suggestion;  // empty when none
  };
  // The number of qualifiers that hold AGE decides the kind of finding: one gives
  // PredicateUnresolvableName with a suggestion, two give PredicateUnknownField without. The
  // predicate is null in either case.
  const std::vector<Case> cases = {
      {"one qualified name holds it", [](BindingContextBuilder& b) { b.type("dm.AGE", 1); },
       "PredicateUnresolvableName", "dm.AGE"},
      {"two qualified names hold it",
       [](BindingContextBuilder& b) {
         b.type("dm.AGE", 1);
         b.type("vs.AGE", 1);
       },
       "PredicateUnknownField", ""},
      {"a keyed joined input holds it",
       [](BindingContextBuilder& b) {
         b.typing().fallback_sources["EX"].columns["AGE"] = ColumnType::Int;
         // The key list is what lets EX count as a qualifier; the column entry alone would not be
         // enough.
         b.input_keys("EX", std::vector<std::string>{"USUBJID"});
       },
       "PredicateUnresolvableName", "EX.AGE"},
      {"a joined input without a key does not count",
       [](BindingContextBuilder& b) {
         b.type("dm.AGE", 1);
         b.typing().fallback_sources["EX"].columns["AGE"] = ColumnType::Int;
         // EX holds AGE too, but with no keys it is passed over. That leaves dm as the single
         // qualifier, so "dm.AGE" is suggested where a keyed EX would make the name ambiguous.
         b.input_keys("EX", std::nullopt);
       },
       "PredicateUnresolvableName", "dm.AGE"},
      {"a qualified name and a keyed joined input hold it",
       [](BindingContextBuilder& b) {
         b.type("dm.AGE", 1);
         b.typing().fallback_sources["EX"].columns["AGE"] = ColumnType::Int;
         b.input_keys("EX", std::vector<std::string>{"USUBJID"});
       },
       "PredicateUnknownField", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindingContextBuilder names;
    names.driver("DM");
    c.declare(names);
    WhenTree tree("AGE >= 18");
    binder::DerivationBindingContext context = names.column_scope(tree.b.tree());
    auto bound = binder::bind_case_predicate(context, tree.node, 0);
    ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
    EXPECT_EQ(*bound, nullptr);
    ASSERT_EQ(context.findings.size(), 1U);
    const FindingCause* finding = &context.findings[0];
    // Peels off wrappers until the real cause is reached, so the checks below hold whether or not
    // the finding was withheld. The pointer stays valid because context.findings is not changed
    // afterwards.
    while (const auto* withheld = std::get_if<finding_cause::Withheld>(finding)) {
      finding = withheld->cause.get();
    }
    const auto* predicate = std::get_if<finding_cause::Predicate>(finding);
    ASSERT_NE(predicate, nullptr);
    EXPECT_EQ(diagnostic_kind_name(predicate->diagnostic.code), c.finding);
    const JsonValue* suggestion = predicate->diagnostic.context.find("suggestion");
    // A missing suggestion reads as empty text, matching the cases that expect none.
    EXPECT_EQ(suggestion == nullptr ? std::string() : suggestion->as_string(), c.suggestion);
  }
}

// The bound predicate keeps the NULLIF calls that the kinds of its names
// make float in the context.
TEST(BindCasePredicate, PreparedPredicateMarksFloatNullifCalls) {
  // NULLIF(DOSE, 0) is the same text in both rounds. With kind 2 for DOSE the call is listed in
  // float_nullif_calls, with kind 1 the list stays empty, so the mark comes from the name's kind
  // and not from the syntax.
  for (const auto& [kind, marked] : {std::pair{binder::KindIndex{2}, true},
                                     std::pair{binder::KindIndex{1}, false}}) {
    BindingContextBuilder names;
    names.type("DOSE", kind);
    WhenTree tree("NULLIF(DOSE, 0) > 1");
    binder::DerivationBindingContext context = names.column_scope(tree.b.tree());
    auto bound = binder::bind_case_predicate(context, tree.node, 0);
    ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
    // Stops before the dereference below and prints the findings, which tell why the predicate was
    // withheld.
    ASSERT_NE(*bound, nullptr) << ::testing::PrintToString(finding_summaries(context.findings));
    EXPECT_EQ((*bound)->condition->float_nullif_calls.empty(), !marked) << int{kind};
  }
}

}  // namespace
}  // namespace quelt
