/*
 * Checks the operand types of a bound predicate and collects what is wrong as findings in the
 * context. The walk goes down through NOT, AND and OR, keeping the route to the current place. At
 * each test it first looks inside the operands for non-numeric input to calculations, then
 * compares the operand types with each other or with text. A type that can't be determined yields
 * no finding. A separate walk collects the distinct identifier names below a node.
 */
#include "core/expression/expression_typing.h"

#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/type_scope.h"
#include "core/internal_error.h"
#include "core/value/scalar_order.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

// An unknown type answers false: only a type known to be non-numeric counts.
bool is_non_numeric_type(std::optional<ValueType> type) {
  return type && !is_numeric_value_type(*type);
}

std::optional<ValueType> literal_value_type(const BoundExpression& bound, NodeIndex node) {
  // `literals` is indexed by node index, like the arena. A slot that is out of range or empty
  // means the node was not decoded as a literal, which is a broken invariant and not an unknown
  // type.
  QUELT_CHECK_LT(node, bound.literals.size(), "a decoded literal");
  const std::optional<OwnedCell>& literal = bound.literals[node];
  QUELT_CHECK(literal.has_value(), "a decoded literal");
  switch (cell_kind(*literal)) {
    case CellKind::Str:
      return ValueType::Str;
    case CellKind::Int:
      return ValueType::Int;
    case CellKind::Float:
      return ValueType::Float;
    case CellKind::Bool:
      return ValueType::Bool;
    case CellKind::Date:
      return ValueType::Date;
    case CellKind::DateTime:
      return ValueType::DateTime;
    // A missing value has no type to compare, so the result is the same as for an unknown type.
    case CellKind::Missing:
      return std::nullopt;
  }
  internal_error("a decoded literal has a cell kind");
}

void report_numeric_input(TypeCheckContext& context, NodeIndex node, ValueType type) {
  const std::string_view text = node_source_text(context.bound.tree, node);
  // Each distinct source text is reported once per set of reported texts: if SEX is text, `SEX +
  // SEX` gives one finding. The key is the text as written, so a different spelling counts as a
  // different input.
  if (!context.reported_texts.emplace(text).second) return;
  // Built in place: moving a finished variant in makes g++ 12 at -O3 warn that
  // members of the other alternatives may be used uninitialized.
  context.findings.emplace_back(std::in_place_type<type_finding::NumericInputType>, type,
                                std::string(text));
}

// Pushes a route step for the life of the scope.
class TypingRouteStep {
 public:
  // Keeps a reference to the context's route, so the context must outlive the step. Steps must end
  // in reverse order of creation, which nested scopes ensure, because the destructor pops whatever
  // is last.
  TypingRouteStep(TypeCheckContext& context, RouteTag tag) : route_(context.route) {
    route_.push_back(RouteStep{tag, 0});
  }
  ~TypingRouteStep() { route_.pop_back(); }
  // A copy would pop the route a second time and remove a step that belongs to an outer scope.
  TypingRouteStep(const TypingRouteStep&) = delete;
  TypingRouteStep& operator=(const TypingRouteStep&) = delete;

 private:
  std::vector<RouteStep>& route_;
};

// The text-operand rule of LIKE and STR_CONTAINS: the type of an operand
// that is known and not str.
std::optional<ValueType> non_text_type(const TypeCheckContext& context, NodeIndex node) {
  const std::optional<ValueType> type = operand_value_type(context, node);
  if (!type || *type == ValueType::Str) return std::nullopt;
  return type;
}

}  // namespace

std::optional<ValueType> operand_value_type(const TypeCheckContext& context, NodeIndex node) {
  const ExpressionTree& tree = context.bound.tree;
  // Parentheses don't affect the type, so `(AGE)` is typed like `AGE`. The index is replaced as
  // well, because the literal lookup needs the literal's own slot.
  node = unwrap_groups(tree, node);
  switch (tree.node(node).kind()) {
    case ExpressionNodeKind::Number:
    case ExpressionNodeKind::String:
    case ExpressionNodeKind::Temporal:
      return literal_value_type(context.bound, node);
    case ExpressionNodeKind::Identifier:
      return context.scope.type_of(node_source_text(tree, node));
    case ExpressionNodeKind::Sign:
    case ExpressionNodeKind::Arithmetic:
    case ExpressionNodeKind::Call: {
      const ValueKinds kinds = infer_numeric_kinds(context.bound, node, context.scope);
      std::optional<ValueType> type;
      // Only a set of exactly one kind gives a type; a calculation that may be either Int or Float
      // stays unknown.
      if (kinds == ValueKinds::from_bits(ValueKinds::kInt)) type = ValueType::Int;
      if (kinds == ValueKinds::from_bits(ValueKinds::kFloat)) type = ValueType::Float;
      // A calculation with a non-numeric input gets no type, even if its kinds came out as one. In
      // `SEX + 1 = 'M'` with SEX a text, the input is the error to report, and a pair finding on
      // top would only repeat it.
      if (!type || mentions_non_numeric(context, node)) return std::nullopt;
      return type;
    }
    default:
      // NULL, truth values and nested predicates have no operand type here, so comparisons with
      // them are not judged.
      return std::nullopt;
  }
}

