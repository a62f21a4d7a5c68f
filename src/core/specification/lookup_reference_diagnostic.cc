/*
 * Builds the diagnostics a lookup reports for names it cannot read, keys whose kinds do not match
 * and datasets without usable keys. Each function makes a diagnostic of one kind at a spec path,
 * fills its context and returns it, so recording it is left to the caller. The reports about an
 * identifier share one helper, and the report on a donor column's type goes through the general
 * kind mismatch.
 */
#include "core/specification/lookup_reference_diagnostic.h"

#include <iterator>
#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/three_entry_object.h"
#include "core/value/owned_cell.h"

namespace quelt {
namespace {

// Indexed by the numeric value of LookupReferenceRole, so the order must follow that enum:
// MatchValue is 2 and picks the third entry. A new role needs its entry at the same position.
constexpr DiagnosticKind kLookupReferenceKinds[] = {
    DiagnosticKind::LookupSelectionReference,
    DiagnosticKind::LookupDonorKeyReference,
    DiagnosticKind::LookupMatchValueReference,
    DiagnosticKind::LookupValueReference,
};

// The identifier goes in first and reference_context_entry then writes into the same context, so
// callers differ only in kind and reference.
Diagnostic identifier_diagnostic(DiagnosticKind kind, std::string_view path,
                                 const ContextReference& reference, std::string_view identifier) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with("identifier", json_string_value(identifier));
  reference_context_entry(reference, diagnostic.context);
  return diagnostic;
}

}  // namespace

Diagnostic lookup_reference_diagnostic(std::string_view path, std::string_view identifier,
                                       std::optional<std::string_view> intermediate,
                                       LookupReferenceRole role,
                                       std::optional<std::string> suggestion) {
  const auto index = static_cast<std::size_t>(role);
  // An enum variable can hold a number that none of its names has, so the range is checked before
  // the array is indexed.
  QUELT_CHECK_LT(index, std::size(kLookupReferenceKinds), "a lookup reference role is 0 to 3");
  const ContextReference reference =
      intermediate ? ContextReference{ContextReferenceKind::Intermediate, *intermediate}
                   : ContextReference{};
  Diagnostic diagnostic =
      identifier_diagnostic(kLookupReferenceKinds[index], path, reference, identifier);
  // An absent suggestion leaves the entry out altogether; it is not written as null.
  if (suggestion) diagnostic.with("suggestion", JsonValue::string(std::move(*suggestion)));
  return diagnostic;
}

Diagnostic lookup_key_kind_diagnostic(std::string_view path, std::string_view intermediate,
                                      std::string_view source, ValueKinds expected,
                                      ColumnType actual) {
  // The donor column has a single type; turning it into a set of kinds lets both sides be
  // described in the same form.
  return new_type_mismatch_diagnostic(
      path, ContextReference{ContextReferenceKind::Intermediate, intermediate}, source, expected,
      value_kinds_of(actual));
}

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
  // The order of the tests matters: a call with both `qualified` and `aggregate` set gets the hint
  // for `qualified`.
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
  // This assignment replaces the whole context, so the reference's entry has to be added after it
  // or it would be lost.
  diagnostic.context = json_object_from_three_entries(
      {"source", json_string_value(source)},
      {"expected", json_string_value(describe_value_kinds(expected))},
      {"actual", json_string_value(describe_value_kinds(actual))});
  reference_context_entry(reference, diagnostic.context);
  return diagnostic;
}

}  // namespace quelt
