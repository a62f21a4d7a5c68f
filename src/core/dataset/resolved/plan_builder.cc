/*
 * Turns an analysed declaration, and the declarations nested in it, into one plan whose tables are
 * shared by all regions. build_plan_regions registers the root and works through a queue, to which
 * nested_region_for adds each newly met declaration. build_resolved_plan appends one region's
 * sources, columns, intermediates, templates, bindings and cells in that order, because later
 * steps look up ids that earlier ones handed out. Each region owns one unbroken range per table,
 * so a region is finished before the next begins. Positions local to a region become plan ids by
 * adding the region's first id, and a failure ends the whole build.
 */
#include "core/dataset/resolved/plan_builder.h"

#include <algorithm>
#include <limits>

#include "core/dataset/resolved/plan_build_internal.h"
#include "core/dataset/resolved/refusal_placement.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt::resolved {

namespace {

// Exclusive: checked_u32 accepts 4294967295 and refuses 4294967296. Range ends pass through the
// same check, so it also bounds the size of the tables.
constexpr std::uint64_t kPlanIdLimit = std::uint64_t{1} << 32;

SharedText shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Whether a named intermediate or an input drives the template's rows.
bool driven_template(const analysed::BoundRowTemplate& row) {
  return row.form == analysed::TemplateForm::Intermediate ||
         row.form == analysed::TemplateForm::Input;
}

// The grouping a row template's driver record gives.
std::expected<Grouping, ResolutionError> driver_grouping(analysed::TemplateForm form,
                                                         std::span<const std::uint64_t> grouping) {
  // The forms driven by an intermediate or an input fall to the default case: a driver record may
  // be ungrouped, grouped or key-grain, but not driven by something else in turn.
  switch (form) {
    case analysed::TemplateForm::Ungrouped:
      return Grouping{};
    case analysed::TemplateForm::Grouped: {
      QUELT_ASSIGN_OR_RETURN(std::vector<std::uint32_t> positions, narrow_positions(grouping));
      return Grouping{std::move(positions)};
    }
    case analysed::TemplateForm::KeyGrain:
      return Grouping{KeyGrainGrouping{}};
    default:
      return std::unexpected(ResolutionError{resolution_error::Unsupported{"nested row driver"}});
  }
}

// The scope one row template's rows are driven in, as a template entry of
// the plan.
ResolutionStatus append_region_template(PlanBuilder& builder, const ReadScope& scope,
                                        const analysed::BoundRowTemplate& row) {
  const analysed::AnalyzedDeclaration& declaration = *scope.declaration;
  ScopeKey key;
  if (row.form == analysed::TemplateForm::Intermediate) {
    // The bound is checked on the region's own position, before first_intermediate is added;
    // afterwards an id too large for this region could still name a record in the shared table.
    if (row.intermediate >= declaration.intermediates.size()) {
      return std::unexpected(unsupported_at("intermediate outside the plan", row.intermediate));
    }
    QUELT_ASSIGN_OR_RETURN(key.driver_intermediate,
                           checked_u32(row.intermediate + scope.first_intermediate));
    key.driver_kind = TemplateDriver::Intermediate;
  }
  // Zero stands for the region's own fields, and a template that is not driven keeps it.
  std::uint64_t source_position = 0;
  if (driven_template(row)) {
    QUELT_CHECK(row.driver != nullptr, "a driven row template holds its driver record");
    QUELT_ASSIGN_OR_RETURN(key.grouping, driver_grouping(row.driver->form, row.driver->grouping));
    // Equal to the input count is still valid, because position 0 is the region's own source and
    // the inputs start at 1. With two inputs, 0, 1 and 2 pass and 3 is refused.
    if (row.source > declaration.inputs.size()) {
      return std::unexpected(unsupported_at("source outside the plan", row.source));
    }
    source_position = row.source;
  } else {
    // A template that is not driven carries its form and grouping itself, not in a driver record.
    QUELT_ASSIGN_OR_RETURN(key.grouping, driver_grouping(row.form, row.grouping));
  }
  QUELT_ASSIGN_OR_RETURN(key.driver_source, checked_u32(source_position + scope.first_source));
  TemplateEntry entry;
  entry.scope = std::move(key);
  entry.region = scope.region;
  builder.plan.templates.push_back(std::move(entry));
  return {};
}

// A template's refusal names the template, so the user finds it in the file.
ResolutionStatus append_region_templates(PlanBuilder& builder, const ReadScope& scope) {
  for (const analysed::BoundRowTemplate& row : scope.declaration->row_templates) {
    if (ResolutionStatus appended = append_region_template(builder, scope, row); !appended) {
      return std::unexpected(placed_at(std::move(appended).error(), row.spec_path));
    }
  }
  return {};
}

// Builds each template's row bindings, then records their range, its name and its filter in the
// entry that append_region_templates made. The intermediates and all templates of the region must
// be in the plan before this runs.
ResolutionStatus build_template_rows(PlanBuilder& builder, const ReadScope& scope) {
  const analysed::AnalyzedDeclaration& declaration = *scope.declaration;
  for (std::uint64_t position = 0; position < declaration.row_templates.size(); ++position) {
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t template_position, checked_u32(position));
    const analysed::BoundRowTemplate& row = declaration.row_templates[position];
    // The same marks decide the stage of the row bindings and, further down, the phase of the
    // filter, so the two agree on which columns are window values.
    const std::vector<std::uint8_t> marks = template_window_marks(declaration, row);
    // Taken before the bindings are appended; the table's size afterwards is the end of the range,
    // and a template without derivations gets an empty one.
    const std::uint64_t first_binding = builder.plan.bindings.size();
    QUELT_RETURN_IF_ERROR(build_row_bindings(builder, scope, template_position, marks));
    const std::uint64_t id = std::uint64_t{scope.first_template} + position;
    QUELT_CHECK_LT(id, builder.plan.templates.size(), "a template's id within the templates");
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t first, checked_u32(first_binding));
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t end, checked_u32(builder.plan.bindings.size()));
    TemplateEntry& entry = builder.plan.templates[id];
    entry.row_bindings = U32Range{first, end};
    // The list of namings may be shorter than the list of templates; a template without a naming
    // keeps an empty name.
    if (position < declaration.template_namings.size() &&
        declaration.template_namings[position].has_value()) {
      entry.naming = declaration.template_namings[position];
      entry.name = shared_text(entry.naming->name);
    }
    if (row.filter != nullptr) {
      QUELT_ASSIGN_OR_RETURN(
          const std::uint32_t filter,
          lower_predicate_node(builder, scope, row.filter, read_context::Plain{}));
      // Looked up again instead of reusing the reference above, so that no reference into the
      // table has to outlive a lowering call that changes the plan.
      TemplateEntry& filtered = builder.plan.templates[id];
      filtered.filter_node = filter;
      const bool key_grain = row.form == analysed::TemplateForm::KeyGrain;
      filtered.filter_phase = key_grain ? kKeyGrainFilter : kOrdinaryFilter;
      // A grouped template whose groups are formed by window values filters
      // only after its windows.
      const analysed::TemplateForm driver_form =
          driven_template(row) && row.driver != nullptr ? row.driver->form : row.form;
      // A driven template keeps its grouping form in the driver record, so one of form Input with
      // a Grouped driver qualifies too. A single marked group-by reference is enough to move the
      // filter behind the windows.
      if (!key_grain && driver_form == analysed::TemplateForm::Grouped &&
          std::any_of(row.group_by.begin(), row.group_by.end(),
                      [&](const analysed::Reference& reference) {
                        return reference_is_marked(declaration, reference, marks);
                      })) {
        filtered.filter_phase = kPostWindowFilter;
      }
    }
  }
  return {};
}

