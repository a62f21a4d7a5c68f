/*
 * Turns a flag node of the tree into decoded values and a predicate, then binds that predicate to
 * a derivation context. compile_flag_node runs first and needs no context; bind_flag then checks
 * the values, has bind_predicate resolve and type the names, and assembles the BoundFlag. Each
 * name goes through resolve_flag_name, which picks one resolver by qualifier, scope and reader
 * mode. Problems in the specification are appended to context.findings and leave the result empty,
 * while a PlanError ends the binding. Growth of that shared list is how the steps notice a
 * failure, so its entries must not be removed along the way.
 */
#include "core/specification/binder/flag_binding.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "core/ast/literal_decoding.h"
#include "core/ast/spec_path.h"
#include "core/ast/subtree_check.h"
#include "core/conversion/value_json.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/typing_scope.h"
#include "core/expression/typing_scopes.h"
#include "core/expression/value_type.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/binder/bare_names.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/case_predicate.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/binder/name_resolution.h"
#include "core/specification/binder/row_intermediates.h"
#include "core/specification/binder/source_expression.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {
namespace {

// Reports a broken internal expectation as an error, in contrast to a finding, which describes a
// problem in the specification and leaves the result empty.
std::unexpected<PlanError> flag_internal() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

// Dereferences false_value, so callers must first make sure that it is set. The finding is placed
// at the absent key: a flag at path "a.b" is reported at "a.b.missing".
Diagnostic flag_missing_value_required(const CompiledFlag& flag) {
  JsonObject context;
  context.insert("false_value", value_to_json(*flag.false_value));
  return predicate_diagnostic(DiagnosticKind::FlagMissingValueRequired, flag.path + ".missing",
                              std::move(context));
}

// RowNumericSourceScope, or its grouped form when the rows list group keys.
FindingCause flag_source_scope_finding(const DerivationBindingContext& context,
                                       std::string_view path, std::string_view name) {
  // std::get throws unless the group keys are in their Flat form; resolve_typing_only tests for
  // that form before it calls here.
  const auto& flat = std::get<group_keys::Flat>(context.group_keys);
  Diagnostic diagnostic = new_diagnostic_at_path(flat.names
                                                     ? DiagnosticKind::GroupedRowNumericSourceScope
                                                     : DiagnosticKind::RowNumericSourceScope,
                                                 path);
  diagnostic.with("identifier", json_string_value(name));
  JsonArray drivers;
  drivers.push_back(json_string_value(context.own_dataset));
  diagnostic.with("drivers", JsonValue::array(std::move(drivers)));
  return finding_cause::Lookup{{std::move(diagnostic)}};
}

FindingCause flag_lookup_value_reference(std::string_view path, std::string_view name) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupValueReference, path);
  diagnostic.with("identifier", json_string_value(name));
  return finding_cause::Lookup{{std::move(diagnostic)}};
}

// The admitted read with what kind of read it is, which tells a read of a
// named intermediate's row from a column of the row or a joined read whose
// numbers mean something else; none for any other bound form.
std::optional<flag_reference::RowRead> admitted_row_read(const BoundDerivation& bound) {
  using flag_reference::RowRead;
  // The number stored means something else in each form: an entry, a column position or a binding
  // handle. Code that uses it has to look at the form first. Only the external form also passes on
  // the binding's kind.
  if (const auto* value = std::get_if<bound::NamedValue>(&bound)) {
    return RowRead{RowReadForm::NamedValue, value->entry};
  }
  if (const auto* column = std::get_if<bound::DeclaredColumn>(&bound)) {
    return RowRead{RowReadForm::DeclaredColumn, column->position};
  }
  if (const auto* external = std::get_if<bound::External>(&bound)) {
    return RowRead{RowReadForm::External, external->binding.handle, external->binding.kind};
  }
  return std::nullopt;
}

// One name of the predicate: its resolution, or none when it stays
// unresolved (a finding was recorded, or the row check declined it).
using NameResolution = std::expected<std::optional<FlagResolution>, PlanError>;

