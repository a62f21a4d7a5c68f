// A view column's name and declared type: what a row source says of each of
// its fields, and what a failure that names fields carries.
#pragma once

#include <string>

#include "core/value/value_enums.h"

namespace quelt {

struct FieldDescriptor {
  std::string name;
  ColumnType type = ColumnType::Str;
  friend bool operator==(const FieldDescriptor&, const FieldDescriptor&) = default;
};

}  // namespace quelt
