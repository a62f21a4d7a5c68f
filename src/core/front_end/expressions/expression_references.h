// The names a lowered expression reads, and the roles the operations give
// their expression arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

struct BoundExpression;

// The role an operation's argument table gives an argument key.
enum class ArgumentRole : std::uint8_t {
  Sources = 0,
  Source = 1,
  Template = 2,
  Start = 3,
  End = 4,
  NotBefore = 5,
  NotAfter = 6,
  Fallback = 7,
  Reference = 8,
  Year = 9,
  Month = 10,
  Day = 11,
  Hour = 12,
  Minute = 13,
  Second = 14,
  Days = 15,
  Amount = 16,
  Date = 17,  // baseline_flag's date field, lowered into an order term
  None = 18,
};

// The role of a key text; None for any other key.
ArgumentRole argument_role_of_key(std::string_view key);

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
