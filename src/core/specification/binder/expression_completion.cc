/*
 * Pairs the reads of an expression with the names it references and turns type findings into
 * diagnostics for a binding pass. attach_bound_references wraps each read as a reference carrying
 * its list index, has the expression layer match and order the references, then moves the reads
 * into that order; finish_bound_expression puts a check on read kinds in front of it. The project
 * functions collect findings for one kind of scope and send them through
 * diagnostics_of_type_findings, which drops repeats. Two of them append straight to the context's
 * finding list, while the others hand the diagnostics back to the caller.
 */
#include "core/specification/binder/expression_completion.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/typing_drivers.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/expression_binding.h"
#include "core/specification/finding_cause.h"
#include "core/specification/type_finding_diagnostic.h"

namespace quelt::binder {
namespace {

// The read's position in the list travels as the reference's target, so
// that the sorted references give the sorted reads back.
std::vector<BoundReference> references_of_reads(const std::vector<BoundRead>& reads) {
  std::vector<BoundReference> references;
  references.reserve(reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    // Kinds of 2 and above all collapse to 2, so the cast yields a value from 0 to 2: a kind of 1
    // stays 1, and a kind of 4 would become 2.
    references.push_back(BoundReference{static_cast<BoundReadKind>(std::min<std::uint32_t>(
                                            static_cast<std::uint32_t>(reads[i].kind), 2)),
                                        reads[i].name, i});
  }
  return references;
}

// Moves the reads out by target, so a target must be a valid index and must not occur twice; a
// repeated one would pick up a moved-from read. Targets 2, 0, 1 give reads[2], reads[0], reads[1],
// and the caller's list keeps only moved-from elements at those places.
std::vector<BoundRead> reads_in_reference_order(std::vector<BoundRead>& reads,
                                                const std::vector<BoundReference>& references) {
  std::vector<BoundRead> sorted;
  sorted.reserve(references.size());
  for (const BoundReference& reference : references) {
    sorted.push_back(std::move(reads[reference.target]));
  }
  return sorted;
}

// Converts by numeric value alone, so the enumerators of ReferenceError must keep the same numbers
// as their counterparts in SourceNameFailure. Reordering one of the two enums would silently
// change the failure that is reported.
SourceNameFailure source_name_failure_of(ReferenceError error) {
  return static_cast<SourceNameFailure>(static_cast<std::uint8_t>(error));
}

// Two operands of one expression that fail alike (two int fields under
// LIKE, say) give findings that differ only in their operand route, which
// no issue shows: the expression lists that finding once.
std::string shown_finding_key(const Diagnostic& diagnostic) {
  // The key joins code, spec paths, context and source span with line breaks, so a difference in
  // one of these keeps two diagnostics apart. A span from 4 to 9 adds "4:9"; a diagnostic without
  // a span adds nothing.
  std::string key = std::to_string(static_cast<std::uint32_t>(diagnostic.code));
  for (const std::string& path : diagnostic.spec_paths) key += '\n' + path;
  key += '\n' + to_compact_json(JsonValue::object(diagnostic.context));
  if (diagnostic.source_span) {
    key += '\n' + std::to_string(diagnostic.source_span->start) + ":" +
           std::to_string(diagnostic.source_span->end);
  }
  return key;
}

// Keeps the findings in their given order and, of several with the same key, the first. One
// finding that cannot become a diagnostic fails the entire call, and the diagnostics built before
// it are discarded.
std::expected<std::vector<Diagnostic>, PlanError> diagnostics_of_type_findings(
    const std::vector<TypeFinding>& findings, std::string_view path, std::string_view text) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(findings.size());
  std::unordered_set<std::string> shown;
  for (const TypeFinding& finding : findings) {
    std::optional<Diagnostic> diagnostic = type_finding_diagnostic(finding, path, text);
    if (!diagnostic) return std::unexpected(PlanError(plan_error::InvalidDiagnostic{}));
    // The key has to be taken before the move below empties the diagnostic. insert reports false
    // for a key already present, which skips the repeat.
    if (!shown.insert(shown_finding_key(*diagnostic)).second) continue;
    diagnostics.push_back(std::move(*diagnostic));
  }
  return diagnostics;
}

// Wraps each diagnostic in the given cause and appends it behind the entries already there. Code
// such as bind_predicate compares list sizes to learn whether something was recorded, so existing
// entries must stay in place.
template <typename Variant>
void append_findings_as(std::vector<FindingCause>& findings, std::vector<Diagnostic> diagnostics) {
  findings.reserve(findings.size() + diagnostics.size());
  for (Diagnostic& diagnostic : diagnostics) findings.push_back(Variant{std::move(diagnostic)});
}

}  // namespace

