/*
 * Decides what a bare name stands for by a fixed order of steps. A dotted name and lists with
 * values out of range are refused first, then the scope's bindings are tried, then the columns of
 * the datasets at the listed positions. A binding shadows a column of the same name: once one is
 * found, the datasets are not consulted, even if it is not visible or has the wrong kind.
 */
#include "core/reference_binding/reference_resolution.h"

#include <algorithm>

#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/value/owned_cell.h"

namespace quelt::reference_binding {
namespace {

ColumnTypeIndex kind_index(std::optional<ColumnType> type) {
  return type ? static_cast<ColumnTypeIndex>(*type) : kUnresolvedColumnType;
}

}  // namespace

ReferenceResolution resolve_reference_name(const TypingScope& scope, std::string_view name,
                                           ColumnTypeIndex expected,
                                           std::optional<std::span<const std::uint64_t>> visible,
                                           std::span<const std::uint64_t> positions) {
  using namespace reference_resolution;
  if (name.find('.') != std::string_view::npos) return Refused{ReferenceRefusal::QualifiedName};
  const std::uint64_t binding_count = scope.bare_names.size();
  if (visible && std::ranges::any_of(*visible, [&](std::uint64_t id) { return id >= binding_count; })) {
    return Refused{ReferenceRefusal::InvalidVisibleBinding};
  }
  const std::uint64_t position_count = scope.dataset_positions.size();
  if (std::ranges::any_of(positions, [&](std::uint64_t at) { return at >= position_count; })) {
    return Refused{ReferenceRefusal::InvalidScopePosition};
  }

  if (const auto binding = scope.bare_names.find(name); binding != scope.bare_names.end()) {
    const std::uint64_t id = binding->second.position;
    if (visible && std::ranges::find(*visible, id) == visible->end()) return NotVisible{id};
    const ColumnTypeIndex actual = kind_index(lookup_identifier_type(scope, name));
    if (expected == kUnresolvedColumnType || actual == kUnresolvedColumnType || actual == expected) {
      return Bound{actual};
    }
    return KindMismatch{expected, actual};
  }

  if (positions.empty()) return Unbound{};
  std::vector<bool> listed(position_count, false);
  // The flags drop duplicates and give the walk its order: {2, 0, 2} sets 0 and 2, and 0 is tried
  // first. The range check above keeps this index in bounds.
  for (const std::uint64_t at : positions) listed[at] = true;
  for (std::uint64_t at = 0; at < position_count; ++at) {
    if (!listed[at]) continue;
    const auto dataset = scope.qualified_names.find(scope.dataset_positions[at]);
    QUELT_CHECK(dataset != scope.qualified_names.end(),
                "a dataset position names a qualifier of the scope");
    if (dataset->second.columns.contains(name)) return DeclaredAt{at};
  }
  return Unbound{};
}

}  // namespace quelt::reference_binding
