// The scope a derived intermediate's derivations bind in. A derivation of A
// that reads another intermediate B sees the record B selects for A's donor
// record, not for the current row, so B's selection must be expressible over
// that donor record: a B that needs a value the donor does not supply is
// refused, and every read of it becomes a finding. Intermediates A does not
// read stay in the scope as stubs that only hold their positions.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/intermediates/key_operand.h"
#include "core/specification/plan_error.h"

namespace quelt {

// Why a read intermediate cannot be read from the derivations: the first
// value its selection needs that the donor record lacks, and whether a
// finding about it is reported (rather than withheld).
struct DerivationRefusal {
  std::string name;
  bool reported = true;
  friend bool operator==(const DerivationRefusal&, const DerivationRefusal&) = default;
};

// A read intermediate's selection rebound over the donor record of the
// derived intermediate reads what the donor row supplies: its keys read
// columns of the derivations' column list (a KeyReference's `word` is the
// position in that list), and its current-row reads and source-field range
// value name a slot, 0 for the donor record (at column-list positions) and
// k + 1 for the k-th input other than the donor.
struct DerivationScope {
  // One entry per bound intermediate, at its position: the rebound record
  // when the derivations read it, a stub when they do not, a failed record
  // when it failed or was refused.
  std::vector<BoundIntermediate> sources;
  // By bound-intermediate position.
  std::map<std::uint64_t, DerivationRefusal> refusals;
  // The derivation catalog with one table per intermediate the derivations
  // read.
  TypingScope catalog;
  // The positions whose records the derivations read (directly or through
  // another one's range) and that were not refused, ascending.
  std::vector<std::uint64_t> read;
};

struct DerivationScopeRequest {
  std::span<const IntermediateDerivationEntry> derivations;
  std::string_view donor_name;
  // The donor's position among the inputs; none for SELF.
  std::optional<std::uint64_t> donor_input;
  std::span<const LookupInputSchema> inputs;
  std::uint64_t base_input = 0;
  // The derived intermediate's field table: the donor's fields, then its
  // derivations.
  std::span<const IntermediateField> fields;
  // The field table followed by the current reads: what a rebound
  // selection reads from the donor row.
  std::span<const IntermediateField> columns;
  std::span<const BoundIntermediate> bound;
  // The plans at the positions of `bound`, whose key entries an expression
  // key is bound again from.
  std::span<const IntermediatePlan> plans;
  const KeyBindingContext& keys;
};

// Key expressions bound again append their findings to `findings`.
std::expected<DerivationScope, PlanError> prepare_derivation_scope(
    const DerivationScopeRequest& request, TypingScope catalog,
    std::vector<FindingCause>& findings);

// Checks a rebased list of current-row reads against the column list the
// donor slot reads: a donor-slot read must lie inside the list and name the
// column at its position (UnavailableColumn), and every donor field the
// list read before rebasing must still be read (UnusedName). `names` holds,
// per read, the donor field it read, empty for a read of another input.
std::expected<void, SourceNameFailure> check_column_mapping(
    std::span<const CurrentRowRead> reads, std::span<const std::string> names,
    std::span<const IntermediateField> columns);

// A read intermediate's table: its visible fields by name with their
// positions and types, reachable as "<id>.<field>" with a link to its
// position in the bound list.
struct IntermediateTable {
  std::string name;
  std::uint64_t position = 0;
  std::map<std::string, ScopedColumn, std::less<>> fields;
};

// Refused: an empty name (EmptyName), a name the catalog already qualifies
// or a table of the same name added before (DuplicateDataset).
std::expected<TypingScope, CatalogErrorKind> add_intermediate_tables(
    TypingScope catalog, std::vector<IntermediateTable> tables);

}  // namespace quelt
