// Internal to the facade's tables: column builders that append one entry
// per row, absent entries as nulls.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/public_table/public_table.h"

namespace quelt {

// An unsigned count shown in a signed 64-bit column: the largest signed
// value stands for anything larger.
inline std::int64_t capped_int(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value < kMax ? value : kMax);
}

inline PublicColumn empty_text_column() { return PublicColumn::str(Text{}); }
inline PublicColumn empty_int_column() { return PublicColumn::int64(IntValues{}); }
inline PublicColumn empty_float_column() { return PublicColumn::float64(FloatValues{}); }

// A list column whose items are texts.
inline PublicList empty_text_list() { return new_list_builder(empty_text_column()); }
inline PublicList empty_int_list() { return new_list_builder(empty_int_column()); }

template <class Texts>
void push_text_list_entry(PublicList& list, const Texts& texts) {
  for (const auto& text : texts) push_text_cell(list.items.text(), std::string_view(text));
  finish_list_entry(list, true);
}

inline void push_absent_list_entry(PublicList& list) { finish_list_entry(list, false); }

// The named columns as one table; a refusal is the internal error
// `invariant`, since the facade's tables are made within the limits.
PublicTable assemble_facade_table(std::vector<NamedPublicColumn> columns,
                                  std::string_view invariant);

}  // namespace quelt
