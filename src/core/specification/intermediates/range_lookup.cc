/*
 * Binds a `between` declaration to donor field positions and a resolved value reference, then
 * checks that their types compare. The steps run in a fixed order: both bounds, the value, the
 * types. A step that fails appends its findings and ends the binding with RangeReported, so the
 * reason is found in the findings list and not in the result. PlanError is kept for declarations
 * with no bound or with empty names. The bound resolver, the type comparison and the diagnostic
 * builders hold no state, so other binders can call them alone, as bind_source_range does.
 */
#include "core/specification/intermediates/range_lookup.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/json/json_value.h"
#include "core/specification/finding_cause.h"
#include "core/specification/plan_error.h"

namespace quelt {

namespace {

ContextReference donor_owner(const DonorView& donor) {
  return ContextReference{donor.owner, donor.intermediate};
}

Diagnostic range_value_reference(const RangeDeclaration& declaration, const DonorView& donor) {
  return lookup_range_reference_diagnostic(
      declaration.spec_path + ".value", donor_owner(donor), declaration.value);
}

// The test is one-sided: an unknown bound passes, but an unknown value against an Int bound does
// not. compare_range_types therefore returns early for an unknown value.
bool range_types_compare(RangeType value, RangeType bound) {
  if (bound == RangeType::Unknown || bound == value) return true;
  const auto numeric = [](RangeType type) {
    return type == RangeType::Int || type == RangeType::Float;
  };
  return numeric(bound) && numeric(value);
}

void push_lookup_finding(std::vector<FindingCause>& findings, Diagnostic diagnostic) {
  findings.push_back(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
}

}  // namespace

std::optional<RangeBound> resolve_range_bound(const DonorView& donor,
                                              std::vector<Diagnostic>& diagnostics,
                                              std::string_view path,
                                              const std::optional<std::string>& name) {
  // An absent bound and a failed one both give nullopt. Only a new entry in `diagnostics` tells
  // them apart, so callers must look there.
  if (!name) return std::nullopt;
  for (std::size_t index = 0; index < donor.fields.size(); ++index) {
    const DonorField& field = donor.fields[index];
    // An unreadable field is passed over and the search goes on. The index still counts it: with
    // an unreadable `a` before a readable `b`, the name `b` gives position 1. A name found only on
    // unreadable fields is reported like a missing one.
    if (field.name != *name || !field.readable) continue;
    return RangeBound{*name, index, range_type_of_column_code(field.type)};
  }
  diagnostics.push_back(
      lookup_range_reference_diagnostic(path, donor_owner(donor), *name));
  return std::nullopt;
}

std::optional<RangeTypeMismatch> compare_range_types(RangeType value,
                                                     std::optional<RangeType> lower,
                                                     std::optional<RangeType> upper) {
  if (value == RangeType::Unknown) return std::nullopt;
  // An absent bound becomes Unknown, which fits every value type, so a one-sided range is judged
  // by its declared side alone.
  const RangeType low = lower.value_or(RangeType::Unknown);
  const RangeType high = upper.value_or(RangeType::Unknown);
  // Bool has its own branch because range_types_compare would accept a Bool bound for a Bool
  // value. For an Int value with a Float lower and no upper, the first call passes as both are
  // numeric and the second as the bound is Unknown.
  const bool fits = value == RangeType::Bool
                        ? low == RangeType::Unknown && high == RangeType::Unknown
                        : range_types_compare(value, low) && range_types_compare(value, high);
  if (fits) return std::nullopt;
  return RangeTypeMismatch{value, low, high};
}

std::expected<RangeBinding, PlanError> bind_range_lookup(const RangeDeclaration& declaration,
                                                         const DonorView& donor,
                                                         const VariableScope& scope,
                                                         bool allow_output_column,
                                                         std::vector<FindingCause>& findings) {
  std::vector<Diagnostic> diagnostics;
  // Both bounds are resolved before either is judged, so two wrong names give two findings in one
  // pass.
  std::optional<RangeBound> lower =
      resolve_range_bound(donor, diagnostics, declaration.spec_path, declaration.lower);
  std::optional<RangeBound> upper =
      resolve_range_bound(donor, diagnostics, declaration.spec_path, declaration.upper);
  const bool bounds_failed = !diagnostics.empty();
  for (Diagnostic& diagnostic : diagnostics) push_lookup_finding(findings, std::move(diagnostic));
  const bool undeclared_output = is_undeclared_plain_name(declaration.value, scope.scope);
  if (bounds_failed) {
    // The value is not resolved once a bound has failed; only an undeclared plain name is still
    // reported beside the bounds. When output columns are allowed, such a name is legitimate and
    // adds nothing.
    if (!allow_output_column && undeclared_output) {
      push_lookup_finding(findings, range_value_reference(declaration, donor));
    }
    return RangeReported{};
  }
  // These defaults stand when the value is taken as an output column. Its type stays Unknown, so
  // the comparison below accepts it with any bounds.
  VariableReference reference = variable_reference::OutputColumn{};
  RangeType value_type = RangeType::Unknown;
  if (!(allow_output_column && undeclared_output)) {
    std::vector<std::uint64_t> discarded_reads;
    std::optional<VariableReference> resolved = resolve_variable_reference(
        declaration.value, scope, std::nullopt, nullptr, discarded_reads);
    if (!resolved) {
      push_lookup_finding(findings, range_value_reference(declaration, donor));
      return RangeReported{};
    }
    reference = *resolved;
    value_type = std::visit(
        [](const auto& form) -> RangeType {
          // A reference form without a `type` member counts as Unknown, which also lets it pass
          // the comparison.
          if constexpr (requires { form.type; }) {
            return form.type;
          } else {
            return RangeType::Unknown;
          }
        },
        reference);
  }
  // Failed bounds have already returned, so two empty bounds here mean that the declaration named
  // neither. That is an internal error and not a finding. An unresolved value has returned earlier
  // and takes precedence.
  if (!lower && !upper) return std::unexpected(PlanError(plan_error::Internal{}));
  const bool empty_name = declaration.value.empty() || declaration.spec_path.empty() ||
                          (lower && lower->name.empty()) || (upper && upper->name.empty());
  if (empty_name) return std::unexpected(PlanError(plan_error::Internal{}));
  const auto type_of = [](const std::optional<RangeBound>& bound) -> std::optional<RangeType> {
    if (!bound) return std::nullopt;
    return bound->type;
  };
  if (const auto mismatch = compare_range_types(value_type, type_of(lower), type_of(upper))) {
    Diagnostic diagnostic = lookup_range_types_diagnostic(
        mismatch->value, mismatch->lower, mismatch->upper, declaration.spec_path, std::nullopt);
    // Adds the owner entry after the type entries, so the mismatch names the same owner as the
    // reference findings do.
    reference_context_entry(donor_owner(donor), diagnostic.context);
    push_lookup_finding(findings, std::move(diagnostic));
    return RangeReported{};
  }
  // The value text and spec path are kept beside the reference because
  // check_intermediate_references quotes them in its own findings.
  return BoundRange{std::move(reference), declaration.value, declaration.spec_path,
                    std::move(lower),     std::move(upper),  value_type};
}

Diagnostic lookup_range_types_diagnostic(RangeType value, RangeType lower, RangeType upper,
                                         std::string_view path,
                                         std::optional<std::string_view> intermediate) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupRangeTypes, path);
  diagnostic.with("value_type", JsonValue::string(std::string(range_type_word(value))));
  // An Unknown bound is left out, so the reader cannot tell an absent bound from one whose type is
  // unknown.
  if (lower != RangeType::Unknown) {
    diagnostic.with("lower_type", JsonValue::string(std::string(range_type_word(lower))));
  }
  if (upper != RangeType::Unknown) {
    diagnostic.with("upper_type", JsonValue::string(std::string(range_type_word(upper))));
  }
  if (intermediate) diagnostic.with("intermediate", JsonValue::string(std::string(*intermediate)));
  return diagnostic;
}

Diagnostic lookup_range_reference_diagnostic(std::string_view path, const ContextReference& owner,
                                             std::string_view identifier) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupRangeReference, path);
  diagnostic.with("identifier", JsonValue::string(std::string(identifier)));
  reference_context_entry(owner, diagnostic.context);
  return diagnostic;
}

}  // namespace quelt
