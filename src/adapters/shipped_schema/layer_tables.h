// The shipped layers decoded at build time: each layer's document and node
// positions as tables of literals, so that a process loads the schema of a
// class without parsing its YAML.
//
// The tables are written by the layer table generator from the same layer
// files the text registry embeds, through the same decoder; a layer decoded
// from its table equals the layer decoded from its text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "adapters/yaml_decode/yaml_document_decoder.h"

namespace quelt {

// One node: its kind, and two numbers whose meaning follows the kind. A
// bool's `first` is its value; an integer's or a text's is the offset of its
// characters in the character pool and `count` their number; a float's
// `first` indexes the float pool; a sequence's or a mapping's `first` is the
// offset of its links and `count` its items or entries (a mapping's links
// are key and value, alternately).
struct LayerTableNode {
  std::uint8_t kind = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct LayerTablePosition {
  std::uint32_t offset = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// One layer: its nodes and their positions, both `node_count` long from
// `node_begin`, and its root node.
struct LayerTable {
  std::string_view name;
  std::uint32_t node_begin = 0;
  std::uint32_t node_count = 0;
  std::uint32_t root = 0;
};

// The pools every layer's nodes point into, and the layers by name.
struct LayerTablePools {
  std::string_view characters;
  std::span<const std::uint32_t> links;
  std::span<const double> floats;
  std::span<const LayerTableNode> nodes;
  std::span<const LayerTablePosition> positions;
  // In byte order of the names.
  std::span<const LayerTable> layers;
};

// The generated tables.
LayerTablePools shipped_layer_tables() noexcept;

// The decoded document of the shipped layer of that file name, or nothing
// when no table holds it.
std::optional<DecodedYamlDocument> decode_shipped_layer_table(std::string_view name);

}  // namespace quelt
