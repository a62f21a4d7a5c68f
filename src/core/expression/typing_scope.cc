/*
 * Resolves a bare or dotted name to a column and its declared type. lookup_identifier_type asks
 * lookup_dotted_name first and turns to the fallback sources only when that misses. Both split
 * names with the same helper, so they agree on where the qualifier ends.
 */
#include "core/expression/typing_scope.h"

namespace quelt {

namespace {

// Both parts are views into the name passed in and must not outlive it.
struct SplitName {
  std::string_view qualifier;
  std::string_view column;
};

// "a.b.c" gives "a" and "b.c"; ".x" gives an empty qualifier.
std::optional<SplitName> split_at_first_dot(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return SplitName{name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::optional<DottedNameHit> lookup_dotted_name(const TypingScope& scope,
                                                std::string_view name) {
  const std::optional<SplitName> split = split_at_first_dot(name);
  if (!split) {
    const auto found = scope.bare_names.find(name);
    if (found == scope.bare_names.end()) return std::nullopt;
    return DottedNameHit{found->second, false};
  }
  const auto qualifier = scope.qualified_names.find(split->qualifier);
  if (qualifier == scope.qualified_names.end()) return std::nullopt;
  const auto column = qualifier->second.columns.find(split->column);
  if (column == qualifier->second.columns.end()) return std::nullopt;
  return DottedNameHit{column->second, qualifier->second.source_link.has_value()};
}

std::optional<ColumnType> lookup_identifier_type(const TypingScope& scope,
                                                 std::string_view name) {
  if (const std::optional<DottedNameHit> hit = lookup_dotted_name(scope, name)) {
    // A hit ends the search even when its type is none, so the fallback sources are not asked.
    if (hit->source_link || !scope.column_types) return hit->column.type;
    const auto& types = *scope.column_types;
    // With three entries in the table, position 3 answers none, even if the map declares a type.
    if (hit->column.position >= types.size()) return std::nullopt;
    return types[hit->column.position];
  }
  const std::optional<SplitName> split = split_at_first_dot(name);
  if (!split) return std::nullopt;
  const auto source = scope.fallback_sources.find(split->qualifier);
  if (source == scope.fallback_sources.end()) return std::nullopt;
  const auto column = source->second.columns.find(split->column);
  if (column == source->second.columns.end()) return std::nullopt;
  return column->second;
}

}  // namespace quelt
