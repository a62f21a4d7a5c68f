/*
 * Follows a flag derivation from its syntax node to its bound form. compile_flag_node reads the
 * predicate and the value slots out of a tree, and bind_flag then resolves the predicate's names
 * against a binding context made from the same tree. Names have to be declared on the
 * BindingContextBuilder before it makes the context, and changes to the context come before
 * bind_flag. Problems with the specification end up in context.findings, with an empty flag as the
 * result, whereas the outer result still counts as a success. The tests therefore look at both the
 * returned flag and the list of findings.
 */
#include "core/specification/binder/flag_binding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/ast/spec_path.h"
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

// Must agree with the segments from which FlagTree builds its path, since the tests compare
// compiled flags and findings with this text.
constexpr const char* kFlagPath = "columns.ADULT.derivation";
constexpr const char* kConditionPath = "columns.ADULT.derivation.condition";

// A flag over `condition` at columns.ADULT.derivation; the slots are edited
// by the test.
struct FlagTree {
  TreeBuilder b;
  // An id within the tree held by b, so it is of use only together with that builder.
  AstNodeId node = 0;

  // Builds the condition from text, for predicates that compile. The flag starts with the true
  // value Y and without a false or missing value, unless the edit adds them.
  explicit FlagTree(const std::string& condition,
                    const std::function<void(TreeBuilder&, ast::FlagNode&, SpecPathId)>& edit = {}) {
    const SpecPathId at = b.path({"columns", "ADULT", "derivation"});
    ast::FlagNode flag;
    flag.condition = b.condition(condition, b.field(at, "condition"));
    flag.true_value = b.slot_at(TreeBuilder::text_slot("Y"), at, "true_value");
    // The edit runs after the defaults are set, so it can replace the true value, and before add,
    // which takes the flag by move; a change made to the local flag after that would not reach the
    // tree.
    if (edit) edit(b, flag, at);
    node = b.add(std::move(flag), at);
  }
  // Takes a condition node that the test has already added, which allows for conditions that
  // failed to compile. The id must come from the builder passed along with it: the builder moves
  // into b and the id keeps naming the same node there.
  FlagTree(AstNodeId condition_node, TreeBuilder builder,
           const std::function<void(TreeBuilder&, ast::FlagNode&, SpecPathId)>& edit = {})
      : b(std::move(builder)) {
    const SpecPathId at = b.path({"columns", "ADULT", "derivation"});
    ast::FlagNode flag;
    flag.condition = condition_node;
    flag.true_value = b.slot_at(TreeBuilder::text_slot("Y"), at, "true_value");
    if (edit) edit(b, flag, at);
    node = b.add(std::move(flag), at);
  }
};

// Leaves the missing slot unset on purpose of the callers' tables: a false value without a missing
// one is what binding reports as FlagMissingValueRequired.
void with_false_value(TreeBuilder& b, ast::FlagNode& flag, SpecPathId at) {
  flag.false_value = b.slot_at(TreeBuilder::text_slot("N"), at, "false_value");
}

// For flags that are expected to compile. A failure is recorded and a default flag returned, so
// the calling test goes on without touching an absent value; tests of refusals call
// compile_flag_node themselves.
binder::CompiledFlag compiled(FlagTree& tree) {
  auto flag = binder::compile_flag_node(tree.b.tree(), tree.node);
  EXPECT_TRUE(flag.has_value());
  return flag ? std::move(*flag) : binder::CompiledFlag{};
}

TEST(CompileFlagNode, ReadsThePredicateAndTheValues) {
  BindingContextBuilder names;
  FlagTree tree("AGE >= 18", [](TreeBuilder& b, ast::FlagNode& flag, SpecPathId at) {
    flag.false_value = b.slot_at(TreeBuilder::text_slot("N"), at, "false_value");
    flag.missing = b.slot_at(TreeBuilder::null_slot(), at, "missing");
  });
  const binder::CompiledFlag flag = compiled(tree);
  EXPECT_FALSE(flag.predicate_failed());
  EXPECT_EQ(flag.path, kFlagPath);
  EXPECT_EQ(flag.expression_path, kConditionPath);
  EXPECT_EQ(flag.true_value, OwnedCell{std::string("Y")});
  EXPECT_EQ(flag.false_value, OwnedCell{std::string("N")});
  // An explicit null in the slot compiles to the Missing cell, so it counts as a value given for
  // missing.
  EXPECT_EQ(flag.missing, OwnedCell{Missing{}});
}

