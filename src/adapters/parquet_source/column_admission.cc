/*
 * Decides which column kind each Arrow field reads as, by matching its Parquet leaf against the
 * closed profile's rows. Both passes over the fields share one row lookup; they differ in how they
 * find a field's leaf, by root position or by dotted path, and in what a miss does: one stops at
 * the first field that fails, the other leaves that field without a kind. The stopping pass yields
 * a map sorted by name, from which the file's field order is then rebuilt.
 */
#include "adapters/parquet_source/column_admission.h"

#include <algorithm>
#include <set>

#include "adapters/parquet_source/type_name.h"
#include "core/internal_error.h"

namespace quelt::parquet {

namespace {

bool lists_text(const std::vector<std::string>& texts, std::string_view text) {
  return std::ranges::find(texts, text) != texts.end();
}

bool is_set_aside(std::span<const std::uint64_t> set_aside, std::uint64_t leaf) {
  return std::ranges::find(set_aside, leaf) != set_aside.end();
}

std::optional<ColumnType> leaf_column_type(const SchemaLeaf& leaf, const ArrowType& type) {
  const ProfileColumn* row = find_profile_column(leaf.physical, leaf.logical, leaf.converted, type);
  if (row == nullptr) return std::nullopt;
  return row->type;
}

}  // namespace

std::string arrow_layout_name(const ArrowType& type) {
  const ArrowType* values = &type;
  // Dictionaries may nest, so this goes down to the innermost values. One that does not hold
  // exactly two types, the index and the values, ends the walk and is named as it stands.
  while (values->id == ArrowTypeId::Dictionary && values->dictionary.size() == 2) {
    values = &values->dictionary[1];
  }
  ArrowNamingContext context;
  return arrow_type_name(context, *values, std::string(), false);
}

const ProfileColumn* find_profile_column(Physical physical,
                                         const std::optional<LogicalType>& logical,
                                         ConvertedType converted, const ArrowType& type) {
  const std::string layout = arrow_layout_name(type);
  const std::optional<std::string> logical_text =
      logical ? std::optional<std::string>(profile_logical_text(*logical)) : std::nullopt;
  for (const ProfileColumn& row : closed_profile().column) {
    if (row.physical != physical || !lists_text(row.layouts, layout)) continue;
    // A logical type decides alone: an INT64 leaf whose logical type no row lists is refused, even
    // though the `int64` row also takes unannotated leaves.
    if (logical_text) {
      if (lists_text(row.logical, *logical_text)) return &row;
    } else if (converted != ConvertedType::None) {
      if (lists_text(row.converted, converted_type_name(converted))) return &row;
    } else if (row.unannotated) {
      return &row;
    }
  }
  return nullptr;
}

FieldAdmission admit_column_type(std::span<const ArrowField> fields,
                                 std::span<const SchemaLeaf> leaves,
                                 std::span<const std::uint64_t> set_aside,
                                 std::span<const std::vector<LayoutHint>> hints,
                                 std::uint64_t child_count) {
  // The loop pairs field i with root position i, which means nothing unless the counts agree.
  if (fields.empty() || fields.size() != child_count) return field_admission::NotApplicable{};
  std::set<std::string_view> seen;
  field_admission::Admitted admitted;
  std::size_t cursor = 0;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    const ArrowField& field = fields[index];
    std::optional<std::size_t> candidate;
    // Needs the leaves in root order. With root positions 0, 1, 1, 2, field 1 spans two leaves and
    // gets no candidate, and field 2 starts at leaf 3.
    if (cursor < leaves.size() && leaves[cursor].root_position == index) {
      const std::size_t first = cursor;
      while (cursor < leaves.size() && leaves[cursor].root_position == index) ++cursor;
      if (cursor - first == 1) candidate = first;
    }
    std::optional<ColumnType> kind;
    if (candidate && leaves[*candidate].max_repetition_level == 0 &&
        dotted_leaf_path(leaves[*candidate]) == field.name &&
        !is_set_aside(set_aside, *candidate)) {
      kind = leaf_column_type(leaves[*candidate], field.type);
    }
    // The name is checked before the kind, so a nameless or repeated field is reported as such
    // even when its type is unsupported as well.
    if (field.name.empty()) return field_admission::EmptyName{index + 1};
    if (!seen.insert(field.name).second) return field_admission::DuplicateName{field.name};
    if (!kind) {
      ArrowNamingContext context;
      if (index < hints.size()) context.hints = hints[index];
      const bool ordered = field.type.id == ArrowTypeId::Dictionary && field.dictionary_ordered;
      return field_admission::Unsupported{
          field.name, arrow_type_name(context, field.type, field.name, ordered)};
    }
    admitted.columns.emplace(field.name, *kind);
  }
  return admitted;
}

std::vector<std::pair<std::string, ColumnType>> admitted_in_field_order(
    const field_admission::Admitted& admitted, std::span<const ArrowField> fields) {
  // The count catches a list that is longer or shorter; the lookup below catches one of equal
  // length with other names.
  QUELT_CHECK_EQ(admitted.columns.size(), fields.size(), "every field was admitted");
  std::vector<std::pair<std::string, ColumnType>> ordered;
  ordered.reserve(fields.size());
  for (const ArrowField& field : fields) {
    const auto found = admitted.columns.find(field.name);
    QUELT_CHECK(found != admitted.columns.end(), "an admitted field has its kind");
    ordered.emplace_back(field.name, found->second);
  }
  return ordered;
}

std::vector<std::pair<std::string_view, std::optional<ColumnType>>> field_column_types(
    std::span<const ArrowField> fields, std::span<const SchemaLeaf> leaves,
    std::span<const std::uint64_t> set_aside) {
  std::vector<std::pair<std::string_view, std::optional<ColumnType>>> kinds;
  kinds.reserve(fields.size());
  for (const ArrowField& field : fields) {
    std::optional<ColumnType> kind;
    for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf) {
      if (leaves[leaf].max_repetition_level != 0 || dotted_leaf_path(leaves[leaf]) != field.name) {
        continue;
      }
      if (!is_set_aside(set_aside, leaf)) kind = leaf_column_type(leaves[leaf], field.type);
      break;
    }
    // The name is a view into `fields`, which must outlive the result. Repeated names are not
    // refused here.
    kinds.emplace_back(field.name, kind);
  }
  return kinds;
}

}  // namespace quelt::parquet
