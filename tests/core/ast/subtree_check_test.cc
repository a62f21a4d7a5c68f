/*
 * Checks the walk that validates an expression tree before use, and the collector that lists the
 * names it reads. check_expression_subtree tests depth, literals and recorded expression failures
 * itself, and hands the remaining checks to a SubtreeCheckServices object; FakeServices logs those
 * requests, so tests can compare their order and see which nodes were never reached. The first
 * error ends the walk. Both walks allow a depth of 128 and fail at 129, but they differ in the
 * path they report.
 */
#include "core/ast/subtree_check.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ast/ast_access.h"
#include "support/tree_builder.h"

namespace quelt {
namespace {

using testing::TreeBuilder;

SpecError unsupported_construct(std::string construct, std::string path) {
  return spec_error::Unsupported{{UnsupportedConstruct{std::move(construct), std::move(path)}}};
}
SpecError literal_overflow_error(std::string path, std::string text) {
  return spec_error::IntegerOverflow{{IntegerLiteralOverflow{std::move(path), std::move(text)}}};
}
// An empty actual means the measured amount is not reported, and an empty path that no place is
// known.
SpecError limit_of(std::string resource, std::uint64_t limit, std::optional<std::uint64_t> actual,
                   std::optional<std::string> path) {
  return LimitError{std::move(resource), limit, actual, std::move(path)};
}

// Services that pass everything unless told otherwise, and log what they were
// asked, as "<what> <node path>".
class FakeServices : public SubtreeCheckServices {
 public:
  // Entries pile up across calls on one Checker, so a test that reuses it compares the whole
  // history or clears the log first.
  std::vector<std::string> log;
  // While set, this is returned from each bind request, after the request has been logged.
  std::optional<SpecError> bind_error;
  std::optional<CallCheckFailure> call_failure;

