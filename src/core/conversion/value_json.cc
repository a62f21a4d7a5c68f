#include "core/conversion/value_json.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/value/iso_date.h"

namespace quelt {

namespace {

// Every kind but Str, which the callers handle by copy or by move.
template <typename T>
JsonValue scalar_to_json(const T& value) {
  if constexpr (std::is_same_v<T, Missing>) {
    return JsonValue::null();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return JsonValue::integer(value);
  } else if constexpr (std::is_same_v<T, double>) {
    // Reports and contexts are written from data; a non-finite float in
    // them must not end the routine.
    if (!std::isfinite(value)) return JsonValue::null();
    return JsonValue::number(Number::from_double(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return JsonValue::boolean(value);
  } else if constexpr (std::is_same_v<T, CalendarDate>) {
    return JsonValue::string(format_iso_date(value));
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return JsonValue::string(format_iso_datetime(value));
  } else {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>);
    return JsonValue::string(std::string(value));
  }
}

}  // namespace

JsonValue value_to_json(const OwnedCell& cell) {
  return std::visit([](const auto& value) { return scalar_to_json(value); }, cell);
}

JsonValue value_to_json(const CellRef& cell) {
  return std::visit([](const auto& value) { return scalar_to_json(value); }, cell);
}

JsonValue runtime_value_into_json(OwnedCell&& cell) {
  if (auto* text = std::get_if<std::string>(&cell)) return JsonValue::string(std::move(*text));
  return value_to_json(cell);
}

}  // namespace quelt
