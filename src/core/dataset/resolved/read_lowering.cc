/*
 * Turns bound derivation trees into the flat tables of a resolved plan: value nodes that point by
 * index ranges into shared lists of operands, reads and handlers. lower_plan_reads walks a tree
 * with an explicit stack; start_frame fills a node's own part and queues its nested parts as
 * tasks, and append_value_node writes the node once its operands have ids. What a bound position
 * means depends on the ReadContext: the same index can become an output column, a value or a field
 * of an intermediate. The PlanBuilder is the state shared by the steps, and node ids are positions
 * in its plan, so the order of appending matters. Refusals travel back as ResolutionError, while
 * broken promises of the bound tree end in an internal error.
 */
#include "core/dataset/resolved/read_lowering.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/dataset/resolved/plan_build_internal.h"
#include "core/dataset/resolved/refusal_placement.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt::resolved {

namespace {

// Table positions are stored in 32 bits, so no table may grow to where an index or the end of a
// range would no longer fit.
constexpr std::uint64_t kLoweringTableLimit = std::uint64_t{1} << 32;

// Handlers are kept in this order of kind: missing, unmapped, invalid,
// crossed_bounds, partial, multiple_matches, no_match, absent, unconvertible.
constexpr std::array<std::uint8_t, 9> kHandlerRank{7, 0, 1, 2, 8, 5, 6, 4, 3};

using ItemRef = std::shared_ptr<const analysed::node::FirstAvailableItem>;

// What remains to be lowered under a node, in order: a nested derivation, a
// predicate, or a `first_available` item read in place.
struct LoweringTask {
  // The pointers are shared, so a task keeps its part of the bound tree alive by itself. A nested
  // derivation gets a frame of its own; the other two are lowered in a single step.
  std::variant<analysed::NodeRef, analysed::PredicateRef, ItemRef> what;
  // Role and flag are not interpreted by the walk. They are copied into the NodeOperand that links
  // the finished node to its parent.
  std::uint8_t role = kOrdinaryOperand;
  std::uint8_t flag = 0;
};

// One node whose operands are still being lowered. The draft gains an operand each time a task
// finishes, and it enters the plan only when every task is done.
struct LoweringFrame {
  NodeDraft draft;
  std::vector<LoweringTask> tasks;
  // Index of the next task to start. It lets the walk return to a half-done node after a nested
  // one has been finished.
  std::size_t next = 0;
  // Set for project calls only. It waits here because the invocation entry needs the node's id,
  // which exists only after the node is appended.
  std::shared_ptr<const CallbackPayload> invocation;
  // How the parent takes this node as its operand.
  std::uint8_t role = kOrdinaryOperand;
  std::uint8_t flag = 0;
};

// Positions cover output columns and, inside an intermediate, also its own fields from first_field
// upwards. With first_field 10 and field_offset 2, position 13 becomes field 13 - 10 + 2 = 5 of
// that intermediate, while position 9 still names an output column. In other contexts the position
// is taken as an output column.
std::expected<PlanRead, ResolutionError> column_position_read(const ReadScope& scope,
                                                              const ReadContext& context,
                                                              std::uint64_t position) {
  if (const auto* own = std::get_if<read_context::Intermediate>(&context);
      own != nullptr && position >= own->first_field) {
    // The subtraction cannot wrap, because the branch is entered only when position is at least
    // first_field.
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t field,
                           checked_u32(position - own->first_field + own->field_offset));
    return PlanRead{kFieldRead, own->intermediate, field};
  }
  QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, position));
  return PlanRead{kColumnRead, id.value, 0};
}

ResolutionStatus add_reference_handlers(PlanBuilder& builder, NodeDraft& draft,
                                        const analysed::Reference& reference,
                                        std::string_view label) {
  // Other kinds of reference need nothing here: joined reads get their absent handler from
  // add_joined_absent_handlers.
  if (reference.tag != analysed::Reference::Tag::IntermediateField) return {};
  return add_intermediate_handlers(builder, draft, reference.index, label);
}

