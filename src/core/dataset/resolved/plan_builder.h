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

// An operand of a lookup key's expression term: an output column or a
// value of the key.
struct KeyOperand {
  enum class Form : std::uint8_t { Column, Value };
  Form form = Form::Column;
  std::uint64_t index = 0;
};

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

// Registers the declaration as region 0 and builds it, then every nested
// region first in, first out.
std::expected<ResolvedPlan, ResolutionError> build_plan_regions(
    std::shared_ptr<const analysed::AnalyzedDeclaration> declaration);

}  // namespace quelt::resolved
