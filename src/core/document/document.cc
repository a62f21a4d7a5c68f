/*
 * Checks a node vector, seals it into a Document and finds mapping entries by text key. Admission
 * is one pass in index order followed by a reachability check; because children must precede
 * parents, a node's depth follows from depths already recorded, with no recursion. An Admission
 * object carries parent flags and depths from node to node. Malformed input comes back as a
 * failure value, while a bad index passed to Document::node is an internal error.
 */
#include "core/document/document.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "core/internal_error.h"
#include "core/document/scalar_key.h"
#include "core/result.h"

namespace quelt {

const DocumentNode& Document::node(std::uint64_t index) const {
  QUELT_CHECK_LT(index, nodes_.size(), "document node index in range");
  return nodes_[index];
}

bool is_canonical_integer_text(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return false;
  // Only characters are examined and no number is computed, so the text may be longer than any
  // machine integer.
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return false;
  // The whole text is compared, sign included: "0" passes, while "-0", "00" and "007" do not.
  if (digits.front() == '0') return text == "0";
  return true;
}

namespace {

constexpr std::uint64_t kFiniteMagnitudeBits = 0x7FEFFFFFFFFFFFFF;

std::unexpected<AdmissionFailure> refuse(AdmissionFailureKind kind) {
  return std::unexpected(AdmissionFailure{kind, std::nullopt});
}

// Admission state: one parent flag and one depth per node visited so far.
class Admission {
 public:
  explicit Admission(std::size_t node_count) : has_parent_(node_count, false) {
    depths_.reserve(node_count);
  }

  // Claims `child` for the node at `parent`, folding its depth into `depth`.
  std::expected<void, AdmissionFailure> claim(std::uint64_t child, std::uint64_t parent,
                                              std::uint64_t& depth) {
    // This test has to come first: it keeps both lookups below in range and ensures the child's
    // depth is already recorded. It also rules out cycles, since a link can only lead to a lower
    // index.
    if (child >= parent) return refuse(AdmissionFailureKind::ChildNotBeforeParent);
    if (has_parent_[child]) return refuse(AdmissionFailureKind::SecondParent);
    has_parent_[child] = true;
    // A parent is one level deeper than its deepest child. A sequence starts at 1, so holding one
    // scalar of depth 1 makes it max(1, 1 + 1) = 2.
    depth = std::max(depth, depths_[child] + 1);
    return {};
  }

  // Must be called once per node in index order, since a depth is found by its position.
  void record_depth(std::uint64_t depth) { depths_.push_back(depth); }
  bool has_parent(std::uint64_t index) const { return has_parent_[index]; }

  // The keys of one mapping, in a buffer every mapping reuses.
  std::vector<ScalarKey>& keys() { return keys_; }

