#include "support/layer_set.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "adapters/yaml_decode/yaml_document_decoder.h"

namespace quelt::testing {

namespace {

std::string join(const std::vector<std::string>& names) {
  std::string out = "[";
  // The separator goes before every name but the first: a and b give "[a, b]", and no names give
  // "[]".
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + "]";
}

}  // namespace

Document yaml_document(std::string_view text) {
  auto decoded = decode_yaml_document(text);
  if (!decoded) {
    ADD_FAILURE() << "the test's YAML does not decode:\n" << text;
    // The test runs on after the failure and still needs a document. This second decode is not
    // tested because "{}" is valid YAML, an empty mapping.
    return std::move(*decode_yaml_document("{}")).document;
  }
  return std::move(decoded->document);
}

std::vector<SchemaLayer> split_layers(std::string_view text) {
  constexpr std::string_view kMarker = "=== ";
  std::vector<std::pair<std::string, std::string>> texts;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a line break is taken up to the end of the text, and `at` then moves
    // past the size and ends the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // The text "=== a.yaml", then "x: 1", gives a layer named a.yaml that holds "x: 1" and a line
    // break. Lines before the first marker belong to no layer and are dropped.
    if (line.starts_with(kMarker)) {
      texts.emplace_back(std::string(line.substr(kMarker.size())), std::string());
    } else if (!texts.empty()) {
      texts.back().second.append(line).push_back('\n');
    }
    at = end + 1;
  }
  std::vector<SchemaLayer> layers;
  // A layer that does not decode keeps its place as an empty mapping, so layer indices still
  // follow the file.
  for (auto& [name, yaml] : texts) layers.push_back(SchemaLayer{name, yaml_document(yaml)});
  return layers;
}

std::optional<std::vector<SchemaLayer>> fixture_layers_in(std::string_view folder,
                                                         std::string_view name) {
  const std::string path = std::string(QUELT_FIXTURES) + "/" + std::string(folder) + "/" +
                           std::string(name) + ".layers";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing fixture " << path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return split_layers(text.str());
}

std::vector<SchemaLayer> fixture_layers(std::string_view name) {
  // A missing file has already been reported as a failure, so the caller just gets no layers.
  return fixture_layers_in("schema/bundle", name).value_or(std::vector<SchemaLayer>{});
}

std::optional<SchemaBundle> load_fixture_bundle_in(std::string_view folder,
                                                   std::string_view name) {
  auto layers = fixture_layers_in(folder, name);
  if (!layers) return std::nullopt;
  auto loaded = load_schema_bundle(*layers, 0, "root_class");
  if (!loaded) {
    // Each fault becomes a failure of its own, followed by one that names the fixture.
    for (const std::string& line : describe_faults(*layers, loaded.error())) ADD_FAILURE() << line;
    ADD_FAILURE() << "fixture " << name << " does not load";
    return std::nullopt;
  }
  return std::move(*loaded);
}

std::optional<SchemaBundle> load_fixture_bundle(std::string_view name) {
  return load_fixture_bundle_in("schema/bundle", name);
}

std::vector<std::string> describe_faults(const std::vector<SchemaLayer>& layers,
                                         const BundleLoadFailure& failure) {
  if (const auto* deep = std::get_if<BundleTooDeep>(&failure)) {
    return {"TooDeep " + std::to_string(deep->limit)};
  }
  if (const auto* refusal = std::get_if<DescriptorRefusal>(&failure)) {
    return {"DescriptorRefusal " + std::to_string(static_cast<int>(refusal->kind))};
  }
  std::vector<std::string> lines;
  // The other two failure kinds have returned their single line above, so this std::get relies on
  // BundleFaults being the only one left.
  for (const BundleFault& fault : std::get<BundleFaults>(failure).faults) {
    std::string line(bundle_fault_kind_name(fault.kind));
    if (const auto* name = std::get_if<std::string>(&fault.payload)) {
      line += " " + *name;
    } else if (const auto* versions = std::get_if<FaultVersions>(&fault.payload)) {
      line += " " + versions->first + "/" + versions->found;
    } else if (const auto* names = std::get_if<FaultNames>(&fault.payload)) {
      line.append(" ").append(join(names->names));
    } else if (const auto* node = std::get_if<FaultNode>(&fault.payload)) {
      // fault.layer indexes `layers`, so the caller must pass the same list that was loaded; at()
      // throws for an index outside it.
      const DocumentNode& item = layers.at(fault.layer).document.node(node->node);
      line += item.kind() == DocumentNodeKind::Text ? " " + std::string(item.text_value())
                                                    : std::string(" <node>");
    } else if (const auto* finding = std::get_if<DescriptorFinding>(&fault.payload)) {
      line += " finding " + std::to_string(static_cast<int>(finding->kind));
    }
    // The place is added for every kind of payload, and a payload without a branch leaves only the
    // kind before it.
    line += " at " + fault.path + " in " + std::to_string(fault.layer);
    lines.push_back(std::move(line));
  }
  return lines;
}

// The first match wins if a name occurs twice. Since 0 is also a real index, only the recorded
// failure tells a miss from a match on the first definition.
std::uint32_t definition_named(const SchemaBundle& bundle, std::string_view name) {
  for (std::uint32_t i = 0; i < bundle.definitions().size(); ++i) {
    if (bundle.definitions()[i].name == name) return i;
  }
  ADD_FAILURE() << "no definition " << name;
  return 0;
}

}  // namespace quelt::testing
