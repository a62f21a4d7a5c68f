// One event of a YAML text as the restricted reader delivers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "adapters/yaml_decode/yaml_position.h"

namespace quelt {

enum class YamlEventKind : std::uint8_t {
  StreamStart,
  StreamEnd,
  DocumentStart,
  DocumentEnd,
  Alias,
  Scalar,
  SequenceStart,
  SequenceEnd,
  MappingStart,
  MappingEnd,
};

enum class YamlScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct YamlEvent {
  YamlEventKind kind = YamlEventKind::StreamStart;
  // Document start: whether a "---" marker opened it.
  bool explicit_document = false;
  // Alias: the anchor it names. Scalar and collection start: the node's
  // anchor, 0 for none. Anchors are numbered from 1 in order of appearance.
  std::uint64_t anchor = 0;
  // Scalar and collection start: the explicit tag, if any.
  std::optional<std::string> tag;
  // Scalar: its style and value. The value is UTF-8 text, or code points
  // when it holds escaped UTF-16 surrogates, which UTF-8 cannot carry.
  YamlScalarStyle style = YamlScalarStyle::Plain;
  std::variant<std::string, std::u32string> value;
  YamlPosition start;
  YamlPosition end;
  friend bool operator==(const YamlEvent&, const YamlEvent&) = default;
};

}  // namespace quelt