NameResolution resolve_source_qualified(DerivationBindingContext& context, const SourcePrefix& prefix,
                                        const std::string& name, std::string_view path) {
  // The index comes from the declared sources but is used on the bound ones, so the two lists must
  // run parallel.
  QUELT_CHECK_LT(prefix.source, context.bound_sources.size(),
                 "a declared source has its bound source");
  const BoundSource& entry = context.bound_sources[prefix.source];
  // A source whose own binding failed is not searched for the column: the name is reported as an
  // unknown field, and no reads are added for it.
  if (entry.base == SourceBase::Failed) {
    context.findings.push_back(unknown_field_diagnostic(path, name));
    return std::nullopt;
  }
  // The source's unique reads enter the context before the column is looked up, so they stay
  // recorded even if the column turns out not to be readable and the name ends as a finding.
  QUELT_ASSIGN_OR_RETURN(std::vector<std::uint64_t> unique,
                         collect_unique_reads(prefix.source, context.bound_sources));
  context.reads.insert(context.reads.end(), unique.begin(), unique.end());
  if (const std::optional<std::size_t> column = readable_source_column(context, entry, prefix.rest)) {
    return FlagResolution{flag_reference::SourceColumn{prefix.source, *column}};
  }
  context.findings.push_back(flag_lookup_value_reference(path, name));
  return std::nullopt;
}

// Whether the qualifier names a declared input other than the row's own
// record, which a row reads through the input's implicit join on its key.
bool names_joined_input(const DerivationBindingContext& context, std::string_view qualifier) {
  // The own dataset is ruled out before the search, so it gives false even when it is itself
  // listed among the inputs.
  if (qualifier == context.own_dataset) return false;
  return std::any_of(context.inputs.begin(), context.inputs.end(),
                     [&](const InputEntry& input) { return input.name == qualifier; });
}

// A column of another input, read through its implicit join as a plain
// derivation reads it: never the row's own field at the same position.
NameResolution resolve_joined(DerivationBindingContext& context, const std::string& name,
                              std::string_view path) {
  // Marks where the findings of this call begin, so that the rewrite below leaves older entries
  // alone. With 3 findings before the binding and 5 after it, only indexes 3 and 4 are examined.
  const std::size_t before = context.findings.size();
  QUELT_ASSIGN_OR_RETURN(std::optional<SourceRead> read,
                         bind_joined_identifier(context, name, path));
  if (!read) {
    // A field the joined input lacks is the predicate's unknown field, as a
    // case condition reports it.
    for (std::size_t at = before; at < context.findings.size(); ++at) {
      // The entry is replaced in place, which keeps the order and the count of the findings. Other
      // causes recorded by the binding stay as they are.
      if (std::holds_alternative<finding_cause::UnknownReference>(context.findings[at])) {
        context.findings[at] = unknown_field_diagnostic(path, name);
      }
    }
    return std::nullopt;
  }
  // The resolution needs the input, column and keys that only a joined read carries, so a read in
  // another form is an internal error and not a finding.
  const auto* joined = std::get_if<source_read::JoinedRead>(&read->form);
  if (joined == nullptr) return flag_internal();
  return FlagResolution{flag_reference::JoinedColumn{joined->input, joined->column, joined->keys}};
}

NameResolution resolve_typing_only(DerivationBindingContext& context, const std::string& name,
                                   std::string_view path) {
  // With flat group keys the name is refused outright, and the row check below is not run.
  if (std::holds_alternative<group_keys::Flat>(context.group_keys)) {
    context.findings.push_back(flag_source_scope_finding(context, path, name));
    return std::nullopt;
  }
  const std::size_t before = context.findings.size();
  QUELT_ASSIGN_OR_RETURN(BoundDerivation admitted,
                         context.names().check_row_dependency_phase(context, name, path));
  if (!admitted.unbound()) {
    // A bound result must be one of the forms admitted_row_read knows. A further form that can
    // arrive here needs a case there, or it ends as an internal error.
    const std::optional<flag_reference::RowRead> read = admitted_row_read(admitted);
    if (!read) return flag_internal();
    return FlagResolution{*read};
  }
  // The row check's own finding explains the name; a name it declined
  // without one is reported here rather than left unresolved.
  if (context.findings.size() == before) {
    context.findings.push_back(unknown_field_diagnostic(path, name));
  }
  return std::nullopt;
}