  std::optional<SpecError> bind_reference_node(const AstTree& tree, AstNodeId id) override {
    log.push_back("bind " + render_node_spec_path(tree, id));
    return bind_error;
  }
  std::optional<SpecError> compile_predicate_node(const AstTree& tree, AstNodeId id) override {
    log.push_back("predicate " + render_node_spec_path(tree, id));
    return std::nullopt;
  }
  // The entry is written before the failure is returned, so the log also shows the call that
  // failed.
  std::optional<CallCheckFailure> check_builtin_call(const AstTree& tree, AstNodeId id) override {
    log.push_back("call " + render_node_spec_path(tree, id));
    return call_failure;
  }
  std::optional<SpecError> check_aggregate_node(const AstTree& tree, AstNodeId id,
                                                const SubtreeCheckContext&) override {
    log.push_back("aggregate " + render_node_spec_path(tree, id));
    return std::nullopt;
  }
  std::optional<SpecError> check_window_limits(const AstTree& tree, AstNodeId id) override {
    log.push_back("window " + render_node_spec_path(tree, id));
    return std::nullopt;
  }
  std::optional<SpecError> resolve_odm_reference(const AstTree& tree, AstNodeId id) override {
    log.push_back("odm " + render_node_spec_path(tree, id));
    return std::nullopt;
  }
};

// The context points at the services member of the same object. A copied Checker would still send
// its requests to the services of the one it was copied from, so tests build one in place and
// change its fields.
struct Checker {
  FakeServices services;
  SubtreeCheckContext context;
  Checker() { context.services = &services; }
  SubtreeCheck check(const AstTree& tree, AstNodeId id, std::uint64_t depth = 0) {
    return check_expression_subtree(context, tree, id, depth);
  }
};

// The limit is fixed at 128; the actual value is the depth that went over it.
SpecError limit(std::uint64_t actual, std::optional<std::string> path) {
  return LimitError{"semantic_depth", 128, actual, std::move(path)};
}

// `levels` case nodes nested through their fallback values, the outermost
// at columns[0].derivation and each inner one at its parent's path
// followed by ".otherwise", around a name.
AstNodeId nested_cases(TreeBuilder& b, int levels, std::vector<std::string>* paths = nullptr) {
  std::vector<SpecPathId> at;
  SpecPathId path = b.path({"columns", 0, "derivation"});
  // This runs once more than there are case nodes, because the name needs a path too: at[i]
  // belongs to the node at depth i and at[levels] to the name.
  for (int i = 0; i <= levels; ++i) {
    at.push_back(path);
    path = b.field(path, "otherwise");
  }
  AstNodeId inner = b.name("AGE", at[levels]);
  // The tree is built from the inside out, since a case node needs the id of its fallback value.
  for (int i = levels - 1; i >= 0; --i) {
    inner = b.case_node({CaseEntry{std::nullopt, inner, {}}}, at[i]);
  }
  if (paths != nullptr) {
    for (SpecPathId id : at) paths->push_back(render_spec_path(b.tree().paths, id));
  }
  return inner;
}

TEST(CheckExpressionSubtree, NestingOf128CasesPassesAnd129Fail) {
  {
    TreeBuilder b;
    // The 128 case nodes take depths 0 to 127, which leaves the name at exactly 128, the last
    // depth allowed.
    AstNodeId root = nested_cases(b, 128);
    Checker c;
    EXPECT_TRUE(c.check(b.tree(), root).has_value());
    ASSERT_EQ(c.services.log.size(), 1u);  // the name at depth 128 is bound
  }
  {
    TreeBuilder b;
    std::vector<std::string> paths;
    AstNodeId root = nested_cases(b, 129, &paths);
    Checker c;
    SubtreeCheck checked = c.check(b.tree(), root);
    ASSERT_FALSE(checked.has_value());
    // The case node at depth 128 is the one that fails, at its own path.
    EXPECT_EQ(checked.error(), limit(129, paths[128]));
    // The name lies at depth 129, below the failure, so the binder is never asked about it.
    EXPECT_TRUE(c.services.log.empty());
  }
}

TEST(CheckExpressionSubtree, DeepEntryReportsTheDepthAtTheParentPath) {
  TreeBuilder b;
  SpecPathId parent = b.path({"columns", 1, "derivation"});
  AstNodeId name = b.name("AGE", b.field(parent, "source"));
  AstNodeId at_root = b.name("AGE", kSpecPathRoot);
  Checker c;
  // The depth passed in is reported as it is, 200 and not the first value over the limit. The
  // name's own path ends in ".source", but the error carries the path of its parent segment.
  EXPECT_EQ(c.check(b.tree(), name, 200).error(), limit(200, "columns[1].derivation"));
  // The root has no parent segment, so the error has no path.
  EXPECT_EQ(c.check(b.tree(), at_root, 129).error(), limit(129, std::nullopt));
  EXPECT_TRUE(c.check(b.tree(), name, 128).has_value());
}

TEST(CheckExpressionSubtree, GreatestCountsOneLevelMoreThanOtherCalls) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  AstNodeId a = b.name("A", at);
  AstNodeId greatest = b.call(CallOperation::Greatest, {{a, 0}}, at);
  AstNodeId cut = b.call(CallOperation::Cut, {{a, 1}}, at);
  Checker c;
  // From 128 the extra level makes 129, which fails; from 127 it makes 128, which passes below.
  // The nodes sit directly under the root, so no path is reported.
  EXPECT_EQ(c.check(b.tree(), greatest, 128).error(), limit(129, std::nullopt));
  EXPECT_TRUE(c.check(b.tree(), cut, 128).has_value());
  EXPECT_TRUE(c.check(b.tree(), greatest, 127).has_value());
  // Two entries for three checks: the call that was too deep never reached the service. The plain
  // name given as argument is not bound either.
  EXPECT_EQ(c.services.log, (std::vector<std::string>{"call derivation", "call derivation"}));
}

TEST(CheckExpressionSubtree, LiteralsExpressionsAndUnsupportedForms) {
  TreeBuilder b;
  SpecPathId at = b.path({"columns", 3, "derivation"});
  AstNodeId overflow = b.literal(TreeBuilder::integer_slot("12345678901234567890"), at);
  AstNodeId not_a_date = b.literal(TreeBuilder::date_slot("2024-13-01"), at);
  AstNodeId good_date = b.literal(TreeBuilder::date_slot("2024-12-01"), at);
  SpecPathId recorded = b.path({"derivations", TextKey{"x y"}});
  // The expression nests 129 parentheses, and the assertion below makes sure it was refused for
  // its nesting and not for some other reason, as only then does the test exercise a limit
  // failure.
  AstNodeId deep =
      b.refused_expression(std::string(129, '(') + "x" + std::string(129, ')'), recorded);
  const ExpressionPolicyViolation too_deep =
      *ast_node(b.tree(), deep).get_if<ast::ExpressionNode>()->violation();
  ASSERT_EQ(std::get<violation::Limit>(too_deep).resource, PolicyResource{NestingDepth{}});
  AstNodeId invalid = b.refused_expression("x +", at);
  AstNodeId unlowered = b.unlowered("frobnicate", at);

  Checker c;
  EXPECT_EQ(c.check(b.tree(), overflow).error(),
            literal_overflow_error("columns[3].derivation", "12345678901234567890"));
  EXPECT_EQ(c.check(b.tree(), not_a_date).error(),
            unsupported_construct("literal", "columns[3].derivation"));
  EXPECT_TRUE(c.check(b.tree(), good_date).has_value());
  // A limit failure is reported at the path recorded with the expression.
  EXPECT_EQ(c.check(b.tree(), deep).error(),
            SpecError(spec_error::ExpressionPolicy{too_deep, "derivations['x y']"}));
  // Broken syntax passes this walk. Of the two refused expressions here, the one that ran into a
  // limit is the one it reports.
  EXPECT_TRUE(c.check(b.tree(), invalid).has_value());
  EXPECT_EQ(c.check(b.tree(), unlowered).error(),
            unsupported_construct("frobnicate", "columns[3].derivation"));
}

TEST(CheckExpressionSubtree, ProjectFunctionsPassOnlyWhenAdmitted) {
  TreeBuilder b;
  AstNodeId f = b.function("bmi", {}, b.path({"derivation"}));
  Checker c;
  EXPECT_EQ(c.check(b.tree(), f).error(), spec_refusal());
  // An unset list and an empty one both refuse the function. Setting it here also makes the insert
  // below valid, since that reaches through the optional.
  c.context.admitted_functions = std::set<AstNodeId>{};
  EXPECT_EQ(c.check(b.tree(), f).error(), spec_refusal());
  // Admission goes by node id, not by function name.
  c.context.admitted_functions->insert(f);
  EXPECT_TRUE(c.check(b.tree(), f).has_value());
}

TEST(CheckExpressionSubtree, CaseEntriesInOrderAndTheFirstErrorEndsTheWalk) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  SpecPathId cases = b.field(at, "cases");
  SpecPathId when0 = b.path_below(cases, {0, "when"});
  SpecPathId when1 = b.path_below(cases, {1, "when"});
  AstNodeId cond0 = b.condition("A = 1", when0);
  AstNodeId value0 = b.name("X", b.path_below(cases, {0, "then"}));
  // The second condition carries a recorded size failure, so the walk can only reach it after it
  // has dealt with the first entry.
  AstNodeId cond1 = b.failed_expression(
      "STR_CONTAINS(A, '...')", TreeBuilder::limit_violation(RegexLimit::Size, 10485760), when1);
  AstNodeId value1 = b.name("Y", b.path_below(cases, {1, "then"}));
  AstNodeId root = b.case_node({{cond0, value0, {}}, {cond1, value1, {}}}, at);