// A read through a join may find no record: its absent handler, named after
// the reading node.
void add_joined_absent_handlers(PlanBuilder& builder, const ReadScope& scope, NodeDraft& draft,
                                std::span<const analysed::Reference> references) {
  for (const analysed::Reference& reference : references) {
    if (reference.tag != analysed::Reference::Tag::JoinedField) continue;
    QUELT_CHECK(reference.join != nullptr, "a joined read holds its join");
    // The record is made up from the node's label with no absent setting and no match requirement
    // of its own, so only the declaration's require_match_inputs can suppress the handler. Several
    // joined reads in one node share one name and therefore yield one handler.
    add_absent_handler(
        builder, *scope.declaration, draft,
        analysed::node::ReadRecord{std::string(draft.node.label), std::nullopt, false},
        reference.join->input_name);
  }
}

// Adds one read per reference, in the order of the list and with duplicates kept. Formulas ask for
// the handlers of intermediates as well; flags and predicates pass false and get reads only.
ResolutionStatus lower_reference_list(PlanBuilder& builder, const ReadScope& scope,
                                      const ReadContext& context,
                                      std::span<const analysed::Reference> references,
                                      NodeDraft& draft, bool with_handlers) {
  for (const analysed::Reference& reference : references) {
    QUELT_ASSIGN_OR_RETURN(
        PlanRead read, lower_bound_reference(builder, scope, context, reference, draft.node.label));
    draft.reads.push_back(read);
    if (with_handlers) {
      QUELT_RETURN_IF_ERROR(add_reference_handlers(builder, draft, reference, draft.node.label));
    }
  }
  return {};
}

// Gives a draft its shared ownership of the bound node, its label and an empty payload. Kinds that
// carry a payload overwrite it later; a column read, for one, leaves it as it is.
NodeDraft start_draft(const analysed::NodeRef& bound) {
  NodeDraft draft;
  draft.node.source = bound;
  draft.node.label = bound->label;
  draft.node.payload = kNoPayload;
  return draft;
}

// The node's kind and the alternative held in its payload must agree; a mismatch is an internal
// error, not a refusal. The result refers into the bound node and lives no longer than it.
template <class Payload>
const Payload& bound_payload(const analysed::BoundNode& bound) {
  const auto* payload = std::get_if<Payload>(&bound.payload);
  if (payload == nullptr) internal_error("a bound node's payload matches its kind");
  return *payload;
}

// What the lowering of one bound node's own part shares: where it reads and
// the frame it fills.
struct FrameStart {
  // The members are references, among them one to a frame local to start_frame, so a FrameStart
  // must not be kept after that call.
  PlanBuilder& builder;
  const ReadScope& scope;
  const ReadContext& context;
  const analysed::BoundNode& bound;
  LoweringFrame& frame;

  // Const applies to the bundle of references only; the frame behind it is meant to be changed.
  NodeDraft& draft() const { return frame.draft; }
  // The draft, as a node of `kind` lowered from `payload`.
  NodeDraft& draft_as(ValueNodeKind kind, ValuePayload payload) const {
    frame.draft.node.kind = kind;
    frame.draft.node.payload = payload;
    return frame.draft;
  }
  std::string label() const { return std::string(bound.label); }
};

// The operand index goes through lower_operand_read, so the outcome may be a value, a column or a
// field.
ResolutionStatus start_source_field_read(const FrameStart& start,
                                         const analysed::node::SourceFieldRead& read) {
  NodeDraft& draft = start.draft();
  draft.node.kind = ValueNodeKind::SourceRead;
  QUELT_ASSIGN_OR_RETURN(PlanRead lowered,
                         lower_operand_read(start.scope.output_column_count,
                                            start.scope.first_column, start.context, read.operand));
  draft.reads.push_back(lowered);
  // Inside a match key the node also keeps the operand's index within the key. The lowered read no
  // longer tells it, since it holds the column or value which that key operand stands for.
  if (std::holds_alternative<read_context::Key>(start.context)) {
    draft.node.payload = kKeyOperandPayload;
    draft.node.value = read.operand;
  }
  return {};
}

// The record's operand is read directly, while its filter becomes a separate predicate node linked
// with the role kCollectionFilter.
ResolutionStatus start_record_read(const FrameStart& start,
                                   const analysed::node::RecordRead& read) {
  NodeDraft& draft = start.draft_as(ValueNodeKind::Collection, kRecordReadPayload);
  QUELT_ASSIGN_OR_RETURN(PlanRead lowered,
                         lower_operand_read(start.scope.output_column_count,
                                            start.scope.first_column, start.context, read.operand));
  draft.reads.push_back(lowered);
  if (read.filter != nullptr) {
    start.frame.tasks.push_back(LoweringTask{read.filter, kCollectionFilter, 0});
  }
  // The handler for several matches is added only when the read has list settings.
  if (read.list.has_value()) {
    add_handler(start.builder, draft, start.label() + ".multiple_matches",
                HandlerKind::MultipleMatches);
  }
  return {};
}

