// A stand-in for the row operations a row filter's window-phase check asks:
// the marks and read positions are what the test sets.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/specification/binder/bound_derivation.h"
#include "core/specification/rows/row_filters.h"

namespace quelt::testing {

class FakeRowFilterServices final : public rows::RowFilterServices {
 public:
  // Catalogued-name positions computed by a window, or depending on one.
  std::vector<std::uint64_t> marked;
  // What every intermediate read reads.
  std::vector<std::uint64_t> intermediate_positions;
  // The key positions of every relation read; none: it needs no key.
  std::optional<std::vector<std::uint64_t>> relation_keys;

  std::vector<std::uint8_t> mark_dependents(std::span<const rows::BoundTemplateDerivation>,
                                            std::size_t name_count,
                                            std::span<const binder::BoundSource>) override {
    std::vector<std::uint8_t> marks(name_count, 0);
    for (const std::uint64_t position : marked) {
      if (position < name_count) marks[position] = 1;
    }
    return marks;
  }
  std::expected<std::vector<std::uint64_t>, PlanError> intermediate_read_positions(
      const binder::DerivationBindingContext&, const binder::BoundDerivation&) override {
    return intermediate_positions;
  }
  std::optional<std::vector<std::uint64_t>> relation_key_positions(
      const binder::BoundDerivation&) override {
    return relation_keys;
  }
};

}  // namespace quelt::testing
