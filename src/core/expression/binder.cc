/*
 * Parses an expression, judges it against the rules of its mode and gathers what evaluation needs
 * from the accepted tree. Two passes do the judging: a flat scan for refused constructs, then a
 * recursive walk that tells each node whether its place wants a truth value or an ordinary value.
 * The walk also compiles pattern arguments into slots numbered like the tree's nodes. After both
 * succeed, the literals, reductions and name lists are collected from the same tree, so node
 * indexes link these tables. A violation ends the work at once and becomes the result.
 */
#include "core/expression/binder.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/expression/parser.h"
#include "core/expression/scalar_function.h"
#include "core/expression/syntax_queries.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

namespace {

using BindResult = std::expected<void, ExpressionPolicyViolation>;
using PolicyFailure = std::unexpected<ExpressionPolicyViolation>;

// Used in two senses: what a node yields, and what the place holding it expects. The walk compares
// the two.
enum class Role : std::uint8_t { Truth, Value };

// The construct a mode refuses for a node kind, if any.
std::optional<ConstructKind> refused_construct(BindingMode mode, ExpressionNodeKind kind) {
  // Predicate mode refuses no node kind. The other modes all refuse truth and comparison kinds,
  // while strings and temporals are refused in Aggregate mode alone.
  if (mode == BindingMode::Predicate) return std::nullopt;
  switch (kind) {
    case ExpressionNodeKind::String:
      if (mode == BindingMode::Aggregate) return ConstructKind::String;
      return std::nullopt;
    case ExpressionNodeKind::Temporal:
      if (mode == BindingMode::Aggregate) return ConstructKind::Temporal;
      return std::nullopt;
    case ExpressionNodeKind::Truth:
    case ExpressionNodeKind::Not:
    case ExpressionNodeKind::And:
    case ExpressionNodeKind::Or:
      return ConstructKind::Boolean;
    case ExpressionNodeKind::Comparison:
    case ExpressionNodeKind::NullTest:
    case ExpressionNodeKind::InList:
    case ExpressionNodeKind::Between:
    case ExpressionNodeKind::Like:
      return ConstructKind::Comparison;
    // Calls and reductions pass here because their admission depends on the function name, the
    // arguments or the nesting, which the later walk checks.
    default:
      return std::nullopt;
  }
}

constexpr std::string_view pattern_function_word = "str_contains";

// Holds a reference to the tree, which must outlive it and keep its place. The pattern table has
// one slot per node, and just the slots of STR_CONTAINS calls are filled. Call run first and take
// the patterns after it succeeds; taking them moves the table out, so it can be done once.
class Binder {
 public:
  Binder(const ExpressionTree& tree, BindingMode mode)
      : tree_(tree), mode_(mode), patterns_(tree.nodes.size()) {}

  // The construct scan comes first, so a refused construct is reported ahead of a misplaced
  // operand or a bad call, even when that one stands earlier in the text. The root must yield a
  // truth value in Predicate mode and an ordinary value otherwise.
  BindResult run() {
    QUELT_RETURN_IF_ERROR(scan_constructs());
    return bind_node(tree_.root, mode_ == BindingMode::Predicate ? Role::Truth : Role::Value);
  }

  std::vector<std::optional<PortableRegex>> take_patterns() { return std::move(patterns_); }

 private:
  PolicyFailure fail(std::uint64_t byte, ExpressionError failure, std::string message) const {
    return PolicyFailure(violation::Invalid{SourcePosition{byte, character_offset(tree_, byte)},
                                            std::move(failure), std::move(message)});
  }

  // The refused node with the smallest anchor (the lowest index on a tie).
  BindResult scan_constructs() const {
    std::optional<NodeIndex> first;
    std::optional<ConstructKind> construct;
    for (NodeIndex index = 0; index < tree_.nodes.size(); ++index) {
      const ExpressionNode& node = tree_.nodes[index];
      const auto refused = refused_construct(mode_, node.kind());
      if (!refused) continue;
      // Nodes are compared by anchor because index order need not be source order. With refused
      // anchors 7, 3 and 3 at indexes 0, 1 and 2, index 1 wins: 3 is less than 7, and the strict
      // comparison keeps it over index 2.
      if (!first || node.anchor < tree_.nodes[*first].anchor) {
        first = index;
        construct = refused;
      }
    }
    if (!first) return {};
    return fail(tree_.nodes[*first].anchor, expression_error::ProhibitedConstruct{*construct},
                std::string(construct_word(*construct)) + " is not admitted here");
  }

