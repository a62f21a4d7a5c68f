// What the checks of a specification's lookup declarations may address,
// built once before the first declaration is checked: the catalogued
// columns with their declared types, and the datasets of the producer
// contract with the schema each one offers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_terms.h"

namespace quelt {

struct Specification;
struct InputDeclaration;
struct IntermediateDeclaration;
struct IntermediateDerivation;
struct DeclaredFieldType;
struct TableSchema;

// A declared input whose source was decoded, with the schema decoded.
struct SchemaPair {
  std::string_view input;
  const TableSchema* schema = nullptr;
};

// Where a dataset of the contract takes its columns from: the decoded
// schema of its input, the input's declared `types`, an intermediate's
// declared derivations, or nowhere.
namespace dataset_schema {
struct Decoded {
  const TableSchema* schema = nullptr;
};
struct DeclaredTypes {
  std::span<const DeclaredFieldType> types;
};
struct Derivations {
  std::span<const IntermediateDerivation> derivations;
};
struct None {};
}  // namespace dataset_schema
using DatasetSchemaSource = std::variant<dataset_schema::Decoded, dataset_schema::DeclaredTypes,
                                         dataset_schema::Derivations, dataset_schema::None>;

struct ContractDataset {
  std::string_view name;
  DatasetSchemaSource schema;
};

struct CataloguedColumn {
  std::string_view name;
  FieldTypeCode type = FieldTypeCode::Str;
};

// Borrows from the specification and the schemas it was built from.
struct LookupCheckContext {
  std::vector<CataloguedColumn> columns;
  std::vector<ContractDataset> datasets;
};

// Inputs and schema slots side by side, up to the shorter list; a slot
// without a schema (its source was not decoded) gives no pair.
std::vector<SchemaPair> input_schema_pairs(std::span<const InputDeclaration> inputs,
                                           std::span<const TableSchema* const> schemas);

// One dataset per declared input, in declaration order (its decoded
// schema, else its declared `types` when it declares any, else nothing),
// then one per intermediate that declares derivations, which are its
// columns.
std::vector<ContractDataset> producer_dataset_list(
    std::span<const InputDeclaration> inputs,
    std::span<const IntermediateDeclaration> intermediates, std::span<const SchemaPair> pairs);

// `schemas` holds one slot per declared input position (null: not
// decoded).
LookupCheckContext lookup_check_context(const Specification& specification,
                                        std::span<const TableSchema* const> schemas);

}  // namespace quelt