// The three blocks each end in a different alternative of the error: Unsupported, LimitError and
// Refusal.
TEST(CompileFlagNode, Refusals) {
  BindingContextBuilder names;
  {
    SCOPED_TRACE("a true value that is no plain literal is refused at its own path");
    FlagTree tree("AGE >= 18", [](TreeBuilder& b, ast::FlagNode& flag, SpecPathId at) {
      // Replaces the default Y, which the constructor had set before it called the edit.
      flag.true_value = b.slot_at(TreeBuilder::slot(LiteralKind::Other), at, "true_value");
    });
    auto flag = binder::compile_flag_node(tree.b.tree(), tree.node);
    ASSERT_FALSE(flag.has_value());
    const auto* unsupported = std::get_if<spec_error::Unsupported>(&flag.error());
    ASSERT_NE(unsupported, nullptr);
    EXPECT_EQ(unsupported->constructs.at(0).path, "columns.ADULT.derivation.true_value");
  }
  {
    SCOPED_TRACE("a predicate over the depth limit ends compiling with the limit");
    TreeBuilder b;
    // A condition that broke a limit makes compiling itself fail. This differs from the refused
    // expression used further down, which still compiles to a flag and is reported as a finding
    // only when the flag is bound.
    const AstNodeId failed = b.failed_expression(
        "AGE > 1", TreeBuilder::limit_violation(NestingDepth{}, 128),
        b.path({"columns", "ADULT", "derivation", "condition"}));
    FlagTree tree(failed, std::move(b));
    auto flag = binder::compile_flag_node(tree.b.tree(), tree.node);
    ASSERT_FALSE(flag.has_value());
    const auto* limit = std::get_if<LimitError>(&flag.error());
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->resource, "semantic_depth");
  }
  {
    SCOPED_TRACE("a node that is no flag");
    TreeBuilder b;
    const AstNodeId name = b.name("AGE", b.path({"columns", "AGE"}));
    // The name node exists in the tree and has a path of its own; it is refused for its kind
    // alone.
    auto flag = binder::compile_flag_node(b.tree(), name);
    ASSERT_FALSE(flag.has_value());
    EXPECT_TRUE(std::holds_alternative<spec_error::Refusal>(flag.error()));
  }
}

