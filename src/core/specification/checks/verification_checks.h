// The checks of declared verifications before data is read: the dataset's
// `verifications` list and each column's. Each turns its list into a
// verification set, ending with the first refused declaration, or fails as
// a whole on an unsupported kind or literal, a limit, an integer literal out
// of range, or a declaration no check accepts.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/literal_slot.h"
#include "core/ast/spec_error.h"
#include "core/specification/checks/verification_set.h"

namespace quelt {

struct Specification;
struct ColumnVerification;

// One declared column with its declared type, in column order.
struct ColumnListEntry {
  std::string name;
  ColumnType type = ColumnType::Str;
  friend bool operator==(const ColumnListEntry&, const ColumnListEntry&) = default;
};

// The column list of a specification: every declared column with its type.
std::vector<ColumnListEntry> declared_column_list(const Specification& specification);

// The root verifications: unique, all_or_none, assert and row_count.
std::expected<VerificationSet, SpecError> check_verifications(const Specification& specification,
                                                              std::span<const std::string> columns);

// The verifications of the column at `position`: not_missing,
// allowed_values, range, max_length and matches.
std::expected<VerificationSet, SpecError> check_column_verifications(
    const Specification& specification, std::span<const ColumnListEntry> columns,
    std::size_t position);

// A declared literal: Missing for null, a bool, a signed 64-bit integer, a
// float or a text. An integer out of range fails with the literal, a
// sequence or mapping as the unsupported "literal" at the path.
std::expected<OwnedCell, SpecError> decode_verification_literal(const LiteralSlot& literal,
                                                                std::string_view path);

}  // namespace quelt
