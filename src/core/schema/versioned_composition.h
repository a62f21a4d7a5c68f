// The composition of a specification's inheritance chain: its layers, each
// checked and normalised against the working bundle of its own language
// version, folded in chain order. Before a layer is merged, the entries its
// `clear` list names are removed from what the earlier layers composed.
//
// Also here: which composed nodes normalisation created rather than the
// author wrote, and the rewriting of spec paths that drops the keys of such
// nodes, so that a path reads as the user wrote the document.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/schema/composition.h"
#include "core/schema/layers.h"
#include "core/schema/validation_finding.h"

namespace quelt {

class SchemaBundle;
struct NormalizedDocument;

// A layer whose `clear` list names entries that cannot be cleared: the
// layer's index and one SchemaLayerInvalidClear per such item.
struct InvalidLayerClears {
  std::uint32_t layer = 0;
  std::vector<ValidationFinding> findings;
};

// The variant index is the failure's fixed code: 0 invalid clears, 1 a
// failed step.
using ChainCompositionFailure = std::variant<InvalidLayerClears, CompositionError>;

// Composes the chain's normalised layers in order.
std::expected<FinishedComposition, ChainCompositionFailure> compose_versioned_layers(
    const SchemaBundle& bundle, std::span<const NormalizedDocument> layers);

// The composition without the entries that layer `layer` of the chain
// clears; an equal composition when it clears nothing.
std::expected<Composition, ChainCompositionFailure> apply_layer_clears(
    const SchemaBundle& bundle, const Composition& composition,
    std::span<const NormalizedDocument> layers, std::uint32_t layer);

// Per composed node, 1 when normalisation created the node in its layer (a
// key or mapping of an expanded shorthand), else 0.
std::vector<std::uint8_t> synthesized_node_flags(std::span<const CompositionProvenance> provenance,
                                                 std::span<const NormalizedDocument> layers);

// The position and value of the first entry of a mapping whose key is the
// text; nothing for another key or a node that is no mapping.
std::optional<std::pair<std::size_t, std::uint64_t>> find_mapping_key(const Document& document,
                                                                      std::uint64_t node,
                                                                      std::string_view key);

// The spec path without the key segments whose key node `hidden` marks, as
// far as the path can be followed through the document; an unparsable path
// comes back unchanged.
std::string strip_synthesized_path_segments(const Document& document,
                                            const std::function<bool(std::uint64_t)>& hidden,
                                            std::string_view path);

}  // namespace quelt
