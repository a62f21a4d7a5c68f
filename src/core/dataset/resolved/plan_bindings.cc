// Bindings: which lowered expression completes which column for which
// templates, and the cell matrix that names, per template and column, the
// binding that completes the cell.
#include <algorithm>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "core/dataset/resolved/plan_build_internal.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt::resolved {

namespace {

// Both members are set together or both stay empty; an empty answer means that no substitute
// applies to the derivation.
struct UnconvertibleAnswer {
  std::optional<std::uint32_t> handler;
  std::optional<analysed::UnconvertibleEntry> entry;
};

// The substitute the derivation declares, else the one of its column's
// own derivation. A nested region converts only the columns its parent
// reads.
UnconvertibleAnswer unconvertible_answer(PlanBuilder& builder, const ReadScope& scope,
                                         ColumnId target, const std::string& name,
                                         std::optional<std::uint64_t> declared) {
  // The parent's column list already holds plan-wide column ids here, because build_resolved_plan
  // rewrites it before any binding is built. That is why it can be searched for target.value.
  const RegionEntry& region = builder.plan.region(scope.region);
  // A substitute the derivation itself declares holds in any region.
  if (!declared && region.parent.has_value() &&
      std::find(region.parent->columns.begin(), region.parent->columns.end(), target.value) ==
          region.parent->columns.end()) {
    return {};
  }
  const analysed::AnalyzedDeclaration& declaration = *scope.declaration;
  if (!declared) {
    // Only a derivation without a substitute of its own gets here; the index leads from the
    // column's name to a position in unconvertible_entries.
    const auto found = declaration.unconvertible_index.find(name);
    if (found != declaration.unconvertible_index.end()) declared = found->second;
  }
  // A position past the end of the entries gives the empty answer, not an error.
  if (!declared || *declared >= declaration.unconvertible_entries.size()) return {};
  const analysed::UnconvertibleEntry& entry = declaration.unconvertible_entries[*declared];
  // Interning returns the same id for a repeated name, so derivations that share a substitute
  // share one handler, and build_resolved_plan gets that id again when it lists the region's
  // handlers.
  return UnconvertibleAnswer{
      intern_handler(builder, entry.handler_name, HandlerKind::Unconvertible), entry};
}

// Only the driver source is set, to the region's first source, which holds the declaration's own
// fields; the rest of the key keeps its defaults.
ScopeKey default_scope(const ReadScope& scope) {
  ScopeKey key;
  key.driver_source = scope.first_source;
  return key;
}

SharedText shared_column_name(const std::string& name) {
  return std::make_shared<const std::string>(name);
}

// The per-template ODM item scopes of the expression at `root`: those of
// the first ODM read, depth first and operands in order, that holds one
// scope per row template; none when no read does.
std::shared_ptr<const std::vector<analysed::OdmTemplateScope>> template_item_scopes(
    const ResolvedPlan& plan, std::uint32_t root) {
  // An explicit stack takes the place of recursion, so the depth of the expression does not use up
  // the call stack.
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    const std::uint32_t id = stack.back();
    stack.pop_back();
    const ValueNode& node = plan.node(id);
    if (node.kind == ValueNodeKind::OdmRead) {
      const auto* bound = std::get_if<analysed::NodeRef>(&node.source);
      const auto* item = bound != nullptr && *bound != nullptr
                             ? std::get_if<analysed::node::OdmItem>(&(*bound)->payload)
                             : nullptr;
      // A read without template scopes does not end the search: its operands are pushed below like
      // those of any other node.
      if (item != nullptr && item->read != nullptr && item->read->template_scopes != nullptr) {
        return item->read->template_scopes;
      }
    }
    const std::span<const NodeOperand> operands = plan.node_operands(id);
    // Operands are pushed last to first so that the first is popped first. For operands a and b
    // the stack receives b, then a, and the whole subtree of a is visited before b.
    for (auto operand = operands.rbegin(); operand != operands.rend(); ++operand) {
      stack.push_back(operand->node);
    }
  }
  return nullptr;
}

}  // namespace