// The node passes on its single operand, the bound read. Its two handlers take their names from
// different places: absent from the binding's handler_path, multiple_matches from the label of the
// child.
void start_source_binding(const FrameStart& start, const analysed::node::SourceBinding& binding) {
  NodeDraft& draft = start.draft_as(ValueNodeKind::PassThrough, kSourceBindingPayload);
  QUELT_CHECK(binding.child != nullptr, "a source binding holds its read");
  if (binding.absent.has_value()) {
    add_handler(start.builder, draft, binding.handler_path + ".absent", HandlerKind::Absent);
  }
  if (binding.several_matches) {
    add_handler(start.builder, draft, binding.child->label + ".multiple_matches",
                HandlerKind::MultipleMatches);
  }
  start.frame.tasks.push_back(LoweringTask{binding.child, kOrdinaryOperand, 0});
}

// Each item is a nested derivation or is read in place; the items after the
// first are marked as later ones.
void start_first_available(const FrameStart& start,
                           const analysed::node::FirstAvailable& selection) {
  // Queues the items in their declared order, which becomes the order of the operands. Three items
  // get the flags 0, 1, 1.
  NodeDraft& draft = start.draft_as(ValueNodeKind::FirstAvailable, kFirstAvailablePayload);
  add_handler(start.builder, draft, selection.name + ".missing", HandlerKind::Missing);
  for (std::size_t index = 0; index < selection.items.size(); ++index) {
    const ItemRef& item = selection.items[index];
    QUELT_CHECK(item != nullptr, "a first_available holds every item");
    const std::uint8_t later = index == 0 ? 0 : 1;
    // A nested derivation can be arbitrarily deep and so needs a frame; an item read in place is
    // finished by lower_item_node in one step.
    if (const auto* nested = std::get_if<analysed::NodeRef>(&item->source)) {
      start.frame.tasks.push_back(LoweringTask{*nested, kFirstAvailableItem, later});
    } else {
      start.frame.tasks.push_back(LoweringTask{item, kFirstAvailableItem, later});
    }
  }
}

// Reads are added in the order of the expression's reference list. The joined handlers follow in a
// second pass, and append_value_node later sorts all handlers, so the two passes do not decide the
// final order.
ResolutionStatus start_formula(const FrameStart& start, const analysed::node::Formula& formula) {
  QUELT_CHECK(formula.expression != nullptr, "a formula holds its expression");
  NodeDraft& draft = start.draft_as(ValueNodeKind::Formula, kFormulaPayload);
  QUELT_RETURN_IF_ERROR(lower_reference_list(start.builder, start.scope, start.context,
                                             formula.expression->references, draft, true));
  add_joined_absent_handlers(start.builder, start.scope, draft, formula.expression->references);
  return {};
}

// Serves the plain, negated and with-values kinds alike. The result does not record which one it
// was, except through the bound node kept as the draft's source.
ResolutionStatus start_flag(const FrameStart& start, const analysed::node::Flag& flag) {
  QUELT_CHECK(flag.predicate != nullptr, "a flag holds its predicate");
  NodeDraft& draft = start.draft_as(ValueNodeKind::Flag, kFlagPayload);
  add_handler(start.builder, draft, flag.path + ".missing", HandlerKind::Missing);
  return lower_reference_list(start.builder, start.scope, start.context, flag.predicate->references,
                              draft, false);
}

// Operands alternate between condition and result, and a branch without a condition adds its
// result alone. Two conditional branches and a fallback give condition, result, condition, result,
// result with the flags 0, 1, 1, 1, 1: only the condition of the first branch carries 0.
void start_case(const FrameStart& start, const analysed::node::Case& arms) {
  start.draft_as(ValueNodeKind::Case, kCasePayload);
  for (std::size_t index = 0; index < arms.branches.size(); ++index) {
    const analysed::node::CaseBranch& branch = arms.branches[index];
    if (branch.condition != nullptr) {
      start.frame.tasks.push_back(LoweringTask{branch.condition, kCaseCondition,
                                               static_cast<std::uint8_t>(index == 0 ? 0 : 1)});
    }
    start.frame.tasks.push_back(LoweringTask{branch.result, kCaseResult, 1});
  }
}

