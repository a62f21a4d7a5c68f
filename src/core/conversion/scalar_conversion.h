// The one rule by which a value takes a declared column type.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "core/json/json_value.h"
#include "core/value/owned_cell.h"

namespace quelt {

// Codes 0..3 in this order.
enum class ConversionStatus : std::uint8_t {
  Unconvertible,
  OutOfRange,
  InvalidDateText,
  Converted
};
std::string_view conversion_status_name(ConversionStatus status);

// The outcome of convert_scalar. When converted, `value` holds the resulting
// cell; otherwise it holds the JSON of the offending value (a refused text as
// a string, an out-of-range integer text as a number in canonical form) and
// `source_kind` and `target` describe the failed conversion.
struct ScalarConversion {
  std::variant<OwnedCell, JsonValue> value;
  ValueKind source_kind = ValueKind::Missing;
  ColumnType target = ColumnType::Str;
  ConversionStatus status = ConversionStatus::Converted;

  bool converted() const noexcept { return status == ConversionStatus::Converted; }
  // The converted cell; internal error on a failure.
  const OwnedCell& cell() const;
  OwnedCell take_cell() &&;
  // The offending value's JSON; internal error on success.
  const JsonValue& offending_value() const;
};

// Never fails as an operation: every failure is a status for the caller to
// turn into its own diagnostic. Missing converts to Missing for every type.
ScalarConversion convert_scalar(const OwnedCell& cell, ColumnType target);

}  // namespace quelt
