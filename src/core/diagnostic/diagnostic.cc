/*
 * Builds diagnostic records, adds to their context and normalises integer literals for it. A
 * record holds just its kind, so the condition and the other catalogue facts are looked up from
 * that kind at each call.
 */
#include "core/diagnostic/diagnostic.h"

#include "core/json/json_value.h"

namespace quelt {

Diagnostic& Diagnostic::with(std::string key, JsonValue value) {
  context.insert(std::move(key), std::move(value));
  // Returns the record itself, not a copy, so calls can be chained; the reference lives no longer
  // than the record.
  return *this;
}

Diagnostic new_diagnostic_at_path(DiagnosticKind kind, std::string_view path) {
  Diagnostic diagnostic;
  diagnostic.code = kind;
  diagnostic.spec_paths.emplace_back(path);
  return diagnostic;
}

void add_context_null(Diagnostic& diagnostic, std::string_view key) {
  diagnostic.context.insert(std::string(key), JsonValue::null());
}

CatalogueEntry diagnostic_catalogue_entry(const Diagnostic& diagnostic) {
  return describe_diagnostic_kind(diagnostic.code);
}

std::string_view diagnostic_condition(const Diagnostic& diagnostic) {
  return describe_diagnostic_kind(diagnostic.code).condition;
}

JsonValue json_string_value(std::string_view text) { return JsonValue::string(std::string(text)); }

std::string canonical_integer_text(std::string_view literal) {
  bool negative = false;
  if (!literal.empty() && literal.front() == '+') {
    literal.remove_prefix(1);
  } else if (!literal.empty() && literal.front() == '-') {
    negative = true;
    literal.remove_prefix(1);
  }
  std::size_t first = 0;
  while (first < literal.size() && literal[first] == '0') ++first;
  literal.remove_prefix(first);
  // "000", "-0", a lone sign and empty text all end here, so zero never keeps a sign; "-007" goes
  // on and gives "-7".
  if (literal.empty()) return "0";
  std::string out;
  if (negative) out.push_back('-');
  out += literal;
  return out;
}

}  // namespace quelt