// Adds a read for each argument that holds a reference and leaves the others out. For the
// arguments reference, none, reference there are two reads, so a read's position need not equal
// its argument's position.
ResolutionStatus start_project_call(const FrameStart& start,
                                    const analysed::node::ProjectCall& call) {
  NodeDraft& draft = start.draft_as(ValueNodeKind::Callback, kProjectCallPayload);
  const std::string label = start.label();
  std::vector<analysed::Reference> references;
  for (const std::optional<analysed::Reference>& argument : call.arguments) {
    if (!argument.has_value()) continue;
    QUELT_ASSIGN_OR_RETURN(PlanRead read, lower_bound_reference(start.builder, start.scope,
                                                                start.context, *argument, label));
    draft.reads.push_back(read);
    QUELT_RETURN_IF_ERROR(add_reference_handlers(start.builder, draft, *argument, label));
    references.push_back(*argument);
  }
  add_joined_absent_handlers(start.builder, start.scope, draft, references);
  QUELT_CHECK(call.call != nullptr, "a project function call holds its bound call");
  // Handed over by lower_plan_reads to the plan's invocations once this node has its id.
  start.frame.invocation = call.call;
  return {};
}

// The slot returned by lower_window_slot is stored twice: as the node's subject and as the target
// of its only read. The two must stay equal.
ResolutionStatus start_window(const FrameStart& start, const analysed::node::Window& window) {
  QUELT_CHECK(window.function != nullptr, "a window node holds its function");
  const analysed::BoundNode& bound = start.bound;
  NodeDraft& draft = start.draft();
  const bool with_values = bound.kind == analysed::NodeKind::WindowWithValues;
  // A window without values passes an empty span, whatever its local_values hold.
  const std::span<const std::uint64_t> local_values =
      with_values ? std::span<const std::uint64_t>(window.local_values)
                  : std::span<const std::uint64_t>();
  QUELT_ASSIGN_OR_RETURN(
      draft.node.subject,
      lower_window_slot(start.builder, start.scope, bound.label, *window.function, local_values));
  draft.node.kind = with_values ? ValueNodeKind::WindowWithReads : ValueNodeKind::Window;
  draft.node.payload = with_values ? kWindowWithReadsPayload : kWindowPayload;
  draft.node.value = bound.target;
  draft.reads.push_back(PlanRead{kWindowRead, draft.node.subject, 0});
  return {};
}

// lower_function_node fills the draft and reports the operands that still need lowering. They are
// queued in the order reported, each keeping its own flag.
void start_operation(const FrameStart& start, const analysed::node::Operation& operation) {
  std::vector<PendingOperand> pending;
  lower_function_node(start.builder, *start.scope.declaration, start.bound, operation,
                      start.draft(), pending);
  for (PendingOperand& operand : pending) {
    start.frame.tasks.push_back(
        LoweringTask{std::move(operand.node), kOrdinaryOperand, operand.flag});
  }
}

