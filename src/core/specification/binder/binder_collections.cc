#include "core/specification/binder/binder_collections.h"

#include <algorithm>

#include "core/ast/spec_path.h"
#include "core/internal_error.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/column_overrides.h"
#include "core/specification/binder/name_resolution.h"
#include "core/specification/binder/source_visibility.h"

namespace quelt::binder {

std::vector<NamedKind> names_with_kinds(std::span<const NamedKind> columns) {
  std::vector<NamedKind> pairs;
  pairs.reserve(columns.size());
  for (const auto& [name, kind] : columns) {
    pairs.emplace_back(name, kind == kUnknownKind ? KindIndex{0} : kind);
  }
  return pairs;
}

std::vector<std::vector<NamedKind>> column_kinds_of_sources(const DerivationBindingContext& scope) {
  std::vector<std::vector<NamedKind>> sources;
  sources.reserve(scope.declared_sources.size());
  for (std::size_t source = 0; source < scope.declared_sources.size(); ++source) {
    const BoundSource* entry =
        source < scope.bound_sources.size() ? &scope.bound_sources[source] : nullptr;
    const std::vector<ColumnEntry>* columns = nullptr;
    if (entry != nullptr && entry->base == SourceBase::Input) {
      if (entry->input_index < scope.inputs.size()) {
        columns = &scope.inputs[entry->input_index].columns;
      }
    } else if (entry != nullptr && entry->base != SourceBase::Failed) {
      columns = &entry->columns;
    }
    sources.push_back(columns == nullptr ? std::vector<NamedKind>{}
                                         : named_column_kinds_with_overrides(
                                               scope.column_kinds,
                                               scope.declared_sources[source].name, *columns));
  }
  return sources;
}

std::vector<std::string> column_type_names(std::span<const KindIndex> kinds) {
  static constexpr std::string_view kTypeNames[] = {"str", "int", "float", "date", "datetime"};
  std::vector<std::string> names;
  names.reserve(kinds.size());
  for (const KindIndex kind : kinds) {
    QUELT_CHECK_LT(kind, std::size(kTypeNames), "a named column type is resolved");
    names.emplace_back(kTypeNames[kind]);
  }
  return names;
}

std::vector<KindIndex> all_column_types_or_none(std::span<const KindIndex> kinds,
                                                bool& unresolved) {
  unresolved = std::find(kinds.begin(), kinds.end(), kUnknownKind) != kinds.end();
  if (unresolved) return {};
  return std::vector<KindIndex>(kinds.begin(), kinds.end());
}

std::vector<std::string> qualifiers_and_names(std::span<const std::string> qualified,
                                              std::span<const std::string> names) {
  std::vector<std::string> result;
  result.reserve(qualified.size() + names.size());
  for (const std::string& name : qualified) {
    if (const std::optional<std::string_view> qualifier = first_segment(name)) {
      result.emplace_back(*qualifier);
    }
  }
  result.insert(result.end(), names.begin(), names.end());
  return result;
}

std::vector<KindIndex> call_argument_kinds(const DerivationBindingContext& scope,
                                           std::span<const CheckedArgument> arguments) {
  std::vector<KindIndex> kinds;
  kinds.reserve(arguments.size());
  for (const CheckedArgument& argument : arguments) {
    kinds.push_back(argument.kind == ArgumentKind::Name ? dotted_name_kind(scope, argument.name)
                                                        : kUnknownKind);
  }
  return kinds;
}

std::expected<std::vector<std::string>, AstNodeId> texts_of_name_nodes(
    const AstTree& tree, std::span<const AstNodeId> nodes) {
  std::vector<std::string> texts;
  texts.reserve(nodes.size());
  for (const AstNodeId node : nodes) {
    const ast::NameNode* name =
        node < tree.nodes.size() ? tree.nodes[node].get_if<ast::NameNode>() : nullptr;
    if (name == nullptr) return std::unexpected(node);
    texts.push_back(name->text);
  }
  return texts;
}

std::optional<std::vector<SourceExpression>> sourced_node_records(
    const AstTree& tree, std::span<const AstNodeId> nodes) {
  std::vector<SourceExpression> records;
  records.reserve(nodes.size());
  for (const AstNodeId node : nodes) {
    std::optional<SourceExpression> record = decode_sourced_node(tree, node);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

void spec_paths_of_nodes(const AstTree& tree, std::span<const AstNodeId> nodes,
                         std::vector<std::string>& paths) {
  paths.reserve(paths.size() + nodes.size());
  for (const AstNodeId node : nodes) {
    QUELT_CHECK_LT(node, tree.nodes.size(), "a node whose path is rendered lies in the tree");
    paths.push_back(render_spec_path(tree.paths, tree.nodes[node].place.path));
  }
}

std::vector<std::size_t> positions_passing(std::size_t begin, std::size_t end,
                                           const std::function<bool(std::size_t)>& test) {
  std::vector<std::size_t> positions;
  for (std::size_t position = begin; position < end; ++position) {
    if (test(position)) positions.push_back(position);
  }
  return positions;
}

std::optional<std::string_view> first_name_with_qualifier(std::span<const std::string> names,
                                                          std::string_view qualifier) {
  for (const std::string& name : names) {
    if (leading_segment(name) == qualifier) return name;
  }
  return std::nullopt;
}

std::optional<std::string_view> first_qualified_name_with_qualifier(
    std::span<const std::string> names, std::string_view qualifier) {
  for (const std::string& name : names) {
    if (first_segment(name) == qualifier) return name;
  }
  return std::nullopt;
}

std::vector<NamedKind> names_with_resolved_kinds(const DerivationBindingContext& scope,
                                                 std::span<const std::string> names) {
  std::vector<NamedKind> pairs;
  pairs.reserve(names.size());
  for (const std::string& name : names) {
    pairs.emplace_back(name, resolve_reference_column_kind(scope, name));
  }
  return pairs;
}

std::vector<NamedKind> read_names_with_resolved_kinds(const DerivationBindingContext& scope,
                                                      std::span<const std::string> names,
                                                      std::span<const BoundRead> reads) {
  std::vector<NamedKind> pairs;
  for (const std::string& name : names) {
    const bool read = std::any_of(reads.begin(), reads.end(),
                                  [&](const BoundRead& bound) { return bound.name == name; });
    if (read) pairs.emplace_back(name, resolve_reference_column_kind(scope, name));
  }
  return pairs;
}

void order_names(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end()); }

void order_named_kinds(std::vector<NamedKind>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const NamedKind& left, const NamedKind& right) {
    return left.first < right.first;
  });
}

}  // namespace quelt::binder
