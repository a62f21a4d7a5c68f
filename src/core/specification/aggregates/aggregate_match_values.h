// Match values of aggregates read at the wrong level. A row group reads its
// rows from one or more datasets (its levels: 0 the base input, k + 1 the
// declared input k); a key of an aggregate in the group that matches on a
// field of another dataset's rows cannot be evaluated for every row of the
// group.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/specification/finding_cause_fwd.h"

namespace quelt::binder {
struct BoundDerivation;
}  // namespace quelt::binder

namespace quelt {

// The bound derivations of one group of row templates and the levels of
// the rows it reads.
struct AggregateMatchGroup {
  std::span<const binder::BoundDerivation* const> derivations;
  std::span<const std::uint64_t> levels;
};

// The (key path, reference name) pairs already reported in one check.
using ReportedMatchValues = std::set<std::pair<std::string, std::string>>;

// For every group, every aggregate its derivations hold (derive bindings
// included): a LookupMatchValueReference finding at the key's path for each
// field reference of a match value whose level differs from one of the
// group's levels, once per key path and name over the whole call.
void check_aggregate_match_values(std::span<const AggregateMatchGroup> groups,
                                  std::vector<FindingCause>& findings);

// The walk of one derivation against one group's levels.
void check_match_values_below(const binder::BoundDerivation& derivation,
                              std::span<const std::uint64_t> levels, ReportedMatchValues& reported,
                              std::vector<FindingCause>& findings);

}  // namespace quelt
