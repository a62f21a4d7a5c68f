/*
 * Binds the expressions of a pair through the general derivation binder and packs the results into
 * the relation evaluated over records. A request becomes a binding context in which each side is a
 * source as wide as the record; the binder runs, and its findings about unknown names are
 * rewritten as findings about the pair. Expressions are bound one call at a time into a shared
 * findings list, and build_derived_relation then only assembles what it is given.
 */
#include "core/specification/pairs/pair_expressions.h"

#include <algorithm>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_cause.h"

namespace quelt {

namespace {

Diagnostic pair_identifier_diagnostic(DiagnosticKind kind, std::string_view path,
                                      std::string_view intermediate, std::string_view identifier) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with("identifier", JsonValue::string(std::string(identifier)));
  diagnostic.with("intermediate", JsonValue::string(std::string(intermediate)));
  return diagnostic;
}

// A name no document can write (it begins with a NUL byte), for a record
// column a side does not own.
std::string unnamed_record_column(std::size_t position) {
  // Position 3 gives a NUL and "3", which differs from any name of pair_record_column_name because
  // those have a word after the NUL.
  std::string name(1, '\0');
  name += std::to_string(position);
  return name;
}

// The spec path and name of a finding about a name the scope did not admit.
const std::string* unadmitted_name(const FindingCause& finding, const std::string** path) {
  // Sets `path` only when it returns a name. Both pointers lead into the finding itself, so they
  // end with it; any other kind of finding gives null and is left as it was.
  if (const auto* qualified = std::get_if<finding_cause::QualifiedReference>(&finding)) {
    *path = &qualified->path;
    return &qualified->name;
  }
  if (const auto* unknown = std::get_if<finding_cause::UnknownReference>(&finding)) {
    *path = &unknown->path;
    return &unknown->name;
  }
  if (const auto* output = std::get_if<finding_cause::OutputReference>(&finding)) {
    *path = &output->path;
    return &output->name;
  }
  if (const auto* numeric = std::get_if<finding_cause::QualifiedNumericReference>(&finding)) {
    *path = &numeric->path;
    return &numeric->identifier;
  }
  return nullptr;
}

}  // namespace

Diagnostic pair_reference_diagnostic(std::string_view path, std::string_view intermediate,
                                     std::string_view identifier) {
  return pair_identifier_diagnostic(DiagnosticKind::LookupPairReference, path, intermediate,
                                    identifier);
}

Diagnostic pair_key_reference_diagnostic(std::string_view path, std::string_view intermediate,
                                         std::string_view identifier) {
  return pair_identifier_diagnostic(DiagnosticKind::LookupPairKeyReference, path, intermediate,
                                    identifier);
}

