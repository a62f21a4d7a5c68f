/*
 * Runs two independent walks over a specification subtree: one stops at the first node that cannot
 * be accepted, the other gathers the names the subtree reads. The checking walk keeps case nesting
 * on its own stack and gives every other node to a one-node check, which settles literals and
 * recorded limits itself and asks the services in the context about references, flags, calls, row
 * functions, aggregates and odm nodes. Answers arrive as optional errors, call failures or limit
 * errors, and all are turned into one SubtreeCheck. The collecting walk works through a stack of
 * small tasks so that names come out in a fixed order. The walks share the depth limit but no
 * state, and the tree is only read.
 */
#include "core/ast/subtree_check.h"

#include <array>
#include <type_traits>
#include <utility>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/ast/literal_decoding.h"
#include "core/internal_error.h"

namespace quelt {

// The move members below are declared noexcept, so a variant whose move could throw would end the
// program; an alternative of that kind is rejected here at compile time.
static_assert(std::is_nothrow_move_constructible_v<CallCheckFailure::variant> &&
              std::is_nothrow_move_assignable_v<CallCheckFailure::variant>);

// A default-constructed failure holds the first alternative, an empty LiteralFailure, so it is not
// a "no failure" value; absence is expressed by an optional around it.
CallCheckFailure::CallCheckFailure() = default;
CallCheckFailure::CallCheckFailure(const CallCheckFailure&) = default;
CallCheckFailure::CallCheckFailure(CallCheckFailure&&) noexcept = default;
CallCheckFailure& CallCheckFailure::operator=(const CallCheckFailure&) = default;
CallCheckFailure& CallCheckFailure::operator=(CallCheckFailure&&) noexcept = default;
CallCheckFailure::~CallCheckFailure() = default;
bool operator==(const CallCheckFailure&, const CallCheckFailure&) = default;

namespace {

// Resource names for the limits raised here; limits recorded on an expression take theirs from
// policy_resource_name.
constexpr std::string_view kSemanticDepth = "semantic_depth";
constexpr std::string_view kRegexSize = "regex_size";

// Taking SpecError by value lets callers pass a LimitError or one of the spec_error structs
// directly and have it converted.
SubtreeCheck fail(SpecError error) { return std::unexpected(std::move(error)); }

// Turns the truth value round: the services answer with an empty optional for a pass, while a
// SubtreeCheck is true when it passes.
SubtreeCheck pass_or(std::optional<SpecError> error) {
  if (error) return fail(std::move(*error));
  return {};
}

// The pointer is tested at the point of use, so a null one matters only once a node needs a
// service; expressions and plain literals are settled without it.
SubtreeCheckServices& services_of(const SubtreeCheckContext& context) {
  QUELT_CHECK(context.services != nullptr, "a subtree check has its services");
  return *context.services;
}

// Empty when the node's path has no parent, and the limit error then carries no path.
std::optional<std::string> parent_path_text(const AstTree& tree, AstNodeId id) {
  std::optional<SpecPathId> parent = spec_path_parent(tree.paths, ast_node(tree, id).place.path);
  if (!parent) return std::nullopt;
  return render_spec_path(tree.paths, *parent);
}

// The checks of one node other than its case entries.
SubtreeCheck check_node(const SubtreeCheckContext& context, const AstTree& tree, AstNodeId id,
                        std::uint64_t depth) {
  const AstNode& node = ast_node(tree, id);
  switch (node.kind()) {
    case AstFormKind::Expression: {
      const auto& expression = std::get<ast::ExpressionNode>(node.form);
      // Only a limit failure stops the check here; an expression that failed for another reason
      // passes this step.
      if (const violation::Limit* limit = expression.limit_violation()) {
        return fail(
            spec_error::ExpressionPolicy{*limit, render_spec_path(tree.paths, expression.path)});
      }
      return {};
    }
    case AstFormKind::Literal: {
      const LiteralSlot& literal = std::get<ast::LiteralNode>(node.form).literal;
      // The decoded value is dropped; only whether the slot decodes matters.
      if (decode_literal_value(literal)) return {};
      return fail(literal_required_error(literal, render_node_spec_path(tree, id)));
    }
    case AstFormKind::Name:
    case AstFormKind::Source:
      return check_reference_node(context, tree, id);
    case AstFormKind::Case:
      return {};  // its entries are walked by the caller
    case AstFormKind::Flag:
      return pass_or(services_of(context).compile_predicate_node(tree, id));
    case AstFormKind::FirstAvailable: {
      const auto& first = std::get<ast::FirstAvailableNode>(node.form);
      // Sources are checked in order and before the default, so the first source that fails
      // decides the error even when the default does not decode either.
      for (AstNodeId source : first.sources) {
        if (SubtreeCheck checked = check_reference_node(context, tree, source); !checked) {
          return checked;
        }
      }
      auto literal = decode_node_literal(tree, first.default_value);
      if (!literal) return fail(std::move(literal.error()));
      return {};
    }
    case AstFormKind::Call:
      return check_call_subtree(context, tree, id, std::get<ast::CallNode>(node.form).operation,
                                depth);
    case AstFormKind::RowFunction:
      return pass_or(services_of(context).check_window_limits(tree, id));
    case AstFormKind::Aggregate:
      return pass_or(services_of(context).check_aggregate_node(tree, id, context));
    case AstFormKind::Odm: {
      const auto& odm = std::get<ast::OdmNode>(node.form);
      // A limit recorded on the filter is reported ahead of anything the reference itself would
      // raise.
      if (std::optional<LimitError> limit = node_limit_error(tree, odm.filter)) {
        return fail(std::move(*limit));
      }
      return pass_or(services_of(context).resolve_odm_reference(tree, id));
    }
    case AstFormKind::Function:
      // A missing set and a set without this id both end in the same bare refusal.
      if (context.admitted_functions && context.admitted_functions->contains(id)) return {};
      return fail(spec_refusal());
    case AstFormKind::Unlowered:
      return fail(spec_error::Unsupported{{UnsupportedConstruct{
          std::get<ast::UnloweredNode>(node.form).keyword, render_node_spec_path(tree, id)}}});
  }
  // The switch has no default label, so this point is reached only by a kind outside the listed
  // forms.
  internal_error("an ast node has a known form");
}

// The names an expression mentions (a failed one mentions none), or its
// recorded limit failure. Other forms add nothing.
std::optional<SpecError> add_expression_names(const AstTree& tree, std::optional<AstNodeId> id,
                                              std::vector<std::string>& names) {
  if (!id) return std::nullopt;
  const auto* expression = ast_node(tree, *id).get_if<ast::ExpressionNode>();
  if (expression == nullptr) return std::nullopt;
  // Tested before failed(), so that an overrun is reported and not passed over as an expression
  // without names. The error carries no path here, unlike the one from node_limit_error.
  if (const violation::Limit* limit = expression->limit_violation()) {
    return expression_limit_error(*limit, std::nullopt);
  }
  if (!expression->failed()) {
    names.insert(names.end(), expression->names.begin(), expression->names.end());
  }
  return std::nullopt;
}

void add_node_name(const AstTree& tree, AstNodeId id, std::vector<std::string>& names) {
  if (std::optional<std::string_view> name = node_source_name(tree, id)) {
    names.emplace_back(*name);
  }
}

// A dot marks a qualified name: "AE.AETERM" is kept only when qualified names are included, "AGE"
// is kept either way.
bool keeps_name(std::string_view name, bool include_qualified) {
  return include_qualified || name.find('.') == std::string_view::npos;
}

// The work of the reference collector: visit a node at a depth, add one
// text, or add the names of an optional expression reference.
struct VisitTask {
  AstNodeId id;
  std::uint64_t depth;
};
// The view points into text held by the tree and is copied into the result only when the task is
// popped, so the tree must stay alive and unchanged during the walk.
struct TextTask {
  std::string_view text;
};
struct ExpressionNamesTask {
  std::optional<AstNodeId> id;
};
using ReferenceTask = std::variant<VisitTask, TextTask, ExpressionNamesTask>;

// include_qualified filters only the value and group names of an aggregate; names from other
// forms, and an aggregate's keys, filter and between value, are added with or without a dot.
struct ReferenceFlags {
  bool include_qualified;
  bool include_row_function;
  bool include_function;
};

// Consulted for the arguments of Impute only; the same tags on other operations have no effect on
// collection.
bool is_bound_role(std::uint8_t tag) { return tag == 5 || tag == 6 || tag == 7; }

// Adds what one node reads directly, and pushes (in reverse) the work that
// must follow in walk order.
std::optional<SpecError> visit_for_references(const AstTree& tree, const VisitTask& task,
                                              const ReferenceFlags& flags,
                                              std::vector<std::string>& names,
                                              std::vector<ReferenceTask>& stack) {
  // Depth 128 is still visited and 129 is refused. The error gives the actual depth but no path.
  if (task.depth > kSemanticDepthLimit) {
    return new_limit_error(std::string(kSemanticDepth), kSemanticDepthLimit, task.depth,
                           std::nullopt);
  }
  const AstNode& node = ast_node(tree, task.id);
  std::vector<ReferenceTask> then;  // in walk order; pushed reversed below
  switch (node.kind()) {
    case AstFormKind::Name:
      names.push_back(std::get<ast::NameNode>(node.form).text);
      break;
    case AstFormKind::Expression:
      if (auto error = add_expression_names(tree, task.id, names)) return error;
      break;
    case AstFormKind::Source: {
      const auto& source = std::get<ast::SourceNode>(node.form);
      if (auto name = node_name_text(tree, source.value)) names.emplace_back(*name);
      if (source.between) {
        if (auto name = node_name_text(tree, source.between->value)) names.emplace_back(*name);
      }
      break;
    }
    case AstFormKind::Case:
      for (const CaseEntry& entry : std::get<ast::CaseNode>(node.form).entries) {
        then.emplace_back(ExpressionNamesTask{entry.condition});
        then.emplace_back(VisitTask{entry.value, task.depth + 1});
      }
      break;
    case AstFormKind::Flag:
      if (auto error =
              add_expression_names(tree, std::get<ast::FlagNode>(node.form).condition, names)) {
        return error;
      }
      break;
    case AstFormKind::FirstAvailable:
      // The default is not visited, since it is a literal and adds no name.
      for (AstNodeId source : std::get<ast::FirstAvailableNode>(node.form).sources) {
        add_node_name(tree, source, names);
      }
      break;
    case AstFormKind::Call: {
      const auto& call = std::get<ast::CallNode>(node.form);
      // The names of a template are added by collect_expression_references after the walk; adding
      // them here as well would list them twice.
      if (call.operation == CallOperation::StrTemplate) break;
      // Diff and StudyDay list their arguments twice as a whole sequence: arguments A and B give
      // A, B, A, B, not A, A, B, B.
      const int passes =
          call.operation == CallOperation::Diff || call.operation == CallOperation::StudyDay ? 2
                                                                                             : 1;
      for (int pass = 0; pass < passes; ++pass) {
        for (const TaggedNodeId& argument : call.arguments) {
          if (call.operation == CallOperation::Impute && is_bound_role(argument.tag)) continue;
          add_node_name(tree, argument.id, names);
        }
      }
      break;
    }
    case AstFormKind::RowFunction: {
      // Without the flag the filter is skipped along with the operands, so a limit failure
      // recorded on that filter is not reported either.
      if (!flags.include_row_function) break;
      const auto& row = std::get<ast::RowFunctionNode>(node.form);
      for (AstNodeId operand : row.operands) add_node_name(tree, operand, names);
      if (auto error = add_expression_names(tree, row.filter, names)) return error;
      break;
    }
    case AstFormKind::Aggregate: {
      const auto& aggregate = std::get<ast::AggregateNode>(node.form);
      // Handled apart from add_expression_names because the names of the value must pass the
      // qualified-name filter. A value that is not an expression adds nothing.
      if (const auto* value = ast_node(tree, aggregate.value).get_if<ast::ExpressionNode>()) {
        if (const violation::Limit* limit = value->limit_violation()) {
          return expression_limit_error(*limit, std::nullopt);
        }
        if (!value->failed()) {
          for (const std::string& name : value->names) {
            if (keeps_name(name, flags.include_qualified)) names.push_back(name);
          }
          // A dataset read as a whole appears as, for example, "AE.*", which counts as a qualified
          // name and so follows the same flag.
          if (flags.include_qualified) {
            for (const std::string& dataset : value->wholesale) names.push_back(dataset + ".*");
          }
        }
      }
      // From here on everything is deferred, even plain texts: a key term without a name text
      // needs a visit of its own, and group names added at once would come out ahead of it.
      if (aggregate.key_selector == KeySelector::Names) {
        for (const std::string& key : aggregate.key_names) then.emplace_back(TextTask{key});
      } else if (aggregate.key_selector == KeySelector::Terms) {
        for (AstNodeId term : aggregate.key_terms) {
          if (auto text = node_name_text(tree, term)) {
            then.emplace_back(TextTask{*text});
          } else {
            then.emplace_back(VisitTask{term, task.depth + 1});
          }
        }
      }
      for (AstNodeId group : aggregate.group) {
        // A group node without a name text is passed over, not visited as a key term would be.
        if (auto text = node_name_text(tree, group)) {
          if (keeps_name(*text, flags.include_qualified)) then.emplace_back(TextTask{*text});
        }
      }
      // Queued even when there is no filter; the task then adds nothing.
      then.emplace_back(ExpressionNamesTask{aggregate.filter});
      if (aggregate.between) {
        if (auto text = node_name_text(tree, aggregate.between->value)) {
          then.emplace_back(TextTask{*text});
        }
      }
      break;
    }
    case AstFormKind::Function:
      if (!flags.include_function) break;
      for (const FunctionArgument& argument : std::get<ast::FunctionNode>(node.form).arguments) {
        add_node_name(tree, argument.node, names);
      }
      break;
    case AstFormKind::Literal:
    case AstFormKind::Odm:
    case AstFormKind::Unlowered:
      break;
  }
  // The stack pops from its end, hence the reversal. A case with entries (c1, v1) and (c2, v2)
  // queues c1, v1, c2, v2 and pushes them backwards, so c1 is popped first and everything below v1
  // is finished before c2.
  stack.insert(stack.end(), then.rbegin(), then.rend());
  return std::nullopt;
}

}  // namespace

SubtreeCheck check_expression_subtree(const SubtreeCheckContext& context, const AstTree& tree,
                                      AstNodeId id, std::uint64_t depth) {
  // A frame is a node still to check, or a case node whose entries are being
  // walked (next_entry counts the entries already taken).
  struct Frame {
    AstNodeId id;
    std::uint64_t depth;
    // Set once the depth tests of a case have passed, so they are not repeated each time the walk
    // returns to it from an entry.
    bool entered;
    std::size_t next_entry;
  };
  std::vector<Frame> stack;
  stack.reserve(1);
  stack.push_back(Frame{id, depth, false, 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const AstNode& node = ast_node(tree, frame.id);
    if (!frame.entered) {
      // Fires only for the depth the caller passed in: values are pushed one level below a case,
      // and a case at the limit is refused further down before it pushes any.
      if (frame.depth > kSemanticDepthLimit) {
        return fail(new_limit_error(std::string(kSemanticDepth), kSemanticDepthLimit, frame.depth,
                                    parent_path_text(tree, frame.id)));
      }
      if (node.kind() != AstFormKind::Case) {
        if (SubtreeCheck checked = check_node(context, tree, frame.id, frame.depth); !checked) {
          return checked;
        }
        stack.pop_back();
        continue;
      }
      // The values of this case would stand at 129, so it is refused before its entries are read,
      // even if it has none. A case at 127 is accepted, and its values at 128 pass this limit
      // unless they are cases themselves.
      if (frame.depth == kSemanticDepthLimit) {
        return fail(new_limit_error(std::string(kSemanticDepth), kSemanticDepthLimit,
                                    kSemanticDepthLimit + 1,
                                    render_node_spec_path(tree, frame.id)));
      }
      frame.entered = true;
    }
    const auto& entries = std::get<ast::CaseNode>(node.form).entries;
    // A case without entries gets here at once and passes.
    if (frame.next_entry == entries.size()) {
      stack.pop_back();
      continue;
    }
    // The entry is counted as taken before its value is pushed, so the walk resumes at the next
    // entry when the value's frame is popped.
    const CaseEntry& entry = entries[frame.next_entry++];
    // A condition is tested for a recorded limit only, while the value gets the full check. The
    // condition of the second entry is looked at after the whole value of the first, so the
    // earliest failure in entry order is the one reported.
    if (std::optional<LimitError> limit = node_limit_error(tree, entry.condition)) {
      return fail(std::move(*limit));
    }
    const std::uint64_t value_depth = frame.depth + 1;
    stack.push_back(Frame{entry.value, value_depth, false, 0});  // may move `frame`
  }
  return {};
}

SubtreeCheck check_call_subtree(const SubtreeCheckContext& context, const AstTree& tree,
                                AstNodeId id, CallOperation operation, std::uint64_t depth) {
  const bool extreme = operation == CallOperation::Greatest || operation == CallOperation::Least;
  // At depth 128 a Greatest or Least counts as 129 and fails, while other calls still pass. The
  // reported amount is the limit plus one however deep the call stands.
  if (depth + (extreme ? 1 : 0) > kSemanticDepthLimit) {
    return fail(new_limit_error(std::string(kSemanticDepth), kSemanticDepthLimit,
                                kSemanticDepthLimit + 1, std::nullopt));
  }
  const auto* call = ast_node(tree, id).get_if<ast::CallNode>();
  if (call == nullptr) return fail(spec_refusal());
  for (const TaggedNodeId& argument : call->arguments) {
    // Only Source arguments are checked one by one, ahead of the call check, so a failing source
    // decides the error; arguments of other kinds go to the call check alone.
    if (ast_node(tree, argument.id).kind() != AstFormKind::Source) continue;
    if (SubtreeCheck checked = check_reference_node(context, tree, argument.id); !checked) {
      return checked;
    }
  }
  if (std::optional<CallCheckFailure> failure = services_of(context).check_builtin_call(tree, id)) {
    return fail(expression_error_to_spec_error(std::move(*failure)));
  }
  return {};
}

SubtreeCheck check_reference_node(const SubtreeCheckContext& context, const AstTree& tree,
                                  AstNodeId id) {
  if (const auto* source = ast_node(tree, id).get_if<ast::SourceNode>()) {
    std::optional<std::string_view> name = node_name_text(tree, source->value);
    if (!name) return fail(spec_refusal());
    // The part before the first dot, or the whole name without one: "AE.AETERM" gives "AE", and
    // "AGE" stays "AGE" because npos makes substr take everything.
    const std::string_view head = name->substr(0, name->find('.'));
    bool names_intermediate = false;
    for (const KnownIntermediate& intermediate : context.intermediates) {
      // An intermediate that has its part does not count as a match, so the filter of a source
      // naming it is still tested for a limit.
      if (!intermediate.has_part && intermediate.name == head) {
        names_intermediate = true;
        break;
      }
    }
    if (!names_intermediate) {
      if (std::optional<LimitError> limit = node_limit_error(tree, source->filter)) {
        return fail(std::move(*limit));
      }
    }
  }
  // Reached by plain names directly and by sources once their filter has been dealt with; a limit
  // on the filter is thus reported before any binding error.
  return pass_or(services_of(context).bind_reference_node(tree, id));
}

// An absent id, a node that is not an expression and an expression without a limit failure all
// give the same empty answer.
std::optional<LimitError> node_limit_error(const AstTree& tree, std::optional<AstNodeId> id) {
  if (!id) return std::nullopt;
  const auto* expression = ast_node(tree, *id).get_if<ast::ExpressionNode>();
  if (expression == nullptr) return std::nullopt;
  const violation::Limit* limit = expression->limit_violation();
  if (limit == nullptr) return std::nullopt;
  SpecError error = expression_limit_error(*limit, render_spec_path(tree.paths, expression->path));
  // A violation::Limit makes expression_limit_error return a LimitError, which this get relies on;
  // a change to that mapping would make it throw.
  return std::get<LimitError>(std::move(error));
}

SpecError expression_limit_error(const ExpressionPolicyViolation& violation,
                                 std::optional<std::string> path) {
  const auto* limit = std::get_if<violation::Limit>(&violation);
  if (limit == nullptr) return spec_refusal();
  return new_limit_error(std::string(policy_resource_name(limit->resource)), limit->limit,
                         std::nullopt, std::move(path));
}

LimitError new_limit_error(std::string resource, std::uint64_t limit,
                           std::optional<std::uint64_t> actual, std::optional<std::string> path) {
  return LimitError{std::move(resource), limit, actual, std::move(path)};
}

// The failure is taken by value and visited as an rvalue, so paths, constructs and diagnostics are
// moved into the result. The last branch receives the one alternative not named above it, the list
// of diagnostics.
SpecError expression_error_to_spec_error(CallCheckFailure failure) {
  return std::visit(
      [](auto&& f) -> SpecError {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, LiteralFailure>) {
          return literal_required_error(f.literal, f.path);
        } else if constexpr (std::is_same_v<F, CallLimitOverrun>) {
          // Any resource other than RegexSize is reported as the semantic depth, so a new
          // enumerator needs its own case here.
          const std::string_view resource =
              f.resource == CallLimitResource::RegexSize ? kRegexSize : kSemanticDepth;
          return new_limit_error(std::string(resource), f.limit, std::nullopt, std::move(f.path));
        } else if constexpr (std::is_same_v<F, UnsupportedConstruct>) {
          return spec_error::Unsupported{{std::move(f)}};
        } else if constexpr (std::is_same_v<F, CallNotApplicable>) {
          return spec_refusal();
        } else {
          return spec_error::Diagnostics{std::move(f)};
        }
      },
      std::move(failure));
}

std::expected<std::vector<std::string>, SpecError> collect_expression_references(
    const AstTree& tree, AstNodeId id, bool include_qualified, bool include_row_function,
    bool include_function) {
  const ReferenceFlags flags{include_qualified, include_row_function, include_function};
  std::vector<std::string> names;
  std::vector<ReferenceTask> stack;
  stack.reserve(1);
  stack.emplace_back(VisitTask{id, 0});
  while (!stack.empty()) {
    // Copied before the pop because a visit pushes onto this same stack, which would leave a
    // reference to the popped task dangling.
    ReferenceTask task = stack.back();
    stack.pop_back();
    std::optional<SpecError> error;
    if (const auto* visit = std::get_if<VisitTask>(&task)) {
      error = visit_for_references(tree, *visit, flags, names, stack);
    } else if (const auto* text = std::get_if<TextTask>(&task)) {
      names.emplace_back(text->text);
    } else {
      error = add_expression_names(tree, std::get<ExpressionNamesTask>(task).id, names);
    }
    // The first error ends the collection, and the names gathered so far are dropped with it.
    if (error) return std::unexpected(std::move(*error));
  }
  // Template names follow all others, wherever the template stands: a case without condition names
  // whose first value is a template reading X and whose second is the name Y gives Y, X. This pass
  // looks at none of the flags.
  for (AstNodeId node_id : collect_subtree_nodes(tree, id)) {
    const auto* call = ast_node(tree, node_id).get_if<ast::CallNode>();
    if (call == nullptr || call->operation != CallOperation::StrTemplate) continue;
    for (const TaggedNodeId& argument : call->arguments) {
      if (auto text = node_name_text(tree, argument.id)) names.emplace_back(*text);
    }
  }
  return names;
}

}  // namespace quelt
