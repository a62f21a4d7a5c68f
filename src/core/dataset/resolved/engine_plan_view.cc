/*
 * Lowers a resolved plan into tables the columnar engine can run from, and answers the engine's
 * queries out of them. A plan holding something the engine has no form for is refused first; then
 * columns, sources and bindings are described, relations and checks follow, and value nodes come
 * last because their reads depend on the relations' owners. Nodes, sources, relations and checks
 * keep the ids they have in the plan, so accessors can combine stored tables with direct reads of
 * the plan. The view owns its tables, and through them shares the plan, so what it hands out by
 * reference or span lasts as long as those tables.
 */
#include "core/dataset/resolved/engine_plan_view.h"

#include <algorithm>
#include <utility>

#include "core/dataset/columnar/plan/aggregate_plan.h"
#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/relations/odm_reads.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/derivation_nodes.h"
#include "core/dataset/resolved/engine_plan_view_aggregates.h"
#include "core/dataset/resolved/engine_plan_view_checks.h"
#include "core/dataset/resolved/engine_plan_view_relations.h"
#include "core/dataset/resolved/engine_plan_view_windows.h"
#include "core/dataset/resolved/plan_views.h"
#include "core/dataset/resolved/refusal_placement.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/derivation_kind_table.h"
#include "core/specification/binder/odm_item_binding.h"