// How each name of a predicate resolves, by road.
TEST(BindFlag, NamesResolveByRoad) {
  struct Case {
    const char* name;
    std::string condition;
    // Runs on the builder before the context is made, to declare names, types and sources.
    std::function<void(BindingContextBuilder&)> declare;
    // Runs on the finished context just before binding, for settings such as the group keys or the
    // available names.
    std::function<void(binder::DerivationBindingContext&)> adjust;
    bool row_mode = false;
    std::string bound;  // flag_text of the bound flag; empty when failed
    std::vector<std::string> findings;
  };
  const auto plain_age = [](BindingContextBuilder& b) { b.type("AGE", 1); };
  // EXDOSE is the first column of EX and EXTRT the second, so a read of EXDOSE prints as
  // SourceColumn(0,0).
  const auto exposure = [](BindingContextBuilder& b) {
    b.source("EX", {{"EXDOSE", 2}, {"EXTRT", 0}});
    b.type("EX.EXDOSE", 2);
  };
  // AGE is a column of the own dataset, the first of the typing scope.
  const auto own_dataset_age = [](BindingContextBuilder& b) {
    b.type("DM.AGE", 1);
    b.typing().dataset_positions = {"DM"};
  };
  // VS is known to the typing scope alone and is not declared as a source. What becomes of a read
  // of it depends on the group keys: none gives RowNumericSourceScope, a flat list gives
  // GroupedRowNumericSourceScope, and keys grouped by dataset let it bind as a row read.
  const auto vitals_fallback = [](BindingContextBuilder& b) {
    b.typing().fallback_sources["VS"].columns["VSSTRESN"] = ColumnType::Float;
  };
  // Positions follow the order in which names are typed. With AGE and then TRTDUR declared they
  // are 0 and 1, so available_names of {0} leaves TRTDUR out, and reading it gives an
  // OutputReference although its type is known.
  const std::vector<Case> cases = {
      {"a bare name the typing scope holds is read by position", "AGE >= 18", plain_age, {}, false,
       "Flag(AGE=ScopeName(0))", {}},
      {"a name read twice resolves once", "AGE >= 18 and AGE < 65", plain_age, {}, false,
       "Flag(AGE=ScopeName(0))", {}},
      {"an unknown bare name, reported once although read twice", "NOPE > 1 or NOPE < 0",
       plain_age, {}, false, "", {"Predicate PredicateUnknownField NOPE at columns.ADULT.derivation.condition"}},
      {"a name that must be qualified", "AGE >= 18",
       own_dataset_age, {}, false, "", {"Predicate PredicateUnresolvableName AGE at columns.ADULT.derivation.condition"}},
      {"an output column past the reader's phase", "TRTDUR > 1",
       [](BindingContextBuilder& b) { b.type("AGE", 1).type("TRTDUR", 1); },
       [](binder::DerivationBindingContext& c) { c.available_names = std::vector<std::uint64_t>{0}; },
       false, "", {"OutputReference TRTDUR at columns.ADULT.derivation.condition"}},
      {"a declared source's column", "EX.EXDOSE > 0", exposure, {}, false,
       "Flag(EX.EXDOSE=SourceColumn(0,0))", {}},
      {"a declared source's column hidden by its projection", "EX.EXDOSE > 0",
       [&](BindingContextBuilder& b) {
         exposure(b);
         // The projection lists column 1, EXTRT, and nothing else. EXDOSE is column 0 and thus
         // hidden, which turns the read that bound in the row before into a LookupValueReference
         // finding.
         b.project("EX", {1});
       },
       {}, false, "", {"Lookup LookupValueReference EX.EXDOSE at columns.ADULT.derivation.condition"}},
      {"a failed source", "EX.EXDOSE > 0",
       [](BindingContextBuilder& b) { b.source("EX", {}, binder::SourceBase::Failed); }, {}, false, "",
       {"Predicate PredicateUnknownField EX.EXDOSE at columns.ADULT.derivation.condition"}},
      {"in row templates a lookup's field is read from its record matched to the row, as a "
       "formula reads it",
       "EX.EXDOSE > 0", exposure, {}, true, "Flag(EX.EXDOSE=SourceColumn(0,0))", {}},
      {"a dotted name of the typing scope in a plain column", "DM.AGE >= 18",
       [](BindingContextBuilder& b) { b.type("DM.AGE", 1); }, {}, false, "Flag(DM.AGE=DatasetName)", {}},
      {"the same name where plain columns read the dataset's columns", "DM.AGE >= 18",
       [](BindingContextBuilder& b) { b.type("DM.AGE", 1); },
       [](binder::DerivationBindingContext& c) { c.plain_dataset_columns = true; }, false,
       "Flag(DM.AGE=ScopeColumn(0))", {}},
      {"an unknown dotted name", "DM.NOPE = 1", [](BindingContextBuilder& b) { b.type("DM.AGE", 1); },
       {}, false, "", {"Predicate PredicateUnknownField DM.NOPE at columns.ADULT.derivation.condition"}},
      {"a dotted name the group keys do not list", "DM.AGE >= 18",
       [](BindingContextBuilder& b) { b.type("DM.AGE", 1); },
       [](binder::DerivationBindingContext& c) {
         // DM.AGE has a type in the scope, but with flat group keys a dotted name must also be
         // among them; here the list holds DM.SEX only.
         c.group_keys = binder::group_keys::Flat{std::vector<std::string>{"DM.SEX"}};
       },
       false, "", {"QualifiedReference DM.AGE at columns.ADULT.derivation.condition"}},
      {"a typing-only qualifier in ungrouped rows", "VS.VSSTRESN > 120", vitals_fallback, {}, false, "",
       {"Lookup RowNumericSourceScope VS.VSSTRESN at columns.ADULT.derivation.condition"}},
      {"a typing-only qualifier in grouped rows", "VS.VSSTRESN > 120", vitals_fallback,
       [](binder::DerivationBindingContext& c) {
         c.group_keys = binder::group_keys::Flat{std::vector<std::string>{"DM.USUBJID"}};
       },
       false, "", {"Lookup GroupedRowNumericSourceScope VS.VSSTRESN at columns.ADULT.derivation.condition"}},
      {"a typing-only qualifier read per row group", "VS.VSSTRESN > 120", vitals_fallback,
       [](binder::DerivationBindingContext& c) {
         // The keys are kept per dataset here instead of in one flat list. The read of VS.VSSTRESN
         // that the two rows before refuse now binds, as row read 0.
         c.group_keys = binder::group_keys::Grouped{{{"DM", {"DM.USUBJID"}}}};
       },
       false, "Flag(VS.VSSTRESN=RowRead(0))", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new builder for each case keeps declarations from one row out of the next, so positions
    // start from 0 again.
    BindingContextBuilder names;
    names.driver("DM");
    if (c.declare) c.declare(names);
    FlagTree tree(c.condition);
    const binder::CompiledFlag flag = compiled(tree);
    // The context takes the tree that the flag was compiled from, and it is made after declare and
    // before adjust, because each of those works on a different object.
    binder::DerivationBindingContext context =
        c.row_mode ? names.row_scope(tree.b.tree(), "T1") : names.column_scope(tree.b.tree());
    if (c.adjust) c.adjust(context);
    auto bound = binder::bind_flag(flag, context);
    // An unresolved name is no error of the call: the outer result holds a value in every row, and
    // the inner one is empty when the flag failed. The next lines read the inner result and then
    // the findings.
    ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
    EXPECT_EQ(*bound ? binder::flag_text(**bound) : "", c.bound);
    EXPECT_EQ(finding_summaries(context.findings), c.findings);
  }
}

TEST(BindFlag, UnresolvableNameSuggestsTheOwnDataset) {
  BindingContextBuilder names;
  names.driver("ADSL").type("ADSL.AGE", 1);
  // ADSL is the dataset at position 0, so the bare AGE has to be written as ADSL.AGE. The finding
  // carries that qualified name in its context under the key suggestion.
  names.typing().dataset_positions = {"ADSL"};
  FlagTree tree("AGE >= 18");
  binder::DerivationBindingContext context = names.column_scope(tree.b.tree());
  auto bound = binder::bind_flag(compiled(tree), context);
  ASSERT_TRUE(bound.has_value());
  EXPECT_FALSE(bound->has_value());
  ASSERT_EQ(context.findings.size(), 1U);
  const Diagnostic& diagnostic = std::get<finding_cause::Predicate>(context.findings[0]).diagnostic;
  EXPECT_EQ(diagnostic.context.find("suggestion")->as_string(), "ADSL.AGE");
}

TEST(BindFlag, BoundFlagCarriesItsValuesAndReads) {
  BindingContextBuilder names;
  names.driver("DM").type("AGE", 1);
  FlagTree tree("AGE >= 18", [](TreeBuilder& b, ast::FlagNode& flag, SpecPathId at) {
    flag.false_value = b.slot_at(TreeBuilder::text_slot("N"), at, "false_value");
    flag.missing = b.slot_at(TreeBuilder::text_slot("U"), at, "missing");
  });
  binder::DerivationBindingContext context = names.column_scope(tree.b.tree());
  // The compiled flag is a temporary that ends with this statement, so the checks below look at
  // the bound flag and the context alone.
  auto bound = binder::bind_flag(compiled(tree), context);
  ASSERT_TRUE(bound.has_value() && bound->has_value());
  const binder::BoundFlag& flag = **bound;
  EXPECT_NE(flag.condition, nullptr);
  EXPECT_EQ(flag.path, kFlagPath);
  EXPECT_EQ(flag.false_value, OwnedCell{std::string("N")});
  EXPECT_EQ(flag.missing, OwnedCell{std::string("U")});
  // Binding also notes in the context which scope positions the predicate read. AGE is the only
  // name typed and has position 0.
  EXPECT_EQ(context.reads, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(context.findings.empty());
}

// A failed flag always leaves a finding, whether or not the caller already
// recorded the predicate's failure.
TEST(BindFlag, FailuresAlwaysLeaveAFinding) {
  struct Case {
    const char* name;
    bool failed_predicate;
    bool false_without_missing;
    bool suppress;
    bool caller_recorded;  // the caller's walk recorded the flag's findings already
    std::vector<std::string> findings;
  };
  // The finding points at the missing slot, which is the one to be filled in, and not at the false
  // value that makes it necessary.
  const std::string missing_required =
      "Predicate FlagMissingValueRequired at columns.ADULT.derivation.missing";
  const std::string predicate_failure =
      "Predicate ExpressionInvalid at columns.ADULT.derivation.condition";
  const std::vector<Case> cases = {
      {"false value without missing, sound predicate", false, true, false, false, {missing_required}},
      {"the same with flag checks suppressed", false, true, true, false, {missing_required}},
      {"a failed predicate", true, false, false, false, {predicate_failure}},
      {"a failed predicate and no missing value", true, true, false, false,
       {predicate_failure, missing_required}},
      {"suppressed: the caller's record is not repeated", true, false, true, true, {predicate_failure}},
      {"suppressed: the caller's missing-value record is not repeated", false, true, true, true,
       {missing_required}},
      {"suppressed, but nothing recorded yet", true, false, true, false, {predicate_failure}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindingContextBuilder names;
    names.driver("DM").type("AGE", 1);
    TreeBuilder b;
    const SpecPathId condition_path = b.path({"columns", "ADULT", "derivation", "condition"});
    // Both nodes compile. The refused one carries its failure along inside the flag, and bind_flag
    // turns it into the ExpressionInvalid finding.
    const AstNodeId condition = c.failed_predicate ? b.refused_expression("AGE >", condition_path,
                                                                          BindingMode::Predicate)
                                                   : b.condition("AGE >= 18", condition_path);
    FlagTree tree(condition, std::move(b),
                  c.false_without_missing
                      ? std::function<void(TreeBuilder&, ast::FlagNode&, SpecPathId)>(with_false_value)
                      : nullptr);
    const binder::CompiledFlag flag = compiled(tree);
    binder::DerivationBindingContext context = names.column_scope(tree.b.tree());
    // Suppressing avoids repeats and does not silence failures. With a record already present the
    // list keeps its one entry; with none, bind_flag has to add the finding itself, or the flag
    // would fail without a trace.
    context.suppress_flag_checks = c.suppress;
    // Plays the part of the caller's earlier walk by putting the flag's findings into the list
    // that bind_flag sees afterwards.
    if (c.caller_recorded) binder::check_flag_values(flag, false, context.findings);
    auto bound = binder::bind_flag(flag, context);
    ASSERT_TRUE(bound.has_value());
    EXPECT_FALSE(bound->has_value());
    EXPECT_EQ(finding_summaries(context.findings), c.findings);
  }
}

TEST(BindFlag, FalseValueContextKeepsItsJsonKind) {
  BindingContextBuilder names;
  names.driver("DM").type("AGE", 1);
  FlagTree tree("AGE >= 18", [](TreeBuilder& b, ast::FlagNode& flag, SpecPathId at) {
    // With no missing value set, this false value leads to the one finding checked below. The
    // literal is an integer, so the finding's context has to show a JSON number and not the text
    // 0.
    flag.false_value = b.slot_at(TreeBuilder::integer_slot("0"), at, "false_value");
  });
  binder::DerivationBindingContext context = names.column_scope(tree.b.tree());
  ASSERT_TRUE(binder::bind_flag(compiled(tree), context).has_value());
  ASSERT_EQ(context.findings.size(), 1U);
  const Diagnostic& diagnostic = std::get<finding_cause::Predicate>(context.findings[0]).diagnostic;
  EXPECT_TRUE(diagnostic.context.find("false_value")->is_number());
}

// Both blocks share the declared names, but each makes its own context, so findings do not carry
// over.
TEST(BindFlag, TypeFindingsOnlyWhenNamesResolve) {
  BindingContextBuilder names;
  names.driver("DM").type("AGE", 1);
  {
    SCOPED_TRACE("a type finding of a sound name fails the flag");
    FlagTree tree("AGE = 'adult'");
    binder::DerivationBindingContext context = names.column_scope(tree.b.tree());
    auto bound = binder::bind_flag(compiled(tree), context);
    ASSERT_TRUE(bound.has_value());
    EXPECT_FALSE(bound->has_value());
    ASSERT_EQ(context.findings.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<finding_cause::Predicate>(context.findings[0]));
  }
  {
    SCOPED_TRACE("an unknown name is the only finding");
    // The first half is the same type mismatch that fails the flag in the block above. It goes
    // unreported here because NOPE does not resolve, so the list holds the unknown name and
    // nothing else.
    FlagTree tree("AGE = 'adult' and NOPE = 1");
    binder::DerivationBindingContext context = names.column_scope(tree.b.tree());
    ASSERT_TRUE(binder::bind_flag(compiled(tree), context).has_value());
    EXPECT_EQ(finding_summaries(context.findings),
              (std::vector<std::string>{
                  "Predicate PredicateUnknownField NOPE at columns.ADULT.derivation.condition"}));
  }
}

}  // namespace
}  // namespace quelt
