/*
 * Decides whether a template's filter can run before some of its bindings. One reader walks the
 * filter's node tree and marks the region columns it reads; each non-window binding then goes
 * before the filter if its column is marked or its value may vary by row, and after it otherwise.
 * A second reader walks the early bindings to prove that none of them reads a postponed column. A
 * read that cannot be traced to columns gives up the whole split.
 */
#include "core/dataset/columnar/execution/template_filter_order.h"

#include <cstdint>
#include <variant>

#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/relation_plan.h"

namespace quelt {
namespace {

// Marks the frame columns (positions in the region) whose cells of the
// current row a reader reads. False when a read's columns are not known here.
class FrameColumnReads {
 public:
  // One flag per region column, all clear at first, addressed by position from the region's first
  // column. For a region of columns 10 up to but not including 14, there are four flags and plan
  // column 12 is position 2.
  FrameColumnReads(const PlanView& plan, const PlanRegion& region)
      : plan_(plan), region_(region), read_(region.end_column - region.first_column, 0) {}

  // An out-of-range position returns false instead of writing past the flags. Marks are never
  // taken back, so after a false return the set is partial and must not be used.
  bool column(std::uint64_t position) {
    if (position >= read_.size()) return false;
    read_[position] = 1;
    return true;
  }

  // A collection variable is refused before its column is looked at, and that refusal fails the
  // whole walk.
  bool variable(const RelationVariable& variable) {
    return !variable.collection && column(variable.column);
  }

  bool current(const CurrentField& field) {
    const auto* plain = std::get_if<current_field::Column>(&field.form);
    return plain != nullptr && column(plain->column);
  }

  // Literal and unavailable parts succeed without marking a column. A form not listed here gives
  // false, so a new one blocks the split until it is handled.
  bool selector(const SelectorPart& part) {
    if (const auto* plain = std::get_if<selector_part::Plain>(&part.form)) return variable(plain->variable);
    if (const auto* second = std::get_if<selector_part::Variable>(&part.form)) return variable(second->variable);
    if (const auto* padded = std::get_if<selector_part::Padded>(&part.form)) return variable(padded->variable);
    return std::holds_alternative<selector_part::Literal>(part.form) ||
           std::holds_alternative<selector_part::Unavailable>(part.form);
  }

  // A lookup over a declared input or the primary input: what its key, its
  // range, its filter and its nearest reference read of the current row.
  bool relation(std::uint32_t id) {
    const PlanRelation& relation = plan_.relation(id);
    const RelationDeclaration& declaration = relation.declaration;
    // These lookups are refused before anything is marked, because the declaration's key, range,
    // filter and reference are the only reads followed below.
    if (relation.join || relation.donor_region || relation.completing_region || declaration.derived ||
        declaration.pair) {
      return false;
    }
    if (declaration.source != RelationSourceKind::Input &&
        declaration.source != RelationSourceKind::PrimaryInput) {
      return false;
    }
    for (const SelectorPart& part : declaration.key) {
      if (!selector(part)) return false;
    }
    if (declaration.range && !current(declaration.range->value)) return false;
    if (declaration.filter) {
      for (const CurrentField& field : declaration.filter->current_fields) {
        if (!current(field)) return false;
      }
    }
    return !declaration.nearest || selector(declaration.nearest->reference);
  }

  // The node and its operands; only the kinds whose reads are all listed
  // on their nodes are walked.
  bool node_tree(std::uint32_t root) {
    // Visit order is irrelevant since marks only accumulate, and a shared operand is just marked
    // again. There is no visited set, so the operands must not form a cycle.
    std::vector<std::uint32_t> pending{root};
    while (!pending.empty()) {
      const PlanValueNode& node = plan_.value_node(pending.back());
      pending.pop_back();
      switch (node.kind) {
        case ValueNodeKind::Literal:
        case ValueNodeKind::SourceRead:
        case ValueNodeKind::ColumnRead:
        case ValueNodeKind::Predicate:
        case ValueNodeKind::Formula:
        case ValueNodeKind::Case:
          break;
        default:
          return false;
      }
      for (const NodeRead& read : node.reads) {
        switch (read.kind) {
          case ReadKind::SourceField:
            break;
          case ReadKind::Column:
            // Reads carry plan-wide column numbers. The lower bound is tested before the
            // subtraction so that it cannot go below zero; `column` tests the upper bound.
            if (read.first < region_.first_column || !column(read.first - region_.first_column)) return false;
            break;
          case ReadKind::Relation:
            if (!relation(read.first)) return false;
            break;
          default:
            return false;
        }
      }
      for (const NodeOperand& operand : node.operands) pending.push_back(operand.node);
    }
    return true;
  }

  // The position is not checked here, so the caller must have compared the column with the
  // region's bounds first.
  bool read(std::uint64_t position) const { return read_[position] != 0; }

 private:
  const PlanView& plan_;
  PlanRegion region_;
  std::vector<std::uint8_t> read_;
};

// A binding whose value and conformance are the same on every row.
bool binding_is_row_invariant(const PlanView& plan, const PlanBinding& binding) {
  const PlanValueNode& node = plan.value_node(binding.node);
  // A handler, whether on the node or for an unconvertible value, keeps the binding before the
  // filter, where it still sees every built row.
  return node.kind == ValueNodeKind::Literal && node.operands.empty() && node.reads.empty() &&
         node.handlers.empty() && binding.unconvertible_handler.empty() &&
         !binding.unconvertible_handler_index;
}

}  // namespace

// Example: the filter reads column 10, and bindings write 10 from a source read, 11 from a plain
// literal and 12 from a formula. Columns 10 and 12 go in `before`, 11 in `after`. If the formula
// also read column 11, the second walk would mark it and the result would be none.
std::optional<FilterFirstBindings> filter_first_bindings(const PlanView& plan,
                                                         const PlanTemplate& row_template) {
  if (row_template.filter != FilterKind::BeforeWindows) return std::nullopt;
  const PlanRegion region = plan.region(row_template.region);
  FrameColumnReads filter_reads(plan, region);
  if (!filter_reads.node_tree(row_template.filter_node)) return std::nullopt;
  FilterFirstBindings split;
  for (std::uint32_t id = row_template.first_binding; id < row_template.end_binding; ++id) {
    const PlanBinding binding = plan.binding(BindingId{id});
    if (binding.window) continue;
    if (binding.column.value < region.first_column || binding.column.value >= region.end_column) {
      return std::nullopt;
    }
    const bool needed = filter_reads.read(binding.column.value - region.first_column);
    if (!needed && binding_is_row_invariant(plan, binding)) {
      split.after.push_back(BindingId{id});
    } else {
      split.before.push_back(BindingId{id});
    }
  }
  if (split.after.empty()) return std::nullopt;
  // A binding completed before the filter must not read a column completed
  // after it.
  FrameColumnReads before_reads(plan, region);
  // This reader starts with no marks. The filter's own reads need no second test, since a column
  // it reads was never put in `after`.
  for (const BindingId id : split.before) {
    if (!before_reads.node_tree(plan.binding(id).node)) return std::nullopt;
  }
  for (const BindingId id : split.after) {
    if (before_reads.read(plan.binding(id).column.value - region.first_column)) return std::nullopt;
  }
  return split;
}

}  // namespace quelt