namespace quelt::resolved {

// Filled once by fill_tables and read afterwards. A vector with one element per plan object is
// indexed by that object's plan id, so filling must not skip or reorder; an object without data
// still needs its empty element.
struct EnginePlanView::Tables {
  // Kept because many accessors answer straight from the plan, and bindings hand out pointers into
  // it.
  std::shared_ptr<const ResolvedPlan> plan;
  std::vector<PlanValueNode> nodes;
  std::vector<FieldDescriptor> output_columns;
  // The output region's columns in the order its steps complete them, which need not be column
  // order.
  std::vector<ColumnId> completion_order;
  std::vector<std::string> inputs;
  std::vector<std::vector<FieldDescriptor>> source_fields;
  // Empty for a template that is not grouped by an explicit column list, key grain included.
  std::vector<std::vector<std::uint64_t>> group_keys;   // per template
  std::vector<std::vector<BindingId>> column_bindings;  // per column
  std::vector<HandlerEntry> handlers;
  // Project functions called by the plan, each name once, in the order of first invocation.
  std::vector<std::string> functions;
  // One relation per intermediate of the plan: the related rows of a keyed
  // aggregate, a declared lookup or a join record.
  std::vector<PlanRelation> relations;
  // The intermediate whose related rows a filter node reads, by node.
  std::vector<std::optional<std::uint32_t>> filter_owners;
  // The aggregate node whose derive steps a node belongs to.
  std::vector<std::optional<std::uint32_t>> derive_owners;
  // The engine's record of every check of the plan, at its check id.
  std::vector<quelt::PlanCheck> checks;
  // The regions after the output region, each completing a declared
  // lookup's derived fields over its donor's records: their columns (the
  // donor's fields, then the derived ones), the derived columns in
  // completion order, and their declared inputs.
  struct DonorRegion {
    std::vector<FieldDescriptor> columns;
    std::vector<ColumnId> completion_order;
    std::vector<std::string> inputs;
  };
  // Shifted by one against region ids, since region 0 is the output: region r sits at r - 1.
  std::vector<DonorRegion> donor_regions;
};

namespace {

using Refusal = std::unexpected<ResolutionError>;
using LoweringStatus = std::expected<void, ResolutionError>;

// The node's label serves twice, in the message and as the place of the refusal, so a reader of
// either finds the same node.
Refusal engine_refusal(const ResolvedPlan& plan, std::uint32_t node, std::string_view what) {
  const std::string label = plan.node_label(node);
  return Refusal(placed_at(
      resolution_error::Unsupported{"the engine cannot run " + label + ": " + std::string(what)},
      label));
}

// For refusals that concern the plan as a whole and have no node to be placed at.
Refusal plan_refusal(std::string text) {
  return Refusal(resolution_error::Unsupported{std::move(text)});
}

// Field and column kinds: str 0, int 1, float 2, date 3, datetime 4.
std::expected<std::vector<FieldDescriptor>, ResolutionError> engine_fields(
    std::span<const analysed::Field> fields, std::string_view owner) {
  std::vector<FieldDescriptor> described;
  described.reserve(fields.size());
  for (const analysed::Field& field : fields) {
    const std::optional<ColumnType> type = field.kind;
    // A field descriptor needs a type, so one field of unknown kind refuses the whole list;
    // `owner` tells the reader which source it came from.
    if (!type)
      return plan_refusal("field " + field.name + " of " + std::string(owner) +
                          " has no value kind");
    described.push_back(FieldDescriptor{field.name, *type});
  }
  return described;
}

// Null covers three cases: the node's source is not a bound node, the bound node is null, or it
// holds another payload. Callers here turn null into a refusal that names what they expected.
template <class Payload>
const Payload* bound_payload_of(const ValueNode& node) {
  const auto* bound = std::get_if<analysed::NodeRef>(&node.source);
  if (bound == nullptr || *bound == nullptr) return nullptr;
  return std::get_if<Payload>(&(*bound)->payload);
}

// The names a predicate reads, sorted bytewise, each with the plan read of
// its reference. The predicate's references follow its distinct names in
// first-occurrence order; a formula's follow them sorted.
std::expected<BoundNamesPayload, std::string_view> bound_names(
    const analysed::Predicate& predicate, std::span<const PlanRead> reads, bool sorted_references,
    std::vector<NodeRead>& ordered_reads) {
  if (predicate.expression == nullptr) return std::unexpected("a predicate without its expression");
  std::vector<std::string> names = predicate.expression->identifiers;
  // Names and reads are paired by position alone, so a differing count would bind values to the
  // wrong names.
  if (names.size() != reads.size())
    return std::unexpected("a predicate whose names and reads differ in number");
  // For a formula the references were made in sorted name order, so the names must be sorted
  // before position i of both lists means the same thing. A predicate's names already stand in the
  // order of its references.
  if (sorted_references) std::sort(names.begin(), names.end());
  // Sorts positions instead of names, so that each read moves with its name. Predicate names SEX,
  // AGE with reads r0, r1 give the order 1, 0 and the result AGE, SEX with r1, r0. For a formula
  // the order is already the identity.
  std::vector<std::size_t> order(names.size());
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  BoundNamesPayload payload;
  payload.expression = predicate.expression;
  payload.names.reserve(names.size());
  // The output vector is replaced, not appended to, so earlier contents cannot shift the pairing.
  ordered_reads.clear();
  ordered_reads.reserve(names.size());
  for (const std::size_t index : order) {
    payload.names.push_back(names[index]);
    ordered_reads.push_back(reads[index]);
  }
  return payload;
}

// A flag's reads in the order of its value bindings (sorted by name).
std::expected<std::vector<NodeRead>, std::string_view> flag_reads(const analysed::node::Flag& flag,
                                                                  std::span<const PlanRead> reads) {
  // Tests the predicate only; `flag.values` is dereferenced below and has to be checked by the
  // caller, as lower_expression_payload does.
  if (flag.predicate == nullptr || flag.predicate->expression == nullptr) {
    return std::unexpected("a flag without its predicate");
  }
  const std::vector<std::string>& names = flag.predicate->expression->identifiers;
  if (names.size() != reads.size())
    return std::unexpected("a flag whose names and reads differ in number");
  std::vector<NodeRead> ordered;
  ordered.reserve(flag.values->bindings.size());
  // Yields one read per binding, in binding order. With names SEX, AGE and bindings AGE, SEX the
  // result is reads 1 and 0. A predicate name without a binding contributes no read, while a
  // binding without a name is refused.
  for (const FlagBinding& binding : flag.values->bindings) {
    const auto found = std::find(names.begin(), names.end(), binding.name);
    if (found == names.end()) return std::unexpected("a flag binding its predicate does not read");
    ordered.push_back(reads[static_cast<std::size_t>(found - names.begin())]);
  }
  return ordered;
}

// Whether the node is a built-in call's, whose payload is its prepared
// kernel operation.
bool kernel_kind(ValueNodeKind kind) {
  // The family table expands to one case label per built-in, all sharing the `return true`. A
  // built-in added to that table is recognised here without an edit.
  switch (kind) {
#define QUELT_KERNEL_KIND_CASE(family, node, node_code, plan_node, ...) \
  case ValueNodeKind::plan_node:
    QUELT_BUILTIN_FAMILIES(QUELT_KERNEL_KIND_CASE)
#undef QUELT_KERNEL_KIND_CASE
    return true;
    default:
      return false;
  }
}

// Supplies wording for a refusal and decides nothing: whether a kind can run is settled by
// lower_node_payload.
std::string_view unsupported_kind_text(ValueNodeKind kind) {
  switch (kind) {
    case ValueNodeKind::Collection:
      return "a read through the row's records";
    case ValueNodeKind::Window:
    case ValueNodeKind::WindowWithReads:
      return "a window";
    case ValueNodeKind::RelationValue:
    case ValueNodeKind::PlainJoin:
    case ValueNodeKind::IntermediateJoin:
    case ValueNodeKind::InputJoin:
      return "a read of a named relation or join";
    case ValueNodeKind::Aggregate:
      return "an aggregate over related rows";
    case ValueNodeKind::OdmRead:
      return "an ODM item read";
    default:
      return "a node kind without an engine form";
  }
}

// The engine's form of an ODM item read. Every scope of the read is made of
// the row's own source records (the key grain reads them, the other scopes
// read their coordinates at the row's first source record), so the long
// table it looks in is the row's own source: the binder admits only reads
// of the reading row's own dataset.
std::expected<std::shared_ptr<const OdmRead>, std::string_view> engine_odm_read(
    const ResolvedPlan& plan, const ValueNode& node) {
  // Item, read and bound item are tested in turn because each is reached through the one before;
  // only then are the texts and scope copied.
  const auto* item = bound_payload_of<analysed::node::OdmItem>(node);
  if (item == nullptr || item->read == nullptr)
    return std::unexpected("an ODM read without its item");
  const analysed::OdmItemRead& read = *item->read;
  if (read.bound == nullptr) return std::unexpected("an ODM read without its bound item");
  auto lowered = std::make_shared<OdmRead>();
  lowered->source = OdmReadSource::SourceView;
  lowered->item = read.bound->oid;
  lowered->read_text = read.bound->item;
  lowered->spec_path = read.bound->path;
  lowered->row_template = read.bound->row;
  lowered->event = read.events;
  lowered->form = read.forms;
  lowered->item_group = read.item_groups;
  // The filter hangs on the intermediate that the node reads, not on the node. fill_relations
  // records that same intermediate as the filter's owner, which turns the filter's field reads
  // into reads of the long table's rows.
  lowered->filter = plan.intermediate(node.subject).donor_filter;
  // The record identity picks the scope. Key grain and standard identity need no further data,
  // coordinates carry their own list, and without a single identity the scope is given template by
  // template.
  switch (read.identity) {
    case analysed::OdmRecordIdentity::DatasetKeys:
      lowered->scope = odm_scope::KeyGrain{};
      break;
    case analysed::OdmRecordIdentity::StandardIdentity:
      lowered->scope = odm_scope::Record{};
      break;
    case analysed::OdmRecordIdentity::Coordinates:
      lowered->scope = odm_scope::Coordinates{read.coordinates};
      break;
    case analysed::OdmRecordIdentity::None: {
      if (read.template_scopes == nullptr) return std::unexpected("an ODM read without its scope");
      odm_scope::PerTemplate scopes;
      // Scopes are appended in the order of the read's template scopes, so position i keeps its
      // meaning.
      for (const analysed::OdmTemplateScope& scope : *read.template_scopes)
        scopes.templates.push_back(scope.list);
      lowered->scope = std::move(scopes);
      break;
    }
  }
  return std::shared_ptr<const OdmRead>(std::move(lowered));
}

// The position of `column` among its nested region's parent columns: the
// values the reading row hands in, which the engine reads as the current
// values of a derivation. None for a column the region completes itself.
std::optional<std::uint32_t> parent_column_index(const ResolvedPlan& plan, std::uint32_t column) {
  // Starts at 1 because the output region has no parent to take values from.
  for (std::uint32_t region = 1; region < plan.regions.size(); ++region) {
    const U32Range columns = plan.region_columns(region);
    // Column ranges are half open, so a column equal to `end` belongs to a later region. For a
    // region of columns 10 to 14 whose parent columns are 10 and 12, column 12 gives index 1 and
    // column 13 gives none.
    if (column < columns.first || column >= columns.end) continue;
    const std::optional<ParentLink>& parent = plan.region(region).parent;
    if (!parent) return std::nullopt;
    const auto found = std::find(parent->columns.begin(), parent->columns.end(), column);
    if (found == parent->columns.end()) return std::nullopt;
    return static_cast<std::uint32_t>(found - parent->columns.begin());
  }
  return std::nullopt;
}

// Reads of output columns and of the driver's fields are the engine's reads
// of kinds 0 and 1; reads of relations and windows have no form here.
std::expected<std::vector<PlanRead>, ResolutionError> engine_node_reads(
    const ResolvedPlan& plan, std::uint32_t id, const EnginePlanView::Tables& tables) {
  const ValueNode& node = plan.node(id);
  // Some plan reads are dropped below, so this list can be shorter than the node's plan reads;
  // later checks count these engine reads, not the plan's.
  std::vector<PlanRead> reads;
  // Both owner tables are sized and filled by fill_relations, which must have run before the first
  // node is lowered.
  const std::optional<std::uint32_t> owner = tables.filter_owners[id];
  const std::optional<std::uint32_t> derive_owner = tables.derive_owners[id];
  for (const PlanRead& read : plan.node_reads(id)) {
    // Tested before the read's kind, because inside a derive step a read is translated relative to
    // the aggregate's related row. The kinds below would give it the meaning it has on an output
    // row.
    if (derive_owner) {
      auto related = derive_step_read(plan, *derive_owner, read);
      if (!related) return engine_refusal(plan, id, related.error());
      reads.push_back(*related);
    } else if (read.kind == kColumnRead) {
      // A column handed in by the parent row is addressed by its place among the parent columns,
      // not by its column id, so the two cases need different read kinds.
      if (const std::optional<std::uint32_t> current = parent_column_index(plan, read.first)) {
        reads.push_back(NodeRead{ReadKind::CurrentValue, *current, 0});
      } else {
        reads.push_back(NodeRead{ReadKind::Column, read.first, 0});
      }
    } else if (read.kind == kValueRead) {
      reads.push_back(NodeRead{ReadKind::SourceField, read.first, 0});
    } else if (read.kind == kFieldRead && owner && read.first == *owner) {
      // An aggregate's filter reads the related rows' fields.
      reads.push_back(NodeRead{ReadKind::SourceField, read.second, 0});
    } else if (read.kind == kFieldRead && node.kind == ValueNodeKind::Aggregate &&
               read.first == node.subject) {
      // The aggregate's own reads of its relation name the fields its plan
      // reads by name.
      continue;
    } else if (read.kind == kFieldRead && node.kind == ValueNodeKind::OdmRead &&
               read.first == node.subject) {
      // The read of the item's value: the ODM payload names the item.
      continue;
    } else if (read.kind == kFieldRead && is_engine_relation(plan.intermediate(read.first))) {
      // Relations keep their intermediate's id, so the plan's pair of intermediate and field is
      // passed on unchanged.
      reads.push_back(NodeRead{ReadKind::Relation, read.first, read.second});
    } else {
      return engine_refusal(
          plan, id, read.kind == kWindowRead ? "a window read" : "a read of a relation field");
    }
  }
  return reads;
}

// What the lowering of one node's payload shares: the node, its engine reads
// and the engine node it fills.
struct NodeLowering {
  // The plan, node and result are references, so this object is valid only inside the
  // lower_value_node call that builds it.
  const ResolvedPlan& plan;
  std::uint32_t id = 0;
  const ValueNode& node;
  // The aggregate whose derive step holds the node, if one does.
  std::optional<std::uint32_t> derive_owner;
  // Most kinds move this vector into the engine node. Anything that needs to inspect the reads has
  // to do so before that move.
  std::vector<PlanRead> reads;
  PlanValueNode& lowered;

