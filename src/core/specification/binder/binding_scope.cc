/*
 * Looks up what a scope holds and what its names can reach: its tree and name tables, the parts of
 * a dotted name, and the column names a source entry offers.
 */
#include "core/specification/binder/binding_scope.h"

#include "core/internal_error.h"

namespace quelt::binder {

std::optional<std::string> BindingScope::row_name() const {
  if (row_mode != RowMode::RowWithCurrentName) return std::nullopt;
  return current_name;
}

// The tree and services pointers start out null, so whoever builds the scope sets them before this
// accessor or names() runs.
const AstTree& BindingScope::ast() const {
  QUELT_CHECK(tree != nullptr, "a binding scope holds its specification tree");
  return *tree;
}

BinderServices& BindingScope::names() const {
  QUELT_CHECK(services != nullptr, "a binding scope holds its name tables");
  return *services;
}

std::optional<std::string_view> first_segment(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(0, dot);
}

// Without a dot, find gives npos and substr clamps it to the length; ".AGE" gives an empty text.
std::string_view leading_segment(std::string_view name) { return name.substr(0, name.find('.')); }

SourceColumnList source_column_names(const SourceEntry& entry, std::span<const InputEntry> inputs) {
  SourceColumnList list;
  // A list that is present but empty still wins and yields no names. The views borrow from entry
  // and inputs, which must outlive the result unchanged.
  if (entry.joined_columns) {
    for (const std::string& name : *entry.joined_columns) list.names.push_back(name);
    return list;
  }
  if (entry.derived) {
    for (const std::string& name : entry.derived->columns) list.names.push_back(name);
    return list;
  }
  const std::vector<ColumnEntry>* columns = nullptr;
  switch (entry.kind) {
    case SourceKind::Input:
      if (entry.input_index < inputs.size()) columns = &inputs[entry.input_index].columns;
      break;
    case SourceKind::Named:
    case SourceKind::Unnamed:
    case SourceKind::Intermediate:
      columns = &entry.columns;
      break;
    case SourceKind::Columnless:
      break;
  }
  if (columns != nullptr) {
    for (const ColumnEntry& column : *columns) list.names.push_back(column.name);
  }
  return list;
}

}  // namespace quelt::binder
