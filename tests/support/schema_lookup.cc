#include "support/schema_lookup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/schema/bundle_loading.h"

namespace quelt::testing {

const JsonValue* json_at(const JsonValue& root, std::string_view pointer) {
  const JsonValue* at = &root;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);  // the "/"
    const std::size_t end = std::min(pointer.find('/'), pointer.size());
    std::string step;
    for (std::size_t i = 0; i < end; ++i) {
      if (pointer[i] == '~' && i + 1 < end) {
        step += pointer[i + 1] == '1' ? '/' : '~';
        ++i;
      } else {
        step += pointer[i];
      }
    }
    pointer.remove_prefix(end);
    if (at->is_object()) {
      at = at->as_object().find(step);
    } else if (at->is_array()) {
      const std::size_t index = std::stoul(step);
      at = index < at->as_array().size() ? &at->as_array()[index] : nullptr;
    } else {
      at = nullptr;
    }
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::string compact_at(const JsonValue& root, std::string_view pointer) {
  const JsonValue* at = json_at(root, pointer);
  return at ? to_compact_json(*at) : "<absent>";
}

std::optional<SchemaBundle> load_json_schema_fixture_bundle(std::string_view name) {
  const std::string path =
      std::string(QUELT_FIXTURES) + "/json_schema/" + std::string(name) + ".layers";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing fixture " << path;
    return std::nullopt;
  }
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();

  std::vector<std::pair<std::string, std::string>> texts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("=== ")) {
      texts.emplace_back(line.substr(4), std::string());
    } else if (!texts.empty()) {
      texts.back().second.append(line).push_back('\n');
    }
  }
  std::vector<SchemaLayer> layers;
  for (auto& [file, yaml] : texts) {
    auto decoded = decode_yaml_document(yaml);
    if (!decoded) {
      ADD_FAILURE() << file << " of fixture " << name << " does not decode";
      return std::nullopt;
    }
    layers.push_back(SchemaLayer{file, std::move(decoded->document)});
  }
  auto loaded = load_schema_bundle(std::move(layers), 0, "root_class");
  if (!loaded) {
    std::string faults;
    if (const auto* listed = std::get_if<BundleFaults>(&loaded.error())) {
      for (const BundleFault& fault : listed->faults) {
        faults +=
            " [kind " + std::to_string(static_cast<int>(fault.kind)) + " at " + fault.path + "]";
      }
    }
    ADD_FAILURE() << "fixture " << name << " does not load:" << faults;
    return std::nullopt;
  }
  return std::move(*loaded);
}

}  // namespace quelt::testing
