// Column admission under the closed profile: which `[[column]]` row admits a
// leaf laid out as an Arrow type, the admission of every field of a file at
// once, and each field's column kind for the ODM layout's binding.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/parquet_source/arrow_type.h"
#include "adapters/parquet_source/closed_profile.h"
#include "adapters/parquet_source/footer.h"

namespace quelt::parquet {

// The name a `[[column]]` row's `layouts` list an Arrow type by: a dictionary
// is named by its values, whatever its index type.
std::string arrow_layout_name(const ArrowType& type);

// The first row admitting the leaf's annotation (its logical type when it has
// one, else its converted type, else none) with its physical type and the
// layout; nothing when no row does.
const ProfileColumn* find_profile_column(Physical physical,
                                         const std::optional<LogicalType>& logical,
                                         ConvertedType converted, const ArrowType& type);

namespace field_admission {
// No field, or not as many fields as the root has children.
struct NotApplicable {
  friend bool operator==(const NotApplicable&, const NotApplicable&) = default;
};
// The field at `position` (from 1) has an empty name.
struct EmptyName {
  std::uint64_t position = 0;
  friend bool operator==(const EmptyName&, const EmptyName&) = default;
};
struct DuplicateName {
  std::string name;
  friend bool operator==(const DuplicateName&, const DuplicateName&) = default;
};
// The first field that reads as no column kind, with its Arrow type's name.
struct Unsupported {
  std::string name;
  std::string type_text;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
// Every field's kind, by name (ordered by the names' bytes). The reader's
// tables keep the file's field order and take each field's kind from here.
struct Admitted {
  std::map<std::string, ColumnType, std::less<>> columns;
  friend bool operator==(const Admitted&, const Admitted&) = default;
};
}  // namespace field_admission

using FieldAdmission = std::variant<field_admission::NotApplicable, field_admission::EmptyName,
                                    field_admission::DuplicateName, field_admission::Unsupported,
                                    field_admission::Admitted>;

// Field i reads through the consecutive leaves of root position i: exactly
// one, not repeated, whose dotted path is the field's name and which is not
// set aside. `hints` holds each field's layout hints (or is empty).
FieldAdmission admit_column_type(std::span<const ArrowField> fields,
                                 std::span<const SchemaLeaf> leaves,
                                 std::span<const std::uint64_t> set_aside,
                                 std::span<const std::vector<LayoutHint>> hints,
                                 std::uint64_t child_count);

// The admitted fields in the order of `fields`, each with its kind; every
// field must be one the admission admitted.
std::vector<std::pair<std::string, ColumnType>> admitted_in_field_order(
    const field_admission::Admitted& admitted, std::span<const ArrowField> fields);

// Each field's kind through the first leaf, anywhere, that is not repeated
// and whose dotted path is the field's name; none when there is no such
// leaf, it is set aside, or no row admits it.
std::vector<std::pair<std::string_view, std::optional<ColumnType>>> field_column_types(
    std::span<const ArrowField> fields, std::span<const SchemaLeaf> leaves,
    std::span<const std::uint64_t> set_aside);

}  // namespace quelt::parquet