std::expected<std::shared_ptr<const binder::BoundDerivation>, PlanError> bind_pair_expression(
    binder::BinderServices& services, const AstTree& tree, const PairExpressionRequest& request,
    std::string_view pair_id, std::vector<FindingCause>& findings) {
  binder::DerivationBindingContext binding;
  binding.group_keys = binder::group_keys::Flat{};
  binding.plain_dataset_columns = true;
  binding.own_dataset = std::string(request.driver);
  binding.available_names.emplace(request.visible.begin(), request.visible.end());
  // The context keeps plain pointers to the catalog, the tree and the services, so these must live
  // until bind_derivation returns.
  binding.typing = &request.catalog.catalog;
  binding.catalog_scope = true;
  binding.tree = &tree;
  binding.services = &services;
  // Each side is a source over the whole record, so that a read of it
  // answers the record position; the driving side comes first.
  const auto add_side = [&](const std::string& name, const QualifiedColumns& columns) {
    binder::DeclaredSource declared;
    declared.name = name;
    binder::BoundSource source;
    source.base = binder::SourceBase::Record;
    source.name = name;
    // As wide as the whole record, so that a column's index is its record position. With 2 left
    // columns, 3 right columns and one derivation, the right side has 6 entries, of which 2, 3 and
    // 4 get real names below.
    source.columns.resize(request.outputs.size());
    for (std::size_t position = 0; position < source.columns.size(); ++position) {
      source.columns[position].name = unnamed_record_column(position);
    }
    std::vector<std::size_t> projection;
    for (const auto& [column, scoped] : columns.columns) {
      // A position outside the record is skipped, since writing it would run past the end of
      // `source.columns`.
      if (scoped.position >= source.columns.size()) continue;
      source.columns[scoped.position] = binder::ColumnEntry{
          column, scoped.type ? static_cast<binder::KindIndex>(*scoped.type) : binder::kUnknownKind};
      projection.push_back(static_cast<std::size_t>(scoped.position));
    }
    // The columns come in the order of the name map, so the positions are sorted back into record
    // order.
    std::ranges::sort(projection);
    source.projection = std::move(projection);
    // The two lists are extended together, so one index means the same side in both.
    binding.declared_sources.push_back(std::move(declared));
    binding.bound_sources.push_back(std::move(source));
  };
  const auto& qualified = request.catalog.catalog.qualified_names;
  // Looked up ahead of the loop, which then skips it, so the driver is first whatever order the
  // map has.
  if (const auto driver = qualified.find(request.driver); driver != qualified.end()) {
    add_side(driver->first, driver->second);
  }
  for (const auto& [name, columns] : qualified) {
    if (name != request.driver) add_side(name, columns);
  }
  std::expected<binder::BoundDerivation, PlanError> bound =
      binder::bind_derivation(binding, request.node, request.column);
  // Findings before this mark belong to earlier work on the same list and must not be rewritten
  // for this pair.
  const std::size_t mark = findings.size();
  // Moved over before the error test, so that the binder's findings are kept even when the call
  // ends in a PlanError.
  for (FindingCause& finding : binding.findings) findings.push_back(std::move(finding));
  if (!bound) return std::unexpected(std::move(bound.error()));
  for (std::size_t index = mark; index < findings.size(); ++index) {
    // Only a withheld finding caused by an unknown name is unwrapped; others stay withheld. The
    // cause is moved to a local first because the assignment destroys the Withheld through which
    // it is reached.
    if (auto* withheld = std::get_if<finding_cause::Withheld>(&findings[index])) {
      const std::string* path = nullptr;
      if (withheld->cause && unadmitted_name(*withheld->cause, &path) != nullptr) {
        FindingCause inner = std::move(*withheld->cause);
        findings[index] = std::move(inner);
      }
    }
    const std::string* path = nullptr;
    const std::string* name = unadmitted_name(findings[index], &path);
    if (name == nullptr) continue;
    // Built before the assignment, since `path` and `name` point into the finding that is about to
    // be replaced.
    Diagnostic diagnostic = pair_reference_diagnostic(*path, pair_id, *name);
    findings[index] = finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
  }
  if (bound->unbound()) return nullptr;
  return std::make_shared<const binder::BoundDerivation>(*std::move(bound));
}

// `stored_columns` divides the record: positions below it are read from the donor, later ones are
// computed. Key expressions pass the left side's count and derivations the count of both sides, so
// a count of 2 gives "donor.0" and "donor.1" with expressions from position 2.
DerivedRelation build_derived_relation(std::uint64_t stored_columns,
                                       std::span<const IntermediateField> outputs,
                                       std::span<const std::uint8_t> column_types,
                                       std::vector<BoundPairExpression> expressions,
                                       std::vector<UnconvertibleSubstitute> substitutes,
                                       std::vector<std::uint64_t> typed_positions) {
  DerivedRelation relation;
  relation.typed_positions = std::move(typed_positions);
  relation.outputs.assign(outputs.begin(), outputs.end());
  relation.column_types.assign(column_types.begin(), column_types.end());
  relation.donor_columns.reserve(stored_columns);
  for (std::uint64_t column = 0; column < stored_columns; ++column) {
    relation.donor_columns.push_back("donor." + std::to_string(column));
  }
  relation.expressions = std::move(expressions);
  relation.substitutes = std::move(substitutes);
  relation.stored_columns = stored_columns;
  return relation;
}

}  // namespace quelt
