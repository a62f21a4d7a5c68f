/*
 * Indexes the declared columns into a catalog, then builds the current row scope and the
 * specification's names over it.
 */
#include "support/specification_services.h"

#include <vector>

#include "core/ast/specification.h"
#include "core/internal_error.h"
#include "core/specification/name_catalog.h"

namespace quelt::testing {
namespace {

TypingScope declared_column_catalog(const Specification& specification) {
  std::vector<CatalogName> outputs;
  for (const ColumnDeclaration& column : specification.columns) {
    outputs.push_back(CatalogName{column.name.text, static_cast<std::uint8_t>(column.type)});
  }
  auto catalog = index_key_names(outputs, {});
  QUELT_CHECK(catalog.has_value(), "a test specification's declared columns index");
  return *std::move(catalog);
}

}  // namespace

// The names receive the addresses of two sibling members, so those must be declared before them
// and the object must stay where it was built.
SpecificationServices::SpecificationServices(const Specification& specification)
    : catalog_(declared_column_catalog(specification)),
      current_row_{catalog_, {}, {}, {}},
      names_(rows::SpecificationNameInputs{&specification, &catalog_, &current_row_}) {}

}  // namespace quelt::testing
