// Building a resolved plan region by region: the builder that holds the
// plan while it grows, the read scope of the region being built, the read
// contexts of the lowering, and the build entry points.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/resolved/resolved_plan.h"

namespace quelt::resolved {

// Per intermediate of the region being built: whether a read may match
// several records, and whether it may find none.
struct IntermediateFlags {
  bool several = false;
  bool none_found = false;
};

class PlanBuilder {
 public:
  ResolvedPlan plan;
  // One declaration per region, kept alive while the plan is built.
  std::vector<std::shared_ptr<const analysed::AnalyzedDeclaration>> declarations;
  // One region per shared declaration, whichever intermediate meets it.
  std::vector<std::pair<const analysed::AnalyzedDeclaration*, std::uint32_t>> nested_regions;
  std::deque<std::uint32_t> queue;
  std::vector<IntermediateFlags> intermediate_flags;
  // (name, kind) -> handler id; byte order of the name, then the kind.
  std::map<std::pair<std::string, std::uint8_t>, std::uint32_t> handler_index;
};

// What the lowering of one region reads of it. Position p of the region's
// columns is ColumnId p + first_column; likewise for the other tables.
struct ReadScope {
  const analysed::AnalyzedDeclaration* declaration = nullptr;
  std::uint64_t output_column_count = 0;
  std::uint32_t region = 0;
  std::uint32_t first_source = 0;
  std::uint32_t first_column = 0;
  std::uint32_t first_template = 0;
  std::uint32_t first_intermediate = 0;
  bool root = false;
};

using KeyOperand = analysed::KeyOperand;

namespace read_context {
struct Plain {};
// The derivations of a named intermediate: column positions from
// `first_field` on address the intermediate's own derived fields.
struct Intermediate {
  std::uint32_t intermediate = 0;
  std::uint64_t first_field = 0;
  std::uint64_t field_offset = 0;
};
struct Key {
  std::span<const KeyOperand> operands;
};
}  // namespace read_context
using ReadContext =
    std::variant<read_context::Plain, read_context::Intermediate, read_context::Key>;

using ResolutionStatus = std::expected<void, ResolutionError>;

// The number as a 32-bit plan position; Capacity from 2^32 on.
std::expected<std::uint32_t, ResolutionError> checked_u32(std::uint64_t value);
// Unsupported with 'message: number'.
ResolutionError unsupported_at(std::string_view message, std::uint64_t number);

std::uint32_t register_plan_region(PlanBuilder& builder,
                                   std::shared_ptr<const analysed::AnalyzedDeclaration> declaration,
                                   std::optional<ParentLink> parent);
std::expected<std::uint32_t, ResolutionError> nested_region_for(
    PlanBuilder& builder, std::shared_ptr<const analysed::AnalyzedDeclaration> declaration,
    std::uint64_t value, std::span<const std::uint64_t> positions);
ResolutionStatus build_resolved_plan(PlanBuilder& builder, std::uint32_t region_index);
std::expected<ColumnId, ResolutionError> output_column_id(const ReadScope& scope,
                                                          std::uint64_t position);
std::expected<std::vector<std::uint32_t>, ResolutionError> narrow_positions(
    std::span<const std::uint64_t> positions);
// The id of (name, kind), appended with the next id when new.
std::uint32_t intern_handler(PlanBuilder& builder, std::string name, HandlerKind kind);

// Intermediate records: one placeholder per intermediate of the region,
// then each record built over its placeholder.
ResolutionStatus append_intermediate_placeholders(PlanBuilder& builder, const ReadScope& scope);
std::expected<PlanIntermediate, ResolutionError> build_intermediate_record(
    PlanBuilder& builder, const ReadScope& scope, const analysed::BoundIntermediate& intermediate,
    std::uint64_t position);
struct LoweredMatchOperands {
  std::vector<MatchOperand> operands;
  bool flag = false;
};
std::expected<LoweredMatchOperands, ResolutionError> lower_match_operands(
    PlanBuilder& builder, const ReadScope& scope, std::span<const analysed::MatchTerm> terms);
// A reference to the current row, as the reads of a lookup take it.
std::expected<PlanRead, ResolutionError> lower_field_ref(const ReadScope& scope,
                                                         const analysed::Reference& reference);
std::expected<PlanRange, ResolutionError> lower_range(const ReadScope& scope,
                                                      const analysed::Range& range);
std::expected<PlanSelection, ResolutionError> lower_selection(const analysed::Selection& selection);
std::expected<std::uint32_t, ResolutionError> lower_donor_filter(
    PlanBuilder& builder, const ReadScope& scope, std::uint32_t intermediate,
    const analysed::DonorFilter& filter);

// Joins: every read through a join appends a join record of its own.
std::expected<std::uint32_t, ResolutionError> lower_join(
    PlanBuilder& builder, const ReadScope& scope, std::string_view label,
    const analysed::Join& join, const analysed::node::RelationOptions& options);
struct JoinKeyEntry {
  std::uint64_t key_position = 0;
  MatchColumnKind column_kind = MatchColumnKind::OutputColumn;
  std::uint32_t column = 0;
};
std::expected<std::uint32_t, ResolutionError> append_join_record(
    PlanBuilder& builder, const ReadScope& scope, std::string_view label, std::uint32_t source,
    std::span<const JoinKeyEntry> keys, const analysed::node::RelationOptions& options);
std::expected<std::vector<JoinKeyEntry>, ResolutionError> collect_join_keys(
    const ReadScope& scope, std::span<const std::pair<std::uint64_t, std::uint64_t>> key_pairs);

// The window index of a new slot for the window function.
std::expected<std::uint32_t, ResolutionError> lower_window_slot(
    PlanBuilder& builder, const ReadScope& scope, std::string_view name,
    const analysed::WindowFunction& function, std::span<const std::uint64_t> local_values);

// Window marks of a row template: one byte per output column, set for a
// column its derivations complete in the window stage.
std::vector<std::uint8_t> template_window_marks(const analysed::AnalyzedDeclaration& declaration,
                                                const analysed::BoundRowTemplate& row);
// Whether a group-by reference reads a window-marked value.
bool reference_is_marked(const analysed::AnalyzedDeclaration& declaration,
                         const analysed::Reference& reference,
                         std::span<const std::uint8_t> marks);
// Whether a derivation reads a window-marked value, directly or through an
// intermediate that reaches one, or computes a window itself.
bool derivation_reads_marked_item(const analysed::AnalyzedDeclaration& declaration,
                                  const analysed::BoundNode& derivation,
                                  std::span<const std::uint8_t> marks);

// Registers the declaration as region 0 and builds it, then every nested
// region first in, first out.
std::expected<ResolvedPlan, ResolutionError> build_plan_regions(
    std::shared_ptr<const analysed::AnalyzedDeclaration> declaration);

}  // namespace quelt::resolved