// Works in two steps: the reference rules are asked for problems first, and only without problems
// is the name looked up for its position. An absent list and an empty list both count as no
// problems.
NameResolution resolve_dotted(DerivationBindingContext& context, const std::string& name,
                              std::string_view path) {
  DottedReferenceOptions options;
  options.group_keys = context.group_keys;
  options.drivers = {context.own_dataset};
  const std::optional<std::vector<ReferenceFinding>> problems =
      resolve_dotted_reference(context.typing_scope(), name, kUnknownKind, options);
  if (problems && !problems->empty()) {
    // The row id is attached only for a template reader; in other modes the finding carries none.
    const std::optional<std::string> row =
        context.mode == ReaderMode::TemplateReader ? context.row_id : std::nullopt;
    // Each problem becomes a finding of its own, so one name can add several. An unknown field
    // takes the predicate's own form, which has no place for the row id; the others keep the
    // original problem beside path, name and row.
    for (const ReferenceFinding& problem : *problems) {
      if (std::holds_alternative<reference_finding::UnknownField>(problem)) {
        context.findings.push_back(unknown_field_diagnostic(path, name));
      } else {
        context.findings.push_back(
            finding_cause::QualifiedReference{std::string(path), name, row, problem});
      }
    }
    return std::nullopt;
  }
  const std::optional<DottedNameHit> hit = lookup_dotted_name(context.typing_scope(), name);
  if (!hit) {
    context.findings.push_back(unknown_field_diagnostic(path, name));
    return std::nullopt;
  }
  // The position is kept only if one of these three conditions holds. Otherwise the reference
  // becomes a DatasetName, and the position found by the lookup is dropped. Unlike resolve_bare,
  // this function adds nothing to context.reads itself.
  if (context.row_scope() || context.plain_dataset_columns || context.implicit_mode) {
    return FlagResolution{flag_reference::ScopeColumn{hit->column.position}};
  }
  return FlagResolution{flag_reference::DatasetName{}};
}

// The unresolvable-name finding for a bare name the scope declares under a
// qualifier; none when the suggestion rule names no qualifier.
std::optional<FindingCause> suggested_qualifier_finding(const DerivationBindingContext& context,
                                                        const std::string& name,
                                                        std::string_view path,
                                                        BareNameSuggestion suggestion,
                                                        bool declared_by_own_dataset) {
  std::string qualifier;
  // The unique qualifier is searched for only outside a row scope. Within one, or under another
  // suggestion rule, the own dataset is the sole candidate and has to declare the name. With
  // "orders" as own dataset and "total" as name, the suggestion reads "orders.total".
  if (suggestion == BareNameSuggestion::UniqueQualifier && !context.row_scope()) {
    const std::optional<std::string_view> unique = unique_qualifier_for_name(context, name);
    if (!unique) return std::nullopt;
    qualifier = std::string(*unique);
  } else {
    if (!declared_by_own_dataset) return std::nullopt;
    qualifier = context.own_dataset;
  }
  JsonObject entries;
  entries.insert("identifier", json_string_value(name));
  entries.insert("suggestion", json_string_value(qualifier + "." + name));
  return finding_cause::Predicate{
      predicate_diagnostic(DiagnosticKind::PredicateUnresolvableName, path, std::move(entries))};
}

