// The names a relation predicate of an intermediate may read: columns of the
// driving rows and columns of the related sources.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelt {

enum class ColumnType : std::uint8_t;
enum class ValueType : std::uint8_t;

namespace relation_name {
// A column of the driving rows, by position.
struct DrivingColumn {
  std::uint64_t position = 0;
};
// A column of a related source, by index into the relation list.
struct RelatedColumn {
  std::uint64_t relation = 0;
};
// Any other binding: typing cannot tell its type.
struct Other {};
}  // namespace relation_name

using RelationNameBinding =
    std::variant<relation_name::DrivingColumn, relation_name::RelatedColumn, relation_name::Other>;

struct RelationName {
  std::string name;
  RelationNameBinding binding;
};

// One related read. Only an entry that names a source column is typed.
struct RelationEntry {
  bool names_source_column = true;
  // 0 is the current source; s >= 1 numbers the other sources, skipping the
  // current one.
  std::uint64_t source_number = 0;
  std::uint64_t column = 0;
};

struct RelationScope {
  std::vector<RelationName> names;
  // The declared type of a driving-row column by position (none: no type).
  std::function<std::optional<ColumnType>(std::uint64_t)> driving_column_type;
  std::vector<RelationEntry> relations;
  std::uint64_t current_source = 0;
  // The declared column types of each source, by column position.
  std::vector<std::vector<std::optional<ColumnType>>> sources;
};

// The type of a name: the first entry of that exact name decides; none when
// the scope does not list it, when its relation or column lies past the
// scope's lists, or when it is bound another way.
std::optional<ValueType> lookup_relation_type(const RelationScope& scope, std::string_view name);

}  // namespace quelt
