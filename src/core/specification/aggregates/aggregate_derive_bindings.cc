/*
 * Binds the variables of a derive step one after another and returns the relation's columns
 * extended by one internal column for each. bind_derive_bindings keeps two sets of names: internal
 * ones for the extended columns, and a catalog under the document's own names that types the
 * derivations. Each derivation is bound in its own copy of the enclosing context. A variable's
 * position is the number of current-output columns plus its index, and the catalog, the visible
 * names and the bound result all depend on that numbering. Findings and dependencies leave through
 * pointers in the context, everything else through the result.
 */
#include "core/specification/aggregates/aggregate_derive_bindings.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/ast/spec_path.h"
#include "core/result.h"
#include "core/specification/aggregates/aggregate_binding.h"
#include "core/specification/aggregates/aggregate_preparation.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/key_operand.h"
#include "core/specification/intermediates/plan_lookups.h"

namespace quelt {
namespace {

// Stands for a broken precondition between the stages, not for a fault to be reported at a path of
// the document.
std::unexpected<PlanError> derive_binding_internal() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

bool derive_name_taken(std::string_view name, std::span<const CatalogName> columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [&](const CatalogName& column) { return column.name == name; });
}

// An empty name fails like a repeated one. The set holds views into columns, so nothing may change
// the list while it is being checked.
bool unique_derive_names(std::span<const CatalogName> columns) {
  std::set<std::string_view> seen;
  for (const CatalogName& column : columns) {
    if (column.name.empty() || !seen.insert(column.name).second) return false;
  }
  return true;
}

}  // namespace

// For the path "rows.total", index 0 and name "net" the result is "rows.total.derive[0].net", or
// the same with a final "$" if that is taken. The loop ends because each round lengthens the name
// and both lists are finite.
std::string derive_column_name(std::string_view aggregate_path, std::size_t index,
                               std::string_view name, std::span<const CatalogName> relation,
                               std::span<const CatalogName> outputs) {
  std::string internal =
      std::string(aggregate_path) + ".derive[" + std::to_string(index) + "]." + std::string(name);
  while (derive_name_taken(internal, relation) || derive_name_taken(internal, outputs)) internal += '$';
  return internal;
}

