#include "core/specification/lookup_reference_diagnostic.h"

#include <string>

namespace quelt {
namespace {

Diagnostic identifier_diagnostic(DiagnosticKind kind, std::string_view path,
                                 const ContextReference& reference, std::string_view identifier) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with("identifier", json_string_value(identifier));
  reference_context_entry(reference, diagnostic.context);
  return diagnostic;
}

}  // namespace

Diagnostic lookup_donor_key_reference_diagnostic(std::string_view path,
                                                 const ContextReference& reference,
                                                 std::string_view identifier) {
  return identifier_diagnostic(DiagnosticKind::LookupDonorKeyReference, path, reference,
                               identifier);
}

Diagnostic lookup_match_value_reference_diagnostic(std::string_view path,
                                                   const ContextReference& reference,
                                                   std::string_view identifier) {
  return identifier_diagnostic(DiagnosticKind::LookupMatchValueReference, path, reference,
                               identifier);
}

Diagnostic lookup_no_applicable_keys_diagnostic(std::string_view path, std::string_view dataset,
                                                bool aggregate, bool qualified) {
  const std::string_view hint =
      qualified   ? "read it through a named intermediate or an aggregate with a `key` of its own"
      : aggregate ? "declare `key` on the input or on the aggregate"
                  : "declare `key` on the input";
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupNoApplicableKeys, path);
  diagnostic.with("dataset", json_string_value(dataset));
  diagnostic.with("hint", json_string_value(hint));
  return diagnostic;
}

}  // namespace quelt