// Translates the declaration's key and order columns to plan ids, keeping their order. These lists
// belong to the plan as a whole, so it is called for the root region only.
ResolutionStatus append_output_order(PlanBuilder& builder, const ReadScope& scope) {
  const analysed::AnalyzedDeclaration& declaration = *scope.declaration;
  for (const std::uint64_t key : declaration.keys) {
    QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, key));
    builder.plan.output_keys.push_back(id);
  }
  for (const analysed::OrderTerm& term : declaration.order_terms) {
    QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, term.column));
    builder.plan.order_terms.push_back(ColumnOrderTerm{id, term.order});
  }
  return {};
}

// The end is exclusive: a table that grew from 4 to 7 entries gives 4 up to 7, and one that did
// not grow gives an empty range.
std::expected<U32Range, ResolutionError> range_from(std::uint64_t first, std::uint64_t end) {
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t narrow_first, checked_u32(first));
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t narrow_end, checked_u32(end));
  return U32Range{narrow_first, narrow_end};
}

}  // namespace

std::expected<std::uint32_t, ResolutionError> checked_u32(std::uint64_t value) {
  if (value >= kPlanIdLimit) {
    return std::unexpected(ResolutionError{resolution_error::Capacity{}});
  }
  return static_cast<std::uint32_t>(value);
}

