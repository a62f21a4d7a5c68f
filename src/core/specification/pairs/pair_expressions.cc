#include "core/specification/pairs/pair_expressions.h"

#include <utility>

namespace quelt {

namespace {

Diagnostic pair_identifier_diagnostic(DiagnosticKind kind, std::string_view path,
                                      std::string_view intermediate, std::string_view identifier) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with("identifier", JsonValue::string(std::string(identifier)));
  diagnostic.with("intermediate", JsonValue::string(std::string(intermediate)));
  return diagnostic;
}

// The spec path and name of a finding about a name the scope did not admit.
const std::string* unadmitted_name(const FindingCause& finding, const std::string** path) {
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
    PairExpressionBinder& binder, const PairExpressionRequest& request, std::string_view pair_id,
    std::vector<FindingCause>& findings) {
  const std::size_t mark = findings.size();
  auto bound = binder.bind_derivation(request, findings);
  if (!bound) return bound;
  for (std::size_t index = mark; index < findings.size(); ++index) {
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
    Diagnostic diagnostic = pair_reference_diagnostic(*path, pair_id, *name);
    findings[index] = finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
  }
  return bound;
}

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
