/*
 * Maps each alternative of a cell to a context value by visiting the variant, with dates and
 * date-times formatted as text on the way.
 */
#include "core/diagnostic/cell_context.h"

#include <string>
#include <type_traits>
#include <variant>

#include "core/value/iso_date.h"

namespace quelt {

ContextValue cell_context_value(const OwnedCell& cell) {
  return std::visit(
      [](const auto& value) -> ContextValue {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Missing>) {
          return ContextValue::null();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return ContextValue::text(value);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return ContextValue::signed_integer(value);
        } else if constexpr (std::is_same_v<T, double>) {
          // A non-finite double is kept here and becomes null only in context_value_to_json.
          return ContextValue::floating(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          return ContextValue::boolean(value);
        } else if constexpr (std::is_same_v<T, CalendarDate>) {
          return ContextValue::text(format_iso_date(value));
        } else {
          // The assertion makes a new cell alternative fail to compile until it gets a branch of
          // its own.
          static_assert(std::is_same_v<T, DateTime>);
          return ContextValue::text(format_iso_datetime(value));
        }
      },
      cell);
}

}  // namespace quelt