  Checker c;
  // The failure has a limit but no measured size, and its path is that of the condition, not of
  // the case node.
  EXPECT_EQ(c.check(b.tree(), root).error(),
            limit_of("regex_size", 10485760, std::nullopt, "derivation.cases[1].when"));
  // The first entry's value was checked before the second condition failed.
  EXPECT_EQ(c.services.log, std::vector<std::string>{"bind derivation.cases[0].then"});

  c.services.log.clear();
  // Now the first value fails to bind. The result is the refusal and not the size limit, which
  // shows that the second condition was not reached.
  c.services.bind_error = spec_refusal();
  EXPECT_EQ(c.check(b.tree(), root).error(), spec_refusal());
  EXPECT_EQ(c.services.log, std::vector<std::string>{"bind derivation.cases[0].then"});
}

TEST(CheckExpressionSubtree, ServicesOfOtherForms) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  AstNodeId a = b.name("A", b.field(at, "a"));
  AstNodeId flag = b.add(ast::FlagNode{a, {}, {}, {}}, b.field(at, "flag"));
  ast::RowFunctionNode row;
  AstNodeId window = b.add(row, b.field(at, "window"));
  ast::AggregateNode aggregate;
  aggregate.value = a;
  AstNodeId agg = b.add(aggregate, b.field(at, "aggregate"));
  ast::OdmNode odm;
  odm.item = a;
  AstNodeId odm_id = b.add(odm, b.field(at, "odm"));
  ast::FirstAvailableNode first;
  // The same node is listed twice on purpose: the log below has two bind entries for it, so
  // repeated nodes are checked again.
  first.sources = {a, a};
  // This text is no date, so decoding the default fails. Both sources are bound by then, which
  // places the default after them.
  first.default_value = b.slot_at(TreeBuilder::date_slot("never"), at, "default");
  AstNodeId first_id = b.add(first, b.field(at, "first"));

  Checker c;
  for (AstNodeId id : {flag, window, agg, odm_id}) EXPECT_TRUE(c.check(b.tree(), id).has_value());
  EXPECT_EQ(c.check(b.tree(), first_id).error(),
            unsupported_construct("literal", "derivation.default"));
  // Flag, aggregate and odm nodes all refer to the name, yet each makes a single request to its
  // own service. The two binds at the end come from the sources of the last node.
  EXPECT_EQ(c.services.log,
            (std::vector<std::string>{"predicate derivation.flag", "window derivation.window",
                                      "aggregate derivation.aggregate", "odm derivation.odm",
                                      "bind derivation.a", "bind derivation.a"}));
}