  Refusal refuse(std::string_view what) const { return engine_refusal(plan, id, what); }
};

LoweringStatus lower_read_payload(NodeLowering& lowering) {
  const ValueNode& node = lowering.node;
  // A read inside a lookup key stands for a key operand, which only a
  // relation evaluates.
  if (node.payload == kKeyOperandPayload) return lowering.refuse("a key operand");
  // The next test looks at the front of the list, which must therefore exist, and a plain read has
  // no way to combine several.
  if (lowering.reads.size() != 1) return lowering.refuse("a read without exactly one read");
  if (node.kind == ValueNodeKind::ColumnRead && lowering.reads.front().kind != ReadKind::Column) {
    // Inside a derive step over output rows a column is read at the related
    // row, which the engine reads as a field of its view.
    if (!lowering.derive_owner) return lowering.refuse("a column read of a source field");
    lowering.lowered.kind = ValueNodeKind::SourceRead;
  }
  lowering.lowered.reads = std::move(lowering.reads);
  return {};
}

// A formula's or a predicate's names, and a flag's reads in its values'
// order.
LoweringStatus lower_expression_payload(NodeLowering& lowering) {
  // The kinds differ in how their references are ordered, which is the reason for the boolean
  // given to bound_names: true for a formula, false for a predicate. Giving the wrong one would
  // swap values between names without any refusal.
  const ValueNode& node = lowering.node;
  PlanValueNode& lowered = lowering.lowered;
  if (node.kind == ValueNodeKind::Formula) {
    const auto* formula = bound_payload_of<analysed::node::Formula>(node);
    if (formula == nullptr || formula->expression == nullptr) {
      return lowering.refuse("a formula without its expression");
    }
    auto payload = bound_names(*formula->expression, lowering.reads, true, lowered.reads);
    if (!payload) return lowering.refuse(payload.error());
    lowered.payload = std::move(*payload);
    return {};
  }
  if (node.kind == ValueNodeKind::Predicate) {
    const auto* predicate = std::get_if<analysed::PredicateRef>(&node.source);
    if (predicate == nullptr || *predicate == nullptr) {
      return lowering.refuse("a predicate without its expression");
    }
    auto payload = bound_names(**predicate, lowering.reads, false, lowered.reads);
    if (!payload) return lowering.refuse(payload.error());
    lowered.payload = std::move(*payload);
    return {};
  }
  // Formula and Predicate have returned by now, so with the kinds the dispatcher sends here this
  // is a Flag.
  const auto* flag = bound_payload_of<analysed::node::Flag>(node);
  if (flag == nullptr || flag->values == nullptr)
    return lowering.refuse("a flag without its values");
  auto ordered = flag_reads(*flag, lowering.reads);
  if (!ordered) return lowering.refuse(ordered.error());
  // Replaces the reads in predicate order by the binding order, which is the order the flag's
  // values payload expects.
  lowered.reads = std::move(*ordered);
  lowered.payload = flag->values;
  return {};
}

LoweringStatus lower_callback_payload(
    NodeLowering& lowering, const std::vector<std::shared_ptr<const CallbackPayload>>& calls) {
  // Null when no invocation of the plan names this node; fill_tables prepares the vector by node
  // id before lowering starts.
  const std::shared_ptr<const CallbackPayload>& call = calls[lowering.id];
  if (call == nullptr) return lowering.refuse("a project function call without its bound call");
  // An argument that reads a value refers to it by index, so with 2 reads the indexes 0 and 1 pass
  // and 2 is refused. Arguments with another kind of source have no index to check.
  for (const CallbackArgument& argument : call->arguments) {
    const auto* read = std::get_if<std::uint32_t>(&argument.source);
    if (read != nullptr && *read >= lowering.reads.size()) {
      return lowering.refuse("a call argument without its read");
    }
  }
  // The payload is copied, as the bound call is shared and const, whereas the reads belong to this
  // lowering and can be moved.
  lowering.lowered.payload = *call;
  lowering.lowered.reads = std::move(lowering.reads);
  return {};
}

LoweringStatus lower_join_payload(NodeLowering& lowering) {
  PlanValueNode& lowered = lowering.lowered;
  if (lowering.derive_owner) {
    // Inside a derive step a joined field is the current row's: the
    // aggregate reads it once and hands it to every record.
    if (lowering.reads.size() != 1 || lowering.reads.front().kind != ReadKind::CurrentValue) {
      return lowering.refuse("a join without its read");
    }
    // The kind changes to a column read: the value has already been fetched for the current row,
    // and keeping the join kind would ask for the relation again.
    lowered.kind = ValueNodeKind::ColumnRead;
    lowered.reads = std::move(lowering.reads);
    return {};
  }
  // Outside a derive step the node really reads its relation, so the relation lowering shapes it,
  // and a refusal from there is returned before the reads are moved.
  QUELT_RETURN_IF_ERROR(lower_relation_read_node(lowering.plan, lowering.id, lowered));
  lowered.reads = std::move(lowering.reads);
  return {};
}

// Chooses the lowering by node kind. Callers have taken window nodes out beforehand, and a branch
// either fills the payload and reads the engine needs or refuses with the node's label.
LoweringStatus lower_node_payload(
    NodeLowering& lowering, const std::vector<std::shared_ptr<const CallbackPayload>>& calls) {
  const ValueNode& node = lowering.node;
  PlanValueNode& lowered = lowering.lowered;
  switch (node.kind) {
    case ValueNodeKind::Literal: {
      const auto* literal = bound_payload_of<analysed::node::Literal>(node);
      if (literal == nullptr) return lowering.refuse("a literal without its value");
      lowered.payload = literal->value;
      return {};
    }
    case ValueNodeKind::SourceRead:
    case ValueNodeKind::ColumnRead:
      return lower_read_payload(lowering);
    case ValueNodeKind::Formula:
    case ValueNodeKind::Predicate:
    case ValueNodeKind::Flag:
      return lower_expression_payload(lowering);
    case ValueNodeKind::Case:
    case ValueNodeKind::PassThrough:
      // These nodes choose among their operands. A read left on the node itself would have no
      // place in the engine's form and would be lost without this refusal.
      if (!lowering.reads.empty()) return lowering.refuse("a selection with reads of its own");
      return {};
    case ValueNodeKind::FirstAvailable: {
      const auto* selection = bound_payload_of<analysed::node::FirstAvailable>(node);
      if (selection == nullptr) return lowering.refuse("a first_available without its items");
      // The handler name is the selection's name with a suffix, so `x` reports as `x.missing`.
      // When the selection gives no substitute, the result is the missing value itself.
      lowered.payload = FirstAvailablePayload{selection->name + ".missing",
                                              selection->missing.value_or(OwnedCell(Missing{}))};
      return {};
    }
    case ValueNodeKind::Callback:
      return lower_callback_payload(lowering, calls);
    case ValueNodeKind::Aggregate: {
      auto aggregate = aggregate_node_plan(lowering.plan, lowering.id);
      if (!aggregate) return lowering.refuse(aggregate.error());
      // The aggregate reads its relation's fields by the names of its plan.
      lowered.payload = std::move(*aggregate);
      return {};
    }
    case ValueNodeKind::OdmRead: {
      auto read = engine_odm_read(lowering.plan, node);
      if (!read) return lowering.refuse(read.error());
      lowered.payload = std::move(*read);
      return {};
    }
    case ValueNodeKind::Derivation:
      // A derive step's binding: the aggregate evaluates the derivation it
      // holds, never the binding itself.
      return {};
    case ValueNodeKind::RelationValue:
    case ValueNodeKind::PlainJoin:
    case ValueNodeKind::IntermediateJoin:
    case ValueNodeKind::InputJoin:
      return lower_join_payload(lowering);
    default: {
      // Tested before the payload is fetched, so that an unsupported kind is named as such and not
      // reported as a function lacking its operation.
      if (!kernel_kind(node.kind)) return lowering.refuse(unsupported_kind_text(node.kind));
      const auto* operation = bound_payload_of<analysed::node::Operation>(node);
      if (operation == nullptr || operation->operation == nullptr) {
        return lowering.refuse("a function without its prepared operation");
      }
      lowered.payload = operation->operation;
      lowered.reads = std::move(lowering.reads);
      return {};
    }
  }
}

std::expected<PlanValueNode, ResolutionError> lower_value_node(
    const ResolvedPlan& plan, std::uint32_t id, const EnginePlanView::Tables& tables,
    const std::vector<std::shared_ptr<const CallbackPayload>>& calls) {
  const ValueNode& node = plan.node(id);
  // Windows leave before engine_node_reads is called, since that function refuses window reads;
  // their whole node is built by the window lowering.
  if (node.kind == ValueNodeKind::Window || node.kind == ValueNodeKind::WindowWithReads) {
    return lower_window_value_node(plan, id);
  }
  PlanValueNode lowered;
  lowered.kind = node.kind;
  lowered.display = std::string(node.label);
  const std::span<const NodeOperand> operands = plan.node_operands(id);
  // Operand and handler ids are copied as they are. That works because nodes and handlers sit in
  // the engine tables at their plan ids.
  lowered.operands.assign(operands.begin(), operands.end());
  const std::span<const std::uint32_t> handlers = plan.node_handler_ids(id);
  lowered.handlers.assign(handlers.begin(), handlers.end());
  QUELT_ASSIGN_OR_RETURN(std::vector<PlanRead> reads, engine_node_reads(plan, id, tables));
  // `lowered` is held by reference, so the payload step writes into the very node returned below.
  // The reads were obtained first because that step consumes them.
  NodeLowering lowering{plan, id, node, tables.derive_owners[id], std::move(reads), lowered};
  QUELT_RETURN_IF_ERROR(lower_node_payload(lowering, calls));
  return lowered;
}

// Whether region `region` completes the derived fields of a declared lookup
// or of a pair relation of the output region, or a pair's key expressions.
// Only a lookup's derivations read lookups of their own, which select their
// records by the region's columns and have no derivations themselves.
bool is_donor_region(const ResolvedPlan& plan, std::uint32_t region) {
  const U32Range own = plan.region_intermediates(region);
  // First half of the test: the region's own intermediates must be declared ones without a region
  // of their own, which limits nesting to one level.
  for (std::uint32_t id = own.first; id < own.end; ++id) {
    const PlanIntermediate& intermediate = plan.intermediate(id);
    if (intermediate.origin != IntermediateOrigin::Declared || intermediate.derivation_region ||
        intermediate.pair_region || intermediate.pair_key_region) {
      return false;
    }
  }
  // Second half: some declared intermediate of the output region must name this region. For
  // example, region 2 passes if one of them has it as its derivation region, pair region or pair
  // key region. A region named by none is refused as nested.
  const U32Range owners = plan.region_intermediates(0);
  for (std::uint32_t id = owners.first; id < owners.end; ++id) {
    const PlanIntermediate& intermediate = plan.intermediate(id);
    if (intermediate.origin == IntermediateOrigin::Declared &&
        (intermediate.derivation_region == region || intermediate.pair_region == region ||
         intermediate.pair_key_region == region)) {
      return true;
    }
  }
  return false;
}

bool odm_item_record(const PlanIntermediate& intermediate) {
  return intermediate.origin == IntermediateOrigin::OdmItem;
}

// The ODM item read finds its records itself; its relation only holds the
// record's place among the region's relations, with the fields of the
// long table its filter reads.
PlanRelation odm_item_relation(const ResolvedPlan& plan, std::uint32_t id,
                               std::span<const std::vector<FieldDescriptor>> source_fields) {
  const PlanIntermediate& intermediate = plan.intermediate(id);
  PlanRelation relation;
  // Counted from the output region's first intermediate, so id 5 in a range starting at 3 has
  // owner index 2.
  relation.owner_index = id - plan.region_intermediates(0).first;
  RelationDeclaration& declaration = relation.declaration;
  // An unnamed intermediate gets an empty name instead of a null dereference.
  declaration.name = intermediate.name != nullptr ? *intermediate.name : std::string();
  declaration.intermediate = declaration.name;
  declaration.source = RelationSourceKind::PrimaryInput;
  const U32Range sources = plan.region_sources(0);
  // The source must lie among the output region's sources and have its fields described already.
  // Otherwise the relation keeps the primary input and no fields, and looking up a field's type
  // gives none.
  if (intermediate.source_kind == IntermediateSource::Source &&
      intermediate.source_id >= sources.first && intermediate.source_id < sources.end &&
      intermediate.source_id < source_fields.size()) {
    // The region's first source is its primary input; the others are inputs counted from 0 after
    // it. With a first source of 0, source 1 is input 0 and source 3 is input 2.
    if (intermediate.source_id != sources.first) {
      declaration.source = RelationSourceKind::Input;
      declaration.input = intermediate.source_id - sources.first - 1;
    }
    declaration.fields = source_fields[intermediate.source_id];
  }
  return relation;
}

// What the plan holds that the engine cannot run, named; none when it can.
std::optional<std::string> unsupported_plan_part(const ResolvedPlan& plan) {
  // Comes first because fill_tables reads region 0 straight after these tests.
  if (plan.regions.empty()) return "a plan without its output region";
  for (std::uint32_t region = 1; region < plan.regions.size(); ++region) {
    if (!is_donor_region(plan, region)) return "a plan with nested regions";
  }
  // Admits the same three classes of intermediate that fill_relations can lower. A class added to
  // one place has to be added to the other, or a plan passes here and fails the check there.
  for (const PlanIntermediate& intermediate : plan.intermediates) {
    if (is_engine_relation(intermediate) || odm_item_record(intermediate)) continue;
    if (aggregate_relation_record(intermediate)) {
      if (std::optional<std::string> part = unsupported_aggregate_relation(intermediate)) {
        return part;
      }
      continue;
    }
    return "a plan with named relations";
  }
  for (const TemplateEntry& row_template : plan.templates) {
    if (row_template.scope.item.has_value()) return "a template with an ODM item scope";
  }
  // Covers the columns of donor regions as well as the output's. fill_tables dereferences the kind
  // of both without testing again.
  for (const PlanColumn& column : plan.columns) {
    if (!column.kind) return "output column " + *column.name + " without a value kind";
  }
  return std::nullopt;
}

// One engine relation per intermediate of the plan, at the intermediate's
// id; an intermediate with a filter owns the filter's node, whose reads of
// the intermediate's fields are then reads of the related rows.
std::expected<void, ResolutionError> fill_relations(EnginePlanView::Tables& tables) {
  const ResolvedPlan& plan = *tables.plan;
  // One slot per value node, empty unless the node is a filter, so that any node id can be looked
  // up directly.
  tables.filter_owners.resize(plan.nodes.size());
  tables.derive_owners = derive_step_owners(plan);
  for (std::uint32_t id = 0; id < plan.intermediates.size(); ++id) {
    const PlanIntermediate& intermediate = plan.intermediate(id);
    const bool engine_relation = is_engine_relation(intermediate);
    // An intermediate outside these classes was refused before the tables were filled, so meeting
    // one is an internal error. The check also justifies the final `else`, which assumes an
    // aggregate's relation.
    QUELT_CHECK(
        engine_relation || aggregate_relation_record(intermediate) || odm_item_record(intermediate),
        "an intermediate the engine takes");
    PlanRelation relation;
    if (engine_relation) {
      QUELT_ASSIGN_OR_RETURN(
          relation, lower_engine_relation(plan, id, tables.source_fields, tables.output_columns));
    } else if (odm_item_record(intermediate)) {
      relation = odm_item_relation(plan, id, tables.source_fields);
    } else {
      QUELT_ASSIGN_OR_RETURN(
          relation, aggregate_relation(plan, id, tables.source_fields, tables.output_columns));
    }
    if (intermediate.donor_filter) {
      QUELT_CHECK_LT(*intermediate.donor_filter, tables.filter_owners.size(),
                     "a filter is a value node");
      // engine_node_reads compares this id with the intermediate a field read names. A match
      // becomes a read of the related row's field; another intermediate is treated as a relation
      // of its own.
      tables.filter_owners[*intermediate.donor_filter] = id;
    }
    // Appended for each intermediate, ODM items included, so that the position stays equal to the
    // intermediate's id.
    tables.relations.push_back(std::move(relation));
  }
  return {};
}

// The order of the sections matters. The support test guards later dereferences, relations need
// the output columns and source fields, and nodes need the relations' owners and the bound calls.
// A refusal leaves the tables partly filled.
std::expected<void, ResolutionError> fill_tables(EnginePlanView::Tables& tables) {
  const ResolvedPlan& plan = *tables.plan;
  if (std::optional<std::string> part = unsupported_plan_part(plan))
    return plan_refusal(std::move(*part));
  const RegionEntry& output = plan.region(0);

  const U32Range output_columns = plan.region_columns(0);
  for (std::uint32_t column = output_columns.first; column < output_columns.end; ++column) {
    const PlanColumn& entry = plan.columns[column];
    tables.output_columns.push_back(FieldDescriptor{*entry.name, *entry.kind});
  }
  // One donor entry is pushed per region from 1 upwards, which gives the offset of one that
  // region() subtracts again.
  for (std::uint32_t region = 1; region < plan.regions.size(); ++region) {
    EnginePlanView::Tables::DonorRegion donor;
    const U32Range columns = plan.region_columns(region);
    for (std::uint32_t column = columns.first; column < columns.end; ++column) {
      const PlanColumn& entry = plan.columns[column];
      donor.columns.push_back(FieldDescriptor{*entry.name, *entry.kind});
    }
    // The engine copies the donor's fields into their columns as it makes
    // each record; only the derived columns after them are completed.
    const std::uint64_t stored = plan.source(plan.region_sources(region).first).fields.size();
    // With columns starting at 10 and 4 stored fields, columns 10 to 13 are copied. A step
    // completing column 12 is left out and one completing 14 is kept. Steps of other stages are
    // skipped.
    for (const PlanStep& step : plan.region_steps(region)) {
      const auto* column = std::get_if<row_stage::Column>(&step.stage);
      if (column != nullptr && column->column.value >= columns.first + stored) {
        donor.completion_order.push_back(column->column);
      }
    }
    for (const analysed::Input& input : plan.region(region).inputs) {
      donor.inputs.push_back(input.name);
    }
    tables.donor_regions.push_back(std::move(donor));
  }
  // The output region has no copied columns, so all of its column steps count, in step order.
  for (const PlanStep& step : plan.region_steps(0)) {
    if (const auto* column = std::get_if<row_stage::Column>(&step.stage)) {
      tables.completion_order.push_back(column->column);
    }
  }
  for (const analysed::Input& input : output.inputs) tables.inputs.push_back(input.name);
  for (std::uint32_t source = 0; source < plan.sources.size(); ++source) {
    const PlanSource& entry = plan.source(source);
    // A source without a name is reported as the driver, so the refusal text can still say whose
    // field it was.
    const std::string owner =
        entry.name != nullptr ? "input " + *entry.name : std::string("the driver");
    QUELT_ASSIGN_OR_RETURN(std::vector<FieldDescriptor> fields, engine_fields(entry.fields, owner));
    tables.source_fields.push_back(std::move(fields));
  }
  for (const TemplateEntry& row_template : plan.templates) {
    std::vector<std::uint64_t> keys;
    // The grouping is a variant. Only the alternative holding a column list gives keys, and the
    // others push an empty list to keep templates aligned with their ids.
    if (const auto* grouping =
            std::get_if<std::vector<std::uint32_t>>(&row_template.scope.grouping)) {
      keys.assign(grouping->begin(), grouping->end());
    }
    tables.group_keys.push_back(std::move(keys));
  }
  tables.column_bindings.resize(plan.columns.size());
  for (std::uint32_t column = 0; column < plan.columns.size(); ++column) {
    const U32Range range = plan.column_bindings(ColumnId{column});
    // Expands the plan's range of consecutive binding ids into a stored list, so that
    // column_bindings can hand out a span. A column without bindings keeps an empty list.
    for (std::uint32_t binding = range.first; binding < range.end; ++binding) {
      tables.column_bindings[column].push_back(BindingId{binding});
    }
  }
  for (const PlanHandler& handler : plan.handlers) {
    tables.handlers.push_back(HandlerEntry{handler.name, static_cast<std::uint8_t>(handler.kind)});
  }

  // Has to come after the source and output column descriptions, which it takes as input, and
  // before the nodes, which index the owner tables it fills.
  QUELT_RETURN_IF_ERROR(fill_relations(tables));
  QUELT_ASSIGN_OR_RETURN(tables.checks, engine_plan_checks(plan));

  // Slots stay null for nodes that no invocation names; a callback node that finds null is refused
  // when it is lowered.
  std::vector<std::shared_ptr<const CallbackPayload>> calls(plan.nodes.size());
  for (const FunctionInvocation& invocation : plan.invocations) {
    QUELT_CHECK_LT(invocation.node, calls.size(), "an invocation names a value node");
    calls[invocation.node] = invocation.call;
    // The linear search keeps the list free of repeats: calls to f, g and f give f, g.
    if (invocation.call != nullptr &&
        std::find(tables.functions.begin(), tables.functions.end(), invocation.call->function) ==
            tables.functions.end()) {
      tables.functions.push_back(invocation.call->function);
    }
  }
  tables.nodes.reserve(plan.nodes.size());
  // Ascending order puts node n at index n, which operands and bindings rely on when they refer to
  // nodes by id.
  for (std::uint32_t node = 0; node < plan.nodes.size(); ++node) {
    QUELT_ASSIGN_OR_RETURN(PlanValueNode lowered, lower_value_node(plan, node, tables, calls));
    tables.nodes.push_back(std::move(lowered));
  }
  return {};
}

// A grouping that is neither key grain nor a column list falls through to a plain driver.
quelt::DriverKind engine_driver(const Grouping& grouping) {
  if (std::holds_alternative<KeyGrainGrouping>(grouping)) return quelt::DriverKind::KeyGrain;
  if (std::holds_alternative<std::vector<std::uint32_t>>(grouping))
    return quelt::DriverKind::GroupBy;
  return quelt::DriverKind::Plain;
}

quelt::FilterKind engine_filter(FilterPhase phase) {
  // Two of the plan's filter phases become one for the engine, since both act before windows are
  // computed. A phase not listed means that no filter runs.
  switch (phase) {
    case kKeyGrainFilter:
    case kOrdinaryFilter:
      return quelt::FilterKind::BeforeWindows;
    case kPostWindowFilter:
      return quelt::FilterKind::AfterWindows;
    default:
      return quelt::FilterKind::None;
  }
}

}  // namespace

std::expected<EnginePlanView, ResolutionError> EnginePlanView::lower(
    std::shared_ptr<const ResolvedPlan> plan) {
  // A null plan is a caller's mistake and fails the check, whereas a plan the engine cannot run
  // comes back as a refusal.
  QUELT_CHECK(plan != nullptr, "a plan to lower");
  auto tables = std::make_unique<Tables>();
  tables->plan = std::move(plan);
  // On a refusal the partly filled tables are destroyed here, so no view over incomplete tables is
  // ever returned.
  QUELT_RETURN_IF_ERROR(fill_tables(*tables));
  return EnginePlanView(std::move(tables));
}

EnginePlanView::EnginePlanView(std::unique_ptr<Tables> tables) : tables_(std::move(tables)) {}
// These members are defaulted in this file because Tables is complete here, and destroying a
// unique_ptr needs the complete type.
EnginePlanView::EnginePlanView(EnginePlanView&&) noexcept = default;
EnginePlanView& EnginePlanView::operator=(EnginePlanView&&) noexcept = default;
EnginePlanView::~EnginePlanView() = default;

// A moved-from view no longer has tables, so neither this nor the accessors built on it may be
// called on one.
const ResolvedPlan& EnginePlanView::plan() const { return *tables_->plan; }

// The scheduling side reads the dataset as one template whose "regions"
// are the row templates, each completing the columns of its row bindings.
std::uint64_t EnginePlanView::template_count() const { return 1; }

// Both ranges are taken from the output region, so the donor regions' columns and templates are
// not part of what the scheduling side sees.
PlanTemplateRange EnginePlanView::template_range(std::uint64_t index) const {
  QUELT_CHECK_EQ(index, std::uint64_t{0}, "a plan id within its table");
  const U32Range columns = plan().region_columns(0);
  const U32Range templates = plan().region_templates(0);
  return PlanTemplateRange{ColumnId{columns.first}, ColumnId{columns.end}, templates.first,
                           templates.end};
}

// The index is a row template's id, despite the name: the range returned holds the bindings of
// that template.
PlanRegionRange EnginePlanView::region_range(std::uint64_t index) const {
  QUELT_CHECK_LT(index, plan().templates.size(), "a plan id within its table");
  const U32Range bindings =
      plan().template_row_bindings(TemplateId{static_cast<std::uint32_t>(index)});
  return PlanRegionRange{bindings.first, bindings.end};
}

ColumnId EnginePlanView::binding_column(std::uint64_t index) const {
  QUELT_CHECK_LT(index, plan().bindings.size(), "a plan id within its table");
  return plan().binding(BindingId{static_cast<std::uint32_t>(index)}).column;
}

std::uint64_t EnginePlanView::order_key_count() const { return plan().order_terms.size(); }

PlanOrderKey EnginePlanView::order_key(std::uint64_t index) const {
  QUELT_CHECK_LT(index, plan().order_terms.size(), "a plan id within its table");
  const ColumnOrderTerm& term = plan().order_terms[index];
  // The direction and the placing of missing values are independent flags. Descending with missing
  // values last, for instance, gives 1 and 0.
  return PlanOrderKey{term.column, static_cast<std::uint8_t>(term.order.descending ? 1 : 0),
                      static_cast<std::uint8_t>(term.order.missing_first ? 1 : 0)};
}

std::uint64_t EnginePlanView::check_count() const { return tables_->checks.size(); }

PlanCheckRecord EnginePlanView::check_record(std::uint64_t index) const {
  QUELT_CHECK_LT(index, tables_->checks.size(), "a plan id within its table");
  const quelt::PlanCheck& check = tables_->checks[index];
  return PlanCheckRecord{
      check.kind, check.id,
      check.severity == CheckSeverity::Warning ? std::uint8_t{1} : std::uint8_t{0}};
}

quelt::PlanRegion EnginePlanView::region(std::uint32_t id) const {
  // The added 1 accounts for the output region, which has no donor entry: with 2 donor regions the
  // valid ids are 0, 1 and 2.
  QUELT_CHECK_LT(id, tables_->donor_regions.size() + 1, "a plan id within its table");
  const ResolvedPlan& resolved = plan();
  const U32Range templates = resolved.region_templates(id);
  const U32Range columns = resolved.region_columns(id);
  const U32Range sources = resolved.region_sources(id);
  const U32Range relations = resolved.region_intermediates(id);
  quelt::PlanRegion region;
  region.first_template = templates.first;
  region.end_template = templates.end;
  region.first_column = columns.first;
  region.end_column = columns.end;
  region.first_driver_source = sources.first;
  region.end_driver_source = sources.end;
  region.first_relation = relations.first;
  region.end_relation = relations.end;
  // Ranges and the match inputs come from the plan for all regions; only the columns, completion
  // order and inputs are stored separately for the output and for donors.
  if (id == 0) {
    region.columns = tables_->output_columns;
    region.completion_order = tables_->completion_order;
    region.inputs = tables_->inputs;
  } else {
    const Tables::DonorRegion& donor = tables_->donor_regions[id - 1];
    region.columns = donor.columns;
    region.completion_order = donor.completion_order;
    region.inputs = donor.inputs;
  }
  region.must_match = resolved.region(id).require_match_inputs;
  return region;
}

quelt::PlanTemplate EnginePlanView::row_template(TemplateId id) const {
  const TemplateEntry& entry = plan().row_template(id);
  const U32Range bindings = plan().template_row_bindings(id);
  quelt::PlanTemplate row_template;
  row_template.region = entry.region;
  row_template.driver_source = entry.scope.driver_source;
  row_template.driver = engine_driver(entry.scope.grouping);
  row_template.group_keys = tables_->group_keys[id.value];
  // The sense is inverted: a template that does not drive from the output driver is the one marked
  // unpartitioned.
  row_template.unpartitioned = !plan().drives_from_output_driver(id);
  row_template.filter = engine_filter(entry.filter_phase);
  row_template.filter_node = entry.filter_node;
  row_template.first_binding = bindings.first;
  row_template.end_binding = bindings.end;
  // The engine's relations sit at their intermediates' ids.
  if (entry.scope.driver_kind == TemplateDriver::Intermediate)
    row_template.driver_relation = entry.scope.driver_intermediate;
  return row_template;
}

quelt::PlanBinding EnginePlanView::binding(BindingId id) const {
  const BindingEntry& entry = plan().binding(id);
  quelt::PlanBinding binding;
  binding.templates = entry.templates;
  binding.column = entry.column;
  binding.node = entry.root_node;
  binding.window = entry.stage == BindingStage::Window;
  // The handler's name and substitute are filled in only when the binding has its own handler
  // entry. The pointer leads to the substitute inside the plan, so it must not be used after the
  // plan is gone.
  if (entry.handler_entry) {
    binding.unconvertible_handler = entry.handler_entry->handler_name;
    binding.unconvertible_value = &entry.handler_entry->substitute;
  }
  // Set with or without a handler entry, so this index and the name above are separate pieces of
  // information.
  binding.unconvertible_handler_index = entry.handler;
  return binding;
}

const PlanValueNode& EnginePlanView::value_node(std::uint32_t id) const {
  QUELT_CHECK_LT(id, tables_->nodes.size(), "a plan id within its table");
  return tables_->nodes[id];
}

std::span<const BindingId> EnginePlanView::column_bindings(ColumnId column) const {
  QUELT_CHECK_LT(column.value, tables_->column_bindings.size(), "a plan id within its table");
  return tables_->column_bindings[column.value];
}

std::span<const ColumnId> EnginePlanView::output_key_columns() const { return plan().output_keys; }

std::span<const HandlerEntry> EnginePlanView::handlers() const { return tables_->handlers; }

std::span<const FieldDescriptor> EnginePlanView::driver_source_fields(std::uint32_t id) const {
  QUELT_CHECK_LT(id, tables_->source_fields.size(), "a plan id within its table");
  return tables_->source_fields[id];
}

std::span<const std::string> EnginePlanView::project_functions() const {
  return tables_->functions;
}

RelationSourceKind EnginePlanView::relation_source(std::uint32_t relation) const {
  // `this->` is needed because the parameter has the same name as the member function and hides
  // it.
  return this->relation(relation).declaration.source;
}

std::optional<HandlerLevel> EnginePlanView::stage_checkpoint(const RowStage& stage) const {
  // Stages are compared in packed form through same_step. The first observed step that matches
  // gives the level; a matching step that is not observed is passed over, and no match means no
  // checkpoint.
  const std::uint64_t word = pack_row_stage(stage);
  for (const PlanStep& step : plan().region_steps(0)) {
    if (step.observed && same_step(pack_row_stage(step.stage), word)) return step.handler_level;
  }
  return std::nullopt;
}

const quelt::PlanCheck& EnginePlanView::check(CheckId id) const {
  QUELT_CHECK_LT(id.value, tables_->checks.size(), "a plan id within its table");
  return tables_->checks[id.value];
}

std::optional<ColumnType> EnginePlanView::intermediate_field_type(std::uint64_t intermediate,
                                                                  std::uint64_t field) const {
  // Guards the narrowing cast below: without it 4294967296 would become 0 and silently read the
  // first relation.
  QUELT_CHECK_LE(intermediate, UINT32_MAX, "a plan id within its table");
  const std::vector<FieldDescriptor>& fields =
      relation(static_cast<std::uint32_t>(intermediate)).declaration.fields;
  // A field the relation does not expose reads as no field at all.
  if (field >= fields.size()) return std::nullopt;
  return fields[field].type;
}

// Key grain rows are identified by the output keys, so this returns the same columns as
// output_key_columns.
std::span<const ColumnId> EnginePlanView::key_grain_columns() const { return plan().output_keys; }

std::optional<RowStage> EnginePlanView::partition_check(std::uint64_t key_count) const {
  // The qualified name selects the free function; unqualified, the call would find this member and
  // not match its parameters. The two functions below do the same.
  return resolved::partition_check(plan(), key_count);
}

std::optional<std::vector<std::uint64_t>> EnginePlanView::partition_keys(
    std::uint64_t key_count) const {
  return resolved::partition_keys(plan(), key_count);
}

std::string EnginePlanView::stage_label(const RowStage& stage) const {
  return resolved::stage_label(plan(), stage);
}

// Also the bounds check for relation_source and intermediate_field_type, which reach the table
// through it.
const PlanRelation& EnginePlanView::relation(std::uint32_t id) const {
  QUELT_CHECK_LT(id, tables_->relations.size(), "a plan id within its table");
  return tables_->relations[id];
}

}  // namespace quelt::resolved
