// The verifications that submission metadata promises about every value of
// a column: its length, that its values name datasets of the project's
// submission sections, and that its texts are ISO 8601 text of the declared
// data type. Value-level entries make the same promises on the rows their
// where clause selects.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/checks/verification_checks.h"
#include "core/specification/checks/verification_set.h"

namespace quelt {

struct Specification;

// A length as canonical decimal text: none for a negative length or zero,
// which make no verification; the refusal for a text that is no decimal
// integer.
std::expected<std::optional<std::string>, SpecError> canonical_length_text(std::string_view text);

// The length a value-level entry declares on the rows it selects, kept
// until the column's own length verification is known.
struct ValueLevelLength {
  WhereConditionSet where_list;
  std::string length;
  std::string path;
  std::size_t column = 0;
};

// The column's own length as a MaxLength record, for a text column without
// a declared max_length.
std::expected<void, SpecError> add_column_max_length(const Specification& specification,
                                                     std::span<const ColumnListEntry> columns,
                                                     std::size_t column, VerificationSet& set);

// The entry's own length, kept when the column holds text without a
// declared max_length and the where clause resolves.
std::optional<ValueLevelLength> value_level_length(const Specification& specification,
                                                   std::span<const ColumnListEntry> columns,
                                                   std::size_t column, std::size_t entry);

// Narrows each column's own length to the rows no entry with a different
// length selects, and gives each such entry its own length record.
std::expected<void, SpecError> reconcile_value_level_lengths(
    const Specification& specification, std::span<const ValueLevelLength> lengths,
    std::span<VerificationSet> sets);

// The inventory records, or SubmissionDataType for an inventory on a column
// that does not hold text.
void add_inventory_verifications(const Specification& specification,
                                 std::span<const ColumnListEntry> columns,
                                 std::span<const std::string> inventory,
                                 std::span<VerificationSet> sets,
                                 std::vector<Diagnostic>& diagnostics);

// The ISO 8601 records of the text columns and their entries.
void add_iso8601_verifications(const Specification& specification,
                               std::span<const ColumnListEntry> columns,
                               std::span<VerificationSet> sets);

}  // namespace quelt
