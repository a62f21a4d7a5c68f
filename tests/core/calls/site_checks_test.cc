/*
 * Tests the checks that depend on where a node stands in a specification: size limits of
 * intermediates and windows, the sources allowed in an intermediate's key, and the resolution of
 * odm references. The limit checks return the first limit that is exceeded, with the path of the
 * place. The key checks have two channels: constructs they do not support are added to a list of
 * labelled entries while the call still succeeds, and a node that fails its own check comes back
 * as an error. Trees are built node by node and given to the specification before a check that
 * takes the specification runs.
 */
#include "core/calls/site_checks.h"

#include <gtest/gtest.h>

#include "core/ast/ast_access.h"
#include "core/ast/subtree_check.h"
#include "support/tree_builder.h"
#include "core/calls/builtin_call_check.h"
#include "core/ast/specification.h"

namespace quelt {
namespace {

using testing::TreeBuilder;

// A binder that accepts every name, predicate, aggregate and odm reference,
// and runs the real argument checks of built-in calls.
class PassingSiteCheckServices : public SubtreeCheckServices {
 public:
  std::optional<SpecError> bind_reference_node(const AstTree&, AstNodeId) override { return {}; }
  std::optional<SpecError> compile_predicate_node(const AstTree&, AstNodeId) override { return {}; }
  std::optional<CallCheckFailure> check_builtin_call(const AstTree& tree, AstNodeId id) override {
    return builtin_call_failure(tree, id);
  }
  std::optional<SpecError> check_aggregate_node(const AstTree&, AstNodeId,
                                                const SubtreeCheckContext&) override {
    return {};
  }
  // The quelt:: qualifier is needed. Inside the class the plain name finds this member first,
  // which would make the function call itself without end.
  std::optional<SpecError> check_window_limits(const AstTree& tree, AstNodeId id) override {
    return quelt::check_window_limits(tree, id);
  }
  std::optional<SpecError> resolve_odm_reference(const AstTree&, AstNodeId) override { return {}; }
};

// Makes a declaration with the given number of blank match pairs; the limit tests depend on how
// many there are and not on what they hold. The path matters when an error must name the
// intermediate, and is otherwise left at the root.
IntermediateDeclaration intermediate(std::string name, KeySelector selector, std::size_t terms,
                                     SpecPathId path = kSpecPathRoot) {
  IntermediateDeclaration declaration;
  declaration.id.text = std::move(name);
  declaration.key.selector = selector;
  declaration.key.pairs.assign(terms, MatchPair{});
  declaration.location.path = path;
  return declaration;
}

// Limits are inclusive: 1024 intermediates pass and the 1025th is refused. The error for the count
// has no path, since no single intermediate is to blame, whereas the error for too many key terms
// names the intermediate that has them.
TEST(IntermediateLimitsTest, CountsAndKeyTerms) {
  Specification specification;
  specification.intermediates.assign(1024, intermediate("i", KeySelector::Names, 0));
  EXPECT_FALSE(check_intermediate_limits(specification));
  specification.intermediates.push_back(intermediate("i", KeySelector::Names, 0));
  EXPECT_EQ(check_intermediate_limits(specification),
            (LimitError{"intermediates", 1024, 1025, std::nullopt}));

  Specification keyed;
  // The path is added to the path store of the specification under test, which is the one used to
  // print it. The inner call makes the parent "intermediates", and the outer one hangs the key
  // below it. The key has a space, so it is printed in brackets and quotes, not after a dot.
  const SpecPathId second = push_spec_path_segment(
      keyed.tree.paths,
      push_spec_path_segment(keyed.tree.paths, kSpecPathRoot, FieldKey{"intermediates"}),
      TextKey{"first visit"});
  keyed.intermediates.push_back(intermediate("a", KeySelector::Terms, 64));
  // The 200 pairs do not count here because the selector is Names; the limit of 64 applies to keys
  // selected by Terms.
  keyed.intermediates.push_back(intermediate("b", KeySelector::Names, 200));
  EXPECT_FALSE(check_intermediate_limits(keyed));
  keyed.intermediates.push_back(intermediate("c", KeySelector::Terms, 65, second));
  EXPECT_EQ(check_intermediate_limits(keyed),
            (LimitError{"intermediate_keys", 64, 65, "intermediates['first visit']"}));
}

// Each case builds one window and compares its limit error. The tie-break of a baseline flag is
// counted with one term less than it has: 1025 terms count as 1024 and pass, while 1026 are
// reported as 1025. When both tie-break and groups are too long, the tie-break is the one
// reported.
TEST(WindowLimitsTest, GroupsOrderAndTieBreak) {
  struct Case {
    const char* name;
    RowFunctionKind kind;
    std::size_t groups;
    std::size_t order;
    std::size_t tie_break;
    // Holds nullopt when the window must pass.
    std::optional<LimitError> error;
  };
  const std::string at = "columns[1].derivation";
  const Case cases[] = {
      {"64 groups", RowFunctionKind::Rank, 64, 1024, 0, std::nullopt},
      {"65 groups", RowFunctionKind::Rank, 65, 0, 0,
       LimitError{"window_groups", 64, 65, at + ".window.group_by"}},
      {"1025 order terms", RowFunctionKind::RowNumber, 1, 1025, 0,
       LimitError{"window_order", 1024, 1025, at + ".window.order_by"}},
      {"1025 tie-break terms count 1024", RowFunctionKind::BaselineFlag, 0, 0, 1025, std::nullopt},
      {"1026 tie-break terms", RowFunctionKind::BaselineFlag, 0, 0, 1026,
       LimitError{"window_order", 1024, 1025, at + ".tie_break"}},
      {"tie-break counted before groups", RowFunctionKind::BaselineFlag, 65, 0, 1026,
       LimitError{"window_order", 1024, 1025, at + ".tie_break"}},
      {"tie-break terms only count for baseline_flag", RowFunctionKind::Locf, 0, 0, 5000,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeBuilder b;
    ast::RowFunctionNode window;
    window.kind = c.kind;
    // The terms all refer to node 0. The expected results rest on the lengths of these lists
    // alone.
    window.group_by.assign(c.groups, 0);
    window.order_by.assign(c.order, OrderTerm{0});
    window.tie_break.assign(c.tie_break, OrderTerm{0});
    const AstNodeId id = b.add(std::move(window), b.path({"columns", 1, "derivation"}));
    const std::optional<SpecError> error = check_window_limits(b.tree(), id);
    // Requires that both sides have an error or both have none, so that the dereference below is
    // valid.
    ASSERT_EQ(error.has_value(), c.error.has_value());
    if (c.error) {
      EXPECT_EQ(std::get<LimitError>(*error), *c.error);
    }
  }
}

// A limit that was exceeded while the filter's expression was being made is stored on the filter
// node. The window check reports it from there, at the filter's own path. This error has no
// measured count, so that field is nullopt, unlike in the errors for groups and order terms.
TEST(WindowLimitsTest, LimitRecordedOnTheFilter) {
  TreeBuilder b;
  const SpecPathId at = b.path({"columns", 0, "derivation"});
  const AstNodeId filter = b.failed_expression(
      "x", TreeBuilder::limit_violation(RegexLimit::Size, 10485760), b.field(at, "filter"));
  ast::RowFunctionNode window;
  window.filter = filter;
  const AstNodeId id = b.add(std::move(window), at);
  const std::optional<SpecError> error = check_window_limits(b.tree(), id);
  ASSERT_TRUE(error);
  EXPECT_EQ(std::get<LimitError>(*error),
            (LimitError{"regex_size", 10485760, std::nullopt, "columns[0].derivation.filter"}));
}

// Holds one tree, one context and one list of entries for the key of the intermediate "first". The
// context keeps a pointer to services_, so both must live equally long, which being members of the
// same fixture ensures.
class KeySourceTest : public ::testing::Test {
 protected:
  KeySourceTest() { context_.services = &services_; }

  // There are three outcomes: a name the key reads, nullopt when there is no name to report, or an
  // error. Nullopt alone does not mean that the node was accepted, because an unsupported
  // construct gives it as well; the entries tell the two apart. The entries of several calls in
  // one test add up in entries_.
  std::expected<std::optional<std::string_view>, SpecError> classify(AstNodeId id) {
    return classify_intermediate_key_source(context_, b_.tree(), key_, id, false, entries_);
  }

  PassingSiteCheckServices services_;
  SubtreeCheckContext context_;
  TreeBuilder b_;
  // Initialised from b_, and members are initialised in the order they are declared, so this must
  // stay below b_.
  SpecPathId key_ = b_.path({"intermediates", TextKey{"first"}, "key"});
  std::vector<LabelledEntry> entries_;
};

// A bare name as the whole key gives nullopt and no entry, and the dotted name is returned with
// its prefix. The case node and the unlowered node also give nullopt, but each leaves an entry
// labelled with its construct at the path of the key.
TEST_F(KeySourceTest, NamesAndConstructs) {
  EXPECT_EQ(*classify(b_.name("USUBJID", key_)), std::nullopt);
  EXPECT_EQ(*classify(b_.name("dm.STUDYID", b_.field(key_, "source"))), "dm.STUDYID");

  const AstNodeId value = b_.condition("AGE > 1", b_.field(key_, "when"));
  const AstNodeId case_node = b_.case_node({CaseEntry{std::nullopt, value, {}}}, key_);
  EXPECT_EQ(*classify(case_node), std::nullopt);
  EXPECT_EQ(*classify(b_.unlowered("window", key_)), std::nullopt);
  EXPECT_EQ(entries_, (std::vector<LabelledEntry>{{"case", "intermediates.first.key"},
                                                  {"window", "intermediates.first.key"}}));
}

// Options of a source do not stop its name from being found: "VISIT" is returned, and each option
// leaves an entry at its own path. A valid pad passes its operand's name through and leaves no
// entry.
TEST_F(KeySourceTest, SourceOptionsAndCalls) {
  const AstNodeId value = b_.name("VISIT", b_.field(key_, "source"));
  const AstNodeId source = b_.source(value, key_, [](ast::SourceNode& node) {
    node.options = {"keep", "nearest"};
  });
  EXPECT_EQ(*classify(source), "VISIT");

  const AstNodeId padded_name = b_.name("SITEID", b_.field(key_, "source"));
  const AstNodeId pad = b_.call(CallOperation::StrPad, {{padded_name, 1}}, key_,
                                [](CallOptions& o) { o.width = "4"; });
  EXPECT_EQ(*classify(pad), "SITEID");
  // The width "x" is not a number, so the real argument check refuses the call. That comes back as
  // an error and adds no entry.
  const AstNodeId bad_pad = b_.call(CallOperation::StrPad, {{padded_name, 1}}, key_,
                                    [](CallOptions& o) { o.width = "x"; });
  EXPECT_EQ(std::get<spec_error::Refusal>(classify(bad_pad).error()), spec_error::Refusal{});

  const AstNodeId source_name = b_.name("AESTDTC", b_.field(key_, "source"));
  // The bound makes this impute unsupported in a key. The result is then nullopt and not
  // "AESTDTC", with an entry at the path of the bound.
  const AstNodeId bound = b_.name("RFSTDTC", b_.field(key_, "not_before"));
  const AstNodeId impute =
      b_.call(CallOperation::Impute, {{source_name, 1}, {bound, 5}}, key_, [](CallOptions& o) {
        o.day = {ImputeDay::Form::Word, "first"};
      });
  EXPECT_EQ(*classify(impute), std::nullopt);
  // This is the sum of the four calls above: two entries from the source options, none from either
  // pad, and one from the impute.
  EXPECT_EQ(entries_, (std::vector<LabelledEntry>{
                          {"intermediate_key_source", "intermediates.first.key.keep"},
                          {"intermediate_key_source", "intermediates.first.key.nearest"},
                          {"not_before", "intermediates.first.key.not_before"}}));
}

// The literal 99999999999999999999 is above the largest signed 64-bit integer,
// 9223372036854775807, so it cannot be decoded. The error carries the digits as they were written,
// while 12 decodes and gives nullopt.
TEST_F(KeySourceTest, LiteralsThatDoNotDecode) {
  EXPECT_EQ(*classify(b_.literal(TreeBuilder::integer_slot("12"), key_)), std::nullopt);
  const auto error = classify(b_.literal(TreeBuilder::integer_slot("99999999999999999999"), key_));
  ASSERT_FALSE(error);
  EXPECT_EQ(std::get<spec_error::IntegerOverflow>(error.error()).literals.at(0).literal,
            "99999999999999999999");
}

// The prefix of a dotted name is compared with the declared intermediates. With "dm" declared as
// an input there is no entry; once an intermediate of that name exists, one is added, even though
// the input is still declared. The check succeeds both times, so a caller has to look at the
// entries as well as the result.
TEST_F(KeySourceTest, DottedNamesThatReachAnIntermediate) {
  Specification specification;
  specification.tree = b_.tree();
  const AstNodeId dotted = b_.name("dm.STUDYID", b_.field(key_, "source"));
  // The tree is assigned again after the name is added, so that the id of the name can be found in
  // the specification's tree.
  specification.tree = b_.tree();
  specification.inputs.emplace_back().name.text = "dm";
  ASSERT_TRUE(check_intermediate_key_expression(context_, specification, key_, dotted, "here",
                                                false, entries_));
  EXPECT_TRUE(entries_.empty());
  specification.intermediates.push_back(intermediate("dm", KeySelector::Names, 0));
  ASSERT_TRUE(check_intermediate_key_expression(context_, specification, key_, dotted, "here",
                                                false, entries_));
  EXPECT_EQ(entries_, (std::vector<LabelledEntry>{{"intermediate_key_expression", "here"}}));
}

// The text is split at its first dot, and later dots stay in the item: "AE.X.Y" gives the input
// "AE" and the item "X.Y". A text with no dot, such as "AETERM", names no input and is refused.
TEST(OdmReferenceTest, ItemTexts) {
  struct Case {
    const char* item;
    bool refused;
    const char* input;
    const char* item_oid;
  };
  for (const Case& c : {Case{"AE.AETERM", false, "AE", "AETERM"}, Case{"AE.", false, "AE", ""},
                        Case{"AE.X.Y", false, "AE", "X.Y"}, Case{"AETERM", true, "", ""}}) {
    SCOPED_TRACE(c.item);
    Specification specification;
    TreeBuilder b;
    const SpecPathId at = b.path({"rows", 0, "items", 1});
    ast::OdmNode odm;
    odm.item = b.name(c.item, b.field(at, "item"));
    odm.forms = std::vector<std::string>{"AE_FORM"};
    const AstNodeId id = b.add(std::move(odm), at);
    // The tree is handed over once the item and the odm node are both in it. The path starts with
    // "rows", which is what makes under_rows true below.
    specification.tree = b.take();
    specification.inputs.emplace_back().name.text = "AE";
    auto reference = resolve_odm_reference(specification, id);
    ASSERT_EQ(!reference.has_value(), c.refused);
    if (c.refused) continue;
    EXPECT_EQ(reference->input, c.input);
    EXPECT_EQ(reference->item_oid, c.item_oid);
    EXPECT_EQ(reference->item, c.item);
    EXPECT_EQ(reference->path, "rows[0].items[1]");
    EXPECT_TRUE(reference->under_rows);
    EXPECT_TRUE(reference->input_declared);
    EXPECT_EQ(reference->forms, std::vector<std::string>{"AE_FORM"});
    EXPECT_FALSE(reference->events);
    EXPECT_FALSE(reference->filter);
  }
}

// A filter that failed to compile does not make the resolution fail: the reference carries the
// recorded violation in place of an expression. A filter that is not an expression node at all,
// here a name, is refused. The input "AE" is not declared in this specification, which is reported
// as a flag and not as an error.
TEST(OdmReferenceTest, FiltersAndPlaces) {
  Specification specification;
  TreeBuilder b;
  const SpecPathId at = b.path({"columns", 0, "derivation"});
  const AstNodeId failed =
      b.refused_expression("AESER ==", b.field(at, "filter"), BindingMode::Predicate);
  // Copied out while the tree is still with the builder, since b.take() hands it over further
  // down.
  const ExpressionPolicyViolation failure =
      *ast_node(b.tree(), failed).get_if<ast::ExpressionNode>()->violation();
  const AstNodeId compiled = b.condition("AESER = 'Y'", b.field(at, "filter"));
  ast::OdmNode odm;
  odm.item = b.name("AE.AESER", b.field(at, "item"));
  odm.filter = failed;
  const AstNodeId id = b.add(odm, at);
  // The same odm value is changed and added again. Each add keeps the filter set at that moment,
  // so the three nodes differ in their filter alone.
  odm.filter = compiled;
  const AstNodeId compiled_filter = b.add(odm, at);
  odm.filter = b.name("X", at);
  const AstNodeId name_filter = b.add(odm, at);
  specification.tree = b.take();
  auto reference = resolve_odm_reference(specification, id);
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->filter, OdmFilter{failure});
  EXPECT_FALSE(reference->under_rows);
  EXPECT_FALSE(reference->input_declared);
  // A compiled filter is the tree's own bound expression, shared.
  auto with_compiled = resolve_odm_reference(specification, compiled_filter);
  ASSERT_TRUE(with_compiled);
  EXPECT_EQ(with_compiled->filter,
            ast_node(specification.tree, compiled).get_if<ast::ExpressionNode>()->compiled);
  EXPECT_FALSE(resolve_odm_reference(specification, name_filter));
}

}  // namespace
}  // namespace quelt
