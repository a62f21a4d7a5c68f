// Where a byte of a scalar's decoded value was written in its YAML text.
//
// The reader hands out a scalar's value with its quotes, escapes,
// indentation and folded line breaks undone; a failure found at a byte of
// that value (an expression that does not parse) is placed back in the
// text by walking the scalar's source beside its value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/yaml_decode/yaml_position.h"
#include "core/front_end/lowering/lowering_context.h"

namespace quelt {

// The position of byte `offset` of `value`, the decoded value of the scalar
// that starts at `start` in `text` (plain, single- or double-quoted,
// literal or folded). An offset at the end of the value, or within its
// trailing blanks, is placed just after the last character written. None
// when the source does not read as the value (the text is not the one the
// value came from).
std::optional<YamlPosition> place_in_yaml_scalar(std::string_view text, const YamlPosition& start,
                                                 std::string_view value, std::uint64_t offset);

// One YAML text (borrowed) and the start position of each of its nodes.
struct YamlLayerText {
  std::string_view text;
  std::vector<YamlPosition> positions;
};

// Where a node of a composed document was written: its layer and its node
// index in that layer's document.
struct YamlNodeOrigin {
  std::uint32_t layer = 0;
  std::uint64_t node = 0;
};

// The placement of text bytes over YAML layers. It borrows the texts, which
// must outlive it.
class YamlScalarPlacement final : public ScalarTextPlacement {
 public:
  // A single document: node i of the decoded document is node i of the text.
  explicit YamlScalarPlacement(YamlLayerText single);
  // Composed documents: node i was written where `origins[i]` says, when
  // it was written at all.
  YamlScalarPlacement(std::vector<YamlLayerText> layers,
                      std::vector<std::optional<YamlNodeOrigin>> origins);

  std::optional<NodeSourcePosition> place(std::uint64_t node, std::string_view value,
                                          std::uint64_t offset) const override;

 private:
  std::vector<YamlLayerText> layers_;
  std::optional<std::vector<std::optional<YamlNodeOrigin>>> origins_;
};

}  // namespace quelt