 private:
  std::vector<bool> has_parent_;
  std::vector<std::uint64_t> depths_;
  std::vector<ScalarKey> keys_;
};

// Whether two of the keys are equal; sorts them.
bool holds_repeated_key(std::vector<ScalarKey>& keys) {
  // Sorting puts equal keys side by side, so one scan of neighbours finds any repeat.
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// Checks one node, claims its children and returns the depth of its subtree, which is 1 for a
// scalar. It relies on all nodes with lower indexes having been admitted before.
std::expected<std::uint64_t, AdmissionFailure> admit_node(const DocumentNode& node,
                                                          std::uint64_t index,
                                                          std::span<const DocumentNode> nodes,
                                                          Admission& admission) {
  switch (node.kind()) {
    case DocumentNodeKind::Integer:
      if (!is_canonical_integer_text(node.integer_text())) {
        return refuse(AdmissionFailureKind::NonCanonicalInteger);
      }
      return 1;
    case DocumentNodeKind::Float:
      // With the sign bit cleared, infinities and NaNs have bit patterns above that of the largest
      // finite double, so one unsigned comparison refuses them for both signs.
      if ((std::bit_cast<std::uint64_t>(node.float_value()) & ~(std::uint64_t{1} << 63)) >
          kFiniteMagnitudeBits) {
        return refuse(AdmissionFailureKind::NonFiniteFloat);
      }
      return 1;
    case DocumentNodeKind::Null:
    case DocumentNodeKind::Bool:
    case DocumentNodeKind::Text:
      return 1;
    case DocumentNodeKind::Sequence: {
      std::uint64_t depth = 1;
      for (std::uint64_t child : node.items()) {
        QUELT_RETURN_IF_ERROR(admission.claim(child, index, depth));
      }
      return depth;
    }
    case DocumentNodeKind::Mapping: {
      // Each entry is checked in order: its key and value claimed, then its
      // key admitted, then the key found new. The repeated keys are found
      // after the other checks, and a repeat before the first other failure
      // is the one refused.
      std::uint64_t depth = 1;
      const auto entries = node.entries();
      std::vector<ScalarKey>& keys = admission.keys();
      keys.clear();
      std::expected<std::uint64_t, AdmissionFailure> outcome = depth;
      for (std::size_t at = 0; at < entries.size(); ++at) {
        const MappingEntry& entry = entries[at];
        // Key and value are claimed separately, so an entry that uses one node for both is refused
        // as SecondParent.
        auto claimed = admission.claim(entry.key, index, depth);
        if (claimed) claimed = admission.claim(entry.value, index, depth);
        if (!claimed) {
          outcome = std::unexpected(std::move(claimed).error());
          break;
        }
        // The claim has shown that the key's index is below this node's, so the access is in
        // range.
        std::optional<ScalarKey> key = scalar_key(nodes[entry.key]);
        if (!key) {
          outcome = refuse(AdmissionFailureKind::KeyNotAdmittedScalar);
          break;
        }
        keys.push_back(std::move(*key));
      }
      // The keys gathered are those before the first other failure.
      if (holds_repeated_key(keys)) {
        return refuse(AdmissionFailureKind::DuplicateMappingKey);
      }
      if (!outcome) return outcome;
      return depth;
    }
  }
  internal_error("document node kind is known");
}

}  // namespace

std::expected<Document, AdmissionFailure> admit_document(std::vector<DocumentNode> nodes,
                                                         std::uint64_t root) {
  if (root >= nodes.size()) return refuse(AdmissionFailureKind::RootOutOfRange);
  Admission admission(nodes.size());
  for (std::uint64_t index = 0; index < nodes.size(); ++index) {
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t depth,
                           admit_node(nodes[index], index, nodes, admission));
    // Tested per node, so the pass stops at the first subtree of 65 levels, even one the root does
    // not reach.
    if (depth > kDocumentDepthLimit) {
      return std::unexpected(AdmissionFailure{AdmissionFailureKind::TooDeep, kDocumentDepthLimit});
    }
    admission.record_depth(depth);
  }
  // With one parent at most per node and parents at higher indexes, climbing from any node ends at
  // one without a parent. If the root is the only such node, every node hangs below it.
  if (admission.has_parent(root)) return refuse(AdmissionFailureKind::Unreachable);
  for (std::uint64_t index = 0; index < nodes.size(); ++index) {
    if (index != root && !admission.has_parent(index)) {
      return refuse(AdmissionFailureKind::Unreachable);
    }
  }
  return Document(std::move(nodes), root);
}

std::optional<std::uint64_t> find_text_key(const Document& document, const DocumentNode& mapping,
                                           std::string_view key) {
  if (mapping.kind() != DocumentNodeKind::Mapping) return std::nullopt;
  for (const MappingEntry& entry : mapping.entries()) {
    const DocumentNode& key_node = document.node(entry.key);
    if (key_node.kind() == DocumentNodeKind::Text && key_node.text_value() == key) {
      return entry.value;
    }
  }
  return std::nullopt;
}

// Unlike find_text_key, this reads the entries without testing the kind, so the caller must pass a
// mapping. The pointer refers to an entry of that mapping and is not to be kept longer than the
// document.
const MappingEntry* find_text_entry(const Document& document, const DocumentNode& mapping,
                                    std::string_view key) {
  for (const MappingEntry& entry : mapping.entries()) {
    const DocumentNode& key_node = document.node(entry.key);
    if (key_node.kind() == DocumentNodeKind::Text && key_node.text_value() == key) return &entry;
  }
  return nullptr;
}

}  // namespace quelt