// The case numbers are indexes of column kinds, so this switch has to follow a change in their
// numbering. Index 3 gives Date, while 5 gives no type; the typing maps built in this namespace
// store that as an entry without a type.
std::optional<ValueType> value_type_of_kind(KindIndex kind) {
  switch (kind) {
    case 0:
      return ValueType::Str;
    case 1:
      return ValueType::Int;
    case 2:
      return ValueType::Float;
    case 3:
      return ValueType::Date;
    case 4:
      return ValueType::DateTime;
    default:
      return std::nullopt;
  }
}

std::expected<CompletedExpression, SourceNameFailure> finish_bound_expression(
    BoundExpression expression, std::vector<BoundRead> reads) {
  for (const BoundRead& read : reads) {
    // The check has to come before the matching, because references_of_reads folds the kinds above
    // 2 into 2 and they could not be told apart afterwards.
    if (static_cast<std::uint32_t>(read.kind) >= 2)
      return std::unexpected(SourceNameFailure::InvalidSource);
  }
  auto attached = attach_bound_references(std::move(expression), std::move(reads));
  if (!attached) return std::unexpected(attached.error());
  // The expression moves to the heap, and the bindings start out empty because nothing in this
  // function produces any.
  return CompletedExpression{std::move(attached->operands),
                             {},
                             std::make_unique<BoundExpression>(std::move(attached->expression))};
}

std::expected<AttachedExpression, SourceNameFailure> attach_bound_references(
    BoundExpression expression, std::vector<BoundRead> reads) {
  // The references are built while `reads` is still intact, and the reads are moved only once the
  // match has succeeded. The quelt:: qualifier names the expression layer's function, not the one
  // being defined here.
  auto attached = quelt::attach_bound_references(std::move(expression), references_of_reads(reads));
  if (!attached) return std::unexpected(source_name_failure_of(attached.error()));
  std::vector<BoundRead> operands = reads_in_reference_order(reads, attached->references);
  return AttachedExpression{std::move(attached->expression), std::move(operands)};
}

namespace {

// The kinds of the names a value expression reads, as the scope resolves
// them; a name it does not read stays unknown.
BaseRowScope value_read_types(const DerivationBindingContext& scope,
                              const BoundExpression& expression,
                              const std::vector<BoundRead>& reads) {
  BaseRowScope typing;
  for (const std::string& name : expression.identifiers) {
    const bool read = std::any_of(reads.begin(), reads.end(),
                                  [&](const BoundRead& bound) { return bound.name == name; });
    // A skipped name gets no entry at all, whereas a read name whose kind has no value type gets
    // an entry that holds none.
    if (!read) continue;
    typing.insert_or_assign(name,
                            value_type_of_kind(resolve_reference_column_kind(scope, name)));
  }
  return typing;
}

}  // namespace

// Types only the names that occur in `reads`. A finding that cannot be placed is raised as an
// internal error, since this function has no result through which to hand back a PlanError.
void project_numeric_findings(DerivationBindingContext& scope, const BoundExpression& expression,
                              const std::vector<BoundRead>& reads, std::string_view path,
                              std::string_view text) {
  const BaseRowScope typing = value_read_types(scope, expression, reads);
  auto diagnostics = diagnostics_of_type_findings(
      collect_type_findings(expression, typing, /*qualified_names=*/false), path, text);
  if (!diagnostics) internal_error("numeric findings project");
  append_scalar_findings(scope.findings, std::move(*diagnostics));
}