NameResolution resolve_bare(DerivationBindingContext& context, const std::string& name,
                            std::string_view path, BareNameSuggestion suggestion) {
  // This view points into context.row_id. It is turned into a string of its own when the finding
  // is built, so the stored finding does not refer back to the context.
  const std::optional<std::string_view> row =
      context.mode == ReaderMode::TemplateReader && context.row_id
          ? std::optional<std::string_view>(*context.row_id)
          : std::nullopt;
  // Three outcomes are nested in this result: an error is a catalog failure, a filled optional is
  // a finding about the name, and an empty optional means that the name passed.
  auto checked = resolve_bare_name(context, name, {true, BareNamePositions::OwnDataset});
  if (!checked) return std::unexpected(PlanError(plan_error::Catalog{checked.error()}));
  if (checked->has_value()) {
    const OutputReferenceFinding& outcome = **checked;
    if (std::holds_alternative<output_reference_finding::UnknownField>(outcome) ||
        std::holds_alternative<output_reference_finding::UnresolvableName>(outcome)) {
      // The last argument is true only for UnresolvableName. For UnknownField it is false, so a
      // suggestion can then come only from a unique qualifier; without a suggestion the plain
      // unknown-field finding is used.
      std::optional<FindingCause> suggested = suggested_qualifier_finding(
          context, name, path, suggestion,
          std::holds_alternative<output_reference_finding::UnresolvableName>(outcome));
      FindingCause finding =
          suggested ? *std::move(suggested) : unknown_field_diagnostic(path, name);
      // Only the two outcomes tested above pass through withhold_output_reference; the remaining
      // ones are recorded directly, with their original outcome.
      context.findings.push_back(withhold_output_reference(context, name, std::move(finding)));
    } else {
      context.findings.push_back(finding_cause::OutputReference{
          std::string(path), name, row ? std::optional<std::string>(*row) : std::nullopt, outcome});
    }
    return std::nullopt;
  }
  const std::optional<DottedNameHit> hit = lookup_dotted_name(context.typing_scope(), name);
  // A name that passed the check has to be present in the typing scope, so a miss is an internal
  // error here, whereas resolve_dotted reports it as an unknown field.
  if (!hit) return flag_internal();
  // The same position goes into the context's reads and into the reference, so the two have to be
  // changed together.
  context.reads.push_back(hit->column.position);
  return FlagResolution{flag_reference::ScopeName{hit->column.position}};
}

// Whether the name's qualifier is a declared source of the row other than
// an input: a named lookup, whose record the row reads through its match.
bool reads_row_lookup(const DerivationBindingContext& context, std::string_view name) {
  const std::optional<SourcePrefix> prefix = resolve_source_prefix(context.declared_sources, name);
  // An index beyond the bound sources gives false here, in contrast to the hard check in
  // resolve_source_qualified.
  if (!prefix || prefix->source >= context.bound_sources.size()) return false;
  // The test rules out Input alone, so a source with a Failed base also gives true.
  return context.bound_sources[prefix->source].base != SourceBase::Input;
}

// Picks the resolver for one name; the first branch that returns wins, so the order of the tests
// matters. Outside a row scope, with "customers" as a joined input, "customers.city" goes to
// resolve_joined. A name without a qualifier or a declared source prefix falls through to
// resolve_bare.
NameResolution resolve_flag_name(DerivationBindingContext& context, const std::string& name,
                                 std::string_view path, BareNameSuggestion suggestion) {
  const std::optional<std::string_view> qualifier = first_segment(name);
  // A column over declared rows reads another input's columns through its
  // own scope, never through the row's joined inputs.
  const bool typing_only = qualifier && context.mode != ReaderMode::ColumnReader &&
                           context.typing_scope().fallback_sources.contains(*qualifier);
  // A refused name reaches none of the resolvers below, so they add neither reads nor findings for
  // it.
  if (refuse_pair_relation_read(context, name, path)) return std::nullopt;
  if (!context.row_scope()) {
    // Joined inputs are tried before declared sources, because a declared source can itself be
    // based on an input. Such a name thus becomes a JoinedColumn with its keys and not a
    // SourceColumn.
    if (qualifier && names_joined_input(context, *qualifier)) {
      return resolve_joined(context, name, path);
    }
    if (const std::optional<SourcePrefix> prefix =
            resolve_source_prefix(context.declared_sources, name)) {
      return resolve_source_qualified(context, *prefix, name, path);
    }
  } else if (qualifier && *qualifier == context.own_dataset && !typing_only) {
    // A row's predicate that names its own record's field reads the field of
    // the driving record, as the row's derivations do.
    if (const std::optional<SourcePrefix> prefix =
            resolve_source_prefix(context.declared_sources, name)) {
      return resolve_source_qualified(context, *prefix, name, path);
    }
  } else if (qualifier && *qualifier != context.own_dataset && reads_row_lookup(context, name)) {
    // A row's predicate reads a lookup's field as the row's derivations do:
    // from the lookup's record matched to the row.
    QUELT_ASSIGN_OR_RETURN(BoundDerivation bound, bind_row_intermediate_column(context, name, path));
    const auto* column = std::get_if<bound::SourceColumn>(&bound);
    if (column == nullptr) return std::nullopt;
    return FlagResolution{flag_reference::SourceColumn{column->source, column->column}};
  }
  // Names for which no branch above returned end here. typing_only implies a qualifier, so it must
  // be tested before the general dotted case, which would otherwise take those names as well.
  if (typing_only) return resolve_typing_only(context, name, path);
  if (qualifier) return resolve_dotted(context, name, path);
  return resolve_bare(context, name, path, suggestion);
}

