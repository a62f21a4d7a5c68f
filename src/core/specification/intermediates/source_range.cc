/*
 * Binds the `between` of a source expression by preparing its target's columns as donor fields and
 * handing the work to bind_range_lookup. Before that it tests the bounds, then a bare value name
 * against the row's own order of derivation, then a value read through the driver, and the first
 * test that fails refuses the range. Findings go into the binding context, and those that the
 * range lookup appends are restated as Source findings. Callers must tell None, where nothing was
 * declared, from Refused, where the findings hold the reason.
 */
#include "core/specification/intermediates/source_range.h"

#include <string>
#include <utility>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/result.h"
#include "core/specification/binder/bare_names.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"

namespace quelt {

namespace {

void push_source_range_finding(std::vector<FindingCause>& findings, Diagnostic diagnostic) {
  findings.push_back(finding_cause::Source{SourceFinding{std::move(diagnostic)}});
}

// Moves what the range lookup appended as Lookup findings into Source
// findings, which is how a source expression reports its range.
void restate_range_findings(std::vector<FindingCause>& findings, std::size_t from) {
  // Starts at `from` so that Lookup findings which were in the list before the range was bound
  // keep their form.
  for (std::size_t position = from; position < findings.size(); ++position) {
    if (auto* lookup = std::get_if<finding_cause::Lookup>(&findings[position])) {
      // The diagnostic is moved out first because the assignment below replaces the variant that
      // owns it.
      Diagnostic diagnostic = std::move(lookup->finding.diagnostic);
      findings[position] = finding_cause::Source{SourceFinding{std::move(diagnostic)}};
    }
  }
}

}  // namespace

bool driver_range_value_column(std::string_view value, std::string_view driver,
                               const binder::DerivationBindingContext& context) {
  // The length test comes first and keeps the index of the dot in bounds. For driver `d`, the
  // value `d.x` passes, while `d` is too short and `dx.y` has no dot after the prefix.
  if (value.size() <= driver.size() || value.substr(0, driver.size()) != driver ||
      value[driver.size()] != '.') {
    return false;
  }
  const std::string_view column_name = value.substr(driver.size() + 1);
  for (const binder::BoundSource& source : context.bound_sources) {
    if (source.base == binder::SourceBase::Failed || source.name != driver) continue;
    // An input source is looked up through its index into the inputs, so an index past their end
    // answers false before the lookup.
    if (source.base == binder::SourceBase::Input && source.input_index >= context.inputs.size()) {
      return false;
    }
    const std::optional<binder::SourceField> field =
        binder::lookup_source_field(source, context.inputs, column_name);
    if (!field || !field->visible) return false;
    // Fields from the extension's start onward are the appended ones. With a start of 4, field 4
    // answers true, while field 3 depends on the kind of the source.
    if (source.extension && field->index >= source.extension->start) return true;
    return source.base == binder::SourceBase::Selected ||
           source.base == binder::SourceBase::Record;
  }
  return false;
}

std::expected<SourceRangeOutcome, PlanError> bind_source_range(
    binder::DerivationBindingContext& context, const binder::SourceBinding& binding,
    std::span<const binder::ColumnEntry> target, const VariableScope& variables,
    std::optional<std::string_view> driver) {
  if (!binding.between) return source_range::None{};
  const binder::SourceRange& between = *binding.between;
  const std::string value_path = between.path + ".value";
  const RangeDeclaration declaration{between.value, between.path, between.lower, between.upper};

  std::vector<DonorField> fields;
  fields.reserve(target.size());
  for (const binder::ColumnEntry& column : target) {
    // Every target column is marked readable, so a bound can fail only because its name is
    // missing.
    fields.push_back(DonorField{column.name, true, column.kind});
  }
  // The view refers to `fields` without owning them, so it is made after the list is filled and
  // used only within this function.
  const DonorView donor{binding.variable, fields, ContextReferenceKind::Variable};
  const ContextReference variable{ContextReferenceKind::Variable, binding.variable};

  std::vector<Diagnostic> sides;
  // Only the diagnostics of this trial matter; the bounds themselves are dropped and resolved
  // again by bind_range_lookup. Since a failure returns below, a bound is not reported twice.
  resolve_range_bound(donor, sides, between.path, between.lower);
  resolve_range_bound(donor, sides, between.path, between.upper);
  if (!sides.empty()) {
    for (Diagnostic& diagnostic : sides) {
      push_source_range_finding(context.findings, std::move(diagnostic));
    }
    if (is_undeclared_plain_name(between.value, context.typing_scope())) {
      push_source_range_finding(
          context.findings, lookup_range_reference_diagnostic(value_path, variable, between.value));
    }
    return source_range::Refused{};
  }

  // A dotted value names its source and skips this test, which concerns bare names of the row.
  if (between.value.find('.') == std::string::npos) {
    auto checked = binder::resolve_bare_name(context, between.value,
                                             {true, binder::BareNamePositions::OwnDataset});
    if (!checked) return std::unexpected(PlanError(plan_error::Catalog{checked.error()}));
    // Only a phase boundary refuses the range here. Any other outcome passes on to the binding
    // below, which resolves the value itself and reports it if that fails.
    if (*checked &&
        std::holds_alternative<output_reference_finding::PhaseBoundary>(**checked)) {
      context.findings.push_back(finding_cause::OutputReference{
          value_path, between.value, context.row_name(), **checked});
      return source_range::Refused{};
    }
  }

  // This must precede the binding, which knows nothing of the driver rule and could accept such a
  // value.
  if (driver && driver_range_value_column(between.value, *driver, context)) {
    context.findings.push_back(finding_cause::Scalar{
        unsupported_operation_diagnostic("intermediate_driver_range_value", value_path)});
    return source_range::Refused{};
  }

  // Marks where the range lookup's own findings begin, for the restating below.
  const std::size_t before = context.findings.size();
  QUELT_ASSIGN_OR_RETURN(RangeBinding bound, bind_range_lookup(declaration, donor, variables,
                                                                /*allow_output_column=*/false,
                                                                context.findings));
  restate_range_findings(context.findings, before);
  if (auto* range = std::get_if<BoundRange>(&bound)) return std::move(*range);
  // What remains is RangeReported, whose findings are already in the context.
  return source_range::Refused{};
}

}  // namespace quelt
