// A sealed document: a node vector that admission has checked to be a
// well-formed tree of admitted scalars.
//
// Every reader of documents (validation, normalisation, the specification
// decoder) takes a sealed Document and never re-checks its invariants:
// children precede their parents, every node but the root has exactly one
// parent, integers are canonical, floats finite, mapping keys are unique
// scalars, and the tree is at most 64 levels deep.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/document/document_node.h"

namespace quelt {

// The deepest tree admission accepts, counting the root as level 1.
inline constexpr std::uint64_t kDocumentDepthLimit = 64;

struct AdmissionFailure;

class Document {
 public:
  std::span<const DocumentNode> nodes() const noexcept { return nodes_; }
  std::uint64_t root() const noexcept { return root_; }
  // The node at an index of this document (an internal error when out of range).
  const DocumentNode& node(std::uint64_t index) const;
  const DocumentNode& root_node() const { return node(root_); }

 private:
  friend std::expected<Document, AdmissionFailure> admit_document(std::vector<DocumentNode> nodes,
                                                                  std::uint64_t root);
  Document(std::vector<DocumentNode> nodes, std::uint64_t root)
      : nodes_(std::move(nodes)), root_(root) {}

  std::vector<DocumentNode> nodes_;
  std::uint64_t root_;
};

// The codes are fixed; builders of documents react to them by kind.
enum class AdmissionFailureKind : std::uint8_t {
  RootOutOfRange = 0,
  ChildNotBeforeParent = 1,
  SecondParent = 2,
  Unreachable = 3,
  NonCanonicalInteger = 4,
  NonFiniteFloat = 5,
  KeyNotAdmittedScalar = 6,
  DuplicateMappingKey = 7,
  TooDeep = 8,
};

struct AdmissionFailure {
  AdmissionFailureKind kind{};
  // Set for TooDeep only: the depth limit that was exceeded.
  std::optional<std::uint64_t> depth_limit;
  friend bool operator==(const AdmissionFailure&, const AdmissionFailure&) = default;
};

// Checks the node vector and seals it with its root, or reports the first
// failure found (nodes in index order; within a mapping pair: key index,
// value index, key scalar, key uniqueness). The vector is consumed either way.
std::expected<Document, AdmissionFailure> admit_document(std::vector<DocumentNode> nodes,
                                                         std::uint64_t root);

// Whether an integer text is canonical: an optional "-", then digits with no
// leading zero, "0" only alone (so "-0" is not canonical).
bool is_canonical_integer_text(std::string_view text);

// The value node of the first pair of a mapping whose key is the text `key`;
// nothing for a missing key or a node that is not a mapping.
std::optional<std::uint64_t> find_text_key(const Document& document, const DocumentNode& mapping,
                                           std::string_view key);

// The first pair of a mapping whose key is the text `key`; null when there is
// none.
const MappingEntry* find_text_entry(const Document& document, const DocumentNode& mapping,
                                    std::string_view key);

}  // namespace quelt
