// The schema fields of the ODM long table a Parquet source in the long
// layout is read into: one nullable Utf8 field per column name.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "adapters/arrow_bridge/arrow_bridge.h"

namespace quelt {

std::vector<ArrowField> odm_long_text_fields(std::span<const std::string_view> names);

}  // namespace quelt
