// Normalisation: a value that passed validation rewritten into its long
// form. Values written short are expanded into the mapping of the class
// they stand for, absent fields with declared defaults are filled (unless
// the caller forbids it), the entries of every class mapping come in the
// class's field order, and every node built records where it came from.
// Nothing is reported here: a value that matches none of its types is
// carried over as it is, since validation has reported it already.
//
// The normaliser appends fresh nodes to a builder, every node after its
// children, so the builder's vector is ready for admission as it stands.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/document/document_node.h"
#include "core/schema/validation_failure.h"
#include "core/schema/validation_memo.h"

namespace quelt {

class Document;
class SchemaBundle;
class TypeExpression;
struct ClassField;
struct NamedType;

// The codes are fixed.
enum class NodeOriginSource : std::uint8_t {
  Document = 0,       // the document being normalised
  SchemaDefault = 1,  // a declared default of the schema
};

struct NodeOrigin {
  NodeOriginSource source{};
  // For a schema default: the bundle layer whose document declares it and
  // the definition whose default it is; no meaning for a document origin.
  std::uint32_t layer = 0;
  std::uint32_t definition = 0;
  // The node that the built node copies, stands for or was created for, in
  // the normalised document or in the declaring layer's document.
  std::uint64_t node = 0;
  // True when the node was created for that node (the key and mapping of an
  // expanded shorthand, the key of a filled default) rather than copied or
  // rewritten from it.
  bool synthesized = false;
  friend bool operator==(const NodeOrigin&, const NodeOrigin&) = default;
};

inline constexpr std::uint32_t kNormalizationDepthLimit = 128;

struct NormalizationDepthLimit {
  std::uint32_t limit = kNormalizationDepthLimit;
  friend bool operator==(const NormalizationDepthLimit&, const NormalizationDepthLimit&) = default;
};

// Normalisation went too deep, or a conformity check failed (carried as it
// came).
using NormalizationFailure = std::variant<NormalizationDepthLimit, ValidationFailure>;

using NormalizationStep = std::expected<std::uint64_t, NormalizationFailure>;

// One type alternative: a node of a parsed type expression (its root for a
// declared alternative).
struct TypeAlternative {
  const TypeExpression* expression = nullptr;
  std::uint32_t node = 0;
};

// A named type being expanded at a node of a frame.
struct ExpansionGuardEntry {
  std::uint64_t frame = 0;
  std::uint64_t node = 0;
  std::uint32_t named_type = 0;
  friend bool operator==(const ExpansionGuardEntry&, const ExpansionGuardEntry&) = default;
};

struct NormalizationBuilder {
  explicit NormalizationBuilder(const SchemaBundle& schema) : bundle(schema) {}

  const SchemaBundle& bundle;
  std::vector<DocumentNode> nodes = {};
  std::vector<NodeOrigin> origins = {};  // one per node, at the same index
  std::vector<ExpansionGuardEntry> guard = {};
  // Every default built takes the next value as its frame id.
  std::uint64_t frame_counter = 0;
  // What the conformity checks learnt about the subtrees they walked.
  ValidationMemo conformity = {};
};

struct NormalizationContext {
  NodeOriginSource source = NodeOriginSource::Document;
  std::uint32_t layer = 0;
  std::uint32_t definition = 0;
  // The document being read (the one handed in, or a layer document while a
  // default is built) and the current node in it.
  const Document* document = nullptr;
  std::uint64_t node = 0;
  // 0 for the document handed in; a default's own frame while it is built.
  std::uint64_t frame = 0;
  // One more for each child node entered, each shorthand expanded and each
  // default built; the steps that stay on one node under another type name
  // add nothing (a named type is entered at most once per node and frame).
  std::uint32_t depth = 0;
  // Absent fields are not filled with defaults below this point (except
  // inside a default being built).
  bool no_defaults = false;
};

// The context of a node of the document handed in, at depth 0.
NormalizationContext document_normalization_context(const Document& document, std::uint64_t node,
                                                    bool no_defaults);

// The node against every type alternative of one definition.
NormalizationStep normalize_definition(NormalizationBuilder& builder, std::uint32_t definition,
                                       const NormalizationContext& context);

// The node against a list of alternatives, in declared order.
NormalizationStep normalize_node(NormalizationBuilder& builder,
                                 std::span<const TypeAlternative> alternatives,
                                 const NormalizationContext& context);

// A mapping against the fields of a class, written in field order.
NormalizationStep normalize_class_mapping(NormalizationBuilder& builder,
                                          std::span<const ClassField> fields,
                                          const NormalizationContext& context);

// The node against a named type (at its position in the bundle's table).
NormalizationStep normalize_named_type(NormalizationBuilder& builder, const NamedType& named_type,
                                       const NormalizationContext& context);

// The declared default of a definition, normalised in a frame of its own.
NormalizationStep materialize_declared_default(NormalizationBuilder& builder,
                                               std::uint32_t definition, std::uint32_t depth);

// The current node and its subtree, unchanged.
NormalizationStep copy_node_verbatim(NormalizationBuilder& builder,
                                     const NormalizationContext& context);

// Whether the current node validates against the alternative, the named
// types expanding in the current frame counting as active.
std::expected<bool, NormalizationFailure> node_matches_alternative(
    NormalizationBuilder& builder, const TypeAlternative& alternative,
    const NormalizationContext& context);

// Appends a text node marked synthesized / a built node; gives its index.
std::uint64_t push_key_text(NormalizationBuilder& builder, std::string text, NodeOrigin origin);
std::uint64_t push_built_node(NormalizationBuilder& builder, DocumentNode node, NodeOrigin origin);

}  // namespace quelt