// Without a derive step extended_columns stays empty; with a step it is set on success. When there
// are bindings, context.findings and context.dependencies must point to live lists, as both are
// written through.
std::expected<DeriveBindingResult, PlanError> bind_derive_bindings(
    const PreparedAggregate& aggregate, const AggregateBindingContext& context,
    const std::optional<std::string>& relation, std::span<const CatalogName> columns) {
  DeriveBindingResult result;
  if (!aggregate.derivations) return result;
  if (!relation) return derive_binding_internal();
  const std::vector<DeriveBinding>& bindings = aggregate.derivations->bindings;

  std::vector<CatalogName> extended(columns.begin(), columns.end());
  std::vector<CatalogName> derive_columns(context.current_output.begin(),
                                          context.current_output.end());
  // Taken before the loop appends to the list, because it is the position of the first variable:
  // with three output columns the variables get positions 3, 4 and so on.
  const std::size_t output_count = derive_columns.size();
  for (std::size_t binding_idx = 0; binding_idx < bindings.size(); ++binding_idx) {
    const DeriveBinding& binding = bindings[binding_idx];
    CatalogName column{
        derive_column_name(aggregate.path, binding_idx, binding.name, extended, derive_columns),
        static_cast<std::uint8_t>(binding.type)};
    // Both lists grow in step, so the name of the next variable is tested against those already
    // given out.
    extended.push_back(column);
    derive_columns.push_back(std::move(column));
  }
  // The lists include the incoming columns, so an empty or repeated name among the relation's or
  // the output columns also ends here.
  if (!unique_derive_names(extended) || !unique_derive_names(derive_columns)) return derive_binding_internal();

  // A binding hides the current-output column of its name: that column
  // stays in the catalog under a name no document can write.
  std::vector<CatalogName> outputs;
  for (std::size_t output_idx = 0; output_idx < output_count; ++output_idx) {
    const CatalogName& output = context.current_output[output_idx];
    // The hidden column is renamed rather than dropped so that the positions after it do not
    // shift. If output 1 shares its name with a binding, it becomes "$current-output[1]" and
    // output 2 keeps its place.
    const bool hidden = std::any_of(bindings.begin(), bindings.end(),
                                    [&](const DeriveBinding& b) { return b.name == output.name; });
    outputs.push_back(
        hidden ? CatalogName{"$current-output[" + std::to_string(output_idx) + "]", output.type}
               : output);
  }
  for (const DeriveBinding& binding : bindings) {
    outputs.push_back(CatalogName{binding.name, static_cast<std::uint8_t>(binding.type)});
  }
  const std::vector<CatalogDataset> datasets = {
      CatalogDataset{*relation, std::vector<CatalogName>(columns.begin(), columns.end())}};
  // Each child context below points at this catalog, so it must live until the loop is over.
  std::expected<TypingScope, CatalogErrorKind> catalog = index_key_names(outputs, datasets);
  if (!catalog) return std::unexpected(PlanError(plan_error::Catalog{catalog.error()}));

  if (bindings.empty()) {
    result.extended_columns = std::move(extended);
    return result;
  }
  if (context.enclosing == nullptr || context.keys == nullptr) return derive_binding_internal();
  binder::DerivationBindingContext& enclosing = *context.enclosing;
  const AstTree& tree = context.keys->tree;

  for (std::size_t binding_idx = 0; binding_idx < bindings.size(); ++binding_idx) {
    const DeriveBinding& binding = bindings[binding_idx];
    const std::uint64_t position = output_count + binding_idx;
    // The child reads the current-output columns and the earlier bindings
    // only, over the relation's records.
    binder::DerivationBindingContext child = enclosing;
    child.findings.clear();
    child.reads.clear();
    child.typing = &*catalog;
    // A bare name is the derive catalog's: an earlier binding's variable
    // (or a current-output column it does not hide).
    child.catalog_bare_names = true;
    child.own_dataset = *relation;
    child.mode = binder::ReaderMode::ColumnReader;
    child.group_keys = binder::group_keys::Flat{};
    child.odm_location = binder::OdmLocation::Derive;
    std::vector<std::uint64_t> visible;
    // The binding's own position is left out, and so are the later ones. With two output columns,
    // the second binding has position 3 and sees 0, 1 and 2.
    for (std::uint64_t read = 0; read < position; ++read) visible.push_back(read);
    child.available_names = std::move(visible);
    // The shared findings are lent to the child for the call, so new ones join the same list. They
    // are swapped back before the result is tested; otherwise a failed binding would leave the
    // caller with the child's list.
    std::swap(child.findings, *context.findings);
    const std::size_t before = child.findings.size();
    auto bound = binder::bind_derivation(child, binding.node, position);
    std::swap(child.findings, *context.findings);
    if (!bound) return std::unexpected(std::move(bound.error()));
    // An unbound derivation is not a failure of the step. It gets no entry in result.bindings, but
    // its column remains in extended_columns and later positions are unchanged.
    if (bound->unbound()) continue;
    // The inferred kinds are compared with the declared type only if this derivation added no
    // finding, has no unconvertible value and declares a known type.
    if (context.findings->size() == before && !binding.unconvertible &&
        binding.type != FieldTypeCode::Unknown) {
      const ValueKinds kinds = match_value_kinds(MatchValue{2, {}, binding.node}, tree, *catalog,
                                                 context.keys->operations);
      if (std::optional<Diagnostic> diagnostic = check_conversion_result_type(
              binding.spec_path, kinds, static_cast<ColumnType>(binding.type))) {
        context.findings->push_back(finding_cause::Scalar{std::move(*diagnostic)});
      }
    }
    // Positions below output_count are current-output columns, which the aggregate now depends on.
    // Higher ones are variables of this step and are not passed on. A column read by two
    // derivations is added twice.
    for (const std::uint64_t read : child.reads) {
      if (read < output_count) context.dependencies->push_back(read);
    }
    if (binding.node >= tree.nodes.size()) return derive_binding_internal();
    const SpecPathId path_id = tree.nodes[binding.node].place.path;
    result.bindings.push_back(
        BoundDeriveBinding{std::move(*bound), render_spec_path(tree.paths, path_id), position,
                           binding.unconvertible, binding.spec_path, binding.type, binding.name});
  }
  result.extended_columns = std::move(extended);
  return result;
}

}  // namespace quelt
