/*
 * Decodes a specification from YAML text and renders what the front end makes of it as JSON with a
 * fixed layout. The report runs the front-end checks and the row phase analysis separately over
 * the same specification, so a failed analysis is written out as its own object beside the
 * findings instead of ending the report.
 */
#include "support/front_end_report.h"

#include <variant>

#include "adapters/yaml_decode/yaml_scalar_placement.h"
#include "core/ast/specification.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/message_template.h"
#include "core/front_end/checks/front_end_checks.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/specification_decoder.h"
#include "core/front_end/phases/row_phases.h"
#include "core/json/json_value.h"
#include "support/yaml_document.h"

namespace quelt::testing {

Specification decode_specification_text(std::string_view yaml) {
  const YamlDocument document(yaml);
  // The map points at `placement`, which is built from the positions of `document`, so all three
  // have to live until the decoding returns. The text counts as a single layer under a fixed name.
  SpecificationSourceMap map;
  map.layer_names = {"spec.yaml"};
  map.positions = document.source_map();
  const YamlScalarPlacement placement(YamlLayerText{yaml, document.positions()});
  map.text_placement = &placement;
  return decode_specification(document.document(), &map);
}

std::string diagnostic_summary_json(const Diagnostic& diagnostic) {
  JsonObject summary;
  summary.insert("kind", JsonValue::string(std::string(diagnostic_kind_name(diagnostic.code))));
  summary.insert("spec_paths", JsonValue::array(json_string_array_from_texts(diagnostic.spec_paths)));
  summary.insert("context", JsonValue::object(diagnostic.context));
  // The rendered message is included beside the context, so a change of wording alone also shows
  // up in the golden text.
  summary.insert("message", JsonValue::string(diagnostic_message(diagnostic)));
  return to_compact_json(JsonValue::object(std::move(summary)));
}

namespace {

std::string row_phases_json(const Specification& specification) {
  // Without a declared base the analysis gets an empty name. Otherwise the view points into
  // `specification`, which outlives the call.
  const std::string_view base =
      specification.base ? std::string_view(specification.base->text) : std::string_view();
  const auto phases = analyse_row_phases(specification, base);
  if (!phases) {
    // This alternative is reported by name alone. The std::get below relies on
    // PhaseBoundRowColumns being the only other one and would throw on a third.
    if (std::holds_alternative<row_phase_failure::UndeclaredRowColumn>(phases.error())) {
      return R"({"failure":"UndeclaredRowColumn"})";
    }
    JsonArray conflicts;
    for (const RowPhaseConflict& conflict :
         std::get<row_phase_failure::PhaseBoundRowColumns>(phases.error()).conflicts) {
      JsonObject entry;
      entry.insert("column", JsonValue::string(conflict.column));
      entry.insert("rows", JsonValue::array(json_string_array_from_texts(conflict.rows)));
      entry.insert("phase", JsonValue::string(std::string(row_phase_name(conflict.phase))));
      conflicts.push_back(JsonValue::object(std::move(entry)));
    }
    JsonObject failure;
    failure.insert("failure", JsonValue::string("PhaseBoundRowColumns"));
    failure.insert("conflicts", JsonValue::array(std::move(conflicts)));
    return to_compact_json(JsonValue::object(std::move(failure)));
  }
  JsonArray rows;
  // Entry `row` of the phases belongs to the row template at the same index, and its values are
  // indexes into the columns: {0, 2} over columns A, B, C lists A and C.
  for (std::size_t row = 0; row < phases->size(); ++row) {
    std::vector<std::string> names;
    for (const std::size_t column : (*phases)[row]) {
      names.push_back(specification.columns[column].name.text);
    }
    JsonObject entry;
    entry.insert("row", JsonValue::string(specification.rows[row].id.text));
    entry.insert("columns", JsonValue::array(json_string_array_from_texts(names)));
    rows.push_back(JsonValue::object(std::move(entry)));
  }
  return to_compact_json(JsonValue::array(std::move(rows)));
}

}  // namespace

std::string front_end_report_json(const Specification& specification) {
  // The outer object is put together by hand so that each finding gets a line of its own and a
  // golden diff points at one finding; the inner values stay compact.
  std::string out = "{\"findings\": [";
  const std::vector<Diagnostic> findings = run_front_end_checks(specification);
  for (std::size_t index = 0; index < findings.size(); ++index) {
    // The separator comes before each finding, so no comma trails the last one. With no findings
    // the list closes on the same line as "[]".
    out += index == 0 ? "\n  " : ",\n  ";
    out += diagnostic_summary_json(findings[index]);
  }
  out += findings.empty() ? "],\n" : "\n],\n";
  out += "\"row_phases\": " + row_phases_json(specification) + "}\n";
  return out;
}

}  // namespace quelt::testing
