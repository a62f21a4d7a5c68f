/*
 * Binds one source expression of a row to a BoundDerivation. The entry point first turns away
 * expressions with findings of their own, then picks a road by the variable's leading segment. A
 * declared source is read through an implicit join or a row intermediate, while the row's own
 * dataset and undeclared names go through a lookup or the driver. Both roads append findings to
 * the shared scope and answer Unbound when the read is refused; an unexpected PlanError is kept
 * for failures that end the binding.
 */
#include "core/specification/binder/row_source_expression.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/result.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/binder/name_resolution.h"
#include "core/specification/binder/row_intermediates.h"
#include "core/specification/binder/source_expression.h"
#include "core/specification/binder/source_lowering.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {
namespace {

// The range value's text when its first segment is the driver's name.
std::optional<std::string_view> driver_qualified_value(const std::optional<std::string>& text,
                                                       std::string_view driver) {
  // The returned view points into `text`, so it holds only as long as the caller's string does.
  if (!text || leading_segment(*text) != driver) return std::nullopt;
  return std::string_view(*text);
}

// A column of another declared source read from the row.
std::expected<BoundDerivation, PlanError> bind_declared_source_read(DerivationBindingContext& scope,
                                                                    const SourceExpression& source,
                                                                    const SourcePrefix& prefix,
                                                                    std::string_view path) {
  BinderServices& names = scope.names();
  // The size test has to come first, because the second test indexes the same list.
  if (prefix.source >= scope.declared_sources.size() ||
      scope.declared_sources[prefix.source].code == 4) {
    return bind_row_intermediate_column(scope, source.variable, path);
  }
  // A filter on another input's field chooses among the input's records
  // that match the row on the input's key.
  if (const InputEntry* joined = source.has_filter && prefix.source < scope.bound_sources.size()
                                     ? joined_row_input(scope, scope.bound_sources[prefix.source])
                                     : nullptr) {
    // Both checks run before either result is tested, so a source refused for both reasons gets
    // both findings; joining the calls with `||` would stop at the first.
    const bool refused_match = names.check_row_source_require_match(scope, source, path);
    const bool refused_between = names.check_row_source_between(scope, source, path);
    if (refused_match || refused_between) return bound::Unbound{};
    // The joined road takes a SourceBinding, so the expression is lowered again from its syntax
    // node. A failure here is Internal and not a finding.
    std::expected<SourceBinding, SourceLoweringFailure> binding =
        lower_source_binding(scope.ast(), source.node);
    if (!binding) return std::unexpected(PlanError(plan_error::Internal{}));
    // The subtraction relies on `joined` pointing into `scope.inputs` itself: a pointer to the
    // third entry gives 2. A pointer to a copy would make the index meaningless.
    const auto input_index = static_cast<std::size_t>(joined - scope.inputs.data());
    QUELT_ASSIGN_OR_RETURN(
        std::optional<SourceRead> read,
        bind_joined_source_read(scope, *binding, path, input_index, prefix.rest));
    if (!read) return bound::Unbound{};
    return bound::Source{std::make_shared<const SourceRead>(std::move(*read))};
  }
  // The count is compared after both the filter and the column have been bound. With 3 findings
  // here and 4 then, the read is Unbound even if a column was found.
  const std::size_t before = scope.findings.size();
  // Only the filter's findings count on this road; its binding is dropped.
  QUELT_RETURN_IF_ERROR(names.bind_source_dataset_filter(scope, source, path));
  QUELT_ASSIGN_OR_RETURN(BoundDerivation bound,
                         bind_row_intermediate_column(scope, source.variable, path));
  if (scope.findings.size() != before || bound.unbound()) return bound::Unbound{};
  const bool refused_match = names.check_row_source_require_match(scope, source, path);
  const bool refused_between = names.check_row_source_between(scope, source, path);
  if (refused_match || refused_between) return bound::Unbound{};
  return names.finish_source_reference(scope, source, std::move(bound));
}

// A read through a lookup or through the row's driver.
std::expected<BoundDerivation, PlanError> bind_driver_or_lookup_read(DerivationBindingContext& scope,
                                                                     const SourceExpression& source,
                                                                     std::string_view path) {
  BinderServices& names = scope.names();
  const std::string_view segment = leading_segment(source.variable);
  // Stays empty when the segment names neither an intermediate nor an entry with columns. That
  // decides below which filter binder runs and whether a range is bound at all.
  std::optional<std::vector<EntryColumn>> columns;
  const std::optional<std::size_t> intermediate = names.find_intermediate(segment);
  if (intermediate) {
    columns = names.intermediate_columns(*intermediate);
  } else if (std::optional<std::vector<EntryColumn>> entry = names.named_entry_columns(segment);
             entry && !entry->empty()) {
    std::vector<std::pair<std::string, KindIndex>> named;
    named.reserve(entry->size());
    for (const EntryColumn& column : *entry) named.emplace_back(column.name, column.kind);
    // Called only for its check: the schema is discarded, and an empty or repeated column name
    // ends the binding as Internal. The names were copied because `entry` is still needed
    // afterwards.
    if (!build_source_columns(std::move(named))) {
      return std::unexpected(PlanError(plan_error::Internal{}));
    }
    columns = std::move(entry);
  }

  std::optional<ExternalBinding> filter;
  if (columns) {
    QUELT_ASSIGN_OR_RETURN(filter, names.bind_source_lookup_filter(scope, source, *columns, path));
  } else {
    QUELT_ASSIGN_OR_RETURN(filter, names.bind_source_dataset_filter(scope, source, path));
  }
  std::optional<ExternalBinding> range;
  if (columns && intermediate && !names.is_single_value_field(scope, source)) {
    QUELT_ASSIGN_OR_RETURN(range, names.bind_source_range(scope, source, *intermediate));
  }

  QUELT_ASSIGN_OR_RETURN(BoundDerivation bound, bind_plain_name(scope, source.variable, path));
  // The test looks at what the name was bound to, not at the segment found earlier, and the index
  // it yields is the one used for the range driver and the lookup.
  if (const std::optional<std::size_t> read_through = names.intermediate_of_reference(bound)) {
    if (const std::optional<std::string_view> value =
            driver_qualified_value(source.between_value, scope.own_dataset)) {
      auto resolved = names.resolve_dotted_reference(scope, *value);
      if (!resolved) return std::unexpected(PlanError(plan_error::Catalog{resolved.error()}));
      const std::string value_path = std::string(path) + ".between.value";
      // These problems are reported at the range value, so path `p` gives `p.between.value`. They
      // don't end the read, and the range driver is still bound next.
      for (ReferenceFinding& problem : resolved->problems) {
        scope.findings.push_back(finding_cause::QualifiedReference{
            value_path, std::string(*value), scope.row_name(), std::move(problem)});
      }
    }
    QUELT_ASSIGN_OR_RETURN(RangeDriver driver,
                           names.bind_intermediate_range_driver(scope, source, *read_through));
    if (!driver) return bound::Unbound{};
    return names.assemble_lookup_source(source, *driver, filter, *read_through);
  }
  if (auto* value = std::get_if<bound::NamedValue>(&bound)) {
    // With neither filter nor range the value goes back exactly as bind_plain_name made it; the
    // options are copied only along with one of them.
    if (!filter && !range) return bound;
    value->filter = filter;
    value->range = range;
    value->options = source.options;
    return bound;
  }
  return bound;
}

}  // namespace

