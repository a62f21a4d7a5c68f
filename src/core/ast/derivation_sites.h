// The derivation sites of a specification's columns as the producer
// contract reads them, and the driver expressions the intermediate readers
// check once and share.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/spec_error.h"

namespace quelt {

struct Specification;
struct SubtreeCheckContext;

// A driver expression checked once: its root and its decoded literal.
struct DriverExpression {
  AstNodeId root = 0;
  std::optional<LocatedConstant> literal;
};
using DriverExpressionCache = std::map<AstNodeId, std::shared_ptr<const DriverExpression>>;

// The cached entry of the node, or the node checked and cached: a name is
// accepted as it stands, a project function only when the context admits
// it (an unsupported "function" otherwise), anything else through the
// subtree check.
std::expected<std::shared_ptr<const DriverExpression>, SpecError> cached_driver_expression(
    DriverExpressionCache& cache, const SubtreeCheckContext& context,
    const Specification& specification, AstNodeId node);

}  // namespace quelt
