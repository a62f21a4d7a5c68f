// The fixed clinical-item table the ODM XML reader builds (one row per
// ItemData) and the rules the reader applies to the ODM attributes
// ODMVersion, FileType, TransactionType and IsNull.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/column_table/columns.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

inline constexpr std::size_t kClinicalItemColumnCount = 30;

// The 30 columns in order: every one text except SourceOrdinal (the last),
// an integer.
std::vector<ColumnField> fixed_clinical_item_columns();

// Whether `version` is `family` ("1.3" or "2.0") or the family followed by
// "." and dot-separated groups of ASCII digits ("1.3.2").
bool odm_version_in_family(std::string_view version, std::string_view family);

// FileType of the ODM element: absent or "Snapshot" pass; "Transactional"
// is a transactional document; any other value is invalid.
std::optional<OdmReadError> check_file_type_attribute(std::optional<std::string_view> value);

// TransactionType of `element`: absent, "Insert", "Update", "Upsert" and
// "Context" pass; "Remove" is transactional; any other value is invalid.
std::optional<OdmReadError> check_transaction_type_attribute(std::string_view element,
                                                             std::optional<std::string_view> value);

// IsNull of an ItemData, letters compared without ASCII case: "1", "yes",
// "true" and "0", "no", "false"; absent is false.
std::expected<bool, OdmReadError> parse_is_null_attribute(std::optional<std::string_view> value);

}  // namespace quelt
