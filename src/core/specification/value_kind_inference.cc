/*
 * Infers the value kinds of a specification-tree node by combining the answers of the nodes it
 * depends on. infer_expression_kinds sets up one KindInferenceContext and starts infer_node_kinds,
 * which walks the dependencies on an explicit stack and calls combine_kinds once they are
 * answered. Names and project functions go to the resolver, calls go to the operation rules, and
 * compiled expressions come back into infer_node_kinds through SpecificationTreeScope. Those
 * nested calls share the context's answers and in-progress marks, while a thread-local list stops
 * inferences that re-enter through a resolver with a context of their own.
 */
#include "core/specification/value_kind_inference.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/ast/ast_access.h"
#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/type_scope.h"
#include "core/internal_error.h"

namespace quelt {

namespace {

// How deeply inferences may nest through resolvers on one thread.
constexpr std::size_t kInferenceNestingLimit = 128;

// The inferences under way on this thread, by tree and start node.
thread_local std::vector<std::pair<const AstTree*, AstNodeId>> active_kind_inferences;

// Holds one entry on the thread's list for its own lifetime, so the entry goes away on each exit
// path, exceptions included. The destructor pops whatever entry is last, which is right only while
// guards are destroyed in reverse order of creation. Copying is deleted because a copy would pop a
// second entry.
class ActiveKindInference {
 public:
  ActiveKindInference(const AstTree& tree, AstNodeId node) {
    active_kind_inferences.emplace_back(&tree, node);
  }
  ~ActiveKindInference() { active_kind_inferences.pop_back(); }
  ActiveKindInference(const ActiveKindInference&) = delete;
  ActiveKindInference& operator=(const ActiveKindInference&) = delete;
};

// Trees are compared by address, so equal node ids in two trees do not clash. This must run before
// the guard adds its own entry, or each call would find itself on the list and be refused.
bool kind_inference_refused(const AstTree& tree, AstNodeId node) {
  if (active_kind_inferences.size() >= kInferenceNestingLimit) return true;
  for (const auto& [active_tree, active_node] : active_kind_inferences) {
    if (active_tree == &tree && active_node == node) return true;
  }
  return false;
}

ValueKinds declared_field_kinds(FieldTypeCode code) {
  const std::optional<ColumnType> type = column_type_of(code);
  return type ? value_kinds_of(*type) : ValueKinds::all();
}

// A name read inside an expression: the kinds of the specification-tree node
// it refers to, found among the expression's references.
class SpecificationTreeScope final : public TypeScope {
 public:
  SpecificationTreeScope(KindInferenceContext& context, const ast::ExpressionNode& expression)
      : context_(context), expression_(expression) {}

  ValueKinds name_kinds(std::string_view name) const override {
    const AstTree& tree = context_.tree;
    // The second callback re-enters infer_node_kinds with the same context, so earlier answers are
    // reused and a reference back to a node still in progress yields every kind instead of
    // recursing without end.
    return kinds_of_named_operand(
        tree, expression_.references, name,
        [&tree](AstNodeId id) { return ast_form_number(ast_node(tree, id)); },
        [this](AstNodeId id) { return infer_node_kinds(context_, id); });
  }

