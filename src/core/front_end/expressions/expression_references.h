// The names a lowered expression reads, and the roles the operations give
// their expression arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/calls/temporal_options.h"

namespace quelt {

struct BoundExpression;


// Where an expression reads a name: in the current row (0), or inside a
// reduction (7). A dataset read whole ("DM.*") is a reduction read.
enum class ReferenceScope : std::uint8_t { Row = 0, Reduction = 7 };

struct ExpressionReference {
  ReferenceScope scope = ReferenceScope::Row;
  std::string name;
  friend bool operator==(const ExpressionReference&, const ExpressionReference&) = default;
};

// For each name the expression references, in byte order: a row entry when
// it is read outside every reduction, then a reduction entry when an
// identifier inside a reduction's span writes it; then one reduction entry
// per dataset read whole, written as the dataset name followed by ".*".
std::vector<ExpressionReference> list_expression_references(const BoundExpression& bound);

}  // namespace quelt
