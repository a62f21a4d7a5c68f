// A bound pair relation: its two sides, its key pairs, the columns of the
// pair record it evaluates its filter and derivations on, and its filter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/pairs/pair_sides.h"

namespace quelt {

// One accepted key entry: the value is a left column (source 0) or a key
// expression (source 1, position L + k), matched to the right column at
// position L + j of the pair record.
struct PairKey {
  std::uint8_t value_source = 0;
  std::uint64_t value_position = 0;
  std::string spec_path;
  std::string label;  // "<right side>.<column>"
  std::uint64_t right_position = 0;
  friend bool operator==(const PairKey&, const PairKey&) = default;
};

struct BoundPair {
  BoundPairSide left;
  BoundPairSide right;
  std::vector<PairKey> keys;
  std::vector<IntermediateField> record_columns;
  std::vector<IntermediateField> exposed;
  // The key expressions over the left side; none without expression keys.
  std::shared_ptr<const DerivedRelation> key_relation;
  // The filter over the pair record, its reads at record positions.
  std::shared_ptr<const binder::BoundPredicate> filter;
  // The input position the relation is registered at.
  std::uint64_t slot = 0;
};

}  // namespace quelt