// Fills the frame of one bound node: its kind, payload, own reads and
// handlers, and the sub-lowerings that follow in operand order.
std::expected<LoweringFrame, ResolutionError> start_frame(PlanBuilder& builder,
                                                          const ReadScope& scope,
                                                          const ReadContext& context,
                                                          const analysed::NodeRef& bound_ref,
                                                          std::uint8_t role, std::uint8_t flag) {
  QUELT_CHECK(bound_ref != nullptr, "a bound derivation holds every node");
  const analysed::BoundNode& bound = *bound_ref;
  LoweringFrame frame;
  frame.draft = start_draft(bound_ref);
  frame.role = role;
  frame.flag = flag;
  NodeDraft& draft = frame.draft;
  // Bound to the local frame, so the helpers below write directly into the frame that is returned.
  // A helper may queue tasks but does not touch the walk's stack.
  const FrameStart start{builder, scope, context, bound, frame};
  using analysed::NodeKind;
  switch (bound.kind) {
    case NodeKind::Literal:
      // Fetched only to check that kind and payload agree; the value itself stays in the bound
      // node, which the draft keeps as its source.
      static_cast<void>(bound_payload<analysed::node::Literal>(bound));
      draft.node.kind = ValueNodeKind::Literal;
      draft.node.payload = kLiteralPayload;
      break;
    case NodeKind::ColumnRead: {
      const auto& read = bound_payload<analysed::node::ColumnRead>(bound);
      draft.node.kind = ValueNodeKind::ColumnRead;
      QUELT_ASSIGN_OR_RETURN(PlanRead lowered, column_position_read(scope, context, read.position));
      draft.reads.push_back(lowered);
      break;
    }
    case NodeKind::SourceFieldRead:
      QUELT_RETURN_IF_ERROR(
          start_source_field_read(start, bound_payload<analysed::node::SourceFieldRead>(bound)));
      break;
    case NodeKind::RecordRead:
      QUELT_RETURN_IF_ERROR(
          start_record_read(start, bound_payload<analysed::node::RecordRead>(bound)));
      break;
    case NodeKind::SourceBinding:
      start_source_binding(start, bound_payload<analysed::node::SourceBinding>(bound));
      break;
    case NodeKind::FirstAvailable:
      start_first_available(start, bound_payload<analysed::node::FirstAvailable>(bound));
      break;
    case NodeKind::Formula:
      QUELT_RETURN_IF_ERROR(start_formula(start, bound_payload<analysed::node::Formula>(bound)));
      break;
    case NodeKind::Flag:
    case NodeKind::FlagNegated:
    case NodeKind::FlagWithValues:
      QUELT_RETURN_IF_ERROR(start_flag(start, bound_payload<analysed::node::Flag>(bound)));
      break;
    case NodeKind::Case:
      start_case(start, bound_payload<analysed::node::Case>(bound));
      break;
    case NodeKind::ProjectCall:
      QUELT_RETURN_IF_ERROR(
          start_project_call(start, bound_payload<analysed::node::ProjectCall>(bound)));
      break;
    // These reads are lowered from the scope alone. The context is not passed on, so a surrounding
    // key or intermediate does not change them.
    case NodeKind::IntermediateFieldRead:
    case NodeKind::JoinedRecordRead:
    case NodeKind::DeclaredRelationRead:
    case NodeKind::ImplicitJoinRead:
      QUELT_RETURN_IF_ERROR(lower_relation_read(builder, scope, bound, draft));
      break;
    case NodeKind::OdmItemRead: {
      const auto& read = bound_payload<analysed::node::OdmItem>(bound);
      QUELT_CHECK(read.read != nullptr, "an ODM item node holds its read");
      QUELT_RETURN_IF_ERROR(lower_odm_item_read(builder, scope, draft, *read.read));
      break;
    }
    case NodeKind::AggregateRead: {
      const auto& read = bound_payload<analysed::node::Aggregate>(bound);
      QUELT_CHECK(read.read != nullptr, "an aggregate node holds its read");
      QUELT_RETURN_IF_ERROR(lower_aggregate_read(builder, scope, draft, *read.read));
      break;
    }
    case NodeKind::Window:
    case NodeKind::WindowWithValues:
      QUELT_RETURN_IF_ERROR(start_window(start, bound_payload<analysed::node::Window>(bound)));
      break;
    // Every kind without a case above must carry an Operation payload. A new kind with another
    // payload needs its own case, or bound_payload stops with an internal error here.
    default:
      start_operation(start, bound_payload<analysed::node::Operation>(bound));
      break;
  }
  return frame;
}

// A `first_available` item read in place: a column, an operand or a record.
std::expected<std::uint32_t, ResolutionError> lower_item_node(PlanBuilder& builder,
                                                              const ReadScope& scope,
                                                              const ReadContext& context,
                                                              const ItemRef& item) {
  // The source is the item itself, not a bound node, because an item read in place has no node of
  // its own in the bound tree.
  NodeDraft draft;
  draft.node.source = item;
  draft.node.label = item->name;
  if (const auto* column = std::get_if<analysed::node::FirstAvailableItem::Column>(&item->source)) {
    draft.node.kind = ValueNodeKind::ColumnRead;
    QUELT_ASSIGN_OR_RETURN(PlanRead read, column_position_read(scope, context, column->position));
    draft.reads.push_back(read);
  } else if (const auto* operand =
                 std::get_if<analysed::node::FirstAvailableItem::Operand>(&item->source)) {
    draft.node.kind = ValueNodeKind::SourceRead;
    QUELT_ASSIGN_OR_RETURN(
        PlanRead read,
        lower_operand_read(scope.output_column_count, scope.first_column, context, operand->index));
    draft.reads.push_back(read);
  } else {
    // Nested items were sent elsewhere by start_first_available, so after columns and operands
    // only a record can be left.
    const auto& record = std::get<analysed::node::FirstAvailableItem::Record>(item->source);
    draft.node.kind = ValueNodeKind::Collection;
    draft.node.payload = kRecordReadPayload;
    QUELT_ASSIGN_OR_RETURN(
        PlanRead read,
        lower_operand_read(scope.output_column_count, scope.first_column, context, record.operand));
    draft.reads.push_back(read);
    if (record.filter != nullptr) {
      // The filter is appended at once and so gets a lower id than the record node that uses it.
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t filter,
                             lower_predicate_node(builder, scope, record.filter, context));
      draft.operands.push_back(NodeOperand{filter, kCollectionFilter, 0});
    }
  }
  return append_value_node(builder, std::move(draft));
}

}  // namespace

