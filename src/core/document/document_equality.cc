/*
 * Compares two sealed documents by walking pairs of nodes from the roots, with a stack of pending
 * pairs in place of recursion. Sequences must agree item by item, mappings may list their entries
 * in different orders, and other pairs go to node_equal. The first difference ends the walk.
 * Mapping comparison depends on admission having made the keys unique scalars.
 */
#include "core/document/document_equality.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/internal_error.h"
#include "core/document/document.h"
#include "core/document/scalar_key.h"

namespace quelt {

// Compares a sequence by its child indexes, not by what they refer to, so equal content under
// different numbering counts as different. That is why documents_equal expands pairs of containers
// itself.
bool node_equal(const DocumentNode& a, const DocumentNode& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case DocumentNodeKind::Null:
      return true;
    case DocumentNodeKind::Bool:
      return a.bool_value() == b.bool_value();
    case DocumentNodeKind::Integer:
      // Canonical integers have one spelling per value, so comparing texts is enough.
      return a.integer_text() == b.integer_text();
    case DocumentNodeKind::Float:
      // This is numeric comparison, so 0.0 equals -0.0.
      return a.float_value() == b.float_value();
    case DocumentNodeKind::Text:
      return a.text_value() == b.text_value();
    case DocumentNodeKind::Sequence:
      return std::ranges::equal(a.items(), b.items());
    case DocumentNodeKind::Mapping:
      return std::ranges::equal(a.entries(), b.entries());
  }
  internal_error("document node kind is known");
}

namespace {

ScalarKey admitted_key(const DocumentNode& key_node) {
  std::optional<ScalarKey> key = scalar_key(key_node);
  // Admission refuses mappings whose keys give no scalar key, so an empty result here means a
  // broken invariant, not bad input.
  if (!key) internal_error("admitted scalar mapping key");
  return std::move(*key);
}

}  // namespace

bool documents_equal(const Document& a, const Document& b) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pending{{a.root(), b.root()}};
  while (!pending.empty()) {
    auto [left_index, right_index] = pending.back();
    pending.pop_back();
    const DocumentNode& left = a.node(left_index);
    const DocumentNode& right = b.node(right_index);
    if (left.kind() == DocumentNodeKind::Sequence && right.kind() == DocumentNodeKind::Sequence) {
      auto left_items = left.items();
      auto right_items = right.items();
      // Equal sizes let one index serve both sides in the loop below.
      if (left_items.size() != right_items.size()) return false;
      for (std::size_t item = 0; item < left_items.size(); ++item) {
        pending.emplace_back(left_items[item], right_items[item]);
      }
    } else if (left.kind() == DocumentNodeKind::Mapping &&
               right.kind() == DocumentNodeKind::Mapping) {
      auto left_entries = left.entries();
      auto right_entries = right.entries();
      if (left_entries.size() != right_entries.size()) return false;
      // Keys are unique, so when both mappings hold the same keys in the
      // same order each entry pairs with the one at its own position.
      bool same_order = true;
      for (std::size_t at = 0; at < left_entries.size() && same_order; ++at) {
        same_order = admitted_key(a.node(left_entries[at].key)) ==
                     admitted_key(b.node(right_entries[at].key));
      }
      if (same_order) {
        for (std::size_t at = 0; at < left_entries.size(); ++at) {
          // Equal key identity is not taken as sufficient: the key nodes must also agree in kind
          // and value.
          if (!node_equal(a.node(left_entries[at].key), b.node(right_entries[at].key))) {
            return false;
          }
          pending.emplace_back(left_entries[at].value, right_entries[at].value);
        }
        continue;
      }
      // b's entries sorted by key identity, searched by bisection.
      std::vector<std::pair<ScalarKey, MappingEntry>> index;
      index.reserve(right_entries.size());
      for (const MappingEntry& entry : right_entries) {
        index.emplace_back(admitted_key(b.node(entry.key)), entry);
      }
      std::ranges::sort(index, {}, &std::pair<ScalarKey, MappingEntry>::first);
      // Sizes are equal and keys unique, so once each left key is found on the right, no right
      // entry is left over. For {a: 1, b: 2} against {b: 2, a: 1}, the first position already
      // differs, and the search then pairs a with a and b with b.
      for (const MappingEntry& entry : left_entries) {
        const ScalarKey key = admitted_key(a.node(entry.key));
        auto found =
            std::ranges::lower_bound(index, key, {}, &std::pair<ScalarKey, MappingEntry>::first);
        // lower_bound gives the first key not less than the one sought, which may be a different
        // key, so equality is tested as well.
        if (found == index.end() || found->first != key) return false;
        if (!node_equal(a.node(entry.key), b.node(found->second.key))) return false;
        pending.emplace_back(entry.value, found->second.value);
      }
    } else if (!node_equal(left, right)) {
      // Pairs of different kinds, such as a sequence against a mapping, also end here, through the
      // kind test in node_equal.
      return false;
    }
  }
  return true;
}

}  // namespace quelt
