/*
 * Checks a list of names against the declared columns of a read table and the bindings of the
 * current scope, and reports one outcome. Faults in the lists themselves are settled before any
 * name is resolved. The names are then tested in order and the first failure is returned with its
 * position; only a full pass yields the position list.
 */
#include "core/specification/local_name_scope.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>

#include "core/expression/typing_scope.h"

namespace quelt {
namespace {

bool local_kinds_fit(ColumnType bound, ColumnType declared) {
  const auto numeric = [](ColumnType type) {
    return type == ColumnType::Int || type == ColumnType::Float;
  };
  return bound == declared || (numeric(bound) && numeric(declared));
}

}  // namespace

LocalScopeOutcome build_local_name_scope(const TypingScope& scope,
                                         std::span<const std::string> names,
                                         std::span<const LocalDeclaredColumn> declared) {
  namespace outcome = local_scope_outcome;
  const bool empty_name =
      std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.empty(); }) ||
      std::any_of(declared.begin(), declared.end(),
                  [](const LocalDeclaredColumn& column) { return column.name.empty(); });
  if (empty_name) return outcome::Malformed{outcome::MalformedReason::EmptyName};
  // The keys are views into `declared`, which outlives this local map. A failed `emplace` is what
  // reveals a repeated column name.
  std::map<std::string_view, std::optional<ColumnType>> local;
  for (const LocalDeclaredColumn& column : declared) {
    if (!local.emplace(column.name, column.type).second) {
      return outcome::Malformed{outcome::MalformedReason::RepeatedColumn};
    }
  }
  // Placed after the checks above, so an empty name list with a repeated declared column still
  // reports Malformed.
  if (names.empty()) return outcome::NoNames{};
  for (std::uint64_t position = 0; position < names.size(); ++position) {
    const std::string& name = names[position];
    const auto column = local.find(name);
    // Each name goes through all its tests before the next one: if the first is unbound and the
    // second undeclared, the outcome is Unbound{0}.
    if (column == local.end()) return outcome::Undeclared{position};
    if (!scope.bare_names.contains(name)) return outcome::Unbound{position};
    const std::optional<ColumnType> bound = lookup_identifier_type(scope, name);
    if (bound && column->second && !local_kinds_fit(*bound, *column->second)) {
      return outcome::KindMismatch{position, *bound, *column->second};
    }
  }
  // The result is the identity sequence, so three passing names give 0, 1, 2.
  std::vector<std::uint64_t> positions(names.size());
  for (std::uint64_t position = 0; position < positions.size(); ++position) {
    positions[position] = position;
  }
  return outcome::Positions{std::move(positions)};
}

}  // namespace quelt