// The draft holds handler indices, not names. No check for repeats is made here; callers that need
// one do it first.
void add_handler(PlanBuilder& builder, NodeDraft& draft, std::string name, HandlerKind kind) {
  draft.handlers.push_back(intern_handler(builder, std::move(name), kind));
}

// Adds up to two handlers, as the flags are independent of each other. The position counts within
// the declaration's intermediates, without the scope's first_intermediate that the read's id
// includes.
ResolutionStatus add_intermediate_handlers(PlanBuilder& builder, NodeDraft& draft,
                                           std::uint64_t position, std::string_view label) {
  if (position >= builder.intermediate_flags.size()) {
    return std::unexpected(unsupported_at("intermediate outside the plan", position));
  }
  const IntermediateFlags flags = builder.intermediate_flags[position];
  if (flags.several) {
    add_handler(builder, draft, std::string(label) + ".multiple_matches",
                HandlerKind::MultipleMatches);
  }
  if (flags.none_found)
    add_handler(builder, draft, std::string(label) + ".absent", HandlerKind::Absent);
  return {};
}

// An explicit absent setting always leads to a handler. Without one, the handler is left out when
// either the read or its input requires a match, since finding no record is then not a case to be
// handled.
void add_absent_handler(PlanBuilder& builder, const analysed::AnalyzedDeclaration& declaration,
                        NodeDraft& draft, const analysed::node::ReadRecord& read,
                        std::string_view input_name) {
  const bool input_requires =
      std::find(declaration.require_match_inputs.begin(), declaration.require_match_inputs.end(),
                input_name) != declaration.require_match_inputs.end();
  if (!read.absent.has_value() && (input_requires || read.require_match)) return;
  std::string name = read.name + ".absent";
  // Compares names within this draft only, so several reads under one name produce a single
  // handler.
  for (const std::uint32_t handler : draft.handlers) {
    if (*builder.plan.handler(handler).name == name) return;
  }
  add_handler(builder, draft, std::move(name), HandlerKind::Absent);
}

