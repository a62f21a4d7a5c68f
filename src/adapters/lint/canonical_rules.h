// The canonical-form rules: text that restates what the shipped schema
// already implies (a long form of a shorthand, a value equal to its
// default, a quoted expression that is a plain YAML scalar) and a filter
// comparing a donor field with a current-row value where a key pair
// belongs. Also the services the fixer uses to accept an edit: the map
// from document nodes to source nodes, node equivalence, and the rebuilding
// of a document under one edit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/lint/lint_finding.h"
#include "core/document/document.h"

namespace quelt {

struct LintSource;

std::vector<LintFinding> lint_canonical_rules(const LintSource& source);
// The same rules without those whose findings never carry a fix (the
// equality filter), for the fixer.
std::vector<LintFinding> lint_fixable_canonical_rules(const LintSource& source);

// For every node of the source's document, the source node at the same
// place; none when the two trees differ in shape.
std::optional<std::vector<std::size_t>> map_document_to_source(const LintSource& source);

bool nodes_equivalent(const Document& a, std::uint64_t a_node, const Document& b,
                      std::uint64_t b_node);

namespace canonical_edit {
struct Replace {
  std::uint64_t target = 0;
  DocumentNode replacement;
};
struct RemoveEntry {
  std::uint64_t key = 0;
};
struct Redirect {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};
}  // namespace canonical_edit

using CanonicalEdit =
    std::variant<canonical_edit::Replace, canonical_edit::RemoveEntry, canonical_edit::Redirect>;

// Copies `node` and everything under it, children first, to the end of
// `nodes` under the edit; gives the copy's index.
std::uint64_t append_canonical_node(const Document& document, std::uint64_t node,
                                    const CanonicalEdit& edit, std::vector<DocumentNode>& nodes);

// Whether `edited_text` (a decoded text) is the source's document with the
// edits of all the edit fixes made; layout fixes have no edit here.
bool canonical_edits_match(const LintSource& source, std::span<const LintFix* const> fixes,
                           const Document& edited_text);

}  // namespace quelt
