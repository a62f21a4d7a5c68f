// Small pieces the predicate evaluators, the flag derivation, the operand
// routes of diagnostics and the handler registry share. Patterns are tested
// with pattern_is_match (core/portable_regex), the search form that stops at
// the first match.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

struct ColumnFlagNode;

// The three outcomes of a predicate as the flag evaluation passes them.
enum class FlagOutcome : std::uint8_t { True = 0, False = 1, Missing = 2 };

// The flag's true value, its false value (Missing when it declares none) or
// its missing value (Missing when it declares none); borrowed from the node.
CellRef flag_outcome_cell(const ColumnFlagNode& flag, FlagOutcome outcome);

// "Child", "Left", "Right", "Value", "Item(n)", "Lower", "RepeatedValue",
// "Upper", "Pattern", "unary", "left", "right" for kinds 0 to 11; only kind 4
// uses the position.
std::string operand_route_segment_text(std::uint8_t kind, std::uint64_t position);

// A handler as a plan lists it: its name, shared with the plan, and its kind.
struct HandlerEntry {
  std::shared_ptr<const std::string> name;
  std::uint8_t kind = 0;
};

struct HandlerKey {
  std::shared_ptr<const std::string> name;
  std::uint8_t kind = 0;
};
struct HandlerKeyHash {
  std::size_t operator()(const HandlerKey& key) const;
};
struct HandlerKeyEqual {
  bool operator()(const HandlerKey& a, const HandlerKey& b) const;
};
using HandlerNameIndex = std::unordered_map<HandlerKey, std::uint32_t, HandlerKeyHash, HandlerKeyEqual>;

// The run's handlers: the slot of each (name, kind) and one use counter per
// handler, all 0 when the registry is built.
struct HandlerRegistry {
  HandlerNameIndex name_index;
  std::vector<std::uint64_t> use_counts;
};

// Enters entry k with slot first + k; a (name, kind) already in the index
// takes the new slot and keeps the key it holds. A slot beyond 32 bits breaks
// the invariant "a table slot".
void index_handler_slots(std::span<const HandlerEntry> entries, std::uint64_t first,
                         HandlerNameIndex& index);

// The registry of a plan's handler list, in plan order from slot 0.
HandlerRegistry new_handler_registry(std::span<const HandlerEntry> entries);

}  // namespace quelt
