// Small builders of public columns for tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "adapters/public_table/public_table.h"

namespace quelt::testing {

// Each optional element is one row, and std::nullopt writes a missing cell. Text is taken as
// views, so the characters must live at least as long as the call, as string literals do.
PublicColumn text_public_column(std::initializer_list<std::optional<std::string_view>> texts);
PublicColumn int_public_column(std::initializer_list<std::optional<std::int64_t>> values);
PublicColumn float_public_column(std::initializer_list<std::optional<double>> values);
PublicColumn date_public_column(std::initializer_list<std::optional<std::int32_t>> days);
PublicColumn datetime_public_column(std::initializer_list<std::optional<std::int64_t>> seconds);

}  // namespace quelt::testing
