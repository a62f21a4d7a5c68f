/*
 * Answers questions about a plan stored as flat tables whose entries refer to each other by index.
 * Single entries are fetched through a bounds check, and lists are cut from shared tables as
 * spans, which are views into the plan and must not outlive the tables behind them. Region 0 is
 * the output, and the queries on output keys, drivers and pair relations start from it. The
 * functions at the end pack a row stage into one 64-bit word, restore it, and compare two such
 * words.
 */
#include "core/dataset/resolved/resolved_plan.h"

#include <limits>

#include "core/internal_error.h"

namespace quelt::resolved {

namespace {

// The id is taken as 64 bits so that computed indexes, such as a cell's, are compared before any
// narrowing. The invariant text states what the check expects.
template <class T>
const T& plan_entry(const std::vector<T>& table, std::uint64_t id, std::string_view invariant) {
  QUELT_CHECK_LT(id, table.size(), invariant);
  return table[id];
}

// Ranges are half open: 3 to 7 gives the four entries 3, 4, 5 and 6. An empty range is valid even
// at the very end of the table.
template <class T>
std::span<const T> plan_slice(const std::vector<T>& table, U32Range range,
                              std::string_view invariant) {
  // This has to hold before the length is taken, since end minus first is unsigned and would wrap
  // to a huge count.
  QUELT_CHECK_LE(range.first, range.end, invariant);
  QUELT_CHECK_LE(range.end, table.size(), invariant);
  return std::span<const T>(table).subspan(range.first, range.end - range.first);
}

}  // namespace

// The driving intermediate counts only when both scopes are driven by one; for other drivers its
// value is ignored, so a leftover difference there does not separate two scopes.
bool same_scope(const ScopeKey& a, const ScopeKey& b) {
  if (a.driver_source != b.driver_source || a.driver_kind != b.driver_kind) return false;
  if (a.driver_kind == TemplateDriver::Intermediate && a.driver_intermediate != b.driver_intermediate) return false;
  if (!(a.grouping == b.grouping)) return false;
  return a.item == b.item;
}

ResolvedPlan::ResolvedPlan() = default;
ResolvedPlan::ResolvedPlan(ResolvedPlan&&) noexcept = default;
ResolvedPlan& ResolvedPlan::operator=(ResolvedPlan&&) noexcept = default;
ResolvedPlan::~ResolvedPlan() = default;

const RegionEntry& ResolvedPlan::region(std::uint32_t index) const {
  return plan_entry(regions, index, "a region index within the plan's regions");
}
const PlanSource& ResolvedPlan::source(std::uint32_t id) const {
  return plan_entry(sources, id, "a source id within the plan's sources");
}
const PlanColumn& ResolvedPlan::column(ColumnId id) const {
  return plan_entry(columns, id.value, "a column id within the plan's columns");
}
const TemplateEntry& ResolvedPlan::row_template(TemplateId id) const {
  return plan_entry(templates, id.value, "a template id within the plan's templates");
}
const BindingEntry& ResolvedPlan::binding(BindingId id) const {
  return plan_entry(bindings, id.value, "a binding id within the plan's bindings");
}
const ValueNode& ResolvedPlan::node(std::uint32_t id) const {
  return plan_entry(nodes, id, "a node id within the plan's nodes");
}
const PlanIntermediate& ResolvedPlan::intermediate(std::uint32_t id) const {
  return plan_entry(intermediates, id, "an intermediate id within the plan's intermediates");
}
const WindowSlot& ResolvedPlan::window(std::uint32_t index) const {
  return plan_entry(windows, index, "a window index within the plan's windows");
}
const CheckEntry& ResolvedPlan::check(CheckId id) const {
  return plan_entry(checks, id.value, "a check id within the plan's checks");
}
const PlanHandler& ResolvedPlan::handler(std::uint32_t id) const {
  return plan_entry(handlers, id, "a handler id within the plan's handlers");
}

// These ranges hold ids across the whole plan, not positions within the region. Subtract the
// range's first to get a position, as cell_binding does.
U32Range ResolvedPlan::region_sources(std::uint32_t index) const { return region(index).sources; }
U32Range ResolvedPlan::region_columns(std::uint32_t index) const { return region(index).columns; }
U32Range ResolvedPlan::region_templates(std::uint32_t index) const {
  return region(index).templates;
}
U32Range ResolvedPlan::region_bindings(std::uint32_t index) const { return region(index).bindings; }
U32Range ResolvedPlan::region_intermediates(std::uint32_t index) const {
  return region(index).intermediates;
}
// Handler ids and derived columns are lists held by the region entry itself, unlike its steps,
// which are a slice of a table shared by the plan.
std::span<const std::uint32_t> ResolvedPlan::region_handler_ids(std::uint32_t index) const {
  return region(index).handler_ids;
}
std::span<const ColumnId> ResolvedPlan::region_derived_columns(std::uint32_t index) const {
  return region(index).derived_columns;
}
std::span<const PlanStep> ResolvedPlan::region_steps(std::uint32_t index) const {
  return plan_slice(steps, region(index).steps, "a region's steps within the plan's steps");
}
U32Range ResolvedPlan::template_row_bindings(TemplateId id) const {
  return row_template(id).row_bindings;
}
U32Range ResolvedPlan::column_bindings(ColumnId id) const { return column(id).bindings; }
std::span<const NodeOperand> ResolvedPlan::node_operands(std::uint32_t id) const {
  return plan_slice(operands, node(id).operands, "a node's operands within the plan's operands");
}
std::span<const PlanRead> ResolvedPlan::node_reads(std::uint32_t id) const {
  return plan_slice(reads, node(id).reads, "a node's reads within the plan's reads");
}
std::span<const std::uint32_t> ResolvedPlan::node_handler_ids(std::uint32_t id) const {
  return plan_slice(node_handlers, node(id).handlers,
                    "a node's handlers within the plan's node handlers");
}
// Checks and nodes keep their reads in the same table, so their ranges must be laid out together.
std::span<const PlanRead> ResolvedPlan::check_reads(CheckId id) const {
  return plan_slice(reads, check(id).reads, "a check's reads within the plan's reads");
}

// Each region has a block of cells, one row per template and one entry per column, starting at
// cell_offset. With offset 20, first template 4, first column 10 and three columns, template 5 and
// column 12 give 20 + 1 * 3 + 2 = 25.
std::optional<BindingId> ResolvedPlan::cell_binding(TemplateId row_template_id,
                                                    ColumnId column_id) const {
  const TemplateEntry& entry = row_template(row_template_id);
  const RegionEntry& owner = region(entry.region);
  const std::uint64_t first_template = owner.templates.first;
  const std::uint64_t first_column = owner.columns.first;
  const std::uint64_t column_count = owner.columns.size();
  // The lower bounds are tested before the subtractions, which would wrap on unsigned values. A
  // column outside the template's region would otherwise land in another row's cell, so it answers
  // no binding.
  if (row_template_id.value < first_template || column_id.value < first_column ||
      column_id.value - first_column >= column_count) {
    return std::nullopt;
  }
  const std::uint64_t cell = owner.cell_offset +
                             (row_template_id.value - first_template) * column_count +
                             (column_id.value - first_column);
  const PlanCell& found = plan_entry(cells, cell, "a cell within the plan's cell matrix");
  return found.binding;
}

// The subject is a window index for these two kinds only; a relation read, for one, keeps an
// intermediate's id there.
std::optional<std::uint32_t> ResolvedPlan::node_window(std::uint32_t id) const {
  const ValueNode& entry = node(id);
  if (entry.kind == ValueNodeKind::Window || entry.kind == ValueNodeKind::WindowWithReads) {
    return entry.subject;
  }
  return std::nullopt;
}

// Node 7 labelled "total" reads as "node 7 (total)".
std::string ResolvedPlan::node_label(std::uint32_t id) const {
  const ValueNode& entry = node(id);
  std::string text = "node " + std::to_string(id) + " (";
  text.append(entry.label);
  text += ')';
  return text;
}

// The output's driver is the first source of region 0. A template driven by an intermediate is
// ruled out first, even if its driver_source has the same id. An output without sources drives
// nothing.
bool ResolvedPlan::drives_from_output_driver(TemplateId id) const {
  const TemplateEntry& entry = row_template(id);
  if (entry.scope.driver_kind == TemplateDriver::Intermediate) return false;
  const RegionEntry& output = region(0);
  return !output.sources.empty() && entry.scope.driver_source == output.sources.first;
}

bool ResolvedPlan::is_declared_intermediate(std::uint32_t region_index,
                                            std::uint64_t reference) const {
  if (reference > std::numeric_limits<std::uint32_t>::max()) return false;
  const RegionEntry& owner = region(region_index);
  // Added in 64 bits so the sum cannot wrap: 4000000000 + 4000000000 stays 8000000000 and is
  // rejected, where 32 bits would give 3705032704, a possible id.
  const std::uint64_t index = std::uint64_t{owner.intermediates.first} + reference;
  if (index > std::numeric_limits<std::uint32_t>::max() || index >= owner.intermediates.end) {
    return false;
  }
  const PlanIntermediate& entry = intermediate(static_cast<std::uint32_t>(index));
  // Being in range is not enough, because join records live in the same table; the entry must be
  // declared and hold the very position asked for.
  return entry.origin == IntermediateOrigin::Declared && entry.position == reference;
}

std::uint64_t ResolvedPlan::output_pair_relations() const {
  const U32Range range = region(0).intermediates;
  std::uint64_t count = 0;
  // Entries with no bound relation are skipped, so the form is read only through a pointer that is
  // set.
  for (std::uint32_t id = range.first; id < range.end; ++id) {
    const PlanIntermediate& entry = intermediate(id);
    if (entry.bound != nullptr && entry.bound->dataset_form == RelationSourceKind::Pair) ++count;
  }
  return count;
}

std::vector<std::uint64_t> ResolvedPlan::output_key_positions() const {
  std::vector<std::uint64_t> positions;
  positions.reserve(output_keys.size());
  const U32Range range = region(0).columns;
  for (const ColumnId key : output_keys) {
    // Keys are plan ids, and the answer is their position in the output: first column 10 and key
    // 12 give 2. The order of the keys is kept. With no output columns there is no base to
    // subtract, so the id is passed on as it is.
    positions.push_back(range.empty() ? key.value : key.value - range.first);
  }
  return positions;
}

namespace {

// The id is found by field name at compile time, and the first match wins. A stage with none of
// the four fields gets 0, so a new stage with a differently named id would silently lose it here.
std::uint32_t stage_id(const RowStage& stage) {
  return std::visit(
      [](const auto& step) -> std::uint32_t {
        using Step = std::decay_t<decltype(step)>;
        if constexpr (requires { step.row_template; }) {
          return step.row_template.value;
        } else if constexpr (requires { step.binding; }) {
          return step.binding.value;
        } else if constexpr (requires { step.column; }) {
          return step.column.value;
        } else if constexpr (requires { step.check; }) {
          return step.check.value;
        } else {
          static_cast<void>(sizeof(Step));
          return 0;
        }
      },
      static_cast<const RowStage::variant&>(stage));
}

}  // namespace

// The low byte is the variant's index, the next byte the self_rows flag, and the upper half the
// id. A Column stage for column 7 has index 9 and packs to 0x700000009.
std::uint64_t pack_row_stage(const RowStage& stage) {
  std::uint64_t word = stage.index();
  if (const auto* verify = std::get_if<row_stage::VerifyIntermediates>(&stage)) {
    word |= std::uint64_t{verify->self_rows ? 1u : 0u} << 8;
  }
  return word | (std::uint64_t{stage_id(stage)} << 32);
}

// Inverse of pack_row_stage. The case numbers must follow the order of the variant's alternatives,
// because the packed byte is stage.index(); reordering them would restore old words as other
// stages.
RowStage unpack_row_stage(std::uint64_t word) {
  const auto id = static_cast<std::uint32_t>(word >> 32);
  switch (word & 0xFF) {
    case 0:
      return row_stage::Admit{};
    case 1:
      return row_stage::VerifyIntermediates{((word >> 8) & 0xFF) == 1};
    case 2:
      return row_stage::KeyGrain{};
    case 3:
      return row_stage::Driver{TemplateId{id}};
    case 4:
      return row_stage::Row{BindingId{id}};
    case 5:
      return row_stage::Filter{TemplateId{id}};
    case 6:
      return row_stage::Window{BindingId{id}};
    case 7:
      return row_stage::PostwindowFilter{TemplateId{id}};
    case 8:
      return row_stage::PublishSelf{TemplateId{id}};
    case 9:
      return row_stage::Column{ColumnId{id}};
    case 10:
      return row_stage::Checks{CheckId{id}};
    case 11:
      return row_stage::UnobservedFilterTypes{};
    case 12:
      return row_stage::OutputKeys{};
    case 13:
      return row_stage::Order{};
    default:
      // A new alternative needs its own case and a higher limit here; same_step must also learn
      // whether it carries an id.
      internal_error_operands("a packed stage's discriminant", "<", word & 0xFF, 14);
  }
}

// Compares only the bits that matter to the stage: the flag for 1, the id for 3 to 10, and nothing
// beyond the discriminant for the rest. Two Row words with ids 5 and 6 differ, while two KeyGrain
// words are equal whatever their upper bits hold.
bool same_step(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t discriminant = a & 0xFF;
  if (discriminant != (b & 0xFF)) return false;
  if (discriminant == 1) return ((a >> 8) & 0xFF) == ((b >> 8) & 0xFF);
  if (discriminant >= 3 && discriminant <= 10) return (a >> 32) == (b >> 32);
  return true;
}

}  // namespace quelt::resolved