std::expected<std::uint32_t, ResolutionError> lower_plan_reads(PlanBuilder& builder,
                                                               const ReadScope& scope,
                                                               const analysed::NodeRef& root,
                                                               const ReadContext& context) {
  // Nesting comes from documents, so the walk keeps its own stack. A
  // refusal is placed at the label of the node refused, the spec path of
  // what it derives.
  using Refused = std::unexpected<ResolutionError>;
  // A node is appended after all its operands, so operands have lower ids than their parent and
  // the root comes last. With an empty node table, an operation over two literals gives them the
  // ids 0 and 1 and itself 2. Nodes already appended stay in the builder when a later one is
  // refused.
  std::vector<LoweringFrame> stack;
  // The root has no parent to link to, so its role and flag are never used.
  auto first = start_frame(builder, scope, context, root, 0, 0);
  if (!first) return Refused(placed_at(std::move(first).error(), root->label));
  stack.push_back(*std::move(first));
  while (true) {
    // Valid only until the stack changes: a push may move the frames, so every path that pushes
    // goes straight back to the loop head and fetches the reference anew.
    LoweringFrame& frame = stack.back();
    if (frame.next < frame.tasks.size()) {
      // Advancing before the task runs makes the frame resume at the following task once the
      // nested node is finished.
      const LoweringTask task = frame.tasks[frame.next++];
      if (const auto* child = std::get_if<analysed::NodeRef>(&task.what)) {
        auto nested = start_frame(builder, scope, context, *child, task.role, task.flag);
        if (!nested) return Refused(placed_at(std::move(nested).error(), (*child)->label));
        stack.push_back(*std::move(nested));
        continue;
      }
      // Predicates and items in place need no frame. Their ids are linked immediately, which keeps
      // the operands in task order, because a nested node is also linked before the next task
      // starts.
      std::expected<std::uint32_t, ResolutionError> id;
      std::string_view place = frame.draft.node.label;
      if (const auto* predicate = std::get_if<analysed::PredicateRef>(&task.what)) {
        id = lower_predicate_node(builder, scope, *predicate, context);
        // A refused predicate is placed at its own text, while a refused item is placed at the
        // label of the node that reads it.
        place = (*predicate)->text;
      } else {
        id = lower_item_node(builder, scope, context, std::get<ItemRef>(task.what));
      }
      if (!id) return Refused(placed_at(std::move(id).error(), place));
      frame.draft.operands.push_back(NodeOperand{*id, task.role, task.flag});
      continue;
    }
    // Role, flag, label and invocation are taken out before the draft is moved away and the frame
    // is popped; all four are still needed afterwards.
    std::shared_ptr<const CallbackPayload> invocation = std::move(frame.invocation);
    const std::uint8_t role = frame.role;
    const std::uint8_t flag = frame.flag;
    const std::string label(frame.draft.node.label);
    auto appended = append_value_node(builder, std::move(frame.draft));
    if (!appended) return Refused(placed_at(std::move(appended).error(), label));
    const std::uint32_t id = *appended;
    if (invocation != nullptr)
      builder.plan.invocations.push_back(FunctionInvocation{invocation, id});
    // The pop must come before the link: only then is the parent at the top of the stack, and an
    // empty stack means that the root itself was just finished.
    stack.pop_back();
    if (stack.empty()) return id;
    stack.back().draft.operands.push_back(NodeOperand{id, role, flag});
  }
}

// Fills in the identity of a predicate node without reads or handlers, which the caller adds. The
// predicate's text serves as its label.
NodeDraft predicate_node_draft(const analysed::PredicateRef& predicate) {
  NodeDraft draft;
  draft.node.kind = ValueNodeKind::Predicate;
  draft.node.payload = kPredicatePayload;
  draft.node.source = predicate;
  draft.node.label = predicate->text;
  return draft;
}

// The result is a leaf of the plan: it has reads but no operands or handlers. The node is appended
// before the function returns, so its id can be used right away.
std::expected<std::uint32_t, ResolutionError> lower_predicate_node(
    PlanBuilder& builder, const ReadScope& scope, const analysed::PredicateRef& predicate,
    const ReadContext& context) {
  QUELT_CHECK(predicate != nullptr, "a predicate to lower");
  NodeDraft draft = predicate_node_draft(predicate);
  QUELT_RETURN_IF_ERROR(
      lower_reference_list(builder, scope, context, predicate->references, draft, false));
  return append_value_node(builder, std::move(draft));
}

// Every check comes before the first write, so a refusal for capacity leaves the four tables
// unchanged. The draft is taken by value because its node is moved into the plan.
std::expected<std::uint32_t, ResolutionError> append_value_node(PlanBuilder& builder,
                                                                NodeDraft draft) {
  ResolvedPlan& plan = builder.plan;
  if (plan.nodes.size() >= kLoweringTableLimit) {
    return std::unexpected(ResolutionError{resolution_error::Capacity{}});
  }
  // The table is indexed by the numeric value of the kind: value 1 has rank 0 and goes first,
  // value 4 has rank 8 and goes last. Changing the enum's order means changing the table too.
  const auto rank = [&](std::uint32_t handler) {
    return kHandlerRank[static_cast<std::uint8_t>(plan.handler(handler).kind)];
  };
  // Handlers added as multiple_matches, absent, missing end up as missing, multiple_matches,
  // absent. Being stable, the sort keeps handlers of the same kind in the order they were added.
  std::stable_sort(draft.handlers.begin(), draft.handlers.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return rank(a) < rank(b); });
  // Looks at the sizes after the append, since the exclusive end of each range must also fit in 32
  // bits.
  if (plan.operands.size() + draft.operands.size() >= kLoweringTableLimit ||
      plan.reads.size() + draft.reads.size() >= kLoweringTableLimit ||
      plan.node_handlers.size() + draft.handlers.size() >= kLoweringTableLimit) {
    return std::unexpected(ResolutionError{resolution_error::Capacity{}});
  }
  // Ranges are half-open. Two entries added to a table of five give {5, 7}, and an empty list
  // gives {5, 5}.
  const auto append = [](auto& table, const auto& entries) {
    const auto first = static_cast<std::uint32_t>(table.size());
    table.insert(table.end(), entries.begin(), entries.end());
    return U32Range{first, static_cast<std::uint32_t>(table.size())};
  };
  draft.node.operands = append(plan.operands, draft.operands);
  draft.node.reads = append(plan.reads, draft.reads);
  draft.node.handlers = append(plan.node_handlers, draft.handlers);
  plan.nodes.push_back(std::move(draft.node));
  // The id is the node's position, so nodes must not be moved or removed once ids have been handed
  // out.
  return static_cast<std::uint32_t>(plan.nodes.size() - 1);
}

