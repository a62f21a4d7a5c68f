// The one condition record of the engine's core.
//
// A diagnostic names what happened by its kind, where by spec paths (and, in
// an expression, by a byte span and an operand route), and the particulars by
// a context object. It carries no message and no severity: both follow from
// the kind when the diagnostic is reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind_fwd.h"
#include "core/diagnostic/source_span.h"
#include "core/json/json_object.h"

namespace quelt {

struct Diagnostic {
  DiagnosticKind code{};
  std::vector<std::string> spec_paths;
  JsonObject context;
  std::optional<SourceSpan> source_span;
  std::optional<std::vector<std::string>> operand_route;

  // Sets a context entry, replacing any value the key had.
  Diagnostic& with(std::string key, JsonValue value);

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

Diagnostic new_diagnostic_at_path(DiagnosticKind kind, std::string_view path);
inline Diagnostic clone_diagnostic(const Diagnostic& diagnostic) { return diagnostic; }
void add_context_null(Diagnostic& diagnostic, std::string_view key);
CatalogueEntry diagnostic_catalogue_entry(const Diagnostic& diagnostic);
std::string_view diagnostic_condition(const Diagnostic& diagnostic);

// Context-value helpers shared by the producers.
JsonValue json_string_value(std::string_view text);
// The canonical text of an integer literal as written in an expression:
// sign kept (a "+" dropped), leading zeros dropped, "0" when nothing remains.
std::string canonical_integer_text(std::string_view literal);

}  // namespace quelt
