// The five scopes expressions are typed in, as the binders build them, and
// their ValueTypeScope views.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expression/type_scope.h"

namespace quelt {

struct TypingScope;
struct RelationScope;
enum class ColumnType : std::uint8_t;

// The identifiers of one expression, each with its type in the row scope it
// is read in (none: unknown); a name not listed is unknown.
using BaseRowScope = std::map<std::string, std::optional<ValueType>, std::less<>>;

// A column by name with its declared type (none: no type).
struct NamedColumn {
  std::string name;
  std::optional<ColumnType> type;
};

// The position of the first column of exactly that name.
std::optional<std::size_t> find_name_position(const std::vector<NamedColumn>& columns,
                                              std::string_view name);

// A pair lookup: two sides, each read through its own name as qualifier,
// over one pair record that holds the first side's columns, then the
// second's.
struct PairSide {
  std::string name;
  std::vector<NamedColumn> columns;
};
struct PairScope {
  PairSide first;
  PairSide second;
};

struct PairReference {
  // In the pair record: a first-side column's own position, a second-side
  // column's position after every first-side column.
  std::uint64_t position = 0;
  std::optional<ColumnType> type;  // none: a column of unknown type
  friend bool operator==(const PairReference&, const PairReference&) = default;
};

// The name is split at its first "."; the part before it picks the first
// side when it equals that side's name (so with both sides named alike the
// first side answers), else the second when it equals that one's, and the
// rest is the first column of that name in the side's list. None for an
// undotted name, an unknown side or an unlisted column.
std::optional<PairReference> lookup_pair_reference(const PairScope& scope, std::string_view name);

// The names an aggregate expression reads: a name's position reads the
// source column types below their count, and the derived entries (when
// present) from there on.
struct AggregateScope {
  std::vector<std::pair<std::string, std::uint64_t>> names;
  std::vector<std::optional<ColumnType>> source_column_types;
  std::optional<std::vector<std::optional<ColumnType>>> derived_column_types;
};

// The type of a name in an aggregate scope: the first listed entry of that
// exact name decides; unknown when it is not listed or its position lies
// past both lists.
std::optional<ValueType> aggregate_name_type(const AggregateScope& scope, std::string_view name);

class DriverTypeScope final : public ValueTypeScope {
 public:
  explicit DriverTypeScope(const TypingScope& scope) : scope_(scope) {}
  std::optional<ValueType> type_of(std::string_view name) const override;

 private:
  const TypingScope& scope_;
};

class RelationTypeScope final : public ValueTypeScope {
 public:
  explicit RelationTypeScope(const RelationScope& scope) : scope_(scope) {}
  std::optional<ValueType> type_of(std::string_view name) const override;

 private:
  const RelationScope& scope_;
};

class BaseRowTypeScope final : public ValueTypeScope {
 public:
  explicit BaseRowTypeScope(const BaseRowScope& scope) : scope_(scope) {}
  std::optional<ValueType> type_of(std::string_view name) const override;

 private:
  const BaseRowScope& scope_;
};

class PairTypeScope final : public ValueTypeScope {
 public:
  explicit PairTypeScope(const PairScope& scope) : scope_(scope) {}
  std::optional<ValueType> type_of(std::string_view name) const override;

 private:
  const PairScope& scope_;
};

class AggregateTypeScope final : public ValueTypeScope {
 public:
  explicit AggregateTypeScope(const AggregateScope& scope) : scope_(scope) {}
  std::optional<ValueType> type_of(std::string_view name) const override;

 private:
  const AggregateScope& scope_;
};

}  // namespace quelt
