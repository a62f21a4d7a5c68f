#include "core/specification/lookup_reference_diagnostic.h"

#include <string>

#include "core/json/three_entry_object.h"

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

Diagnostic new_type_mismatch_diagnostic(std::string_view spec_path,
                                        const ContextReference& reference, std::string_view source,
                                        ValueKinds expected, ValueKinds actual) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupKeyType, spec_path);
  diagnostic.context = json_object_from_three_entries(
      {"source", json_string_value(source)},
      {"expected", json_string_value(describe_value_kinds(expected))},
      {"actual", json_string_value(describe_value_kinds(actual))});
  reference_context_entry(reference, diagnostic.context);
  return diagnostic;
}

}  // namespace quelt
