/*
 * Turns the name of one side of a pair into a list of readable columns, then feeds that list to
 * the later steps. resolve_pair_side tries the inputs first and the bound intermediates second,
 * and yields an input, an intermediate or an unavailable side. From an available side,
 * bound_pair_side keeps only the kind, index and column positions, while pair_record_scope builds
 * the named, typed columns of both sides. The two kind classes answer which value kinds a
 * reference may have, falling back to all kinds when they cannot tell.
 */
#include "core/specification/pairs/pair_sides.h"

#include <algorithm>
#include <utility>

#include "core/expression/typing_scopes.h"
#include "core/internal_error.h"
#include "core/specification/finding_cause.h"
#include "core/specification/lookup_diagnostic.h"
#include "core/specification/pairs/bound_pair.h"

namespace quelt {

namespace {

// Type codes below this are cast straight to ColumnType in pair_record_scope; this code and higher
// ones become a column without a type.
constexpr std::uint8_t kUnknownPairType = 5;

// Whether a reader may take column `position` of the lookup by name: a SELF
// donor's declared columns only when the row lets it read them.
bool lookup_column_visible(const BoundLookup& lookup, std::uint64_t position) {
  // Only declared columns of a SELF donor are restricted; positions from donor_field_count upward
  // are past them and stay visible.
  if (lookup.donor != IntermediateDonorKind::SelfRows || position >= lookup.donor_field_count) {
    return true;
  }
  return std::ranges::find(lookup.readable_self, position) != lookup.readable_self.end();
}

// The fields a side may not declare, in the order they are reported.
std::vector<std::string> refused_side_fields(const BoundIntermediate& bound) {
  std::vector<std::string> fields;
  if (const BoundLookup* lookup = bound.as_lookup()) {
    if (lookup->readable_columns) fields.emplace_back("columns");
    if (lookup->filter) fields.emplace_back("filter");
    // Fields past the donor's own count as derivations even when `derived` is null: 5 fields over
    // a donor_field_count of 3 are refused.
    if (lookup->derived != nullptr || lookup->fields.size() > lookup->donor_field_count) {
      fields.emplace_back("derivations");
    }
  } else if (const BoundPairRelation* pair = bound.as_pair()) {
    if (pair->pair != nullptr && pair->pair->filter != nullptr) fields.emplace_back("filter");
    // A pair relation always declares derivations.
    fields.emplace_back("derivations");
  }
  return fields;
}

ValueKinds pair_type_kinds(std::uint8_t type) {
  return value_kinds_of_column_type(type, UnresolvedKinds::Any);
}

}  // namespace

// An unavailable side is a normal result, while a PlanError means the plans and names disagree. An
// input hides an intermediate of the same name, because inputs are searched first.
std::expected<ResolvedPairSide, PlanError> resolve_pair_side(const PairSideName& side,
                                                             const PairSideScope& scope,
                                                             std::vector<FindingCause>& findings) {
  for (std::uint64_t input = 0; input < scope.inputs.size(); ++input) {
    const LookupInputSchema& schema = scope.inputs[input];
    if (schema.name != side.name) continue;
    pair_side::Input resolved;
    // Sources are renumbered so that the base input is 0 and the others keep their order after it.
    // With base_input 2 of four inputs, 0, 1, 2, 3 become 1, 2, 0, 3.
    resolved.source = input == scope.base_input ? 0 : input < scope.base_input ? input + 1 : input;
    for (std::uint64_t field = 0; field < schema.fields.size(); ++field) {
      resolved.columns.push_back(
          PairColumn{schema.fields[field].name, field, schema.fields[field].type});
    }
    return resolved;
  }
  const auto plan = std::ranges::find(scope.plans, side.name, &IntermediatePlan::id);
  if (plan == scope.plans.end()) return std::unexpected(PlanError(plan_error::Internal{}));
  const std::uint64_t index = static_cast<std::uint64_t>(plan - scope.plans.begin());
  // `bound` runs parallel to `plans` and may be shorter, so an index past its end is an
  // intermediate with no binding yet. Neither case adds a finding here.
  if (index >= scope.bound.size() || scope.bound[index].is_failed()) {
    return pair_side::Unavailable{};
  }
  const BoundIntermediate& bound = scope.bound[index];
  std::vector<std::string> refused = refused_side_fields(bound);
  if (!refused.empty()) {
    findings.push_back(finding_cause::Lookup{
        LookupFinding{lookup_pair_side_diagnostic(side.spec_path, side.name, refused)}});
    return pair_side::Unavailable{};
  }
  const BoundLookup* lookup = bound.as_lookup();
  // Pair relations always have a refused field and have already returned, so only a binding that
  // is neither lookup nor pair gets here.
  if (lookup == nullptr) return std::unexpected(PlanError(plan_error::Internal{}));
  pair_side::Intermediate resolved;
  resolved.index = index;
  for (std::uint64_t column = 0; column < lookup->fields.size(); ++column) {
    if (!lookup_column_visible(*lookup, column)) continue;
    // The position is the field's index in the lookup, not in this list, so hidden columns leave
    // gaps: with field 1 of 0 to 2 hidden, the positions are 0 and 2.
    resolved.columns.push_back(
        PairColumn{lookup->fields[column].name, column, lookup->fields[column].type});
  }
  return resolved;
}

BoundPairSide bound_pair_side(const ResolvedPairSide& side, std::string_view name) {
  BoundPairSide bound;
  bound.name = std::string(name);
  const std::vector<PairColumn>* columns = nullptr;
  if (const auto* input = std::get_if<pair_side::Input>(&side)) {
    bound.kind = PairSideKind::Input;
    bound.index = input->source;
    columns = &input->columns;
  } else if (const auto* intermediate = std::get_if<pair_side::Intermediate>(&side)) {
    bound.kind = PairSideKind::Intermediate;
    bound.index = intermediate->index;
    columns = &intermediate->columns;
  }
  // An unavailable side matches neither branch and leaves `columns` null, so callers must drop
  // such sides beforehand.
  QUELT_CHECK(columns != nullptr, "a bound pair keeps only available sides");
  for (const PairColumn& column : *columns) bound.positions.push_back(column.position);
  return bound;
}

PairScope pair_record_scope(std::string_view left_name, std::span<const PairColumn> left,
                            std::string_view right_name, std::span<const PairColumn> right) {
  const auto side = [](std::string_view name, std::span<const PairColumn> columns) {
    PairSide entry{std::string(name), {}};
    entry.columns.reserve(columns.size());
    for (const PairColumn& column : columns) {
      entry.columns.push_back(NamedColumn{column.name, column.type < kUnknownPairType
                                                           ? std::optional<ColumnType>(
                                                                 static_cast<ColumnType>(column.type))
                                                           : std::nullopt});
    }
    return entry;
  };
  return PairScope{side(left_name, left), side(right_name, right)};
}

ValueKinds PairColumnKinds::reference_kinds(const KindReference& reference) {
  const std::string_view name = reference.name;
  if (name.find('.') != std::string_view::npos) {
    const std::optional<PairReference> found = lookup_pair_reference(scope_, name);
    return found && found->type ? value_kinds_of(*found->type) : ValueKinds::all();
  }
  // Undotted names are matched by index against two parallel lists; the shorter one bounds the
  // search and the first of any duplicates wins.
  for (std::size_t index = 0; index < names_.size() && index < kinds_.size(); ++index) {
    if (names_[index] == name) return kinds_[index];
  }
  return ValueKinds::all();
}

ValueKinds PairColumnKinds::node_kinds(AstNodeId) { return ValueKinds::all(); }

// Types only references to the left side, splitting at the first dot: with left name `a`, `a.b.c`
// looks up column `b.c`. Undotted names, other prefixes and unknown columns give all kinds, so
// they rule nothing out.
ValueKinds LeftColumnKinds::reference_kinds(const KindReference& reference) {
  const std::string_view name = reference.name;
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || name.substr(0, dot) != left_name_) {
    return ValueKinds::all();
  }
  const auto column = std::ranges::find(left_, name.substr(dot + 1), &PairColumn::name);
  return column == left_.end() ? ValueKinds::all() : pair_type_kinds(column->type);
}

ValueKinds LeftColumnKinds::node_kinds(AstNodeId) { return ValueKinds::all(); }

}  // namespace quelt