// The refusals run in a fixed order and the first that applies ends the binding, so later checks
// add no findings to an expression already refused.
std::expected<BoundDerivation, PlanError> bind_row_source_expression(DerivationBindingContext& scope,
                                                                     const SourceExpression& source,
                                                                     std::uint64_t owner,
                                                                     std::string_view path) {
  (void)owner;
  if (!source.diagnostics.empty()) {
    append_source_findings(scope.findings, source.diagnostics);
    return bound::Unbound{};
  }
  BinderServices& names = scope.names();
  if (names.check_row_source_filter(scope, source, path)) return bound::Unbound{};
  if (refuse_pair_relation_read(scope, source.variable, path)) return bound::Unbound{};
  const std::optional<SourcePrefix> prefix = resolve_source_prefix(scope.declared_sources, source.variable);
  // The own dataset wins over a declared source of the same name: with `orders` as own dataset,
  // `orders.total` is read through the driver even if a prefix was resolved.
  if (!prefix || leading_segment(source.variable) == scope.own_dataset) {
    return bind_driver_or_lookup_read(scope, source, path);
  }
  return bind_declared_source_read(scope, source, *prefix, path);
}

// Keeps both lists parallel, so `types[i]` is the kind of the i-th name. For `id`, `name`, `id` it
// fails with 2, the position of the repeat.
std::expected<SourceColumns, std::size_t> build_source_columns(
    std::vector<std::pair<std::string, KindIndex>> columns) {
  SourceColumns schema;
  schema.types.reserve(columns.size());
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(columns.size());
  // The set holds views into the strings of `columns`. The names are therefore moved out only in a
  // second loop, once no lookup in the set remains.
  std::set<std::string_view> seen;
  for (std::size_t position = 0; position < columns.size(); ++position) {
    const std::string& name = columns[position].first;
    if (name.empty() || !seen.insert(name).second) return std::unexpected(position);
    schema.types.push_back(columns[position].second);
  }
  for (auto& column : columns) names->push_back(std::move(column.first));
  schema.names = std::move(names);
  return schema;
}

}  // namespace quelt::binder