// The parts fit together as the plan's flag node needs them: one reference
// per name the predicate reads, and a missing value beside a false value.
bool flag_parts_fit(const BoundExpression& condition, const std::vector<FlagReference>& references,
                    const CompiledFlag& flag) {
  if (flag.false_value && !flag.missing) return false;
  // Equal counts together with the membership test amount to a one-to-one match, because
  // bind_predicate records a name only once. For identifiers a and b, references to a and b fit,
  // while a reference to a alone fails on the count.
  if (references.size() != condition.identifiers.size()) return false;
  return std::all_of(references.begin(), references.end(), [&](const FlagReference& reference) {
    return std::find(condition.identifiers.begin(), condition.identifiers.end(), reference.name) !=
           condition.identifiers.end();
  });
}

}  // namespace

// Replaces the diagnostic's context as a whole, so the argument has to hold all the entries the
// finding needs.
Diagnostic predicate_diagnostic(DiagnosticKind kind, std::string_view path, JsonObject context) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.context = std::move(context);
  return diagnostic;
}

FindingCause unknown_field_diagnostic(std::string_view path, std::string_view name) {
  JsonObject context;
  context.insert("identifier", json_string_value(name));
  return finding_cause::Predicate{
      predicate_diagnostic(DiagnosticKind::PredicateUnknownField, path, std::move(context))};
}

// Decodes the flag by itself, without looking at datasets or names. A node of another type, a
// condition index outside the tree or a condition that is no expression gives a Refusal, whereas a
// flag index outside the tree trips the check.
std::expected<CompiledFlag, SpecError> compile_flag_node(const AstTree& tree, AstNodeId node) {
  QUELT_CHECK_LT(node, tree.nodes.size(), "a flag node lies inside the tree");
  const auto* flag = tree.nodes[node].get_if<ast::FlagNode>();
  if (flag == nullptr || flag->condition >= tree.nodes.size()) {
    return std::unexpected(SpecError(spec_error::Refusal{}));
  }
  const AstNode& condition_node = tree.nodes[flag->condition];
  const auto* condition = condition_node.get_if<ast::ExpressionNode>();
  if (condition == nullptr) return std::unexpected(SpecError(spec_error::Refusal{}));

  CompiledFlag compiled{};
  compiled.expression_path = render_spec_path(tree.paths, condition->path);
  compiled.expression_text = condition->text;
  // A violated limit stops the compilation with an error. Other violations are stored as a
  // diagnostic in the place of the predicate, so the flag still compiles and check_flag_values
  // reports the diagnostic at binding.
  if (const ExpressionPolicyViolation* failure = condition->violation()) {
    if (condition->limit_violation() != nullptr) {
      return std::unexpected(expression_limit_error(*failure, compiled.expression_path));
    }
    compiled.predicate = failed_expression_diagnostic(*condition, compiled.expression_path);
  } else {
    // The expression is shared through its pointer and not copied. It is const, and binding builds
    // a separate condition from it.
    compiled.predicate = std::get<std::shared_ptr<const BoundExpression>>(condition->compiled);
  }
  compiled.path = render_spec_path(tree.paths, tree.nodes[node].place.path);

  const std::string true_path = render_spec_path(tree.paths, flag->true_value.path);
  // A true value that does not decode ends the compilation, while the false and missing values may
  // be absent. Whether a false value stands without a missing value is left to check_flag_values.
  std::optional<OwnedCell> true_value = decode_literal_value(flag->true_value);
  if (!true_value) return std::unexpected(literal_required_error(flag->true_value, true_path));
  compiled.true_value = std::move(*true_value);
  QUELT_ASSIGN_OR_RETURN(compiled.false_value, decode_node_literal(tree, flag->false_value));
  QUELT_ASSIGN_OR_RETURN(compiled.missing, decode_node_literal(tree, flag->missing));
  return compiled;
}

