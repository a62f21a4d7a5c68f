/*
 * Checks the fields an intermediate names against the fields it can really read.
 * resolve_lookup_columns turns a `columns` list into donor positions.
 * check_intermediate_references starts from one intermediate that a row reads, compares its
 * current-row reads with the row's driver source and group keys, and follows range values into
 * further intermediates. Both append findings and carry on to the remaining names or reads, so one
 * call can report several problems. The visited set in the context lasts across calls, and a
 * position already in it is not checked again.
 */
#include "core/specification/intermediates/reference_checks.h"

#include <algorithm>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/specification/finding_cause.h"
#include "core/specification/lookup_diagnostic.h"
#include "core/specification/lookup_reference_diagnostic.h"

namespace quelt {

namespace {

FindingCause lookup_cause(Diagnostic diagnostic) {
  return finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
}

Diagnostic identifier_and_owner(DiagnosticKind kind, std::string_view path,
                                std::string_view identifier, std::string_view id) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with("identifier", JsonValue::string(std::string(identifier)));
  diagnostic.with("intermediate", JsonValue::string(std::string(id)));
  return diagnostic;
}

// A null set means that the row is not grouped and every field is available. An empty set is
// different: it makes every field unavailable.
bool field_unavailable(const ReferenceCheckContext& context, std::uint64_t field) {
  return context.available != nullptr && !context.available->contains(field);
}

// The references a key binding reads; none for a literal or an unresolved
// name.
std::vector<const KeyReference*> key_binding_references(const KeyBinding& binding) {
  // The pointers lead into `binding`, so the list must not outlive it.
  std::vector<const KeyReference*> references;
  if (const auto* expression = std::get_if<key_binding::Expression>(&binding)) {
    // An expression binding may hold no expression; it then yields no references.
    if (expression->expression) {
      for (const KeyReference& reference : expression->expression->references) {
        references.push_back(&reference);
      }
    }
  } else if (const auto* same = std::get_if<key_binding::SameNameColumn>(&binding)) {
    references.push_back(&same->reference);
  } else if (const auto* name = std::get_if<key_binding::NameColumn>(&binding)) {
    references.push_back(&name->reference);
  } else if (const auto* padded = std::get_if<key_binding::PaddedKey>(&binding)) {
    references.push_back(&padded->source);
  } else if (const auto* reported = std::get_if<key_binding::PaddedKeyWithFinding>(&binding)) {
    references.push_back(&reported->source);
  }
  return references;
}

void check_key_read(ReferenceCheckContext& context, const KeyBinding& binding,
                    const std::string& path, std::string_view id) {
  // There is no early return here: an unresolved binding yields no references, so the loop below
  // adds nothing to this finding.
  if (const auto* unresolved = std::get_if<key_binding::Unresolved>(&binding)) {
    context.findings.push_back(lookup_cause(identifier_and_owner(
        DiagnosticKind::LookupMatchValueReference, path, unresolved->name, id)));
  }
  for (const KeyReference* reference : key_binding_references(binding)) {
    if (!reference->field) continue;
    // Converts to the numbering of `driver_source`: no source gives 0, source 0 gives 1, source 2
    // gives 3. Without the shift, source 0 would be confused with the unnumbered source.
    const std::uint64_t ordinal = reference->source ? *reference->source + 1 : 0;
    // The source is compared before the group keys because the keys are bare field ids of the
    // driver. Field 3 of another source could otherwise match the driver's key 3.
    if (ordinal != context.driver_source) {
      context.findings.push_back(lookup_cause(identifier_and_owner(
          DiagnosticKind::LookupMatchValueReference, path, reference->name, id)));
    } else if (field_unavailable(context, reference->word)) {
      context.findings.push_back(lookup_cause(
          identifier_and_owner(DiagnosticKind::GroupedRowReference, path, reference->name, id)));
    }
  }
}

std::string_view derivation_read_path(const ReferenceCheckContext& context, std::uint64_t position,
                                      const BoundLookup& lookup, std::string_view name) {
  // `position` indexes the plans as it does the bound intermediates. If it lies past the plans, or
  // no derivation lists the name, the lookup's own path is used.
  if (position < context.plans.size()) {
    for (const IntermediateDerivationEntry& derivation : context.plans[position].derivations) {
      // The first derivation that reads the name supplies the path, even when several derivations
      // read it.
      if (std::ranges::find(derivation.reads, name) != derivation.reads.end()) {
        return derivation.path;
      }
    }
  }
  return lookup.spec_path;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> resolve_lookup_columns(
    const std::optional<std::vector<std::string>>& columns, std::string_view spec_path,
    std::string_view donor_name, std::string_view id, std::span<const DonorField> fields,
    std::vector<FindingCause>& findings) {
  // An absent list stays distinct from an empty one: the first gives nullopt, the second an empty
  // vector.
  if (!columns) return std::nullopt;
  const std::string path = std::string(spec_path) + ".columns";
  std::vector<std::uint64_t> positions;
  for (const std::string& name : *columns) {
    const auto field = std::ranges::find(fields, name, &DonorField::name);
    if (field != fields.end() && field->readable) {
      // The position counts all donor fields, including unreadable ones, so it can index the
      // donor's full field list.
      positions.push_back(static_cast<std::uint64_t>(field - fields.begin()));
      continue;
    }
    // The finding quotes the name with its donor in front: `x` of donor `orders` becomes
    // `orders.x`.
    std::string identifier(donor_name);
    identifier += '.';
    identifier += name;
    findings.push_back(lookup_cause(
        identifier_and_owner(DiagnosticKind::IntermediateColumnReference, path, identifier, id)));
  }
  // Sorting must come first, since unique only drops neighbouring repeats. Positions 1, 0, 1
  // become 0, 1, 1 and then 0, 1. When some names failed, the result holds just those that
  // resolved, so failure shows in the findings alone.
  std::ranges::sort(positions);
  positions.erase(std::ranges::unique(positions).begin(), positions.end());
  return positions;
}

FindingCause grouped_row_reference_diagnostic(const std::optional<ReadingRow>& row,
                                              std::string_view spec_path,
                                              std::string_view identifier, std::string_view id) {
  Diagnostic diagnostic =
      identifier_and_owner(DiagnosticKind::GroupedRowReference, spec_path, identifier, id);
  // Both entries are written even without a row, as nulls, so the diagnostic keeps the same shape.
  // Grouped key reads go through check_key_read instead and carry neither entry.
  diagnostic.with("row", row ? JsonValue::string(row->name) : JsonValue::null());
  diagnostic.with("dataset", row ? JsonValue::string(row->dataset) : JsonValue::null());
  return lookup_cause(std::move(diagnostic));
}

void check_intermediate_references(ReferenceCheckContext& context, std::uint64_t position) {
  // A range value that reads another intermediate continues there; the
  // visited set ends a circle.
  while (context.visited.insert(position).second) {
    // The position is already marked as visited here, so one that is out of range or is no lookup
    // is not tried again in this walk.
    if (position >= context.bound.size()) return;
    const BoundLookup* lookup = context.bound[position].as_lookup();
    if (lookup == nullptr) return;
    const std::string_view id = lookup->id;
    for (const BoundLookupKey& key : lookup->keys) {
      check_key_read(context, key.binding, key.spec_path, id);
    }
    if (lookup->nearest) {
      // The `to` value is bound like a key, so it follows the same rules and differs only in the
      // path reported.
      check_key_read(context, lookup->nearest->nearest.to, lookup->nearest->to_path, id);
    }
    if (lookup->filter) {
      for (const CurrentRowRead& read : lookup->filter->reads) {
        // A filter read from another source and one outside the group keys share one diagnostic
        // kind, unlike key and derivation reads, where the two cases are told apart.
        if (read.source == context.driver_source && !field_unavailable(context, read.field)) {
          continue;
        }
        context.findings.push_back(lookup_cause(identifier_and_owner(
            DiagnosticKind::LookupSelectionReference, lookup->filter->spec_path, read.name, id)));
      }
    }
    if (lookup->derivations_read_current) {
      for (const CurrentRowRead& read : lookup->derivation_reads) {
        const std::string_view path = derivation_read_path(context, position, *lookup, read.name);
        if (read.source != context.driver_source) {
          context.findings.push_back(lookup_cause(identifier_and_owner(
              DiagnosticKind::IntermediateDerivationReference, path, read.name, id)));
        } else if (field_unavailable(context, read.field)) {
          context.findings.push_back(
              grouped_row_reference_diagnostic(context.row, path, read.name, id));
        }
      }
    }
    if (!lookup->range) return;
    const VariableReference& value = lookup->range->value_reference;
    if (const auto* field = std::get_if<variable_reference::SourceField>(&value)) {
      // The ordinal test keeps the group keys from being applied to another source's field ids. A
      // source field also ends the chain, as it leads to no further intermediate.
      if (field->ordinal == context.driver_source && field_unavailable(context, field->field)) {
        context.findings.push_back(grouped_row_reference_diagnostic(
            context.row, lookup->range->spec_path + ".value", lookup->range->value, id));
      }
      return;
    }
    const auto* intermediate = std::get_if<variable_reference::IntermediateField>(&value);
    if (intermediate == nullptr) return;
    // Continues with the intermediate that supplies the range value. If 2 reads 5 and 5 reads 2,
    // the walk checks 2, then 5, and stops when inserting 2 fails.
    position = intermediate->intermediate;
  }
}

}  // namespace quelt
