// The JSON form of diagnostics, and the report operations that keep a
// report document's two copies of its diagnostics and handler counts (the
// top level and the first node) equal.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/json/json_value.h"

namespace quelt {

struct HandlerCount;

// {"condition", "context", "operand_route"?, "phase", "rule" (null for kinds
// without a rule), "source_span"? {"end", "start"}, "spec_paths"}.
JsonValue diagnostic_to_json(const Diagnostic& diagnostic);
JsonArray diagnostics_to_json(std::span<const Diagnostic> diagnostics);

// A report as these operations see it: its JSON document (an object whose
// "nodes" array starts with null or an object) and its diagnostics.
struct JsonReport {
  JsonValue document;
  std::vector<Diagnostic> diagnostics;
};

// Writes the diagnostics into "diagnostics" at the top of the document and
// in its first node, and keeps the list on the report in place of the old
// one. A document without a first node is a broken invariant.
void replace_report_diagnostics(JsonReport& report, std::vector<Diagnostic> diagnostics);

// Writes the counts, in order, into "handler_counts" at the top of the
// document and in its first node.
void set_report_handler_counts(JsonValue& document, std::span<const HandlerCount> counts);

// The form in which a report is stored: every entry but "artifacts", which
// is written as an empty array. A document that is not an object is not
// stored.
std::optional<JsonValue> stored_report_document(const JsonValue& document);

}  // namespace quelt
