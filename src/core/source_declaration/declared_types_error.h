// The failure of an input's declared column types: the declared list itself,
// or a column of the source that does not fit it.
#pragma once

#include <string>
#include <variant>

#include "core/limit_exceeded.h"
#include "core/value/value_enums.h"

namespace quelt {

namespace declared_types_error {
// An empty declared name, or a name declared twice.
struct NameInvalid {
  friend bool operator==(const NameInvalid&, const NameInvalid&) = default;
};
// A provided column of another kind than declared, or a table whose names
// are not unique or whose rows differ in width from the header.
struct Mismatch {
  friend bool operator==(const Mismatch&, const Mismatch&) = default;
};
// The first declared name (in declaration order) no column carries.
struct UnknownField {
  std::string field;
  friend bool operator==(const UnknownField&, const UnknownField&) = default;
};
// The first cell that does not convert to its declared type, as text.
struct FieldParse {
  std::string field;
  std::string value;
  ColumnType type = ColumnType::Str;
  friend bool operator==(const FieldParse&, const FieldParse&) = default;
};
}  // namespace declared_types_error

// More than 1,024 declared types is a LimitExceeded on "columns".
using DeclaredTypesError =
    std::variant<LimitExceeded, declared_types_error::NameInvalid, declared_types_error::Mismatch,
                 declared_types_error::UnknownField, declared_types_error::FieldParse>;

}  // namespace quelt
