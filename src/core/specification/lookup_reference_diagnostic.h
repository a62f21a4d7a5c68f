// Diagnostics of lookup keys that name what the lookup cannot read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/specification/lookup_diagnostic.h"
#include "core/value/value_kinds.h"

namespace quelt {

enum class ColumnType : std::uint8_t;

// The role of a lookup operand that names nothing the lookup can read, and
// the kind it is reported as: LookupSelectionReference,
// LookupDonorKeyReference, LookupMatchValueReference, LookupValueReference.
enum class LookupReferenceRole : std::uint8_t {
  Selection = 0,
  DonorKey = 1,
  MatchValue = 2,
  Value = 3,
};

// The diagnostic of the role at `path`: "identifier", and "intermediate"
// and "suggestion" when given.
Diagnostic lookup_reference_diagnostic(std::string_view path, std::string_view identifier,
                                       std::optional<std::string_view> intermediate,
                                       LookupReferenceRole role,
                                       std::optional<std::string> suggestion);

// LookupKeyType for a key read from `source` through the named
// intermediate: "expected" the kinds the key's value may take, "actual" the
// donor column's type, "intermediate" its name.
Diagnostic lookup_key_kind_diagnostic(std::string_view path, std::string_view intermediate,
                                      std::string_view source, ValueKinds expected,
                                      ColumnType actual);

// LookupDonorKeyReference: the donor has no such key column. Context
// "identifier" and the reference's own entry.
Diagnostic lookup_donor_key_reference_diagnostic(std::string_view path,
                                                 const ContextReference& reference,
                                                 std::string_view identifier);
// LookupMatchValueReference: a match value reads an unknown name.
Diagnostic lookup_match_value_reference_diagnostic(std::string_view path,
                                                   const ContextReference& reference,
                                                   std::string_view identifier);
// LookupNoApplicableKeys with "dataset" and a "hint": reading through a
// named intermediate or keyed aggregate when `qualified`, else declaring
// `key` on the input (or on the aggregate, when `aggregate`).
Diagnostic lookup_no_applicable_keys_diagnostic(std::string_view path, std::string_view dataset,
                                                bool aggregate, bool qualified);

// LookupKeyType: a key's value kinds cannot match the donor's. Context
// "source", "expected" and "actual" (kind names joined with " or "), and the
// reference's own entry.
Diagnostic new_type_mismatch_diagnostic(std::string_view spec_path,
                                        const ContextReference& reference, std::string_view source,
                                        ValueKinds expected, ValueKinds actual);

}  // namespace quelt
