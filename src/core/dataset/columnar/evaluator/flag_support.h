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

#include "core/dataset/columnar/plan/handlers.h"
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

}  // namespace quelt
