// The checks of an aggregate node before anything is bound: the range of
// `quantile`, the options against the reducers the expression uses, the
// derive step, the match key, and the rule that a derive step names exactly
// one relation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_terms.h"
#include "core/ast/ast_tree.h"
#include "core/ast/spec_error.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct Specification;
struct SubtreeCheckContext;

// What the derive step asks about the names its derivations qualify with.
class DeriveIntermediateTests {
 public:
  virtual ~DeriveIntermediateTests() = default;
  virtual bool is_named_intermediate(std::string_view name) const = 0;
  // Whether the named intermediate declares `keep` or `nearest`.
  virtual bool declares_selection(std::string_view name) const = 0;
};

// The tests over every intermediate of a specification.
class SpecificationIntermediateTests final : public DeriveIntermediateTests {
 public:
  explicit SpecificationIntermediateTests(const Specification& specification)
      : specification_(specification) {}
  bool is_named_intermediate(std::string_view name) const override;
  bool declares_selection(std::string_view name) const override;

 private:
  const Specification& specification_;
};

// One per-record variable of a derive step.
struct DeriveBinding {
  std::string name;
  std::string spec_path;
  // The named intermediates the derivation reads, in reading order.
  std::vector<std::string> intermediates;
  std::optional<OwnedCell> unconvertible;
  AstNodeId node = 0;
  FieldTypeCode type = FieldTypeCode::Unknown;
  friend bool operator==(const DeriveBinding&, const DeriveBinding&) = default;
};

struct DeriveStep {
  std::vector<DeriveBinding> bindings;
  // The relations the derivations qualify with, and the qualified names.
  std::vector<std::string> relations;
  std::vector<std::string> references;
};

// Nothing when the aggregate declares no derive step. With a check context
// each derivation is also checked as a subtree at `depth` + 1.
std::expected<std::optional<DeriveStep>, SpecError> check_derive_bindings(
    const AstTree& tree, AstNodeId node, const DeriveIntermediateTests& tests,
    bool include_function, const SubtreeCheckContext* check, std::uint64_t depth);

// The handler of the subtree check for an aggregate node.
std::optional<SpecError> check_aggregate_node(const AstTree& tree, AstNodeId node,
                                              const SubtreeCheckContext& check,
                                              const DeriveIntermediateTests& tests);

}  // namespace quelt
