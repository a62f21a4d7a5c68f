/*
 * Turns the shipped layer texts into one process-wide schema bundle, or into a record of why there
 * is none. Each name in kSpecLayerNames is looked up and decoded in array order, and the results
 * are handed to the bundle loader. A loader failure is flattened to text lines, which
 * describe_problems later joins for a test's message.
 */
#include "support/spec_layer_set.h"

#include <utility>
#include <variant>

#include "adapters/shipped_schema/layer_registry.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/schema/bundle_loading.h"

namespace quelt::testing {

namespace {

std::vector<std::string> describe_failure(const BundleLoadFailure& failure) {
  if (const auto* deep = std::get_if<BundleTooDeep>(&failure)) {
    return {"TooDeep " + std::to_string(deep->limit)};
  }
  if (const auto* refusal = std::get_if<DescriptorRefusal>(&failure)) {
    return {"DescriptorRefusal " + std::to_string(static_cast<int>(refusal->kind))};
  }
  std::vector<std::string> lines;
  for (const BundleFault& fault : std::get<BundleFaults>(failure).faults) {
    std::string line(bundle_fault_kind_name(fault.kind));
    if (const auto* name = std::get_if<std::string>(&fault.payload)) {
      line += " " + *name;
    } else if (const auto* finding = std::get_if<DescriptorFinding>(&fault.payload)) {
      line += " finding " + std::to_string(static_cast<int>(finding->kind)) + " " + finding->text +
              finding->message;
    }
    // The fault's layer number indexes kSpecLayerNames directly, which holds because layers are
    // pushed in that array's order and loading is not tried once one was skipped.
    line += " at " + fault.path + " in " + std::string(kSpecLayerNames.at(fault.layer));
    lines.push_back(std::move(line));
  }
  return lines;
}

SpecLayerSet load_spec_layer_set() {
  SpecLayerSet set;
  std::vector<SchemaLayer> layers;
  for (std::string_view name : kSpecLayerNames) {
    const std::optional<std::string_view> text = find_shipped_layer_text(name);
    if (!text) {
      set.missing.emplace_back(name);
      continue;
    }
    auto decoded = decode_yaml_document(*text);
    if (!decoded) {
      set.problems.push_back(std::string(name) + " does not decode");
      continue;
    }
    layers.push_back(SchemaLayer{std::string(name), std::move(decoded->document)});
  }
  // Returning here keeps layer numbers aligned with the names: a skipped first layer would
  // otherwise make the second one entry layer 0.
  if (!set.missing.empty() || !set.problems.empty()) return set;
  auto loaded = load_schema_bundle(std::move(layers), 0, "root_class");
  if (loaded) {
    set.bundle = std::move(*loaded);
  } else {
    set.problems = describe_failure(loaded.error());
  }
  return set;
}

}  // namespace

std::string describe_problems(const SpecLayerSet& set) {
  std::string text;
  for (const std::string& line : set.problems) text += line + "\n";
  return text;
}

const SpecLayerSet& spec_layer_set() {
  // A function-local static is initialised on the first call, and concurrent first callers wait
  // for it.
  static const SpecLayerSet set = load_spec_layer_set();
  return set;
}

}  // namespace quelt::testing
