// Schema composition: one entry of a keyed section of a specification layer
// (a row, column or intermediate, an input or a window) merged with the
// entry of the same identity that the layers before it composed.
//
// The merge follows the schema: mappings of a class or a dictionary merge
// key by key, an operation merges with the same operation, a value merges
// only with an older value of the same union alternative, and everything
// else (scalars, lists, a value of another shape) is replaced whole by the
// newer layer's value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "core/document/document.h"
#include "core/schema/validation_failure.h"

namespace quelt {

class SchemaBundle;

// How deep composition, merging and clearing walk before they give up.
inline constexpr std::uint32_t kCompositionDepthLimit = 128;

// A document that is not shaped as its schema and its validation promise:
// a broken guarantee of an earlier step rather than a user's mistake.
struct CompositionShapeFailure {
  friend bool operator==(const CompositionShapeFailure&, const CompositionShapeFailure&) = default;
};

struct CompositionDepthLimit {
  std::uint32_t limit = kCompositionDepthLimit;
  friend bool operator==(const CompositionDepthLimit&, const CompositionDepthLimit&) = default;
};

// What ends composing, merging or clearing: a shape or depth failure, a
// conformity check that failed, or a rebuilt document that is not admitted.
using CompositionError = std::variant<CompositionShapeFailure, CompositionDepthLimit,
                                      ValidationFailure, AdmissionFailure>;

// Which document a composed node was taken from.
enum class ComposedSide : std::uint8_t { Old = 0, New = 1 };

struct ComposedNodeOrigin {
  ComposedSide side = ComposedSide::New;
  std::uint64_t node = 0;
  friend bool operator==(const ComposedNodeOrigin&, const ComposedNodeOrigin&) = default;
};

// One entry of a section: the document it stands in and its node.
struct EntryReference {
  const Document* document = nullptr;
  std::uint64_t node = 0;
};

// The composed entry: an admitted document and one origin per node.
struct ComposedEntry {
  Document document;
  std::vector<ComposedNodeOrigin> origins;
};

// Composes the new entry over the old one (absent for an entry no earlier
// layer wrote) against the section field's definition, which must declare
// one list or dictionary type.
std::expected<ComposedEntry, CompositionError> compose_section_entry(
    const SchemaBundle& bundle, std::uint32_t section_definition,
    std::optional<EntryReference> old_entry, EntryReference new_entry);

}  // namespace quelt