// Appends one binding per derivation of the template, in derivation order. The template entry must
// already be in the plan, since its scope is read from there, and the caller takes the growth of
// the bindings table as the template's row range.
ResolutionStatus build_row_bindings(PlanBuilder& builder, const ReadScope& scope,
                                    std::uint32_t position, std::span<const std::uint8_t> marks) {
  const analysed::BoundRowTemplate& row = scope.declaration->row_templates[position];
  const TemplateId template_id{scope.first_template + position};
  // A copy, so that the key does not depend on the templates table while the lowering below
  // changes the plan.
  const ScopeKey key = builder.plan.row_template(template_id).scope;
  for (std::size_t index = 0; index < row.derivations.size(); ++index) {
    const analysed::TemplateDerivation& derivation = row.derivations[index];
    QUELT_ASSIGN_OR_RETURN(
        const std::uint32_t root,
        lower_plan_reads(builder, scope, derivation.expression, read_context::Plain{}));
    QUELT_ASSIGN_OR_RETURN(const ColumnId column, output_column_id(scope, derivation.target));
    UnconvertibleAnswer unconvertible =
        unconvertible_answer(builder, scope, column, derivation.target_name,
                             derivation.unconvertible);
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t derivation_position, checked_u32(index));
    BindingEntry binding;
    binding.templates = {template_id};
    binding.scope = key;
    binding.handler_entry = std::move(unconvertible.entry);
    binding.handler = unconvertible.handler;
    binding.column_name = shared_column_name(derivation.target_name);
    binding.origin_kind = kTemplateDerivation;
    binding.origin_position = position;
    binding.derivation_position = derivation_position;
    binding.column = column;
    binding.root_node = root;
    // A key-grain template has no window stage.
    const bool marked = derivation.target < marks.size() && marks[derivation.target] != 0;
    // The marks are indexed by the region's own column position, not by the plan-wide column id. A
    // target past their end counts as unmarked and stays in the Row stage.
    binding.stage = row.form != analysed::TemplateForm::KeyGrain && marked ? BindingStage::Window : BindingStage::Row;
    builder.plan.bindings.push_back(std::move(binding));
  }
  return {};
}

// Lowers one derivation once and appends a binding for each distinct scope among its templates,
// all with the same root node. With first_template 5 and templates 0, 1 and 2 in scopes A, B and
// A, it appends one binding for templates 5 and 7 and one for template 6.
ResolutionStatus build_column_bindings(PlanBuilder& builder, const ReadScope& scope,
                                       std::uint64_t position) {
  const analysed::BoundColumnDerivation& derivation =
      scope.declaration->column_derivations[position];
  QUELT_ASSIGN_OR_RETURN(const ColumnId column, output_column_id(scope, derivation.target));
  QUELT_ASSIGN_OR_RETURN(
      const std::uint32_t root,
      lower_plan_reads(builder, scope, derivation.expression, read_context::Plain{}));
  UnconvertibleAnswer unconvertible = unconvertible_answer(
      builder, scope, column, derivation.target_name, derivation.unconvertible);

  struct Group {
    ScopeKey key;
    std::vector<TemplateId> templates;
  };
  // Needs the lowered root, so the expression is lowered before the templates are grouped.
  const std::shared_ptr<const std::vector<analysed::OdmTemplateScope>> item_scopes =
      template_item_scopes(builder.plan, root);
  std::vector<Group> groups;
  // A derivation that names no template still gets one binding, under the default scope. It has no
  // templates, so fill_cell_matrix sets no cell for it.
  if (derivation.templates.empty()) groups.push_back(Group{default_scope(scope), {}});
  for (const std::uint64_t template_position : derivation.templates) {
    // The position is narrowed before the addition: two 32-bit numbers cannot wrap a 64-bit sum,
    // whereas a position near 2^64 could wrap to a small id that passes the next check.
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t narrow, checked_u32(template_position));
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t id,
                           checked_u32(std::uint64_t{narrow} + scope.first_template));
    ScopeKey key = default_scope(scope);
    // A uniform derivation takes the default scope, but the templates it
    // serves must exist all the same: their cells are set below.
    if (id >= builder.plan.templates.size()) {
      return std::unexpected(unsupported_at("template outside the plan", template_position));
    }
    if (!derivation.uniform) key = builder.plan.templates[id].scope;
    // The item scopes go by the region's own template position, not by the plan-wide id. They are
    // applied to uniform derivations as well, so even one of those can split into several groups.
    if (item_scopes != nullptr && template_position < item_scopes->size()) {
      const analysed::OdmTemplateScope& item = (*item_scopes)[template_position];
      key.item = ItemScope{item.text, item.list, item.number};
    }
    // The search keeps groups in the order their scopes first appear, which fixes the order and so
    // the ids of the bindings.
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const Group& entry) { return same_scope(entry.key, key); });
    if (group != groups.end()) {
      group->templates.push_back(TemplateId{id});
    } else {
      groups.push_back(Group{std::move(key), {TemplateId{id}}});
    }
  }

  QUELT_ASSIGN_OR_RETURN(const std::uint32_t origin_position, checked_u32(position));
  const std::uint64_t first = builder.plan.bindings.size();
  for (Group& group : groups) {
    BindingEntry binding;
    binding.templates = std::move(group.templates);
    binding.scope = std::move(group.key);
    // Copied rather than moved, because each group of the derivation needs the same entry.
    binding.handler_entry = unconvertible.entry;
    binding.handler = unconvertible.handler;
    binding.column_name = shared_column_name(derivation.target_name);
    binding.origin_kind = kColumnDerivation;
    binding.origin_position = origin_position;
    binding.column = column;
    binding.root_node = root;
    binding.stage = BindingStage::Column;
    builder.plan.bindings.push_back(std::move(binding));
  }
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t narrow_first, checked_u32(first));
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t narrow_end, checked_u32(builder.plan.bindings.size()));
  PlanColumn& entry = builder.plan.columns[column.value];
  // A further derivation of the same column keeps the start and moves only the end: bindings 7 up
  // to 9, then 9 up to 10, give 7 up to 10. The range covers just this column as long as its
  // derivations follow one another.
  if (entry.bindings.empty()) entry.bindings.first = narrow_first;
  entry.bindings.end = narrow_end;

  std::vector<ColumnId>& derived = builder.plan.regions[scope.region].derived_columns;
  // Only the last entry is compared, which drops repeats from neighbouring derivations of one
  // column.
  if (derived.empty() || derived.back() != column) derived.push_back(column);
  return {};
}