  // Here `required` is the role the node itself fills and `role` the one its place expects. A
  // truth value in an operand's place is reported at the node's own anchor. An ordinary value
  // where a truth value is expected is reported at the token after it, where the operator is
  // missing.
  BindResult check_role(const ExpressionNode& node, Role required, Role role) const {
    if (role == required) return {};
    if (required == Role::Truth) {
      return fail(node.anchor, expression_error::Syntax{}, "a truth value is not an operand");
    }
    return fail(node.next_token, expression_error::Syntax{},
                "operand must be followed by a Boolean operator");
  }

  BindResult bind_all(const std::vector<NodeIndex>& operands, Role role) {
    // Operands are bound in list order and the first violation stops the loop, which fixes the one
    // reported when several operands are wrong.
    for (const NodeIndex operand : operands) QUELT_RETURN_IF_ERROR(bind_node(operand, role));
    return {};
  }

  // Children are bound before the node's own role is checked, so an inner violation wins over an
  // outer one. If `NOT a` stands as an operand, the report concerns the bare `a`, not the
  // misplaced NOT.
  BindResult bind_node(NodeIndex index, Role role) {
    const ExpressionNode& node = tree_.node(index);
    switch (node.kind()) {
      case ExpressionNodeKind::Group:
        // Parentheses hand the expected role through unchanged, so a grouped node is judged as if
        // it stood there alone.
        return bind_node(node.as<GroupNode>().inner, role);
      case ExpressionNodeKind::Truth:
        return check_role(node, Role::Truth, role);
      case ExpressionNodeKind::Not:
      case ExpressionNodeKind::And:
      case ExpressionNodeKind::Or:
        QUELT_RETURN_IF_ERROR(bind_all(node_children(node), Role::Truth));
        return check_role(node, Role::Truth, role);
      case ExpressionNodeKind::Comparison:
      case ExpressionNodeKind::NullTest:
      case ExpressionNodeKind::InList:
      case ExpressionNodeKind::Between:
      case ExpressionNodeKind::Like:
        QUELT_RETURN_IF_ERROR(bind_all(node_children(node), Role::Value));
        return check_role(node, Role::Truth, role);
      case ExpressionNodeKind::Sign:
      case ExpressionNodeKind::Arithmetic:
        QUELT_RETURN_IF_ERROR(bind_all(node_children(node), Role::Value));
        return check_role(node, Role::Value, role);
      case ExpressionNodeKind::Call:
        // The call is passed by index rather than by node, since that index also selects its
        // pattern slot.
        return bind_call(index, role);
      case ExpressionNodeKind::Reduction:
        return bind_reduction(node, role);
      default:
        return check_role(node, Role::Value, role);
    }
  }

  BindResult bind_reduction(const ExpressionNode& node, Role role) {
    const auto& reduction = node.as<ReductionNode>();
    // Binding the argument first puts violations inside it ahead of those of this reduction.
    // Outside Aggregate mode, the innermost of several nested reductions is therefore the one
    // refused.
    QUELT_RETURN_IF_ERROR(bind_node(reduction.argument, Role::Value));
    if (mode_ != BindingMode::Aggregate) {
      return fail(reduction.name.start,
                  expression_error::ProhibitedFunction{
                      std::string(source_slice(tree_, reduction.name.start, reduction.name.end)),
                      std::nullopt},
                  "the function is not admitted here");
    }
    // With three reductions nested in Aggregate mode, the innermost binds, then the middle one
    // finds it and fails. The finding names the middle and the innermost reducer, and the
    // outermost is not reached.
    if (const auto inner = find_reduction(reduction.argument)) {
      return fail(reduction.name.start,
                  expression_error::NestedReduction{reduction.reducer, *inner},
                  "reductions do not nest");
    }
    return check_role(node, Role::Value, role);
  }

  // The first reduction in the subtree: the node itself, then depth-first in
  // operand order.
  std::optional<Reducer> find_reduction(NodeIndex index) const {
    const ExpressionNode& node = tree_.node(index);
    if (const auto* reduction = std::get_if<ReductionNode>(&node.payload)) {
      return reduction->reducer;
    }
    for (const NodeIndex child : node_children(node)) {
      if (const auto found = find_reduction(child)) return found;
    }
    return std::nullopt;
  }