TEST(CheckReferenceNode, SourceFiltersAndIntermediates) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  SpecPathId filter_at = b.field(at, "filter");
  // A recorded depth failure of 130 makes it visible whether the filter was looked at.
  AstNodeId filter =
      b.failed_expression("deep", TreeBuilder::limit_violation(RegexLimit::Depth, 130), filter_at);
  AstNodeId lab =
      b.source(b.name("lab.AVAL", at), at, [&](ast::SourceNode& s) { s.filter = filter; });
  AstNodeId not_a_name = b.source(b.literal(TreeBuilder::text_slot("x"), at), at);

  Checker c;
  EXPECT_EQ(c.check(b.tree(), lab).error(),
            limit_of("semantic_depth", 130, std::nullopt, "derivation.filter"));
  // A source must wrap a name; one around a literal is refused without asking the binder, as the
  // empty log confirms.
  EXPECT_EQ(c.check(b.tree(), not_a_name).error(), spec_refusal());
  EXPECT_TRUE(c.services.log.empty());

  // A source that reads an intermediate without its optional part leaves the
  // filter to the binder.
  c.context.intermediates = {{"lab", true}};
  EXPECT_FALSE(c.check(b.tree(), lab).has_value());
  c.context.intermediates = {{"lab", false}};
  EXPECT_TRUE(c.check(b.tree(), lab).has_value());
  // The one entry comes from the last check. Before that, the filter's failure ended the walk
  // ahead of binding.
  EXPECT_EQ(c.services.log, std::vector<std::string>{"bind derivation"});
}

TEST(CheckCallSubtree, SourceArgumentsThenTheArgumentCheck) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  AstNodeId source = b.source(b.name("AGE", at), b.field(at, "source"));
  AstNodeId name = b.name("SEX", b.field(at, "name"));
  // Both arguments are names underneath, but only the one wrapped in a source node is bound on its
  // own. The plain name is left to the call check, which follows.
  AstNodeId call = b.call(CallOperation::StrPad, {{name, 0}, {source, 1}}, at);
  Checker c;
  c.services.call_failure = CallNotApplicable{};
  EXPECT_EQ(c.check(b.tree(), call).error(), spec_refusal());
  EXPECT_EQ(c.services.log,
            (std::vector<std::string>{"bind derivation.source", "call derivation"}));
  // The node handed in is a name and not a call, so it is refused whatever operation is asked for.
  EXPECT_EQ(check_call_subtree(c.context, b.tree(), name, CallOperation::StrPad, 0).error(),
            spec_refusal());
}

