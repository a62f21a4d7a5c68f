/*
 * Looks up a codelist by identifier across a project's files and judges whether a column can be
 * bound to it. The binding check starts from the lookup and compares types only once a codelist is
 * found. A found codelist is returned as a pointer into the catalogue's sources, so it is valid
 * only while they stay in place.
 */
#include "core/codelist_source/codelist_catalogue.h"

namespace quelt {
namespace {

// Types match exactly, with no widening: an Integer codelist is refused for a Float column.
bool data_type_admits(CodelistDataType data_type, ColumnType column_type) {
  switch (data_type) {
    case CodelistDataType::Text:
      return column_type == ColumnType::Str;
    case CodelistDataType::Integer:
      return column_type == ColumnType::Int;
    case CodelistDataType::Float:
      return column_type == ColumnType::Float;
  }
  return false;
}

}  // namespace

const Codelist* find_codelist(const CodelistCatalogue& catalogue, std::string_view id) {
  for (const CodelistSource* file : catalogue.files) {
    if (file == nullptr) continue;
    for (const Codelist& codelist : file->codelists) {
      if (codelist.id.text == id) return &codelist;
    }
  }
  return nullptr;
}

std::vector<CodelistBindingProblem> find_project_codelist(const CodelistCatalogue& catalogue,
                                                          std::string_view id,
                                                          ColumnType column_type,
                                                          bool has_allowed_values) {
  std::vector<CodelistBindingProblem> problems;
  const Codelist* codelist = find_codelist(catalogue, id);
  if (codelist == nullptr) {
    problems.emplace_back(codelist_binding_problem::Unknown{});
    return problems;
  }
  if (!data_type_admits(codelist->data_type, column_type)) {
    problems.emplace_back(codelist_binding_problem::TypeMismatch{codelist->data_type, column_type});
    if (!has_allowed_values) return problems;
  }
  // The presence of the list counts, not its length, so an empty "items" list also makes allowed
  // values redundant.
  if (has_allowed_values && codelist->items) {
    problems.emplace_back(codelist_binding_problem::RedundantAllowedValues{});
  }
  return problems;
}

}  // namespace quelt