ResolutionError unsupported_at(std::string_view message, std::uint64_t number) {
  std::string text(message);
  text += ": ";
  text += std::to_string(number);
  return ResolutionError{resolution_error::Unsupported{std::move(text)}};
}

// Regions and declarations are appended together, so one index serves both lists;
// build_resolved_plan relies on that. The region's table ranges are filled in only when it is
// built, and the parent's columns are still positions within the region.
std::uint32_t register_plan_region(PlanBuilder& builder,
                                   std::shared_ptr<const analysed::AnalyzedDeclaration> declaration,
                                   std::optional<ParentLink> parent) {
  QUELT_CHECK(declaration != nullptr, "a registered region holds its declaration");
  QUELT_CHECK_LT(builder.plan.regions.size(), kPlanIdLimit - 1, "a region index in 32 bits");
  RegionEntry region;
  region.region_fields = declaration->region_fields;
  region.inputs = declaration->inputs;
  region.require_match_inputs = declaration->require_match_inputs;
  region.parent = std::move(parent);
  builder.plan.regions.push_back(std::move(region));
  builder.declarations.push_back(std::move(declaration));
  return static_cast<std::uint32_t>(builder.plan.regions.size() - 1);
}

std::expected<std::uint32_t, ResolutionError> nested_region_for(
    PlanBuilder& builder, std::shared_ptr<const analysed::AnalyzedDeclaration> declaration,
    std::uint64_t value, std::span<const std::uint64_t> positions) {
  // Declarations are matched by address, not by content. A known one returns its region at once,
  // and the value and positions given with the call are then not used.
  const auto known =
      std::find_if(builder.nested_regions.begin(), builder.nested_regions.end(),
                   [&](const auto& entry) { return entry.first == declaration.get(); });
  if (known != builder.nested_regions.end()) return known->second;
  // Both conversions come before the registration, so a number that is too large leaves no region
  // behind that is registered but not queued.
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t narrow_value, checked_u32(value));
  QUELT_ASSIGN_OR_RETURN(std::vector<std::uint32_t> columns, narrow_positions(positions));
  // Taken before the move below empties the pointer. The address stays a valid identity because
  // the builder keeps the declaration alive, so no other declaration can take its place in memory.
  const analysed::AnalyzedDeclaration* identity = declaration.get();
  const std::uint32_t index = register_plan_region(builder, std::move(declaration),
                                                   ParentLink{std::move(columns), narrow_value});
  builder.nested_regions.emplace_back(identity, index);
  // Queued rather than built here: the region being built is still appending to the shared tables,
  // and building another in between would break up its ranges.
  builder.queue.push_back(index);
  return index;
}

