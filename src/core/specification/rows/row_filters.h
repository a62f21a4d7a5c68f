// A row template's `filter`: the names it reads bound against the
// template's driver, derivations, intermediates and relations, the reads
// its phase cannot see reported, and the filter kept for evaluation. An
// ungrouped template's filter is evaluated per candidate row, so it may not
// read what only the column or window phases compute; a grouped template's
// filter is evaluated per completed group, so it may not read the driver's
// fields.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"
#include "core/specification/rows/row_section.h"

namespace quelt::rows {

struct RowTypingScope;

// What the window-phase check of a filter asks of the engine's row
// operations, which know how bound derivations read one another.
class RowFilterServices {
 public:
  virtual ~RowFilterServices() = default;
  // One byte per catalogued name, set for a derivation computed by a window
  // operation, or reading (directly, or through a live source) one that is.
  virtual std::vector<std::uint8_t> mark_dependents(
      std::span<const BoundTemplateDerivation> ordered, std::size_t name_count,
      std::span<const binder::BoundSource> live_sources) = 0;
  // The catalogued-name positions an intermediate read reads, each once,
  // ascending.
  virtual std::expected<std::vector<std::uint64_t>, PlanError> intermediate_read_positions(
      const binder::DerivationBindingContext& context, const binder::BoundDerivation& read) = 0;
  // The current-row positions the key pairs of a relation read take; none
  // when the read carries its own row reference and needs no key.
  virtual std::optional<std::vector<std::uint64_t>> relation_key_positions(
      const binder::BoundDerivation& read) = 0;
};

// The filter's expression before the derivations are bound: none without a
// filter or when it failed to compile (its finding recorded; the template
// is bound without filter), else the names it reads.
struct AdmittedFilter {
  AstNodeId node = 0;
  std::vector<std::string> names;
};
std::expected<std::optional<AdmittedFilter>, PlanError> check_row_filter_expression(
    binder::DerivationBindingContext& context, const RowTemplate& row);

// The filter's reads after the derivations (`ordered`, dependencies
// first), the stop rules, and the window-phase check of an ungrouped
// template. None when the filter is left unbound; its findings are in the
// context.
std::expected<std::optional<BoundRowFilter>, PlanError> bind_row_filter(
    binder::DerivationBindingContext& context, const RowTemplate& row, const AdmittedFilter& filter,
    std::span<const binder::ColumnEntry> driver_columns, const RowTypingScope& scope,
    std::span<const BoundTemplateDerivation> ordered, RowFilterServices& services);

}  // namespace quelt::rows
