/*
 * Turns read errors and diagnostics into strings that tests can compare, and loads the shipped
 * layer sets for them. A rejected document's findings go through the list form, which calls the
 * single form for each, so they all share one text format.
 */
#include "support/document_reading.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "adapters/document_reading/rejected_document.h"
#include "adapters/shipped_schema/layer_registry.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "core/diagnostic/catalogue.h"
#include "core/json/json_value.h"

namespace quelt::testing {

const ShippedLayerSets& available_layer_sets() {
  // Built on the first call and shared by the later ones, so the layers are loaded once per
  // process.
  static const ShippedLayerSets sets = [] {
    ShippedLayerSets loaded;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      const auto document_class = static_cast<DocumentClass>(i);
      // A class with a layer text missing is skipped before loading, and a failed load leaves its
      // slot untouched too, so an empty slot can mean either.
      const bool shipped = std::ranges::all_of(
          shipped_layer_names(document_class),
          [](std::string_view name) { return find_shipped_layer_text(name).has_value(); });
      if (!shipped) continue;
      auto set = load_shipped_schema_layer(document_class);
      if (set) loaded[i] = *set;
    }
    return loaded;
  }();
  return sets;
}

std::string describe_diagnostic(const Diagnostic& diagnostic) {
  std::string text(diagnostic_kind_name(diagnostic.code));
  text += " at";
  for (const std::string& path : diagnostic.spec_paths) text += " " + path;
  text.append(" ").append(to_compact_json(JsonValue::object(diagnostic.context)));
  return text;
}

std::vector<std::string> describe_diagnostics(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> described;
  for (const Diagnostic& diagnostic : diagnostics) {
    described.push_back(describe_diagnostic(diagnostic));
  }
  return described;
}

std::vector<std::string> rejected_findings(const DocumentReadError& error) {
  const auto* rejected = std::get_if<DocumentReadError::Rejected>(&error.reason);
  if (rejected == nullptr) {
    // ADD_FAILURE does not stop the test, so the caller goes on with an empty list.
    ADD_FAILURE() << "not a Rejected error (reason " << error.reason.index() << ")";
    return {};
  }
  return describe_diagnostics(rejected->document->findings);
}

}  // namespace quelt::testing