TEST(ExpressionErrorToSpecError, EveryFailure) {
  std::vector<Diagnostic> diagnostics = {new_diagnostic_at_path(DiagnosticKind{}, "x")};
  // The slot decides the error: an integer that does not fit is reported with its text, while the
  // text slot below gives the general "literal" construct.
  EXPECT_EQ(expression_error_to_spec_error(
                LiteralFailure{TreeBuilder::integer_slot("99999999999999999999"), "p"}),
            literal_overflow_error("p", "99999999999999999999"));
  EXPECT_EQ(expression_error_to_spec_error(LiteralFailure{TreeBuilder::text_slot("t"), "p"}),
            unsupported_construct("literal", "p"));
  // The number in the overrun becomes the limit, and the actual value stays empty.
  EXPECT_EQ(expression_error_to_spec_error(
                CallLimitOverrun{CallLimitResource::RegexSize, 5, "p.pattern"}),
            limit_of("regex_size", 5, std::nullopt, "p.pattern"));
  EXPECT_EQ(
      expression_error_to_spec_error(CallLimitOverrun{CallLimitResource::SemanticDepth, 128, "p"}),
      limit_of("semantic_depth", 128, std::nullopt, "p"));
  EXPECT_EQ(
      expression_error_to_spec_error(UnsupportedConstruct{"mapping_dictionary_resource", "p.dict"}),
      unsupported_construct("mapping_dictionary_resource", "p.dict"));
  // A call that does not apply carries no details, so the plain refusal stands for it.
  EXPECT_EQ(expression_error_to_spec_error(CallNotApplicable{}), spec_refusal());
  EXPECT_EQ(expression_error_to_spec_error(diagnostics),
            SpecError{spec_error::Diagnostics{diagnostics}});
}

TEST(ExpressionLimitError, ResourcesAndOtherFailures) {
  EXPECT_EQ(expression_limit_error(TreeBuilder::limit_violation(RegexLimit::Size, 10485760), "p"),
            limit_of("regex_size", 10485760, std::nullopt, "p"));
  // Regex depth and expression nesting share the resource name semantic_depth; regex size has its
  // own. A missing path is passed on as missing.
  EXPECT_EQ(
      expression_limit_error(TreeBuilder::limit_violation(RegexLimit::Depth, 130), std::nullopt),
      limit_of("semantic_depth", 130, std::nullopt, std::nullopt));
  EXPECT_EQ(expression_limit_error(TreeBuilder::limit_violation(NestingDepth{}, 128), "p"),
            limit_of("semantic_depth", 128, std::nullopt, "p"));
  // A failure that is not about a limit has no limit to report and becomes the plain refusal.
  EXPECT_EQ(expression_limit_error(
                violation::Invalid{SourcePosition{2, 2}, expression_error::Syntax{}, "x"}, "p"),
            spec_refusal());
}

TEST(CollectExpressionReferences, NamesInWalkOrderWithRepeats) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  AstNodeId start = b.name("START", at);
  AstNodeId end = b.name("END", at);
  AstNodeId diff = b.call(CallOperation::Diff, {{start, 3}, {end, 4}}, at);

  AstNodeId source = b.name("DT", at);
  AstNodeId bound = b.name("LOWER", at);
  // The argument at position 5 is a name as well, but LOWER does not appear in the expected list;
  // DT, from position 1, does.
  AstNodeId impute = b.call(CallOperation::Impute, {{source, 1}, {bound, 5}}, at);

  AstNodeId var = b.name("VAR", at);
  AstNodeId tpl = b.call(CallOperation::StrTemplate, {{var, 2}}, at);
  AstNodeId cond = b.condition("FLAG = 'Y'", at);
  // The entries without a condition are still walked in order, so the first of them does not end
  // the collection.
  AstNodeId root =
      b.case_node({{cond, diff, {}}, {std::nullopt, impute, {}}, {std::nullopt, tpl, {}}}, at);

  auto names = collect_expression_references(b.tree(), root, false, false, false);
  ASSERT_TRUE(names.has_value());
  // str_template names come last, after the walk.
  EXPECT_EQ(*names,
            (std::vector<std::string>{"FLAG", "START", "END", "START", "END", "DT", "VAR"}));
}