// In an intermediate the index is a field of that intermediate, taken without the field_offset
// that column positions get. In a match key it selects a key operand, which is either an output
// column or a value. Elsewhere it is a value index. Value reads carry first_column as their third
// part, where column reads carry 0.
std::expected<PlanRead, ResolutionError> lower_operand_read(std::uint64_t output_column_count,
                                                            std::uint32_t first_column,
                                                            const ReadContext& context,
                                                            std::uint64_t index) {
  if (const auto* own = std::get_if<read_context::Intermediate>(&context)) {
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t field, checked_u32(index));
    return PlanRead{kFieldRead, own->intermediate, field};
  }
  if (const auto* key = std::get_if<read_context::Key>(&context)) {
    if (index >= key->operands.size()) {
      return std::unexpected(unsupported_at("match operand outside the key", index));
    }
    const KeyOperand& operand = key->operands[index];
    if (operand.form == KeyOperand::Form::Column) {
      // Tested before first_column is added, while the index still counts within this output. With
      // 6 columns and first_column 20, index 4 becomes column 24 and index 6 is refused instead of
      // becoming 26.
      if (operand.index >= output_column_count) {
        return std::unexpected(unsupported_at("column outside the output", operand.index));
      }
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t id, checked_u32(operand.index + first_column));
      return PlanRead{kColumnRead, id, 0};
    }
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t value, checked_u32(operand.index));
    return PlanRead{kValueRead, value, first_column};
  }
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t value, checked_u32(index));
  return PlanRead{kValueRead, value, first_column};
}

// The reference counts within its own declaration, so it is checked there and then shifted into
// the plan's numbering: with first_intermediate 3, index 1 becomes intermediate 4.
std::expected<PlanRead, ResolutionError> intermediate_field_read(
    const ReadScope& scope, const analysed::Reference& reference) {
  if (reference.index >= scope.declaration->intermediates.size()) {
    return std::unexpected(unsupported_at("intermediate outside the plan", reference.index));
  }
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t field, checked_u32(reference.field));
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t id,
                         checked_u32(scope.first_intermediate + reference.index));
  return PlanRead{kFieldRead, id, field};
}

// Only operands and columns depend on the context. The label is used just for joined fields, where
// it is handed to lower_join.
std::expected<PlanRead, ResolutionError> lower_bound_reference(PlanBuilder& builder,
                                                               const ReadScope& scope,
                                                               const ReadContext& context,
                                                               const analysed::Reference& reference,
                                                               std::string_view label) {
  switch (reference.tag) {
    case analysed::Reference::Tag::Operand:
      return lower_operand_read(scope.output_column_count, scope.first_column, context,
                                reference.index);
    case analysed::Reference::Tag::Column:
      return column_position_read(scope, context, reference.index);
    case analysed::Reference::Tag::IntermediateField:
      return intermediate_field_read(scope, reference);
    case analysed::Reference::Tag::JoinedField: {
      QUELT_CHECK(reference.join != nullptr, "a joined read holds its join");
      // The join must be lowered first, because its id is the target of the read. The joined field
      // then looks like a field of any intermediate.
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t join,
                             lower_join(builder, scope, label, *reference.join, {}));
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t field, checked_u32(reference.field));
      return PlanRead{kFieldRead, join, field};
    }
  }
  // Each case above returns, so this is reached only by a tag that has no case.
  internal_error("a bound reference's tag");
}

}  // namespace quelt::resolved
