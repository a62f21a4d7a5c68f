// The generated column definitions of a document's copies, and their splice
// into the document's `columns` sequence in place of the copying items.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/ast/located_path.h"
#include "core/copy_expansion/copy_context.h"
#include "core/document/document.h"

namespace quelt {

// Where a node of a chain document comes from: a place in a source text, or
// another node it refers to (the node it was copied or generated from).
struct ReferredNode {
  std::uint64_t node = 0;
  friend bool operator==(const ReferredNode&, const ReferredNode&) = default;
};
using ChainNodeOrigin = std::variant<NodeSourcePosition, ReferredNode>;

// A document with one origin per node, in node order.
struct OriginatedDocument {
  Document document;
  std::vector<ChainNodeOrigin> origins;
};

// The generated document {"columns": [definitions...]}, the node of each
// definition in order, and for each the node of the listed name in the
// copying document it was made for.
struct ExpandedCopies {
  Document document;
  std::vector<std::uint64_t> definitions;
  std::vector<std::uint64_t> listed_names;
};

// Builds one definition per listed name of the document's copies: "name",
// "type", "label", "derivation" (dataset + "." + name) and, when the item
// declares its own submission, or the chain declares a model and lists the
// column in a non-empty `output.columns`, "submission" with the producer's
// metadata and a Predecessor origin. Every copy must have its producer and
// every name its column (the checks come first; a broken assumption is an
// internal error); the only failure is the admission of the result.
std::expected<ExpandedCopies, AdmissionFailure> expand_column_copies(
    const CopyContext& context, std::uint64_t document_position, const Document& document,
    const ProducerOutputs& producers);

// One copying item: where it stands and how many definitions replace it.
struct CopySplice {
  std::uint64_t position = 0;
  std::uint64_t count = 0;
};

// The splices of one document's copies, in entry order.
std::vector<CopySplice> copy_splices(std::span<const CopyEntry> entries);

inline constexpr std::uint64_t kCopyDepthLimit = 128;

namespace document_copy_failure {
// The root is no mapping, or its "columns" value is no sequence.
struct Shape {
  friend bool operator==(const Shape&, const Shape&) = default;
};
struct Depth {
  std::uint64_t limit = kCopyDepthLimit;
  friend bool operator==(const Depth&, const Depth&) = default;
};
struct Admission {
  AdmissionFailure failure;
  friend bool operator==(const Admission&, const Admission&) = default;
};
}  // namespace document_copy_failure

using DocumentCopyFailure =
    std::variant<document_copy_failure::Shape, document_copy_failure::Depth,
                 document_copy_failure::Admission>;

// The document with each copying item of its `columns` sequence replaced by
// its generated definitions (taken in order from the normalised generated
// document), the columns around them in their order. A generated node that
// refers to another node now refers where the origin of its listed name
// (`listed_names`, nodes of `document`) points.
std::expected<OriginatedDocument, DocumentCopyFailure> splice_copied_columns(
    const OriginatedDocument& document, const OriginatedDocument& generated,
    std::span<const CopySplice> splices, std::span<const std::uint64_t> listed_names);

// Appends a copy of the source node (children first) to the target, and
// answers its index. Each copied node keeps its source origin, except that
// a referring origin is replaced by `override` when one is given. Deeper
// than kCopyDepthLimit below the starting depth fails.
std::expected<std::uint64_t, DocumentCopyFailure> copy_document_node(
    std::vector<DocumentNode>& nodes, std::vector<ChainNodeOrigin>& origins,
    const OriginatedDocument& source, std::uint64_t node,
    const std::optional<ChainNodeOrigin>& override, std::uint64_t depth);

}  // namespace quelt
