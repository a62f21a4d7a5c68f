// What derivation resolution reads, taken from a decoded specification: the
// declaration lists in the resolver's terms, and the specification tree
// answering the resolver's questions about its nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/resolution/resolution_source.h"

namespace quelt {

struct Specification;
struct AstTree;

// The specification tree seen by resolution. Holds a reference to the
// specification, which must outlive it.
class SpecificationResolutionTree final : public ResolutionTree {
 public:
  explicit SpecificationResolutionTree(const Specification& specification);

  ResolutionNodeForm form(ResolutionNodeId node) const override;
  const ExpressionPolicyViolation* recorded_failure(ResolutionNodeId node) const override;
  std::uint8_t flag_byte(ResolutionNodeId node) const override;
  std::vector<ResolutionChild> children(ResolutionNodeId node) const override;
  ResolutionScope child_scope(ResolutionNodeId parent, const ResolutionScope& scope,
                              const ResolutionChild& child) const override;
  std::string_view text(ResolutionNodeId node) const override;
  ResolutionAggregate aggregate(ResolutionNodeId node) const override;
  ResolutionNodeId odm_item(ResolutionNodeId node) const override;
  std::optional<std::string> path_key_segment(ResolutionNodeId node) const override;

 private:
  const AstTree& tree_;
  // The node each node was first reached from, and the role it stands in
  // there; the aggregate a name stands in is found by walking up.
  std::vector<std::optional<ResolutionNodeId>> parents_;
  std::vector<std::uint8_t> parent_roles_;
};

// The declarations of a decoded specification as resolution reads them.
ResolutionSpecification resolution_specification_of(const Specification& specification);

}  // namespace quelt
