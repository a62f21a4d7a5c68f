// Which kinds of value a node of the specification tree can yield, decided
// before any data is read. The tree answers for its own literals, lists,
// links and expressions; the caller's resolver answers for names and for the
// nodes whose kinds the caller keeps.
//
// The inference never fails: what cannot be decided is every kind. It walks
// the tree with a stack of its own and answers every kind for a node it
// meets again while that node is still being inferred, so a link cycle or a
// derivation that reads itself ends instead of looping.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "core/ast/ast_fwd.h"
#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/ast_walk.h"
#include "core/ast/literal_slot.h"
#include "core/value/value_kinds.h"

namespace quelt {

// A name the tree cannot type by itself, with the reference context it
// stands in.
struct KindReference {
  std::string name;
  ScopeResolution context;
  AstNodeId node = 0;  // the name node
};

class KindResolver {
 public:
  virtual ~KindResolver() = default;
  virtual ValueKinds reference_kinds(const KindReference& reference) = 0;
  // Asked for project-function nodes, whose kinds the caller keeps.
  virtual ValueKinds node_kinds(AstNodeId node) = 0;
};

// The resolver a binder passes: names go to its scope's resolver; the kinds
// of a node come from the binder's own declared column types by node (the
// one kind of the type; every kind for a node it does not list or lists
// without a type).
class ScopedKindResolver final : public KindResolver {
 public:
  ScopedKindResolver(KindResolver& scope,
                     const std::map<AstNodeId, std::optional<ColumnType>>& declared)
      : scope_(scope), declared_(declared) {}
  ValueKinds reference_kinds(const KindReference& reference) override;
  ValueKinds node_kinds(AstNodeId node) override;

 private:
  KindResolver& scope_;
  const std::map<AstNodeId, std::optional<ColumnType>>& declared_;
};

// The kinds a built-in operation yields from the kinds of its arguments
// (given in argument order); the operations' own rules, supplied by the
// binder that owns them.
class OperationKinds {
 public:
  virtual ~OperationKinds() = default;
  virtual ValueKinds operation_result_kinds(const ast::CallNode& call,
                                            std::span<const ValueKinds> argument_kinds) const = 0;
};

// What one inference works in. Only infer_expression_kinds creates one.
struct KindInferenceContext {
  const AstTree& tree;
  KindResolver& resolver;
  const OperationKinds& operations;
  ScopeResolution default_context;
  // The reference context of every node below the start node.
  std::map<AstNodeId, ScopeResolution> contexts;
  // Nodes already answered, and nodes whose answer is being worked out.
  std::map<AstNodeId, ValueKinds> answered;
  std::set<AstNodeId> in_progress;
};

// Indexes the reference contexts below `node` (starting from `context`) and
// infers the node's kinds. A call made again for the same node while it is
// being inferred on this thread (a resolver that follows a name back to its
// own derivation), or nested deeper than 128 calls, answers every kind.
ValueKinds infer_expression_kinds(const AstTree& tree, AstNodeId node, ScopeResolution context,
                                  KindResolver& resolver, const OperationKinds& operations);

// The kinds of one node in an inference already under way.
ValueKinds infer_node_kinds(KindInferenceContext& context, AstNodeId node);

// The kinds of a written literal: none for null and for a float that is not
// finite, every kind for a literal of another kind.
ValueKinds literal_slot_kinds(const LiteralSlot& literal);

}  // namespace quelt