std::expected<ColumnId, ResolutionError> output_column_id(const ReadScope& scope,
                                                          std::uint64_t position) {
  // The test uses the region's own position. With four columns and first_column 20, position 3
  // becomes id 23, while position 4 is refused even if the plan has a column 24.
  if (position >= scope.output_column_count) {
    return std::unexpected(unsupported_at("column outside the output", position));
  }
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t id, checked_u32(position + scope.first_column));
  return ColumnId{id};
}

std::expected<std::vector<std::uint32_t>, ResolutionError> narrow_positions(
    std::span<const std::uint64_t> positions) {
  std::vector<std::uint32_t> narrowed;
  narrowed.reserve(positions.size());
  for (const std::uint64_t position : positions) {
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t narrow, checked_u32(position));
    narrowed.push_back(narrow);
  }
  return narrowed;
}

std::uint32_t intern_handler(PlanBuilder& builder, std::string name, HandlerKind kind) {
  // The kind is part of the key, so one name used for two kinds gets two ids.
  auto key = std::make_pair(std::move(name), static_cast<std::uint8_t>(kind));
  if (const auto found = builder.handler_index.find(key); found != builder.handler_index.end()) {
    return found->second;
  }
  QUELT_CHECK_LT(builder.plan.handlers.size(), kPlanIdLimit - 1, "a handler id in 32 bits");
  const auto id = static_cast<std::uint32_t>(builder.plan.handlers.size());
  // The id is the handler's position in this list, so the list may only grow at its end. The name
  // is copied out of the key here, before the next line moves the key away.
  builder.plan.handlers.push_back(PlanHandler{shared_text(key.first), kind});
  builder.handler_index.emplace(std::move(key), id);
  return id;
}