// Searches the whole subtree and stops at the first hit. An identifier of unknown type does not
// count, nor does a call without arguments.
bool mentions_non_numeric(const TypeCheckContext& context, NodeIndex node) {
  const ExpressionTree& tree = context.bound.tree;
  const ExpressionNode& current = tree.node(node);
  switch (current.kind()) {
    case ExpressionNodeKind::String:
    case ExpressionNodeKind::Temporal:
      return true;
    case ExpressionNodeKind::Identifier:
      return is_non_numeric_type(context.scope.type_of(node_source_text(tree, node)));
    case ExpressionNodeKind::Number:
    case ExpressionNodeKind::Truth:
    case ExpressionNodeKind::Null:
    case ExpressionNodeKind::RecordStar:
      return false;
    default:
      for (const NodeIndex child : node_children(current)) {
        if (mentions_non_numeric(context, child)) return true;
      }
      return false;
  }
}

// `numeric_position` says whether the node feeds a calculation. Callers start with false; it turns
// true below a sign, an arithmetic operator or a call, and a group passes it on unchanged. So `SEX
// = 'M'` reports nothing, while in `-(SEX)` the sign sets it, the group keeps it, and a text SEX
// is reported.
void check_value_operands(TypeCheckContext& context, NodeIndex node, bool numeric_position) {
  const ExpressionTree& tree = context.bound.tree;
  const ExpressionNode& current = tree.node(node);
  switch (current.kind()) {
    case ExpressionNodeKind::String:
      if (numeric_position) report_numeric_input(context, node, ValueType::Str);
      return;
    case ExpressionNodeKind::Temporal:
      if (numeric_position) {
        report_numeric_input(context, node,
                             current.as<TemporalNode>().is_datetime ? ValueType::DateTime
                                                                    : ValueType::Date);
      }
      return;
    case ExpressionNodeKind::Identifier: {
      if (!numeric_position) return;
      const std::optional<ValueType> type = context.scope.type_of(node_source_text(tree, node));
      if (is_non_numeric_type(type)) report_numeric_input(context, node, *type);
      return;
    }
    case ExpressionNodeKind::Group:
      check_value_operands(context, current.as<GroupNode>().inner, numeric_position);
      return;
    case ExpressionNodeKind::Sign:
    case ExpressionNodeKind::Arithmetic:
    case ExpressionNodeKind::Call:
      for (const NodeIndex child : node_children(current)) {
        // Each argument of a call counts as numeric input, whatever the function. The call in a
        // truth position is handled apart, in check_predicate_operands.
        check_value_operands(context, child, true);
      }
      return;
    default:
      return;
  }
}

// The operator plays no part: equality needs an order between the two kinds just as "<" does. If
// either type is unknown, the pair is passed over.
void check_comparable_pair(TypeCheckContext& context, NodeIndex left, NodeIndex right) {
  const std::optional<ValueType> left_type = operand_value_type(context, left);
  const std::optional<ValueType> right_type = operand_value_type(context, right);
  if (!left_type || !right_type) return;
  if (value_kinds_have_order(value_kind_of(*left_type), value_kind_of(*right_type))) return;
  context.findings.push_back(
      type_finding::PredicateIncompatiblePair{*left_type, *right_type, context.route});
}

