// Diagnostics of lookup keys that name what the lookup cannot read.
#pragma once

#include <string_view>

#include "core/specification/lookup_diagnostic.h"

namespace quelt {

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

}  // namespace quelt
