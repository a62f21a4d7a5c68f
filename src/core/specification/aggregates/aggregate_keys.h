// The match `key` of an aggregate, lowered into (key name, operand) pairs of
// the same form the intermediate lookups use.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/calls/labelled_entry.h"
#include "core/specification/intermediates/lowered_key_operand.h"

namespace quelt {

struct SubtreeCheckContext;

inline constexpr std::uint64_t kAggregateKeyLimit = 64;

struct AggregateKey {
  std::string name;
  KeyOperand operand;
  friend bool operator==(const AggregateKey&, const AggregateKey&) = default;
};

// Nothing for an aggregate without a key. Names are taken once each. With a
// check context (and its notes list) every entry's match value is checked
// first. More than 64 declared names or entries is the "aggregate_keys"
// limit.
std::expected<std::optional<std::vector<AggregateKey>>, SpecError> aggregate_keys(
    const AstTree& tree, AstNodeId node, bool include_function, const SubtreeCheckContext* check,
    std::vector<LabelledEntry>* notes);

}  // namespace quelt