TEST(CollectExpressionReferences, AggregatesAndFlags) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  // Two of the three columns are written with a qualifier, which is what the first flag of the
  // collector turns on.
  AstNodeId value_id =
      b.expression("SUM(AVAL) + SUM(adsl.AGE) + COUNT(vs.*)", at, BindingMode::Aggregate);
  ast::AggregateNode aggregate;
  aggregate.value = value_id;
  aggregate.key_selector = KeySelector::Terms;
  // The second key term hides its name inside a case node, so K2 turns up only if key terms are
  // walked and not just read as names.
  aggregate.key_terms = {b.name("USUBJID", at),
                         b.case_node({{std::nullopt, b.name("K2", at), {}}}, at)};
  // The literal in the group adds nothing to the result.
  aggregate.group = {b.name("PARAMCD", at), b.name("dm.ARM", at),
                     b.literal(TreeBuilder::text_slot("x"), at)};
  aggregate.filter = b.condition("AVAL > 0", at);
  aggregate.between = BetweenRange{std::nullopt, std::nullopt, b.name("ADT", at)};
  AstNodeId agg = b.add(aggregate, at);

  // Names come in the order value, key terms, group, filter, range. Without the first flag,
  // adsl.AGE, vs.* and dm.ARM are left out; with it, each takes its place in that order.
  EXPECT_EQ(*collect_expression_references(b.tree(), agg, false, false, false),
            (std::vector<std::string>{"AVAL", "USUBJID", "K2", "PARAMCD", "AVAL", "ADT"}));
  EXPECT_EQ(*collect_expression_references(b.tree(), agg, true, false, false),
            (std::vector<std::string>{"AVAL", "adsl.AGE", "vs.*", "USUBJID", "K2", "PARAMCD",
                                      "dm.ARM", "AVAL", "ADT"}));

  ast::RowFunctionNode row;
  row.operands = {b.name("AVAL", at)};
  AstNodeId row_id = b.add(row, at);
  AstNodeId fn = b.function("f", {{"x", b.name("X", at)}}, at);
  // Names below row functions and project functions are left out unless the second or the third
  // flag asks for them. Leaving them out is a success with an empty list, not an error.
  EXPECT_TRUE(collect_expression_references(b.tree(), row_id, false, false, false)->empty());
  EXPECT_EQ(*collect_expression_references(b.tree(), row_id, false, true, false),
            std::vector<std::string>{"AVAL"});
  EXPECT_TRUE(collect_expression_references(b.tree(), fn, false, false, false)->empty());
  EXPECT_EQ(*collect_expression_references(b.tree(), fn, false, false, true),
            std::vector<std::string>{"X"});

  AstNodeId failed =
      b.failed_expression("x", TreeBuilder::limit_violation(RegexLimit::Size, 9), at);
  AstNodeId flag = b.add(ast::FlagNode{failed, {}, {}, {}}, at);
  // The failed expression does have a path, but the collector reports its limit without one.
  EXPECT_EQ(collect_expression_references(b.tree(), flag, false, false, false).error(),
            limit_of("regex_size", 9, std::nullopt, std::nullopt));
}

TEST(CollectExpressionReferences, DepthIsBounded) {
  TreeBuilder b;
  AstNodeId fine = nested_cases(b, 128);
  EXPECT_EQ(*collect_expression_references(b.tree(), fine, false, false, false),
            std::vector<std::string>{"AGE"});
  TreeBuilder deeper;
  AstNodeId deep = nested_cases(deeper, 129);
  // The same tree makes check_expression_subtree name the path of the case node at depth 128; the
  // collector gives the depth alone.
  EXPECT_EQ(collect_expression_references(deeper.tree(), deep, false, false, false).error(),
            limit(129, std::nullopt));
}

}  // namespace
}  // namespace quelt