void check_flag_values(const CompiledFlag& flag, bool suppress_flag_checks,
                       std::vector<FindingCause>& findings) {
  // Suppression does not switch the checks off: it only skips a finding equal to one already in
  // the list. Without it, checking the same flag twice records the finding twice.
  const auto record = [&](Diagnostic diagnostic) {
    FindingCause recorded = finding_cause::Predicate{std::move(diagnostic)};
    if (!suppress_flag_checks ||
        std::find(findings.begin(), findings.end(), recorded) == findings.end()) {
      findings.push_back(std::move(recorded));
    }
  };
  // The two checks are independent, so one flag can record both a failed predicate and a required
  // missing value.
  if (const auto* failure = std::get_if<Diagnostic>(&flag.predicate)) record(*failure);
  if (flag.false_value && !flag.missing) record(flag_missing_value_required(flag));
}

std::expected<std::optional<BoundCondition>, PlanError> bind_predicate(
    DerivationBindingContext& context, const BoundExpression& expression, std::string_view path,
    std::string_view text, std::size_t findings_mark, BareNameSuggestion suggestion) {
  // This mark covers the names only, while findings_mark may have been taken earlier by the
  // caller. With findings_mark at 2 and this one at 4, names that all resolve pass the first test,
  // yet the two older findings still stop the binding at the second.
  const std::size_t names_start = context.findings.size();
  std::vector<FlagReference> references;
  std::vector<std::string_view> seen;
  for (const std::string& name : expression.identifiers) {
    // A repeated name is resolved once; otherwise its findings and its reference would appear
    // twice. The views in `seen` point into expression.identifiers, which outlives them.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    QUELT_ASSIGN_OR_RETURN(std::optional<FlagResolution> resolution,
                           resolve_flag_name(context, name, path, suggestion));
    if (resolution) references.push_back(FlagReference{name, std::move(*resolution)});
  }
  // Returning only after the loop lets one pass report the problems of several names. Typing is
  // skipped in that case, as it would judge names that have no resolution.
  if (context.findings.size() != names_start) return std::nullopt;

  if (context.row_scope()) {
    // A row's names take the kinds its typing scope gives them, but a
    // lookup's field takes its kind from the lookup's source, which that
    // scope does not type before data is read.
    const DriverTypeScope driver(context.typing_scope());
    BaseRowScope typing;
    for (const std::string& name : expression.identifiers) {
      typing.insert_or_assign(name, reads_row_lookup(context, name)
                                        ? value_type_of_kind(resolve_reference_column_kind(context, name))
                                        : driver.type_of(name));
    }
    auto diagnostics = project_base_row_findings(expression, typing, path, text);
    if (!diagnostics) internal_error("predicate findings project");
    append_predicate_findings(context.findings, std::move(*diagnostics));
  } else {
    project_predicate_findings(context, expression, expression.identifiers, path, text);
  }
  // Takes in the type findings just appended as well as those since the caller's mark, so a
  // condition is built only if the list still has the size it had at that mark.
  if (context.findings.size() != findings_mark) return std::nullopt;

  // The caller's expression stays unchanged; the bound condition owns the result of
  // prepare_predicate for this context.
  auto condition = std::make_shared<BoundExpression>(prepare_predicate(context, expression));
  return BoundCondition{std::move(condition), std::move(references)};
}