// Appends everything one registered region owns to the plan. It is to run once per region, because
// a second run would append its tables again and shift the parent's columns twice.
ResolutionStatus build_resolved_plan(PlanBuilder& builder, std::uint32_t region_index) {
  QUELT_CHECK_LT(region_index, builder.plan.regions.size(), "a registered region");
  const analysed::AnalyzedDeclaration& declaration = *builder.declarations[region_index];
  ResolvedPlan& plan = builder.plan;

  // The first id of every table the region owns.
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t first_source, checked_u32(plan.sources.size()));
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t first_column, checked_u32(plan.columns.size()));
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t first_template, checked_u32(plan.templates.size()));
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t first_intermediate,
                         checked_u32(plan.intermediates.size()));
  // The values go by position, so their order must follow the fields of ReadScope. The last one
  // marks a region without a parent as the root.
  const ReadScope scope{&declaration,       declaration.column_names.size(),
                        region_index,       first_source,
                        first_column,       first_template,
                        first_intermediate, !plan.regions[region_index].parent.has_value()};

  // The region's own fields come first and without a name, then the inputs in order. Template
  // sources depend on this: 0 is the region itself and input i is source i + 1.
  plan.sources.push_back(PlanSource{declaration.own_fields, nullptr});
  for (const analysed::Input& input : declaration.inputs) {
    plan.sources.push_back(PlanSource{input.fields, shared_text(input.name)});
  }
  for (std::size_t position = 0; position < declaration.column_names.size(); ++position) {
    PlanColumn column;
    column.name = shared_text(declaration.column_names[position]);
    if (position < declaration.column_kinds.size()) {
      column.kind = analysed::column_type_of_kind(declaration.column_kinds[position]);
    }
    plan.columns.push_back(std::move(column));
  }
  if (plan.regions[region_index].parent.has_value()) {
    // Turns the positions the parent reads into plan ids in place: with first_column 20, positions
    // 0 and 2 become 20 and 22. This must happen before the bindings are built, since
    // unconvertible_answer compares against these ids.
    for (std::uint32_t& column : plan.regions[region_index].parent->columns) {
      QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, column));
      column = id.value;
    }
  }

  // The builder is shared by all regions, but these flags go by the position of an intermediate
  // within one region, so those of the previous region must go first.
  builder.intermediate_flags.clear();
  for (const analysed::BoundIntermediate& intermediate : declaration.intermediates) {
    builder.intermediate_flags.push_back(IntermediateFlags{
        intermediate.selection.has_value() || intermediate.nearest.has_value(),
        !intermediate.require_match});
  }
  // Every id is handed out before any intermediate is lowered, so a read of
  // a later intermediate finds its final record.
  QUELT_RETURN_IF_ERROR(append_intermediate_placeholders(builder, scope));
  for (std::size_t position = 0; position < declaration.intermediates.size(); ++position) {
    QUELT_ASSIGN_OR_RETURN(
        PlanIntermediate record,
        build_intermediate_record(builder, scope, declaration.intermediates[position], position));
    // Written over the placeholder instead of appended, so the ids already handed out keep their
    // meaning.
    plan.intermediates[scope.first_intermediate + position] = std::move(record);
  }

  // All templates go in before any binding: build_row_bindings reads a template's scope from the
  // plan, and build_column_bindings checks its template ids against the table.
  QUELT_RETURN_IF_ERROR(append_region_templates(builder, scope));
  const std::uint64_t first_binding = plan.bindings.size();
  QUELT_RETURN_IF_ERROR(build_template_rows(builder, scope));
  // Column derivations follow all row bindings, because fill_cell_matrix lets the later binding
  // take a cell; the other order would let row bindings win.
  for (std::uint64_t position = 0; position < declaration.column_derivations.size(); ++position) {
    QUELT_RETURN_IF_ERROR(build_column_bindings(builder, scope, position));
  }
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t narrow_first_binding, checked_u32(first_binding));
  QUELT_RETURN_IF_ERROR(fill_cell_matrix(builder, scope, narrow_first_binding));

  std::vector<std::uint32_t> handler_ids;
  // Every declared entry is listed, whether a binding uses it or not, so position i here belongs
  // to entry i. Entries with the same handler name repeat the same id.
  for (const analysed::UnconvertibleEntry& entry : declaration.unconvertible_entries) {
    handler_ids.push_back(intern_handler(builder, entry.handler_name, HandlerKind::Unconvertible));
  }
  if (scope.root) {
    QUELT_RETURN_IF_ERROR(build_plan_checks(builder, scope));
    QUELT_RETURN_IF_ERROR(append_output_order(builder, scope));
  }

  // The reference is taken only now because lowering can register nested regions, and growing the
  // regions table would leave an earlier reference dangling.
  RegionEntry& region = plan.regions[region_index];
  // The current table sizes serve as the ends of the region's ranges, which holds because nested
  // regions are still waiting in the queue.
  QUELT_ASSIGN_OR_RETURN(region.sources, range_from(first_source, plan.sources.size()));
  QUELT_ASSIGN_OR_RETURN(region.columns, range_from(first_column, plan.columns.size()));
  QUELT_ASSIGN_OR_RETURN(region.templates, range_from(first_template, plan.templates.size()));
  QUELT_ASSIGN_OR_RETURN(region.bindings, range_from(first_binding, plan.bindings.size()));
  QUELT_ASSIGN_OR_RETURN(region.intermediates,
                         range_from(first_intermediate, plan.intermediates.size()));
  region.handler_ids = std::move(handler_ids);
  return {};
}

std::expected<ResolvedPlan, ResolutionError> build_plan_regions(
    std::shared_ptr<const analysed::AnalyzedDeclaration> declaration) {
  PlanBuilder builder;
  // The root is registered first and therefore has index 0; it has no parent link.
  builder.queue.push_back(register_plan_region(builder, std::move(declaration), std::nullopt));
  while (!builder.queue.empty()) {
    const std::uint32_t region = builder.queue.front();
    builder.queue.pop_front();
    // The first region that fails ends the build, and the partly built plan is dropped with the
    // builder.
    QUELT_RETURN_IF_ERROR(build_resolved_plan(builder, region));
  }
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return; without it the whole plan would be copied.
  return std::move(builder.plan);
}

}  // namespace quelt::resolved
