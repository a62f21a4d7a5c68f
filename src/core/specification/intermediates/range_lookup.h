// Range lookups: a `between` declaration selects donor records whose lower
// and upper fields enclose a value of the current row. The binding resolves
// the bounds among the donor's fields and the value as a variable, and
// checks that their types compare.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/specification/intermediates/variable_reference.h"
#include "core/specification/lookup_diagnostic.h"

namespace quelt {

struct FindingCause;
struct PlanError;

struct RangeDeclaration {
  std::string value;
  std::string spec_path;  // the `between` entry
  std::optional<std::string> lower;
  std::optional<std::string> upper;
  friend bool operator==(const RangeDeclaration&, const RangeDeclaration&) = default;
};

// One field of a donor record as a lookup may read it.
struct DonorField {
  std::string name;
  bool readable = true;
  std::uint8_t type = 5;  // column type code, 5 unknown
};

struct DonorView {
  // The lookup's owner as diagnostics name it: an intermediate by default,
  // nothing for the relation of an aggregate.
  std::string_view intermediate;
  std::span<const DonorField> fields;
  ContextReferenceKind owner = ContextReferenceKind::Intermediate;
};

struct RangeBound {
  std::string name;
  std::uint64_t position = 0;
  RangeType type = RangeType::Unknown;
  friend bool operator==(const RangeBound&, const RangeBound&) = default;
};

struct BoundRange {
  VariableReference value_reference;
  std::string value;
  std::string spec_path;
  std::optional<RangeBound> lower;
  std::optional<RangeBound> upper;
  RangeType value_type = RangeType::Unknown;
  friend bool operator==(const BoundRange&, const BoundRange&) = default;
};

// Findings were appended; nothing is bound.
struct RangeReported {
  friend bool operator==(const RangeReported&, const RangeReported&) = default;
};

using RangeBinding = std::variant<BoundRange, RangeReported>;

// The first readable donor field of that name, or a LookupRangeReference
// appended to `diagnostics`; nothing for an absent bound.
std::optional<RangeBound> resolve_range_bound(const DonorView& donor,
                                              std::vector<Diagnostic>& diagnostics,
                                              std::string_view path,
                                              const std::optional<std::string>& name);

// `allow_output_column` takes an undeclared undotted value as a column of
// the row being built.
std::expected<RangeBinding, PlanError> bind_range_lookup(const RangeDeclaration& declaration,
                                                         const DonorView& donor,
                                                         const VariableScope& scope,
                                                         bool allow_output_column,
                                                         std::vector<FindingCause>& findings);

// Why the value and bounds do not compare: the types, absent bounds as
// Unknown.
struct RangeTypeMismatch {
  RangeType value = RangeType::Unknown;
  RangeType lower = RangeType::Unknown;
  RangeType upper = RangeType::Unknown;
};
// Whether a value of `value` compares with the bounds: unknown on either
// side always does, bool only with unknown bounds, int and float with each
// other, any other type with itself.
std::optional<RangeTypeMismatch> compare_range_types(RangeType value,
                                                     std::optional<RangeType> lower,
                                                     std::optional<RangeType> upper);

// LookupRangeTypes with "value_type" and the known bound types; with
// "intermediate" when one is given.
Diagnostic lookup_range_types_diagnostic(RangeType value, RangeType lower, RangeType upper,
                                         std::string_view path,
                                         std::optional<std::string_view> intermediate);
Diagnostic lookup_range_reference_diagnostic(std::string_view path, const ContextReference& owner,
                                             std::string_view identifier);

}  // namespace quelt