// Expects a node in a truth position. Not, And and Or add a route step and a group adds none, so
// in `NOT (A = 1 OR B = 2)` a finding on the second comparison carries Child, Right after the
// steps already on the route.
void check_predicate_operands(TypeCheckContext& context, NodeIndex node) {
  const ExpressionNode& current = context.bound.tree.node(node);
  switch (current.kind()) {
    case ExpressionNodeKind::Group:
      check_predicate_operands(context, current.as<GroupNode>().inner);
      return;
    case ExpressionNodeKind::Not: {
      const TypingRouteStep step(context, RouteTag::Child);
      check_predicate_operands(context, current.as<NotNode>().operand);
      return;
    }
    case ExpressionNodeKind::And:
    case ExpressionNodeKind::Or: {
      // And and Or are separate payload types, so the operands are read through the matching one;
      // `as` with the wrong type would stop as a broken invariant.
      const auto& [left, right] = current.kind() == ExpressionNodeKind::And
                                      ? std::pair(current.as<AndNode>().left,
                                                  current.as<AndNode>().right)
                                      : std::pair(current.as<OrNode>().left,
                                                  current.as<OrNode>().right);
      {
        // The inner block ends the Left step before the Right one begins. If both were alive,
        // findings of the right operand would carry Left, Right.
        const TypingRouteStep step(context, RouteTag::Left);
        check_predicate_operands(context, left);
      }
      const TypingRouteStep step(context, RouteTag::Right);
      check_predicate_operands(context, right);
      return;
    }
    case ExpressionNodeKind::Comparison: {
      const auto& comparison = current.as<ComparisonNode>();
      // False because a direct operand may have any type; only calculations inside it demand
      // numbers. Whether the two sides fit together is left to the pair check.
      check_value_operands(context, comparison.left, false);
      check_value_operands(context, comparison.right, false);
      check_comparable_pair(context, comparison.left, comparison.right);
      return;
    }
    case ExpressionNodeKind::NullTest:
      check_value_operands(context, current.as<NullTestNode>().operand, false);
      return;
    case ExpressionNodeKind::InList: {
      const auto& in_list = current.as<InListNode>();
      check_value_operands(context, in_list.subject, false);
      // A loop of its own, so the input findings of all items come before the first pair finding.
      // Merging the two loops would change the order of the findings.
      for (const NodeIndex item : in_list.items) check_value_operands(context, item, false);
      for (const NodeIndex item : in_list.items) {
        // Items are paired with the subject, not with each other: `X IN (1, 'a')` checks X with 1
        // and X with 'a'.
        check_comparable_pair(context, in_list.subject, item);
      }
      return;
    }
    case ExpressionNodeKind::Between: {
      const auto& between = current.as<BetweenNode>();
      check_value_operands(context, between.subject, false);
      check_value_operands(context, between.low, false);
      check_value_operands(context, between.high, false);
      // Each bound is checked against the subject; the bounds are not compared with each other.
      check_comparable_pair(context, between.subject, between.low);
      check_comparable_pair(context, between.subject, between.high);
      return;
    }
    case ExpressionNodeKind::Like: {
      const auto& like = current.as<LikeNode>();
      check_value_operands(context, like.subject, false);
      check_value_operands(context, like.pattern, false);
      // Subject and pattern are judged separately, so one LIKE can add two findings with the same
      // route.
      for (const NodeIndex operand : {like.subject, like.pattern}) {
        if (const std::optional<ValueType> type = non_text_type(context, operand)) {
          context.findings.push_back(type_finding::PredicateExpectedText{*type, context.route});
        }
      }
      return;
    }
    case ExpressionNodeKind::Call: {
      const auto& call = current.as<CallNode>();
      // front() on an empty vector is undefined, so this check must come before it.
      QUELT_CHECK(!call.args.empty(), "a call in a truth position has a first argument");
      // The first argument is the searched text, so it is passed as non-numeric here, unlike the
      // arguments of a call inside a value. The other arguments are not looked at.
      check_value_operands(context, call.args.front(), false);
      if (const std::optional<ValueType> type = non_text_type(context, call.args.front())) {
        context.findings.push_back(
            type_finding::PredicateContainsExpectedText{*type, context.route});
      }
      return;
    }
    default:
      return;
  }
}

// Names come back in order of first appearance, each once: `B + A * B` gives B, A. Spellings that
// differ only in letter case stay separate. The views point into the bound tree's source and must
// not outlive it.
std::vector<std::string_view> collect_identifier_names(const BoundExpression& bound,
                                                       NodeIndex node) {
  const ExpressionTree& tree = bound.tree;
  std::vector<std::string_view> names;
  std::set<std::string_view> seen;
  // Preorder with an explicit stack: children are pushed last first.
  std::vector<NodeIndex> pending{node};
  while (!pending.empty()) {
    const NodeIndex current = pending.back();
    pending.pop_back();
    const ExpressionNode& visited = tree.node(current);
    if (visited.kind() == ExpressionNodeKind::Identifier) {
      const std::string_view name = node_source_text(tree, current);
      if (seen.insert(name).second) names.push_back(name);
    }
    const std::vector<NodeIndex> children = node_children(visited);
    // Reversed so that the leftmost child ends on top and is visited next. For `A = B`, B is
    // pushed before A and A is popped first; pushing in operand order would return the names right
    // to left.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return names;
}

}  // namespace quelt
