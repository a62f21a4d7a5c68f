/*
 * Turns diagnostics into JSON objects and writes lists of them, or of handler counts, into a
 * report document. Both kinds of list go through one helper that sets the top-level entry and the
 * first node's entry together, which keeps the two copies equal. The stored form is made from a
 * copy, so the caller's document stays as it was.
 */
#include "core/diagnostic/diagnostic_json.h"

#include "core/diagnostic/handler_count.h"
#include "core/internal_error.h"

namespace quelt {

namespace {

// Sets `key` at the top of the document, then a deep copy of it in the
// document's first node (which becomes an object if it was null).
void set_mirrored_report_entry(JsonValue& document, std::string_view key, JsonValue value) {
  JsonValue& top = json_object_entry_mut(document, key);
  top = std::move(value);
  // The copy is taken from the entry just written, because `value` has already been moved from by
  // now.
  JsonValue copy = top;
  // A missing "nodes" is met like a "nodes" that is not an array.
  JsonValue* nodes = document.as_object().find("nodes");
  if (nodes == nullptr) internal_error("JSON array index");
  JsonValue& first_node = json_array_index(*nodes, 0);
  json_object_entry_mut(first_node, key) = std::move(copy);
}

}  // namespace

JsonValue diagnostic_to_json(const Diagnostic& diagnostic) {
  const CatalogueEntry entry = diagnostic_catalogue_entry(diagnostic);
  JsonObject object;
  insert_json_object_entry(object, "condition", json_string_value(entry.condition));
  insert_json_object_entry(object, "context", JsonValue::object(diagnostic.context));
  // An absent route leaves the key out, while a route that is present but empty is written as an
  // empty array, so a reader can tell the two apart. "rule" below works differently: its key is
  // there for every kind, with null when the kind has none.
  if (diagnostic.operand_route) {
    insert_json_object_entry(
        object, "operand_route",
        JsonValue::array(json_string_array_from_texts(*diagnostic.operand_route)));
  }
  insert_json_object_entry(object, "phase", json_string_value(phase_name(entry.phase)));
  insert_json_object_entry(object, "rule",
                           entry.rule ? json_string_value(*entry.rule) : JsonValue::null());
  if (diagnostic.source_span) {
    JsonObject span;
    insert_json_object_entry(span, "end",
                             JsonValue::number(Number::from_uint(diagnostic.source_span->end)));
    insert_json_object_entry(span, "start",
                             JsonValue::number(Number::from_uint(diagnostic.source_span->start)));
    insert_json_object_entry(object, "source_span", JsonValue::object(std::move(span)));
  }
  insert_json_object_entry(object, "spec_paths",
                           JsonValue::array(json_string_array_from_texts(diagnostic.spec_paths)));
  return JsonValue::object(std::move(object));
}

JsonArray diagnostics_to_json(std::span<const Diagnostic> diagnostics) {
  JsonArray array;
  array.reserve(diagnostics.size());
  for (const Diagnostic& diagnostic : diagnostics) array.push_back(diagnostic_to_json(diagnostic));
  return array;
}

void replace_report_diagnostics(JsonReport& report, std::vector<Diagnostic> diagnostics) {
  // The JSON is built from the list before the list is moved into the report; in the reverse order
  // the document would be given the diagnostics of a moved-from vector.
  set_mirrored_report_entry(report.document, "diagnostics",
                            JsonValue::array(diagnostics_to_json(diagnostics)));
  report.diagnostics = std::move(diagnostics);
}

void set_report_handler_counts(JsonValue& document, std::span<const HandlerCount> counts) {
  JsonArray array;
  // The counts are appended to a fresh array, so the entry set below replaces earlier counts
  // instead of adding to them.
  write_handler_counts(counts, array);
  set_mirrored_report_entry(document, "handler_counts", JsonValue::array(std::move(array)));
}

std::optional<JsonValue> stored_report_document(const JsonValue& document) {
  if (!document.is_object()) return std::nullopt;
  JsonObject stored = clone_json_object_without_artifacts(document.as_object());
  // Added after the copy has dropped the old entry, so the key is there even when the document had
  // no "artifacts".
  insert_json_object_entry(stored, "artifacts", JsonValue::array());
  return JsonValue::object(std::move(stored));
}

}  // namespace quelt
