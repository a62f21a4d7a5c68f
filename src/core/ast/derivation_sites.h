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

struct DerivationSite {
  std::string path;  // the rendered path of the column's derivation
  std::size_t column = 0;
  AstNodeId root = 0;
  friend bool operator==(const DerivationSite&, const DerivationSite&) = default;
};

struct DerivationSites {
  std::vector<DerivationSite> sites;
  // Whether a selected column derives through a row function.
  bool selected_row_function = false;
};

// Every column must have a derivation (the bare refusal otherwise), its
// literal must decode and its derivation pass the subtree check. Constructs
// the engine does not support are appended to `unsupported` and the walk
// goes on; any other error ends it.
std::expected<DerivationSites, SpecError> column_derivation_sites(
    const SubtreeCheckContext& context, const Specification& specification,
    const std::optional<std::set<std::size_t>>& selected,
    std::vector<UnsupportedConstruct>& unsupported);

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