  BindResult bind_call(NodeIndex index, Role role) {
    const ExpressionNode& node = tree_.node(index);
    const auto& call = node.as<CallNode>();
    const std::string_view name = source_slice(tree_, call.name.start, call.name.end);
    const std::optional<ScalarFunction> function = lookup_scalar_function(name);
    // STR_CONTAINS outside Predicate mode is refused in the same way as a name the function table
    // does not know.
    const bool admitted = function.has_value() && (*function != ScalarFunction::StrContains ||
                                                   mode_ == BindingMode::Predicate);
    if (!admitted) {
      // The call is refused in any case, but a violation inside its arguments is reported in
      // preference to it.
      QUELT_RETURN_IF_ERROR(bind_all(call.args, Role::Value));
      return fail(call.name.start,
                  expression_error::ProhibitedFunction{std::string(name), std::nullopt},
                  "the function is not admitted here");
    }
    // The argument count in this failure sets it apart from a name that is not admitted, which
    // carries no count.
    const auto wrong_count = [&]() {
      return fail(call.name.start,
                  expression_error::ProhibitedFunction{std::string(name), call.args.size()},
                  "the function takes another number of arguments");
    };
    if (*function == ScalarFunction::StrContains) {
      // The indexing of both arguments below relies on this count.
      if (call.args.size() != 2) {
        QUELT_RETURN_IF_ERROR(bind_all(call.args, Role::Value));
        return wrong_count();
      }
      QUELT_RETURN_IF_ERROR(bind_node(call.args[0], Role::Value));
      // The pattern skips the ordinary walk: bind_pattern demands a literal and compiles it, after
      // the first argument has been found valid.
      QUELT_RETURN_IF_ERROR(bind_pattern(index, call.args[1]));
      return check_role(node, Role::Truth, role);
    }
    QUELT_RETURN_IF_ERROR(bind_all(call.args, Role::Value));
    // The count is compared after the arguments are bound, so a faulty argument is reported before
    // a wrong number of them.
    if (call.args.size() != scalar_function_arity(*function)) return wrong_count();
    return check_role(node, Role::Value, role);
  }

  // Compiles the pattern argument of the STR_CONTAINS call at `call` into the
  // call's slot.
  BindResult bind_pattern(NodeIndex call, NodeIndex argument) {
    const ExpressionNode& node = tree_.node(argument);
    // Groups are not unwrapped here, so a string literal inside parentheses is refused as a
    // pattern too.
    const auto* literal = std::get_if<StringNode>(&node.payload);
    if (literal == nullptr) {
      return fail(node.anchor, expression_error::PatternNotLiteral{},
                  std::string(pattern_function_word) + " pattern must be a string literal");
    }
    auto compiled = compile_portable_regex(literal->value);
    if (compiled) {
      // The slot belongs to the call node, not to the literal, so a compiled pattern is found by
      // the call's index.
      patterns_[call] = std::move(*compiled);
      return {};
    }
    // The position reported is the start of the literal in the expression. The offset of a syntax
    // error counts within the pattern text and travels separately in InvalidRegex.
    const std::uint64_t at = node.span.start;
    if (const auto* syntax = std::get_if<PortableRegexSyntaxError>(&compiled.error())) {
      const std::string reason(syntax->message);
      return fail(at, expression_error::InvalidRegex{syntax->offset, reason},
                  "invalid regex in " + std::string(pattern_function_word) + " pattern: " + reason);
    }
    // std::get throws on another alternative, so a new kind of regex error needs its own branch
    // above. A limit on a resource other than Depth is reported as Size.
    const auto& limit = std::get<PortableRegexLimitError>(compiled.error());
    const RegexLimit resource =
        limit.resource == PortableRegexResource::Depth ? RegexLimit::Depth : RegexLimit::Size;
    return PolicyFailure(
        violation::Limit{SourcePosition{at, character_offset(tree_, at)}, resource, limit.limit});
  }

  const ExpressionTree& tree_;
  BindingMode mode_;
  std::vector<std::optional<PortableRegex>> patterns_;
};

// Marks the node and its descendants. The marks need one entry per tree node, and the recursion
// goes as deep as the subtree.
void mark_subtree(const ExpressionTree& tree, NodeIndex index, std::vector<bool>& marks) {
  marks[index] = true;
  for (const NodeIndex child : node_children(tree.node(index))) mark_subtree(tree, child, marks);
}

// A list of distinct names in first-seen order, indexed by the names'
// views into the expression source, which outlives the collection.
class DistinctNames {
 public:
  explicit DistinctNames(std::vector<std::string>& list) : list_(list) {}

  void add(std::string_view text) {
    // try_emplace succeeds for a name's first sighting, and just then is the name copied to the
    // list. Adding a, b, a leaves a, b. Names compare byte by byte, so `a` and `A` are two
    // entries.
    if (slots_.try_emplace(text, list_.size()).second) list_.emplace_back(text);
  }

