#include "core/specification/binder/derivation_binding_context.h"

#include "core/internal_error.h"

namespace quelt::binder {

std::optional<std::string> DerivationBindingContext::row_name() const {
  if (mode != ReaderMode::TemplateReader) return std::nullopt;
  return row_id;
}

const AstTree& DerivationBindingContext::ast() const {
  QUELT_CHECK(tree != nullptr, "a binding context holds its specification tree");
  return *tree;
}

const TypingScope& DerivationBindingContext::typing_scope() const {
  QUELT_CHECK(typing != nullptr, "a binding context holds its typing scope");
  return *typing;
}

BinderServices& DerivationBindingContext::names() const {
  QUELT_CHECK(services != nullptr, "a binding context holds its name tables");
  return *services;
}

std::optional<std::string_view> first_segment(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(0, dot);
}

std::string_view leading_segment(std::string_view name) { return name.substr(0, name.find('.')); }

SourceColumnList source_column_names(const BoundSource& entry, std::span<const InputEntry> inputs) {
  SourceColumnList list;
  if (entry.base == SourceBase::Failed) return list;
  if (entry.override_columns) {
    for (const std::string& name : *entry.override_columns) list.names.push_back(name);
    return list;
  }
  if (entry.extension) {
    for (const std::string& name : entry.extension->columns) list.names.push_back(name);
    return list;
  }
  const std::vector<ColumnEntry>* columns = nullptr;
  switch (entry.base) {
    case SourceBase::Input:
      if (entry.input_index < inputs.size()) columns = &inputs[entry.input_index].columns;
      break;
    case SourceBase::Named:
    case SourceBase::Selected:
    case SourceBase::Record:
      columns = &entry.columns;
      break;
    case SourceBase::Failed:
      break;
  }
  if (columns != nullptr) {
    for (const ColumnEntry& column : *columns) list.names.push_back(column.name);
  }
  return list;
}

}  // namespace quelt::binder
