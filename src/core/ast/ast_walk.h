// Walkers over the specification tree. None recurses: each keeps an explicit
// work stack, visits depth first in document order and reads the tree only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_terms.h"
#include "core/ast/ast_tree.h"

namespace quelt {

struct Specification;

// How a name is seen from where it stands: tag 1 scopes it to the node given
// (an enclosing source, aggregate or odm node), tag 3 makes it an output
// field of the aggregate given; every other tag, with its node and word, is
// the caller's and is passed down unchanged.
struct ScopeResolution {
  static constexpr std::uint32_t kScopedToNode = 1;
  static constexpr std::uint32_t kAggregateField = 3;

  std::uint32_t tag = 0;
  AstNodeId node = 0;
  std::uint64_t word = 0;
  friend bool operator==(const ScopeResolution&, const ScopeResolution&) = default;
};

// What a walker carries down to a node it will visit.
struct ScopeState {
  std::uint32_t inside_aggregate = 0;
  AstNodeId aggregate = 0;  // the nearest enclosing aggregate
  std::uint32_t in_field_derivation = 0;
  ScopeResolution resolution;
  AstNodeId node = 0;
  friend bool operator==(const ScopeState&, const ScopeState&) = default;
};

// The children of a node as (role, id), in the order of its fields.
std::vector<AstRef> collect_node_children(const AstTree& tree, AstNodeId id);

// The node and the values nested below it through case entries (never their
// conditions), in document order.
std::vector<AstNodeId> collect_subtree_nodes(const AstTree& tree, AstNodeId id);

// The state of a child reached from a parent in `parent` through `role`.
ScopeState child_scope_state(const AstTree& tree, const ScopeState& parent, AstRole role,
                             AstNodeId child);

struct NameNodeText {
  std::string text;
  ScopeResolution resolution;
  AstNodeId node = 0;
  friend bool operator==(const NameNodeText&, const NameNodeText&) = default;
};

// Every NameNode reached from `id`, with the resolution it is seen in.
std::vector<NameNodeText> collect_subtree_texts(const AstTree& tree, AstNodeId id,
                                                ScopeResolution resolution);

// Records the resolution of every node reached; a node reached again
// overwrites its entry.
void index_subtree_nodes(const AstTree& tree, AstNodeId id, ScopeResolution resolution,
                         std::map<AstNodeId, ScopeResolution>& index);

struct FunctionCallSite {
  std::string path;
  std::string owner;
  std::uint64_t word = 0;
  AstNodeId node = 0;
  bool inside_aggregate = false;
  friend bool operator==(const FunctionCallSite&, const FunctionCallSite&) = default;
};

// What `collect_function_calls` appends to: the sites, the length of the
// site list before each site, and a counter per site class (0 to 2).
struct FunctionCallCollection {
  std::vector<FunctionCallSite> sites;
  std::vector<std::size_t> marks;
  std::array<std::uint64_t, 3> class_counts{};
};

// Appends a site for every FunctionNode reached from `id`, counting each
// under `site_class`; a class above 2 is a broken invariant.
void collect_function_calls(const AstTree& tree, AstNodeId id, ScopeResolution resolution,
                            std::string_view owner, std::uint32_t site_class,
                            FunctionCallCollection& out);

// Where a site's names are seen: the specification's own scope (0) or the
// scope of the intermediate at `intermediate` (2).
struct SiteScope {
  static constexpr std::uint32_t kSpecification = 0;
  static constexpr std::uint32_t kIntermediate = 2;

  std::uint32_t tag = kSpecification;
  std::uint64_t intermediate = 0;
  friend bool operator==(const SiteScope&, const SiteScope&) = default;
};

// Kinds of expression sites.
enum class SiteKind : std::uint64_t {
  ColumnDerivation = 0,
  RowItem = 1,
  Filter = 2,  // first index 0 specification, 1 row (second: row), 2 intermediate (second)
  RowRoot = 3,
  IntermediateKeyTerm = 4,
  IntermediateRange = 5,
  IntermediateExpression = 6,
  OrderTerm = 7,  // first index 0 intermediate (second: its index), 1 specification
  IntermediateField = 8,
  Verification = 9,
  ColumnEntry = 10,
};

struct ExpressionSite {
  SiteKind kind = SiteKind::ColumnDerivation;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  SiteScope scope;
  AstNodeId root = 0;
  friend bool operator==(const ExpressionSite&, const ExpressionSite&) = default;
};

// Every place of a specification where an expression tree starts.
std::vector<ExpressionSite> collect_expression_roots(const Specification& specification);

// The key-term nodes of every aggregate keyed by terms below the column
// derivations and row items, then the intermediates' own key sources.
std::vector<AstNodeId> collect_key_term_nodes(const Specification& specification);

}  // namespace quelt