 private:
  // Both members are references, so a scope must not outlive the inference context or the
  // expression. expression_node_kinds uses it as a temporary for one call.
  KindInferenceContext& context_;
  const ast::ExpressionNode& expression_;
};

ValueKinds name_node_kinds(KindInferenceContext& context, AstNodeId node,
                           const ast::NameNode& name) {
  const auto found = context.contexts.find(node);
  const ScopeResolution resolution =
      found == context.contexts.end() ? context.default_context : found->second;
  // Inside an aggregate declaration a name is matched against that aggregate's own declared fields
  // and the resolver is not asked. In any other context the resolver decides.
  if (resolution.tag != ScopeResolution::kAggregateField) {
    return context.resolver.reference_kinds(KindReference{name.text, resolution, node});
  }
  const auto* declaration = ast_node(context.tree, resolution.node).get_if<ast::AggregateNode>();
  if (declaration == nullptr) return ValueKinds::all();
  for (const AggregateField& field : declaration->fields) {
    if (field.name == name.text) return declared_field_kinds(field.type);
  }
  return ValueKinds::all();
}

ValueKinds expression_node_kinds(KindInferenceContext& context,
                                 const ast::ExpressionNode& expression) {
  const auto* compiled = std::get_if<std::shared_ptr<const BoundExpression>>(&expression.compiled);
  // Without a compiled form, or with a null pointer to one, nothing is known about the result,
  // hence every kind.
  if (compiled == nullptr || *compiled == nullptr) return ValueKinds::all();
  const BoundExpression& bound = **compiled;
  return infer_numeric_kinds(bound, bound.tree.root, SpecificationTreeScope(context, expression));
}

// The nodes a node's answer is made of, in order; empty for a node that is
// answered by itself.
std::vector<AstNodeId> kind_dependencies(const AstNode& node) {
  if (const auto* source = node.get_if<ast::SourceNode>()) return {source->value};
  if (const auto* declaration = node.get_if<ast::AggregateNode>()) return {declaration->value};
  if (const auto* cases = node.get_if<ast::CaseNode>()) {
    std::vector<AstNodeId> values;
    values.reserve(cases->entries.size());
    for (const CaseEntry& entry : cases->entries) values.push_back(entry.value);
    return values;
  }
  if (const auto* first = node.get_if<ast::FirstAvailableNode>()) return first->sources;
  if (const auto* call = node.get_if<ast::CallNode>()) {
    std::vector<AstNodeId> arguments;
    arguments.reserve(call->arguments.size());
    for (const TaggedNodeId& argument : call->arguments) arguments.push_back(argument.id);
    return arguments;
  }
  if (const auto* window = node.get_if<ast::RowFunctionNode>()) {
    // The value a row_value or locf carries is its first operand.
    const bool carries_value =
        window->kind == RowFunctionKind::RowValue || window->kind == RowFunctionKind::Locf;
    // A row_value or locf without operands falls through to the empty list, which combine_kinds
    // answers with every kind.
    if (carries_value && !window->operands.empty()) return {window->operands.front()};
  }
  return {};
}

ValueKinds union_of(std::span<const ValueKinds> kinds) {
  // Starts from the empty set, so a case without entries yields no kinds rather than every kind.
  ValueKinds all_of;
  for (const ValueKinds each : kinds) all_of = all_of | each;
  return all_of;
}

// The answer of a node from the answers of its dependencies.
ValueKinds combine_kinds(KindInferenceContext& context, AstNodeId id, const AstNode& node,
                         std::span<const ValueKinds> dependencies) {
  switch (node.kind()) {
    case AstFormKind::Expression: {
      const auto& expression = std::get<ast::ExpressionNode>(node.form);
      return expression.failed() ? ValueKinds::all() : expression_node_kinds(context, expression);
    }
    case AstFormKind::Literal:
      return literal_slot_kinds(std::get<ast::LiteralNode>(node.form).literal);
    case AstFormKind::Name:
      return name_node_kinds(context, id, std::get<ast::NameNode>(node.form));
    case AstFormKind::Source:
    case AstFormKind::Aggregate:
      // kind_dependencies returns exactly one entry for these two forms, which is what makes
      // front() valid here. The two functions have to change together.
      return dependencies.front();
    case AstFormKind::Case:
      return union_of(dependencies);
    case AstFormKind::Flag: {
      const auto& flag = std::get<ast::FlagNode>(node.form);
      // An integer true value with a text false value gives int and str. A null in any of the
      // three slots adds no kind.
      ValueKinds kinds = literal_slot_kinds(flag.true_value);
      if (flag.false_value.present()) kinds = kinds | literal_slot_kinds(flag.false_value);
      if (flag.missing.present()) kinds = kinds | literal_slot_kinds(flag.missing);
      return kinds;
    }
    case AstFormKind::FirstAvailable: {
      const LiteralSlot& fallback = std::get<ast::FirstAvailableNode>(node.form).default_value;
      ValueKinds kinds = fallback.present() ? literal_slot_kinds(fallback) : ValueKinds();
      return kinds | union_of(dependencies);
    }
    case AstFormKind::Call:
      return context.operations.operation_result_kinds(std::get<ast::CallNode>(node.form),
                                                       dependencies);
    case AstFormKind::RowFunction:
      switch (std::get<ast::RowFunctionNode>(node.form).kind) {
        case RowFunctionKind::RowNumber:
        case RowFunctionKind::Rank:
          return ValueKinds::from_bits(ValueKinds::kInt);
        case RowFunctionKind::RowValue:
        case RowFunctionKind::Locf:
          return dependencies.empty() ? ValueKinds::all() : dependencies.front();
        case RowFunctionKind::BaselineFlag:
          return ValueKinds::from_bits(ValueKinds::kStr);
      }
      return ValueKinds::from_bits(ValueKinds::kStr);
    case AstFormKind::Odm:
      return ValueKinds::from_bits(ValueKinds::kStr);
    case AstFormKind::Function:
      return context.resolver.node_kinds(id);
    case AstFormKind::Unlowered:
      return ValueKinds::all();
  }
  // Each case above returns, so only a form without a case of its own gets here.
  internal_error("a specification-tree form has value kinds");
}

// One node on the inference's own stack: its dependencies and the answers
// gathered for them so far.
struct KindFrame {
  AstNodeId node = 0;
  std::vector<AstNodeId> dependencies;
  std::vector<ValueKinds> answers;
};

}  // namespace

ValueKinds ScopedKindResolver::reference_kinds(const KindReference& reference) {
  return scope_.reference_kinds(reference);
}

ValueKinds ScopedKindResolver::node_kinds(AstNodeId node) {
  const auto found = declared_.find(node);
  if (found == declared_.end() || !found->second) return ValueKinds::all();
  return value_kinds_of(*found->second);
}

ValueKinds literal_slot_kinds(const LiteralSlot& literal) {
  switch (literal.kind) {
    case LiteralKind::Null:
    case LiteralKind::Absent:
      return ValueKinds();
    case LiteralKind::Boolean:
      return ValueKinds::from_bits(ValueKinds::kBool);
    case LiteralKind::Integer:
      return ValueKinds::from_bits(ValueKinds::kInt);
    case LiteralKind::Float:
      return std::isfinite(literal.number) ? ValueKinds::from_bits(ValueKinds::kFloat)
                                           : ValueKinds();
    case LiteralKind::Text:
      return ValueKinds::from_bits(ValueKinds::kStr);
    case LiteralKind::Date:
      return ValueKinds::from_bits(ValueKinds::kDate);
    case LiteralKind::DateTime:
      return ValueKinds::from_bits(ValueKinds::kDateTime);
    case LiteralKind::Other:
      return ValueKinds::all();
  }
  internal_error("a literal kind has value kinds");
}

ValueKinds infer_node_kinds(KindInferenceContext& context, AstNodeId node) {
  if (const auto found = context.answered.find(node); found != context.answered.end()) {
    return found->second;
  }
  // Covers a nested call from combine_kinds for a node that an outer call on the same context
  // still has open.
  if (context.in_progress.contains(node)) return ValueKinds::all();

  // Depth first with a stack of frames; a dependency met again while it is
  // on the stack is a cycle and counts as every kind.
  std::vector<KindFrame> stack;
  const auto open = [&](AstNodeId id) {
    // The mark is set before any dependency is looked at, so a node that depends on itself is
    // already seen as in progress.
    context.in_progress.insert(id);
    stack.push_back(KindFrame{id, kind_dependencies(ast_node(context.tree, id)), {}});
  };
  open(node);
  ValueKinds result;
  while (!stack.empty()) {
    KindFrame& frame = stack.back();
    // The number of answers is also the index of the next dependency. For a case with entries 7
    // and 9, the frame opens 7, receives its answer when 7 is popped, then does the same for 9,
    // and is combined once two answers stand beside two dependencies.
    if (frame.answers.size() < frame.dependencies.size()) {
      const AstNodeId next = frame.dependencies[frame.answers.size()];
      if (const auto found = context.answered.find(next); found != context.answered.end()) {
        frame.answers.push_back(found->second);
      } else if (context.in_progress.contains(next)) {
        frame.answers.push_back(ValueKinds::all());
      } else {
        // Pushing a frame may reallocate the stack, so `frame` must not be used after this call.
        // The loop takes a new reference on its next turn.
        open(next);
      }
      continue;
    }
    const AstNodeId id = frame.node;
    // combine_kinds may re-enter infer_node_kinds, but that call has a stack of its own, so
    // frame.answers stays valid. The node keeps its in-progress mark until the call returns, which
    // ends a lookup that leads back to it.
    const ValueKinds kinds = combine_kinds(context, id, ast_node(context.tree, id), frame.answers);
    context.in_progress.erase(id);
    // The answer is stored even when a cycle fed every kind into it. If 4 and 5 depend on each
    // other and 4 is asked first, 5 is answered with every kind assumed for 4 and keeps that
    // answer for the rest of this inference.
    context.answered.emplace(id, kinds);
    stack.pop_back();
    if (stack.empty()) {
      result = kinds;
    } else {
      // The finished frame was popped first, so back() is now the frame that opened this node, and
      // the answer lands at the index it was waiting for.
      stack.back().answers.push_back(kinds);
    }
  }
  return result;
}

ValueKinds infer_expression_kinds(const AstTree& tree, AstNodeId node, ScopeResolution context,
                                  KindResolver& resolver, const OperationKinds& operations) {
  if (kind_inference_refused(tree, node)) return ValueKinds::all();
  const ActiveKindInference active(tree, node);
  // The three empty braces are the contexts, the answers and the in-progress set, so no answer
  // carries over from another inference.
  KindInferenceContext inference{tree, resolver, operations, context, {}, {}, {}};
  // Must come before the walk: name_node_kinds falls back to the start context for a node that is
  // not indexed, which would be the wrong scope for a name inside an aggregate.
  index_subtree_nodes(tree, node, context, inference.contexts);
  return infer_node_kinds(inference, node);
}

}  // namespace quelt
