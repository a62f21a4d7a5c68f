// Documents for the decoder tests, written as YAML: the reader gives each
// node its position, so a test can check both the findings' nodes and the
// positions recorded with the decoded elements.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "adapters/yaml_decode/yaml_source_map.h"
#include "core/ast/node_source_map.h"
#include "core/document_decoding/decode_finding.h"
#include "core/document/document.h"
#include "core/ast/spec_path.h"

namespace quelt {

inline void PrintTo(const DecodeFinding& finding, std::ostream* out) {
  *out << "{" << finding.path << ", node " << finding.node << ", kind "
       << static_cast<int>(finding.kind);
  if (finding.detail) *out << ", detail " << *finding.detail;
  *out << "}";
}

namespace testing {

class YamlDocument {
 public:
  explicit YamlDocument(std::string_view text)
      : decoded_(read(text)), map_(single_document_source_map(decoded_.positions)) {}

  const Document& document() const { return decoded_.document; }
  const NodeSourceMap& source_map() const { return map_; }
  // Where each node starts in the text, as the reader recorded it.
  const std::vector<YamlPosition>& positions() const { return decoded_.positions; }

  // One step down the tree: a mapping key (its value) or a position.
  struct Step {
    Step(const char* key) : value(std::string_view(key)) {}            // NOLINT: implicit by design
    Step(int position) : value(static_cast<std::size_t>(position)) {}  // NOLINT
    std::variant<std::string_view, std::size_t> value;
  };

  // The node reached from the root by the steps.
  std::uint64_t node(const std::vector<Step>& steps) const {
    std::uint64_t at = document().root();
    for (const Step& step : steps) at = down(at, step, false);
    return at;
  }
  // The key node of the last step, a mapping key.
  std::uint64_t key(const std::vector<Step>& steps) const {
    std::uint64_t at = document().root();
    std::size_t left = steps.size();
    for (const Step& step : steps) at = down(at, step, --left == 0);
    return at;
  }
  // The recorded position of the node reached by the steps.
  NodeSourcePosition position(const std::vector<Step>& steps) const {
    return *map_.position(node(steps));
  }

 private:
  static DecodedYamlDocument read(std::string_view text) {
    auto decoded = decode_yaml_document(text);
    if (!decoded) {
      ADD_FAILURE() << "the test's YAML does not read";
      return std::move(decode_yaml_document("{}")).value();
    }
    return std::move(decoded).value();
  }

  std::uint64_t down(std::uint64_t at, const Step& step, bool want_key) const {
    const DocumentNode& node = document().node(at);
    // A position counts the items of a list or the entries of a mapping.
    if (const auto* position = std::get_if<std::size_t>(&step.value)) {
      if (node.kind() == DocumentNodeKind::Mapping) {
        const MappingEntry& entry = node.entries()[*position];
        return want_key ? entry.key : entry.value;
      }
      return node.items()[*position];
    }
    const std::string_view name = std::get<std::string_view>(step.value);
    for (const MappingEntry& entry : node.entries()) {
      const DocumentNode& key = document().node(entry.key);
      if (key.kind() == DocumentNodeKind::Text && key.text_value() == name) {
        return want_key ? entry.key : entry.value;
      }
    }
    ADD_FAILURE() << "no key " << name;
    return at;
  }

  DecodedYamlDocument decoded_;
  NodeSourceMap map_;
};

// A finding as a test states it: the node by its steps from the root (the
// key node of the last step when `at_key` is set).
struct ExpectedFinding {
  ExpectedFinding(std::string p, std::vector<YamlDocument::Step> steps,
                  DecodeFindingKind k = DecodeFindingKind::InvalidField,
                  std::optional<std::string> d = std::nullopt, bool key = false)
      : path(std::move(p)), at(std::move(steps)), kind(k), detail(std::move(d)), at_key(key) {}
  std::string path;
  std::vector<YamlDocument::Step> at;
  DecodeFindingKind kind = DecodeFindingKind::InvalidField;
  std::optional<std::string> detail;
  bool at_key = false;
};

inline std::vector<DecodeFinding> resolve(const YamlDocument& doc,
                                          const std::vector<ExpectedFinding>& expected) {
  std::vector<DecodeFinding> out;
  for (const ExpectedFinding& e : expected) {
    out.push_back(
        DecodeFinding{e.path, e.detail, e.at_key ? doc.key(e.at) : doc.node(e.at), e.kind});
  }
  return out;
}

inline DecodeFinding invalid(std::string path, std::uint64_t node) {
  return DecodeFinding{std::move(path), std::nullopt, node, DecodeFindingKind::InvalidField};
}
inline DecodeFinding finding(DecodeFindingKind kind, std::string path, std::uint64_t node,
                             std::optional<std::string> detail = std::nullopt) {
  return DecodeFinding{std::move(path), std::move(detail), node, kind};
}

}  // namespace testing
}  // namespace quelt
