// The references of a bound expression, matched one to one with the names
// it reads and packaged with it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/expression/bound_expression.h"
#include "core/specification/bound_reference.h"

namespace quelt {

// Why references do not account for an expression's reads, by code.
enum class ReferenceError : std::uint8_t {
  EmptyPath = 0,          // the expression has no spec path
  DuplicateName = 1,      // two references, or two column names, are equal
  MissingName = 2,        // an identifier has no reference
  UnusedName = 3,         // a reference names no identifier
  UnavailableColumn = 4,  // (raised elsewhere)
  InvalidSource = 5,      // a column name has no plain column read
};

struct ExpressionBinding {
  std::vector<BoundReference> references;  // sorted by name
  std::vector<std::string> columns;        // sorted
  std::unique_ptr<BoundExpression> expression;
};

// Sorts the references by name (bytes, stable) and checks that they and the
// identifiers correspond one to one: the first failing reference decides
// (DuplicateName, UnusedName), then an identifier without a reference gives
// MissingName.
std::expected<std::vector<BoundReference>, ReferenceError> collect_bound_references(
    const std::vector<std::string>& identifiers, std::vector<BoundReference> references);

// EmptyPath, then the match above, then the column names sorted: a repeated
// name gives DuplicateName, a name without a plain column read InvalidSource.
std::expected<ExpressionBinding, ReferenceError> bind_column_references(
    BoundExpression expression, std::vector<BoundReference> references,
    std::vector<std::string> columns);

// An expression with its references, sorted and matched one to one with its
// identifiers (not boxed, and with no column list).
struct AttachedReferences {
  BoundExpression expression;
  std::vector<BoundReference> references;  // sorted by name
};

// EmptyPath when the expression has no spec path, then the match of
// collect_bound_references.
std::expected<AttachedReferences, ReferenceError> attach_bound_references(
    BoundExpression expression, std::vector<BoundReference> references);

}  // namespace quelt
