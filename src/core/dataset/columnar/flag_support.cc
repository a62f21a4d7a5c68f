/*
 * Picks the cell a flag yields for an outcome, renders operand route segments as text, and maps
 * (name, kind) pairs to slots. Building a registry fills its index through the same function that
 * can enter later slots, and lookups depend on the hash and the equality agreeing about which keys
 * are the same.
 */
#include "core/dataset/columnar/flag_support.h"

#include <array>
#include <functional>
#include <string_view>

#include "core/dataset/derivation_nodes.h"
#include "core/internal_error.h"

namespace quelt {

CellRef flag_outcome_cell(const ColumnFlagNode& flag, FlagOutcome outcome) {
  switch (outcome) {
    case FlagOutcome::True:
      return borrow_cell(flag.true_value);
    case FlagOutcome::False:
      return flag.false_value ? borrow_cell(*flag.false_value) : CellRef(Missing{});
    case FlagOutcome::Missing:
      return flag.missing ? borrow_cell(*flag.missing) : CellRef(Missing{});
  }
  internal_error("a flag outcome is true, false or missing");
}

std::string operand_route_segment_text(std::uint8_t kind, std::uint64_t position) {
  static constexpr std::array<std::string_view, 12> kSegments = {
      "Child", "Left", "Right", "Value", "Item", "Lower",
      "RepeatedValue", "Upper", "Pattern", "unary", "left", "right"};
  QUELT_CHECK_LT(kind, kSegments.size(), "an operand route segment kind in range");
  if (kind == 4) return "Item(" + std::to_string(position) + ")";
  return std::string(kSegments[kind]);
}

// A null name hashes like an empty one because HandlerKeyEqual treats the two as equal, and equal
// keys must have equal hashes or lookups would miss.
std::size_t HandlerKeyHash::operator()(const HandlerKey& key) const {
  const std::size_t name = std::hash<std::string_view>()(key.name ? *key.name : std::string_view());
  return name ^ (std::size_t{key.kind} * 0x9e3779b97f4a7c15u);
}

bool HandlerKeyEqual::operator()(const HandlerKey& a, const HandlerKey& b) const {
  const std::string_view left = a.name ? *a.name : std::string_view();
  const std::string_view right = b.name ? *b.name : std::string_view();
  return a.kind == b.kind && left == right;
}

void index_handler_slots(std::span<const HandlerEntry> entries, std::uint64_t first,
                         HandlerNameIndex& index) {
  for (std::uint64_t position = 0; position < entries.size(); ++position) {
    std::uint64_t slot = 0;
    if (__builtin_add_overflow(first, position, &slot) || slot > UINT32_MAX) {
      internal_error("a table slot");
    }
    const HandlerEntry& entry = entries[position];
    // The later of two equal entries wins: with first 5, three entries of one kind named x, y, x
    // leave x at slot 7 and y at slot 6.
    index.insert_or_assign(HandlerKey{entry.name, entry.kind}, static_cast<std::uint32_t>(slot));
  }
}

HandlerRegistry new_handler_registry(std::span<const HandlerEntry> entries) {
  HandlerRegistry registry;
  index_handler_slots(entries, 0, registry.name_index);
  // Sized by the entries, not by the index, so every slot has a counter even when duplicates make
  // the index smaller.
  registry.use_counts.assign(entries.size(), 0);
  return registry;
}

}  // namespace quelt
