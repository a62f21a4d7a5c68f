#include "core/ast/call_operation.h"

#include <array>

namespace quelt {

namespace {

constexpr std::array<std::string_view, kCallOperationCount> kKeywords = {
    "greatest",        "least",         "mapping",     "cut",
    "str_pad",         "str_substr",    "str_length",  "str_extract",
    "str_replace",     "str_template",  "str_case",    "round_half_away_from_zero",
    "str_decimal",     "diff",          "impute",      "precision",
    "imputation_flag", "to_date",       "date_text",   "study_day",
    "to_epoch_day",    "dtc",           "time_of_day", "shift",
    "duration_value",  "duration_text",
};

}  // namespace

std::string_view call_operation_keyword(CallOperation operation) {
  return kKeywords[static_cast<std::size_t>(operation)];
}

std::optional<CallOperation> call_operation_from_keyword(std::string_view keyword) {
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    if (kKeywords[i] == keyword) return static_cast<CallOperation>(i);
  }
  return std::nullopt;
}

}  // namespace quelt
