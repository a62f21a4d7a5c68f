#include "support/validation_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/diagnostic/catalogue.h"
#include "core/json/json_value.h"
#include "core/schema/bundle_loading.h"
#include "core/schema/diagnostic_projection.h"

namespace quelt::testing {

std::optional<SchemaBundle> load_validation_bundle(std::string_view name) {
  const std::string path =
      std::string(QUELT_FIXTURES) + "/schema_validation/" + std::string(name) + ".layers";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing fixture " << path;
    return std::nullopt;
  }
  std::stringstream stream;
  stream << in.rdbuf();
  const std::string text = stream.str();
  std::vector<std::pair<std::string, std::string>> texts;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    if (line.starts_with("=== ")) {
      texts.emplace_back(std::string(line.substr(4)), std::string());
    } else if (!texts.empty()) {
      texts.back().second.append(line).push_back('\n');
    }
    at = end + 1;
  }
  std::vector<SchemaLayer> layers;
  for (auto& [file, yaml] : texts) layers.push_back(SchemaLayer{file, yaml_document(yaml)});
  auto loaded = load_schema_bundle(std::move(layers), 0, "root_class");
  if (!loaded) {
    ADD_FAILURE() << "fixture " << name << " does not load";
    return std::nullopt;
  }
  return std::move(*loaded);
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
