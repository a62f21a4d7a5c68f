/*
 * Finds the value type of a name used in a relation predicate. The first entry with that name
 * picks the path by its binding: a driving column asks the scope's callback, while a related
 * column goes through the relation list to the column types of one source. On the related path
 * each index is checked against its list before it is used.
 */
#include "core/expression/relation_scope.h"

#include "core/expression/value_type.h"
#include "core/value/owned_cell.h"

namespace quelt {

namespace {

std::optional<ValueType> related_column_type(const RelationScope& scope,
                                             std::uint64_t relation_index) {
  if (relation_index >= scope.relations.size()) return std::nullopt;
  const RelationEntry& relation = scope.relations[relation_index];
  if (!relation.names_source_column) return std::nullopt;
  // Source numbers other than 0 count the sources without the current one.
  std::uint64_t source = scope.current_source;
  // Numbers at or past the current source shift up by one. With current source 1, number 1 gives
  // 0, which is below 1, so source 0; number 2 gives 1, which is not, so source 2. Excluding 0
  // first also keeps the subtraction from wrapping.
  if (relation.source_number != 0) {
    source = relation.source_number - 1 < scope.current_source ? relation.source_number - 1
                                                               : relation.source_number;
  }
  if (source >= scope.sources.size()) return std::nullopt;
  const auto& columns = scope.sources[source];
  if (relation.column >= columns.size()) return std::nullopt;
  return value_type_of(columns[relation.column]);
}

}  // namespace

std::optional<ValueType> lookup_relation_type(const RelationScope& scope, std::string_view name) {
  for (const RelationName& entry : scope.names) {
    if (entry.name != name) continue;
    if (const auto* driving = std::get_if<relation_name::DrivingColumn>(&entry.binding)) {
      // Calling an empty std::function throws, so a scope without the callback answers no type
      // instead.
      if (!scope.driving_column_type) return std::nullopt;
      return value_type_of(scope.driving_column_type(driving->position));
    }
    if (const auto* related = std::get_if<relation_name::RelatedColumn>(&entry.binding)) {
      return related_column_type(scope, related->relation);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quelt
