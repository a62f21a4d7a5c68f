/*
 * Decides whether a single cell breaks a column check, from the check's parameters and the cell
 * alone. value_fails_column_check passes the parameters to a visitor that picks the rule by their
 * type and leans on small helpers for equality, term lookup and length limits. Missing cells fail
 * only the not-missing and mandatory rules and pass the rest. No state is kept between calls, so
 * cells can be judged in any order.
 */
#include "core/dataset/columnar/execution/column_check_value.h"

#include <charconv>
#include <string_view>

#include "core/ast/column_check.h"
#include "core/value/iso_text_form.h"
#include "core/internal_error.h"
#include "core/text/text_chars.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

// The same kind and an equal value; an Int never equals a Float, and a
// Float equals by IEEE comparison (0.0 equals -0.0, NaN nothing).
bool same_kind_equal(const OwnedCell& cell, const OwnedCell& value) {
  // Comparing the alternatives first guarantees that the std::get below finds the type it asks
  // for.
  if (cell.index() != value.index()) return false;
  return std::visit(
      [&value](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, Missing>) {
          // Two Missing cells are not equal, so Missing in a value list matches nothing.
          return false;
        } else {
          return held == std::get<T>(value);
        }
      },
      cell);
}

bool in_value_list(const OwnedCell& cell, const std::vector<OwnedCell>& values) {
  for (const OwnedCell& value : values) {
    if (same_kind_equal(cell, value)) return true;
  }
  return false;
}

// Terms are matched by scalar order, whereas in_value_list insists on the same kind.
bool equals_a_term(const OwnedCell& cell, const std::vector<OwnedCell>& terms) {
  for (const OwnedCell& term : terms) {
    if (scalar_order_equal(compare_owned_cells(cell, term))) return true;
  }
  return false;
}

// Whether a canonical decimal integer text (any size, optional "-") is
// smaller than a length.
bool limit_text_below(std::string_view limit, std::uint64_t length) {
  // A negative limit is below every length, even 0.
  if (limit.starts_with('-')) return true;
  char buffer[20];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, length);
  QUELT_CHECK(error == std::errc(), "a 64-bit count fits 20 digits");
  const std::string_view length_text(buffer, static_cast<std::size_t>(end - buffer));
  // Without leading zeros, fewer digits means a smaller number, and text order matches numeric
  // order only at equal width. Limit "9" against length 10 is below by width; limit "12" against
  // 10 has equal width and is not below.
  if (limit.size() != length_text.size()) return limit.size() < length_text.size();
  return limit < length_text;
}

bool fails(const ColumnCheckParameters& parameters, const OwnedCell& cell) {
  using namespace column_check;
  const bool missing = std::holds_alternative<Missing>(cell);
  const std::string* text = std::get_if<std::string>(&cell);
  return std::visit(
      [&](const auto& check) -> bool {
        using C = std::decay_t<decltype(check)>;
        if constexpr (std::is_same_v<C, NotMissing> || std::is_same_v<C, Mandatory>) {
          return missing;
        } else if constexpr (std::is_same_v<C, DataType>) {
          // Only text is tested for its form; a cell of another kind passes.
          return text != nullptr && !check_iso_text_form(check.type, *text);
        } else if constexpr (std::is_same_v<C, AllowedValues> || std::is_same_v<C, Inventory>) {
          return !missing && !in_value_list(cell, check.values);
        } else if constexpr (std::is_same_v<C, column_check::Codelist>) {
          return !missing && !equals_a_term(cell, check.terms);
        } else if constexpr (std::is_same_v<C, MaxLength> || std::is_same_v<C, MaxLengthText>) {
          // The limit stays text because it may be too large for 64 bits. A length equal to the
          // limit passes.
          return text != nullptr && limit_text_below(check.limit, count_text_chars(*text));
        } else if constexpr (std::is_same_v<C, MaxLengthCount>) {
          return text != nullptr && count_text_chars(*text) > check.limit;
        } else if constexpr (std::is_same_v<C, Range>) {
          // Missing cells are unordered against every bound.
          if (check.lower) {
            const ScalarOrder order = compare_owned_cells(cell, *check.lower);
            // An empty order means the two cannot be ranked, and such a pair does not break the
            // bound. The bound itself is inside the range.
            if (order && *order < 0) return true;
          }
          if (check.upper) {
            const ScalarOrder order = compare_owned_cells(cell, *check.upper);
            if (order && *order > 0) return true;
          }
          return false;
        } else {
          // Pattern checks, for example, are decided by the column check runner and must not be
          // sent here.
          internal_error(
              "internal error: entered unreachable code: only admitted column checks reach the "
              "value service");
        }
      },
      parameters);
}

}  // namespace

ColumnCheckCell value_fails_column_check(const ColumnCheck& check, std::uint64_t row,
                                         const OwnedCell& cell) {
  return ColumnCheckCell{fails(check.parameters, cell), row};
}

}  // namespace quelt