// An empty outcome means that findings explain why there is no bound flag. The value checks must
// come first, because they record the diagnostic of a failed predicate before the next line
// returns without one.
std::expected<FlagOutcome, PlanError> bind_flag(const CompiledFlag& flag,
                                                DerivationBindingContext& context) {
  check_flag_values(flag, context.suppress_flag_checks, context.findings);
  if (flag.predicate_failed()) return std::nullopt;
  const auto& predicate = std::get<std::shared_ptr<const BoundExpression>>(flag.predicate);
  QUELT_CHECK(predicate != nullptr, "a compiled flag holds its predicate");
  const BoundExpression& expression = *predicate;
  const std::string& path = flag.expression_path;

  // The mark is taken after check_flag_values, so a required missing value recorded there does not
  // cut this step short: names and types are still checked, and their findings join the same list.
  QUELT_ASSIGN_OR_RETURN(std::optional<BoundCondition> bound,
                         bind_predicate(context, expression, path, flag.expression_text,
                                        context.findings.size()));
  if (!bound) return std::nullopt;
  // FlagMissingValueRequired was recorded above.
  if (flag.false_value && !flag.missing) return std::nullopt;
  std::shared_ptr<const BoundExpression> condition = std::move(bound->condition);
  std::vector<FlagReference> references = std::move(bound->references);
  // Specification problems have returned by this point, so parts that do not fit are an internal
  // error.
  if (!flag_parts_fit(*condition, references, flag)) return flag_internal();
  // The condition and references are moved into the result, while path and values are copied,
  // because the compiled flag is const and stays usable.
  return BoundFlag{std::move(condition), std::move(references), flag.path, flag.true_value,
                   flag.false_value, flag.missing};
}

// Lists only the references; the condition, path and values do not appear. A name a at scope
// column 2 and a name b at column 3 of joined input 1 give "Flag(a=ScopeColumn(2),
// b=JoinedColumn(1,3))".
std::string flag_text(const BoundFlag& flag) {
  std::string text = "Flag(";
  bool first = true;
  for (const FlagReference& reference : flag.references) {
    if (!first) text += ", ";
    first = false;
    text += reference.name + "=";
    std::visit(
        [&text](const auto& resolution) {
          using Resolution = std::decay_t<decltype(resolution)>;
          if constexpr (std::is_same_v<Resolution, flag_reference::ScopeColumn>) {
            text += "ScopeColumn(" + std::to_string(resolution.value) + ")";
          } else if constexpr (std::is_same_v<Resolution, flag_reference::ScopeName>) {
            text += "ScopeName(" + std::to_string(resolution.read) + ")";
          } else if constexpr (std::is_same_v<Resolution, flag_reference::SourceColumn>) {
            text += "SourceColumn(" + std::to_string(resolution.source) + "," +
                    std::to_string(resolution.column) + ")";
          } else if constexpr (std::is_same_v<Resolution, flag_reference::JoinedColumn>) {
            // The join keys are left out, so two joined reads that differ only in their keys print
            // alike.
            text += "JoinedColumn(" + std::to_string(resolution.input) + "," +
                    std::to_string(resolution.column) + ")";
          } else if constexpr (std::is_same_v<Resolution, flag_reference::RowRead>) {
            text += "RowRead(";
            // The prefix says what the number counts: "RowRead(column 4)" is a declared column and
            // "RowRead(entry 4)" a named value. An external read of a row intermediate has no
            // prefix and prints as "RowRead(4)"; other external reads show their kind as a number
            // first.
            if (resolution.form == RowReadForm::DeclaredColumn) {
              text += "column ";
            } else if (resolution.form == RowReadForm::NamedValue) {
              text += "entry ";
            } else if (!resolution.reads_row_intermediate()) {
              text += "external " + std::to_string(static_cast<int>(resolution.external)) + " ";
            }
            text += std::to_string(resolution.value) + ")";
          } else {
            // This branch takes every alternative not named above, so a further kind of resolution
            // would print as DatasetName until it gets a branch of its own.
            text += "DatasetName";
          }
        },
        reference.resolution);
  }
  return text + ")";
}

}  // namespace quelt::binder
