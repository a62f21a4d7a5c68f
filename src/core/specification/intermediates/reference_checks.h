// Checks that tie an intermediate's reads to what is really available: the
// `columns` list against the donor's readable fields, and, when a row reads
// an intermediate, the intermediate's own current-row reads (keys, nearest
// `to`, filter, derivations, range value) against the row's driver source
// and, in a grouped row, its group keys.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/specification/finding_cause_fwd.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/intermediates/range_lookup.h"

namespace quelt {

// The readable positions of the listed names, ascending without repeats;
// none when `columns` is absent. Each name that is no readable donor field
// appends IntermediateColumnReference at "<intermediate>.columns".
std::optional<std::vector<std::uint64_t>> resolve_lookup_columns(
    const std::optional<std::vector<std::string>>& columns, std::string_view spec_path,
    std::string_view donor_name, std::string_view id, std::span<const DonorField> fields,
    std::vector<FindingCause>& findings);

// The row that reads the intermediates, as diagnostics name it.
struct ReadingRow {
  std::string name;
  std::string dataset;
};

// One walk over a row expression; the visited set makes each intermediate
// checked once per walk and ends the descent through range values that read
// one another in a circle.
struct ReferenceCheckContext {
  std::set<std::uint64_t> visited;
  std::span<const BoundIntermediate> bound;
  // For the spec paths of derivations.
  std::span<const IntermediatePlan> plans;
  std::vector<FindingCause>& findings;
  // The driver's source ordinal: 0 the unnumbered source, k + 1 source k.
  std::uint64_t driver_source = 0;
  // A grouped row's group keys (field ids); none when every field is
  // available.
  const std::set<std::uint64_t>* available = nullptr;
  std::optional<ReadingRow> row;
};

void check_intermediate_references(ReferenceCheckContext& context, std::uint64_t position);

// GroupedRowReference; "row" and "dataset" are null without a row.
FindingCause grouped_row_reference_diagnostic(const std::optional<ReadingRow>& row,
                                              std::string_view spec_path,
                                              std::string_view identifier, std::string_view id);

}  // namespace quelt
