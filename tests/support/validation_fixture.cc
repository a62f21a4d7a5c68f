/*
 * Loads the schema bundles of the validation tests and turns findings into single lines that can
 * be compared as text.
 */
#include "support/validation_fixture.h"

#include <gtest/gtest.h>

#include "core/diagnostic/catalogue.h"
#include "core/json/json_value.h"
#include "core/schema/diagnostic_projection.h"

namespace quelt::testing {

std::optional<SchemaBundle> load_validation_bundle(std::string_view name) {
  return load_fixture_bundle_in("schema_validation", name);
}

std::string describe_finding(const ValidationFinding& finding, const SchemaBundle& bundle,
                             const Document& document) {
  std::string line(diagnostic_kind_name(finding.kind));
  line += " at " + finding.path + ":";
  for (const FindingContextEntry& entry : finding.context) {
    line += " " + entry.key + "=";
    const auto value = project_value_reference(bundle.definitions(), &document, entry.value);
    line += value ? to_compact_json(projected_value_to_json(*value)) : std::string("<none>");
  }
  return line;
}

std::vector<std::string> describe_findings(const std::vector<ValidationFinding>& findings,
                                           const SchemaBundle& bundle, const Document& document) {
  std::vector<std::string> lines;
  for (const ValidationFinding& finding : findings) {
    lines.push_back(describe_finding(finding, bundle, document));
  }
  return lines;
}

}  // namespace quelt::testing
