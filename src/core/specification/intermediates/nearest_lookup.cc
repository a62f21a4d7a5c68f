/*
 * Validates the nearest selection of a lookup against the donor's fields and binds its reference
 * value. check_nearest_lookup resolves the source field to a position, requires it to be a date or
 * a datetime, derives the unit from that kind, compares the kinds of the reference value and
 * finally binds it. Each step uses what the previous one settled, so the order matters. The
 * diagnostic builders are separate functions that share one helper for naming the owning
 * intermediate.
 */
#include "core/specification/intermediates/nearest_lookup.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/specification/finding_cause.h"
#include "core/specification/lookup_diagnostic.h"

namespace quelt {

namespace {

// Writes the owning intermediate into the diagnostic's context in place. The builders call it
// after their own entries.
void add_nearest_owner(Diagnostic& diagnostic, std::string_view intermediate) {
  reference_context_entry(ContextReference{ContextReferenceKind::Intermediate, intermediate},
                          diagnostic.context);
}

// Wraps the diagnostic as a Lookup cause, the form in which this check appends its own findings to
// the shared list.
void push_nearest_finding(std::vector<FindingCause>& findings, Diagnostic diagnostic) {
  findings.push_back(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
}

// Translates an operand into the form numbers that match_value_kinds reads: 0 and 1 are looked up
// by name, and 2 is inferred from the syntax node. Literals, padded columns and expressions all
// take form 2 with an empty name. Changing a number here requires changing the test there.
MatchValue nearest_match_value(const KeyOperand& operand) {
  if (const auto* same = std::get_if<key_operand::SameName>(&operand.form)) {
    return MatchValue{0, same->text, operand.node};
  }
  if (const auto* name = std::get_if<key_operand::Name>(&operand.form)) {
    return MatchValue{1, name->text, operand.node};
  }
  return MatchValue{2, {}, operand.node};
}

}  // namespace

Diagnostic lookup_nearest_source_reference_diagnostic(std::string_view path,
                                                      std::string_view intermediate,
                                                      std::string_view identifier) {
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::LookupNearestSourceReference, path);
  diagnostic.with("identifier", JsonValue::string(std::string(identifier)));
  add_nearest_owner(diagnostic, intermediate);
  return diagnostic;
}

Diagnostic lookup_nearest_source_type_diagnostic(std::string_view path,
                                                 std::string_view intermediate,
                                                 std::string_view identifier, ValueKinds actual) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupNearestSourceType, path);
  diagnostic.with("identifier", JsonValue::string(std::string(identifier)))
      .with("actual", JsonValue::string(describe_value_kinds(actual)))
      .with("permitted", JsonValue::array(json_string_array_from_texts({"date", "datetime"})));
  add_nearest_owner(diagnostic, intermediate);
  return diagnostic;
}

// Here expected is the kinds of the source field and actual those of the reference value, so the
// diagnostic belongs at the path of the reference value.
Diagnostic lookup_nearest_reference_type_diagnostic(std::string_view path,
                                                    std::string_view intermediate,
                                                    ValueKinds expected, ValueKinds actual) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupNearestReferenceType, path);
  diagnostic.with("expected", JsonValue::string(describe_value_kinds(expected)))
      .with("actual", JsonValue::string(describe_value_kinds(actual)));
  add_nearest_owner(diagnostic, intermediate);
  return diagnostic;
}

// There are three outcomes: an error when planning itself fails, an empty optional when a finding
// was appended, and a BoundNearest when everything held. Callers must tell the first two apart.
std::expected<std::optional<BoundNearest>, PlanError> check_nearest_lookup(
    const PlannedNearest& nearest, const DonorView& donor, const TypingScope& catalog,
    std::vector<FindingCause>& findings, bool lenient, const KeyBindingContext& context) {
  const std::string source_path = nearest.spec_path + ".source";
  std::optional<std::uint64_t> source;
  for (std::uint64_t index = 0; index < donor.fields.size(); ++index) {
    if (donor.fields[index].name == nearest.source) {
      // The first field with the name decides. If it is not readable, source stays empty and the
      // field is reported as if it did not exist, even if a later field has the same name.
      if (donor.fields[index].readable) source = index;
      break;
    }
  }
  if (!source) {
    push_nearest_finding(findings, lookup_nearest_source_reference_diagnostic(
                                       source_path, donor.intermediate, nearest.source));
    return std::nullopt;
  }
  const std::uint8_t code = donor.fields[*source].type;
  const ValueKinds source_kinds = value_kinds_of_column_type(code, UnresolvedKinds::Any);
  const ValueKinds date = ValueKinds::from_bits(ValueKinds::kDate);
  const ValueKinds datetime = ValueKinds::from_bits(ValueKinds::kDateTime);
  // The kinds must be exactly one of the two. A set that holds both date and datetime equals
  // neither and is reported, because the unit check below needs a definite answer.
  if (source_kinds != date && source_kinds != datetime) {
    push_nearest_finding(findings,
                         lookup_nearest_source_type_diagnostic(source_path, donor.intermediate,
                                                               nearest.source, source_kinds));
    return std::nullopt;
  }
  // A missing unit is answered as an internal planning error and not as a finding, so the caller
  // is expected to pass a nearest whose unit is set.
  if (nearest.unit == DurationUnit::Absent) {
    return std::unexpected(PlanError(plan_error::Internal{}));
  }
  const bool datetime_source = source_kinds == datetime;
  std::variant<NearestUnit, Diagnostic> unit =
      check_nearest_unit(datetime_source, nearest.unit, nearest.spec_path);
  if (auto* refused = std::get_if<Diagnostic>(&unit)) {
    push_nearest_finding(findings, std::move(*refused));
    return std::nullopt;
  }
  // Kinds are compared before binding. A name the catalog does not know comes back as all kinds,
  // so it is not mistaken here for a value of one particular wrong kind.
  const ValueKinds actual =
      match_value_kinds(nearest_match_value(nearest.to), context.tree, catalog, context.operations);
  if (!value_kinds_compatible(actual, source_kinds)) {
    push_nearest_finding(findings, lookup_nearest_reference_type_diagnostic(
                                       nearest.to_path, donor.intermediate, source_kinds, actual));
    return std::nullopt;
  }
  std::expected<KeyBinding, PlanError> to = bind_intermediate_keys(
      nearest.to, nearest.to_path, donor.intermediate, catalog, findings, lenient, context);
  if (!to) return std::unexpected(std::move(to.error()));
  // Reported means the binding has already appended its own finding, so nothing is added here.
  if (std::holds_alternative<key_binding::Reported>(*to)) return std::nullopt;
  // The unit variant can only hold a NearestUnit at this point, since the Diagnostic case returned
  // above.
  return BoundNearest{*source, std::get<NearestUnit>(unit), *std::move(to)};
}

}  // namespace quelt