 private:
  std::vector<std::string>& list_;
  std::unordered_map<std::string_view, std::size_t> slots_;
};

// Expects an argument already freed of its groups; a group node would be classed as a general
// expression.
ReductionArgument reduction_argument_of(const ExpressionTree& tree, NodeIndex argument) {
  switch (tree.node(argument).kind()) {
    case ExpressionNodeKind::Identifier:
      return reduction_argument::Column{std::string(node_source_text(tree, argument))};
    case ExpressionNodeKind::RecordStar: {
      const std::string_view text = node_source_text(tree, argument);
      // Drops the two closing bytes: `ab.*` has four, so substr(0, 2) keeps the qualifier `ab`.
      return reduction_argument::RecordStar{std::string(text.substr(0, text.size() - 2))};
    }
    default:
      return reduction_argument::Expression{};
  }
}

// Steps after a successful role walk: literals, reductions, name lists.
void collect_bound_parts(BoundExpression& bound) {
  const ExpressionTree& tree = bound.tree;
  bound.literals.reserve(tree.nodes.size());
  // Every node gets an entry, literal or not, so a node's index also finds its decoded literal.
  for (const ExpressionNode& node : tree.nodes) bound.literals.push_back(decode_literal(node));

  std::vector<bool> inside_reduction(tree.nodes.size(), false);
  for (NodeIndex index = 0; index < tree.nodes.size(); ++index) {
    const auto* reduction = std::get_if<ReductionNode>(&tree.nodes[index].payload);
    if (reduction == nullptr) continue;
    // The marking starts at the argument as written, groups included, and leaves the reduction
    // node itself unmarked.
    mark_subtree(tree, reduction->argument, inside_reduction);
    const NodeIndex argument = unwrap_groups(tree, reduction->argument);
    bound.reductions.push_back(AdmittedReduction{reduction_argument_of(tree, argument),
                                                 std::string(node_source_text(tree, index)), index,
                                                 argument, reduction->reducer});
  }

  const NodeIndex root = unwrap_groups(tree, tree.root);
  for (std::size_t position = 0; position < bound.reductions.size(); ++position) {
    // Set when the whole expression, apart from enclosing parentheses, is one reduction. A
    // reduction that is merely an operand, as in a sum with 1, does not match the root.
    if (bound.reductions[position].node == root) bound.root_reduction = position;
  }

  DistinctNames identifiers(bound.identifiers);
  DistinctNames row_identifiers(bound.row_identifiers);
  for (NodeIndex index = 0; index < tree.nodes.size(); ++index) {
    if (tree.nodes[index].kind() != ExpressionNodeKind::Identifier) continue;
    const std::string_view text = node_source_text(tree, index);
    identifiers.add(text);
    // A name read both inside and outside a reduction enters both lists; one read solely inside
    // reductions stays out of row_identifiers.
    if (!inside_reduction[index]) row_identifiers.add(text);
  }

  // The scan state must live across the loop, since it carries the progress from one call to the
  // next.
  SyntaxScan stars;
  while (const auto qualifier = next_new_star_qualifier(tree, stars)) {
    bound.qualifiers.emplace_back(*qualifier);
  }
}

}  // namespace

std::expected<BoundExpression, ExpressionPolicyViolation> bind_expression(
    std::string_view text, BindingMode mode, std::string_view spec_path) {
  QUELT_ASSIGN_OR_RETURN(ExpressionTree parsed, parse_expression(text));

  BoundExpression bound;
  // The tree moves to its final home before the binder is built, because the binder refers to it
  // there.
  bound.tree = std::move(parsed);
  Binder binder(bound.tree, mode);
  QUELT_RETURN_IF_ERROR(binder.run());
  bound.patterns = binder.take_patterns();
  bound.spec_path = std::string(spec_path);
  bound.mode = mode;
  collect_bound_parts(bound);
  // Comes last, when the tree, patterns, literals, reductions and name lists are all in place.
  resolve_evaluation_tables(bound);
  return bound;
}

// Takes the index of the reduction node itself, not of its argument or an enclosing group. The
// result is a position in bound.reductions, the same numbering root_reduction uses; a node without
// an entry breaks an invariant.
std::size_t find_admitted_reduction(const BoundExpression& bound, NodeIndex node) {
  for (std::size_t position = 0; position < bound.reductions.size(); ++position) {
    if (bound.reductions[position].node == node) return position;
  }
  internal_error("an admitted reduction node");
}

}  // namespace quelt