// Appends the region's cells, one run of columns per template, points them at the bindings from
// first_binding on, and then sums up each column. It must run once all the region's bindings are
// in the plan, since it reads to the end of that table.
ResolutionStatus fill_cell_matrix(PlanBuilder& builder, const ReadScope& scope,
                                  std::uint32_t first_binding) {
  ResolvedPlan& plan = builder.plan;
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t offset, checked_u32(plan.cells.size()));
  plan.regions[scope.region].cell_offset = offset;
  const std::uint64_t template_count = scope.declaration->row_templates.size();
  const std::uint64_t column_count = scope.output_column_count;
  // Checked before anything is reserved: the matrix must fit the 32-bit ids.
  const std::uint64_t room = (std::uint64_t{1} << 32) - 1 - offset;
  // Dividing avoids a product that could overflow. At offset 10 the room is 4294967285, so three
  // templates allow at most 1431655761 columns. The zero test comes first to keep the division
  // defined.
  if (template_count != 0 && column_count > room / template_count) {
    return std::unexpected(ResolutionError{resolution_error::Capacity{}});
  }
  const std::uint64_t cell_count = template_count * column_count;
  plan.cells.resize(plan.cells.size() + cell_count);
  const auto cell_of = [&](TemplateId row_template, ColumnId column) -> PlanCell& {
    // With offset 100, four columns, first_template 5 and first_column 20, template 6 and column
    // 22 give 100 + 1 * 4 + 2 = 106.
    const std::uint64_t index =
        std::uint64_t{offset} +
        (row_template.value - std::uint64_t{scope.first_template}) * column_count +
        (column.value - std::uint64_t{scope.first_column});
    QUELT_CHECK_LT(index, plan.cells.size(), "a cell within the region's matrix");
    return plan.cells[index];
  };
  for (std::uint64_t index = first_binding; index < plan.bindings.size(); ++index) {
    const BindingEntry& binding = plan.bindings[index];
    if (binding.templates.empty()) continue;
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t id, checked_u32(index));
    // A later binding takes the cell: a column binding overrides a row
    // binding of the same template and column.
    for (const TemplateId row_template : binding.templates) {
      cell_of(row_template, binding.column) = PlanCell{BindingId{id}};
    }
  }
  for (std::uint64_t column = 0; column < column_count; ++column) {
    const ColumnId column_id{static_cast<std::uint32_t>(scope.first_column + column)};
    std::uint64_t completed = 0;
    for (std::uint64_t row = 0; row < template_count; ++row) {
      const PlanCell& cell =
          cell_of(TemplateId{static_cast<std::uint32_t>(scope.first_template + row)}, column_id);
      // Only the binding that holds the cell in the end counts, so a template whose row binding
      // was overridden by a column binding is not counted as completing the column.
      if (cell.binding.has_value() &&
          plan.bindings[cell.binding->value].stage != BindingStage::Column) {
        ++completed;
      }
    }
    // With three templates of which one cell went to a column binding, two complete and the result
    // is kSomeTemplatesComplete. The zero test comes first, so a region without templates reports
    // kNoTemplateCompletes although zero also equals its template count.
    ColumnCompletion completion = kSomeTemplatesComplete;
    if (completed == 0)
      completion = kNoTemplateCompletes;
    else if (completed == template_count)
      completion = kEveryTemplateCompletes;
    plan.columns[column_id.value].completion = completion;
  }
  return {};
}

}  // namespace quelt::resolved