// Takes its typing from the same value_read_types call as project_numeric_findings, so the copy
// and the reported findings rest on the same name types. A change to the typing of only one of
// them would let the two disagree.
BoundExpression prepare_value_expression(const DerivationBindingContext& scope,
                                         const BoundExpression& expression,
                                         const std::vector<BoundRead>& reads) {
  return copy_for_scope(expression, BaseRowTypeScope(value_read_types(scope, expression, reads)));
}

// Unlike the numeric counterpart, this types the given names whether or not a read exists for
// them. A name given twice overwrites its own entry with the same lookup.
void project_predicate_findings(DerivationBindingContext& scope, const BoundExpression& expression,
                                std::span<const std::string> names, std::string_view path,
                                std::string_view text) {
  BaseRowScope typing;
  for (const std::string& name : names) {
    typing.insert_or_assign(name,
                            value_type_of_kind(resolve_reference_column_kind(scope, name)));
  }
  auto diagnostics = diagnostics_of_type_findings(
      collect_type_findings(expression, typing, /*qualified_names=*/false), path, text);
  if (!diagnostics) internal_error("predicate findings project");
  append_predicate_findings(scope.findings, std::move(*diagnostics));
}

// This function and the four after it differ in the collector that fits their scope type. They
// touch no finding list: the caller chooses the cause the diagnostics become and handles the
// PlanError.
std::expected<std::vector<Diagnostic>, PlanError> project_relation_findings(
    const BoundExpression& expression, const RelationScope& scope, bool qualified_names,
    std::string_view path, std::string_view text) {
  return diagnostics_of_type_findings(
      collect_type_findings_for_relations(expression, scope, qualified_names), path, text);
}

std::expected<std::vector<Diagnostic>, PlanError> project_aggregate_findings(
    const BoundExpression& expression, const AggregateScope& scope, bool qualified_names,
    std::string_view path, std::string_view text) {
  return diagnostics_of_type_findings(
      collect_type_findings_for_aggregates(expression, scope, qualified_names), path, text);
}

std::expected<std::vector<Diagnostic>, PlanError> project_pair_findings(
    const BoundExpression& expression, const PairScope& scope, bool qualified_names,
    std::string_view path, std::string_view text) {
  return diagnostics_of_type_findings(
      collect_type_findings_for_pairs(expression, scope, qualified_names), path, text);
}

std::expected<std::vector<Diagnostic>, PlanError> project_base_row_findings(
    const BoundExpression& expression, const BaseRowScope& scope, std::string_view path,
    std::string_view text) {
  return diagnostics_of_type_findings(collect_type_findings(expression, scope, /*qualified_names=*/false),
                                      path, text);
}

std::expected<std::vector<Diagnostic>, PlanError> project_driver_findings(
    const BoundExpression& expression, const TypingScope& scope, bool qualified_names,
    std::string_view path, std::string_view text) {
  return diagnostics_of_type_findings(
      collect_type_findings_for_drivers(expression, scope, qualified_names), path, text);
}

void append_scalar_findings(std::vector<FindingCause>& findings,
                            std::vector<Diagnostic> diagnostics) {
  append_findings_as<finding_cause::Scalar>(findings, std::move(diagnostics));
}
void append_predicate_findings(std::vector<FindingCause>& findings,
                               std::vector<Diagnostic> diagnostics) {
  append_findings_as<finding_cause::Predicate>(findings, std::move(diagnostics));
}
void append_aggregate_findings(std::vector<FindingCause>& findings,
                               std::vector<Diagnostic> diagnostics) {
  append_findings_as<finding_cause::AggregateDiagnostic>(findings, std::move(diagnostics));
}
// A Source cause holds its diagnostic inside a SourceFinding, one layer more than the causes built
// through append_findings_as, hence the separate loop. It moves and orders the diagnostics in the
// same way.
void append_source_findings(std::vector<FindingCause>& findings,
                            std::vector<Diagnostic> diagnostics) {
  findings.reserve(findings.size() + diagnostics.size());
  for (Diagnostic& diagnostic : diagnostics) {
    findings.push_back(finding_cause::Source{SourceFinding{std::move(diagnostic)}});
  }
}

}  // namespace quelt::binder
