#include "core/schema/derivation_kind.h"

#include <array>

namespace quelt {

namespace {

constexpr std::array<std::string_view, 38> kNames = {
    "source",
    "first_available",
    "greatest",
    "least",
    "case",
    "flag",
    "mapping",
    "cut",
    "str_pad",
    "str_substr",
    "str_length",
    "str_extract",
    "str_replace",
    "str_template",
    "str_case",
    "round_half_away_from_zero",
    "str_decimal",
    "diff",
    "impute",
    "precision",
    "imputation_flag",
    "to_date",
    "date_text",
    "study_day",
    "to_epoch_day",
    "dtc",
    "time_of_day",
    "shift",
    "duration_value",
    "duration_text",
    "row_number",
    "rank",
    "row_value",
    "locf",
    "baseline_flag",
    "aggregate",
    "odm",
    "function",
};

}  // namespace

DerivationKind derivation_kind_from_name(std::string_view name) {
  for (std::size_t code = 0; code < kNames.size(); ++code) {
    if (kNames[code] == name) return static_cast<DerivationKind>(code);
  }
  return DerivationKind::None;
}

std::string_view derivation_kind_name(DerivationKind kind) {
  const auto code = static_cast<std::size_t>(kind);
  return code < kNames.size() ? kNames[code] : std::string_view{};
}

bool is_temporal_derivation(DerivationKind kind) {
  return kind >= DerivationKind::Diff && kind <= DerivationKind::Shift;
}

std::optional<std::string_view> temporal_operation_name(DerivationKind kind) {
  if (!is_temporal_derivation(kind)) return std::nullopt;
  return derivation_kind_name(kind);
}

}  // namespace quelt
