// Name lookups among a specification's declarations that the contract
// checks share. Names compare byte for byte; the first declaration of a
// name is the one found.
#pragma once

#include <algorithm>
#include <string_view>

#include "core/ast/specification.h"

namespace quelt::contract_internal {

inline const InputDeclaration* find_input(const Specification& specification,
                                          std::string_view name) {
  for (const InputDeclaration& input : specification.inputs) {
    if (input.name.text == name) return &input;
  }
  return nullptr;
}

inline bool is_input_name(const Specification& specification, std::string_view name) {
  return find_input(specification, name) != nullptr;
}

inline const IntermediateDeclaration* find_intermediate(const Specification& specification,
                                                        std::string_view id) {
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    if (intermediate.id.text == id) return &intermediate;
  }
  return nullptr;
}

// Whether the intermediate's entry writes the key.
inline bool declares_key(const IntermediateDeclaration& intermediate, std::string_view key) {
  return std::find(intermediate.declared_keys.begin(), intermediate.declared_keys.end(), key) !=
         intermediate.declared_keys.end();
}

inline bool row_derives(const RowTemplateDeclaration& row, std::string_view column) {
  return std::any_of(row.derivations.begin(), row.derivations.end(),
                     [&](const RowDerivation& derivation) { return derivation.column == column; });
}

}  // namespace quelt::contract_internal
