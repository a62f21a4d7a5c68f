/*
 * Gathers what a lookup check may refer to: the columns with their types, and the datasets with
 * the source of their columns. Inputs are first paired with their decoded schemas, and the pairs
 * then decide which schema source each input's dataset gets. The result holds views and pointers,
 * so the specification and the schemas must outlive it.
 */
#include "core/producer_contract/lookup_check_context.h"

#include <algorithm>

#include "core/ast/specification.h"
#include "core/producer_contract/input_field_schemas.h"

namespace quelt {

std::vector<SchemaPair> input_schema_pairs(std::span<const InputDeclaration> inputs,
                                           std::span<const TableSchema* const> schemas) {
  std::vector<SchemaPair> pairs;
  const std::size_t count = std::min(inputs.size(), schemas.size());
  for (std::size_t position = 0; position < count; ++position) {
    // A null slot is skipped, so a pair's position is not its input's position; later code has to
    // find pairs by name.
    if (schemas[position] != nullptr) {
      pairs.push_back(SchemaPair{inputs[position].name.text, schemas[position]});
    }
  }
  return pairs;
}

std::vector<ContractDataset> producer_dataset_list(
    std::span<const InputDeclaration> inputs,
    std::span<const IntermediateDeclaration> intermediates, std::span<const SchemaPair> pairs) {
  std::vector<ContractDataset> datasets;
  datasets.reserve(inputs.size() + intermediates.size());
  for (const InputDeclaration& input : inputs) {
    const std::string_view name = input.name.text;
    const auto pair = std::ranges::find_if(
        pairs, [name](const SchemaPair& entry) { return entry.input == name; });
    // The order of these cases is the precedence: an input with both a decoded schema and declared
    // `types` offers only the decoded one. An input with neither still gets a dataset, so its name
    // stays known.
    if (pair != pairs.end()) {
      datasets.push_back(ContractDataset{name, dataset_schema::Decoded{pair->schema}});
    } else if (!input.types.empty()) {
      datasets.push_back(ContractDataset{name, dataset_schema::DeclaredTypes{input.types}});
    } else {
      datasets.push_back(ContractDataset{name, dataset_schema::None{}});
    }
  }
  for (const IntermediateDeclaration& intermediate : intermediates) {
    if (intermediate.derivations.empty()) continue;
    datasets.push_back(ContractDataset{intermediate.id.text,
                                       dataset_schema::Derivations{intermediate.derivations}});
  }
  return datasets;
}

LookupCheckContext lookup_check_context(const Specification& specification,
                                        std::span<const TableSchema* const> schemas) {
  // This list may end with the function: the datasets copy its schema pointers and take their
  // names from the specification.
  const std::vector<SchemaPair> pairs = input_schema_pairs(specification.inputs, schemas);
  LookupCheckContext context;
  context.datasets =
      producer_dataset_list(specification.inputs, specification.intermediates, pairs);
  context.columns.reserve(specification.columns.size());
  for (const ColumnDeclaration& column : specification.columns) {
    context.columns.push_back(CataloguedColumn{column.name.text, column.type});
  }
  return context;
}

}  // namespace quelt
