/*
 * Binds one prepared aggregate expression to the relation it reduces, giving a BoundAggregate or
 * the outcome that its problems were reported. The relation is found first, then whether the
 * aggregate may stand where it is written, and after that its group keys, names, types, filter,
 * match keys, range, derive variables and order terms are bound against that relation's columns.
 * User mistakes are appended to the shared findings list, and a PlanError is returned for states
 * that binding cannot report as a finding. Steps that read columns of the current row add
 * positions to the shared dependencies list, and these additions stay even if the aggregate is
 * reported afterwards.
 */
#include "core/specification/aggregates/aggregate_binding.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/expression/reducer.h"
#include "core/expression/type_finding.h"
#include "core/expression/typing_drivers.h"
#include "core/expression/typing_scope.h"
#include "core/expression/typing_scopes.h"
#include "core/expression/value_type.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/aggregates/aggregate_derive_bindings.h"
#include "core/specification/aggregates/aggregate_diagnostic.h"
#include "core/specification/aggregates/aggregate_preparation.h"
#include "core/specification/aggregates/aggregate_range.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/plan_lookups.h"
#include "core/specification/type_finding_diagnostic.h"

namespace quelt {
namespace {

// Written where a column has no known type. It has to lie above ColumnType::DateTime, because
// binding_column_type treats any code up to that one as a real type.
constexpr std::uint8_t kUnknownBindingType = 5;
// Stands for the current output rows in the list of mixed relations, where the other entries are
// relation names.
constexpr std::string_view kOutputRelation = "<output>";

// Used for broken preconditions, such as a pointer the context had to supply, as opposed to a
// mistake in the specification, which becomes a finding.
std::unexpected<PlanError> binding_internal() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

bool is_dotted_name(std::string_view name) { return name.find('.') != std::string_view::npos; }

// Cuts at the first dot, so ae.term gives ae. A name without a dot comes back whole, so callers
// test is_dotted_name first where the difference matters.
std::string_view relation_qualifier(std::string_view name) {
  return name.substr(0, name.find('.'));
}

// Base agg, member group_by and index 1 give agg.group_by[1]; the index counts from zero.
std::string aggregate_member_path(std::string_view base, std::string_view member,
                                  std::size_t index) {
  return std::string(base) + "." + std::string(member) + "[" + std::to_string(index) + "]";
}

// The range check comes before the cast, so an unknown code becomes no type instead of an enum
// value that does not exist. Callers then skip the checks that need a type.
std::optional<ColumnType> binding_column_type(std::uint8_t code) {
  if (code > static_cast<std::uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

// Records the error's diagnostic as an AggregateDiagnostic finding; false
// when the error has none, which the binding's errors never are.
bool record_aggregate_error(const AggregateError& error, std::vector<FindingCause>& findings) {
  std::optional<Diagnostic> diagnostic = aggregate_error_diagnostic(error);
  if (!diagnostic) return false;
  findings.push_back(finding_cause::AggregateDiagnostic{std::move(*diagnostic)});
  return true;
}

// Records the refusal and answers AggregateReported, so success here means the aggregate was
// refused and the user told. Only an error that has no diagnostic leads to a PlanError.
std::expected<AggregateOutcome, PlanError> context_refusal(const PreparedAggregate& aggregate,
                                                           std::string path,
                                                           AggregateContextReason reason,
                                                           std::vector<FindingCause>& findings) {
  if (!record_aggregate_error(
          aggregate_error::Context{std::move(path), aggregate.expr_text, reason}, findings)) {
    return binding_internal();
  }
  return AggregateReported{};
}

// The entries are views that are read during the call, so literals and temporaries in the argument
// list are fine.
void record_derive_diagnostic(
    DiagnosticKind kind, std::string_view path,
    std::initializer_list<std::pair<std::string_view, std::string_view>> entries,
    std::vector<FindingCause>& findings) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  for (const auto& [key, value] : entries) add_context_text(diagnostic, key, value);
  findings.push_back(finding_cause::AggregateDiagnostic{std::move(diagnostic)});
}

// The relations the reducer reads (qualifiers of dotted names and record
// stars), sorted and each once, and whether it reads a bare name.
struct ReducerRelations {
  std::vector<std::string> relations;
  bool bare = false;
};
// Identifiers ae.term and visit with qualifier ae give the relations list ae, once, and bare set
// to true.
ReducerRelations reducer_relations(const BoundExpression& reducer) {
  ReducerRelations read;
  for (const std::string& name : reducer.identifiers) {
    if (is_dotted_name(name)) {
      read.relations.emplace_back(relation_qualifier(name));
    } else {
      read.bare = true;
    }
  }
  for (const std::string& qualifier : reducer.qualifiers) read.relations.push_back(qualifier);
  // std::unique drops only neighbouring duplicates, so the list has to be sorted first. Sorting
  // also makes the relation order in a mixed-relations report independent of the order in the
  // expression.
  std::sort(read.relations.begin(), read.relations.end());
  read.relations.erase(std::unique(read.relations.begin(), read.relations.end()),
                       read.relations.end());
  return read;
}

// The derive step's own checks; false when one failed.
bool check_derive_step(const PreparedAggregate& aggregate, const BoundExpression& reducer,
                       const AggregateBindingContext& context,
                       std::vector<FindingCause>& findings) {
  // The count on entry lets the function run all its checks and report several problems at once,
  // and still tell at the end whether it added any. Findings from earlier aggregates do not
  // matter.
  const std::size_t before = findings.size();
  // Needs derivations to be set; bind_aggregate calls this function only in that case.
  const std::vector<DeriveBinding>& bindings = aggregate.derivations->bindings;
  for (const std::string& name : reducer.identifiers) {
    if (is_dotted_name(name)) continue;
    // Next to a derive step a bare name can only mean a derive variable, so it must match a
    // binding name exactly. Output columns are not considered.
    const bool declared = std::any_of(bindings.begin(), bindings.end(),
                                      [&](const DeriveBinding& b) { return b.name == name; });
    if (declared) continue;
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::AggregateDeriveVariable, aggregate.expr_path);
    add_context_text(diagnostic, "variable", name);
    add_context_text(diagnostic, "expr", aggregate.expr_text);
    add_context_null(diagnostic, "binding");
    findings.push_back(finding_cause::AggregateDiagnostic{std::move(diagnostic)});
  }
  const std::string derive_path = aggregate.path + ".derive";
  for (const DeriveBinding& binding : bindings) {
    for (const std::string& intermediate : binding.intermediates) {
      // All three conditions are needed, and a missing intermediates lookup counts as not
      // selected. The finding is made per binding, so two bindings that read the same unsuitable
      // intermediate give two findings.
      const bool selected = context.intermediates != nullptr &&
                            context.intermediates->is_named_intermediate(intermediate) &&
                            context.intermediates->declares_selection(intermediate);
      if (selected) continue;
      record_derive_diagnostic(
          DiagnosticKind::AggregateDeriveIntermediate, derive_path,
          {{"reason",
            "a derive step reads only named intermediates that declare a selection (keep or "
            "nearest)"},
           {"intermediate", intermediate}},
          findings);
    }
  }
  // A derive step in a row template always fails here, so the later steps never see a row template
  // together with derive variables.
  if (context.row_template) {
    record_derive_diagnostic(DiagnosticKind::AggregateDeriveDeclaration, derive_path,
                             {{"reason", "derive binds records of a qualified right side only"}},
                             findings);
  } else if (aggregate.derive_relations.empty()) {
    // The steps derive over the records of one right side; the output rows
    // are none.
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::AggregateDeriveRelation,
                                                   aggregate.path + ".derivations");
    add_context_text(diagnostic, "reason", "a derive step names exactly one relation");
    diagnostic.with("relations", JsonValue::array());
    findings.push_back(finding_cause::AggregateDiagnostic{std::move(diagnostic)});
  }
  // True also means that derive_relations is not empty, because the case without a relation was
  // reported just above.
  return findings.size() == before;
}

// Whether the aggregate may stand where it is written; the refusal is
// recorded.
std::expected<std::optional<AggregateOutcome>, PlanError> check_context(
    const PreparedAggregate& aggregate, const std::optional<std::string>& relation,
    const AggregateBindingContext& context, std::vector<FindingCause>& findings) {
  using Reason = AggregateContextReason;
  // Wraps a refusal in the three-way result: a PlanError when it could not be recorded, a filled
  // optional when the aggregate was refused, and an empty optional, returned elsewhere, when it
  // may stand.
  auto refuse = [&](std::string path,
                    Reason reason) -> std::expected<std::optional<AggregateOutcome>, PlanError> {
    auto refused = context_refusal(aggregate, std::move(path), reason, findings);
    if (!refused) return std::unexpected(std::move(refused.error()));
    return std::optional<AggregateOutcome>(std::move(*refused));
  };
  // A row template may reduce only the driver, and only within the group of the enclosing row. A
  // range, a group_by or a key of its own would choose other records, so each is refused with its
  // own reason and path.
  if (context.row_template) {
    if (!context.grouped_row) return refuse(aggregate.path, Reason::UngroupedRowTemplate);
    if (relation && *relation == context.driver_name) {
      if (aggregate.between) {
        return refuse(aggregate.path + ".between", Reason::GroupedRowAggregateRightSide);
      }
      if (!aggregate.group_by.empty()) {
        return refuse(aggregate.path + ".group_by", Reason::GroupByOwnsKeys);
      }
      if (!aggregate.key_absent) {
        return refuse(aggregate.path + ".key", Reason::GroupedRowAggregateOwnGroup);
      }
      return std::optional<AggregateOutcome>();
    }
    // Reached for another relation and also for no relation at all, since both fail the comparison
    // with the driver.
    findings.push_back(finding_cause::AggregateScope{aggregate.path, aggregate.expr_text, relation,
                                                     context.driver_name});
    return std::optional<AggregateOutcome>(AggregateReported{});
  }
  if (relation) {
    // Outside a row template, a reduction over a named relation must qualify each group name with
    // that relation. The first name that does not comply ends the check, so one finding is made
    // however many are wrong. check_right_side_groups relies on this when it cuts off the
    // qualifier.
    for (const std::string& name : aggregate.group_by) {
      if (is_dotted_name(name) && relation_qualifier(name) == *relation) continue;
      findings.push_back(finding_cause::AggregateGroupScope{aggregate.path + ".group_by",
                                                            aggregate.expr_text, *relation});
      return std::optional<AggregateOutcome>(AggregateReported{});
    }
    return std::optional<AggregateOutcome>();
  }
  // From here on the reduction runs over the output rows. It cannot have a range, needs at least
  // one group name, and those names must be bare because they are columns of the current output.
  if (aggregate.between) {
    return refuse(aggregate.path + ".between", Reason::BetweenQualifiedOnly);
  }
  if (aggregate.group_by.empty()) return refuse(aggregate.path, Reason::OutputReductionGroupBy);
  if (std::any_of(aggregate.group_by.begin(), aggregate.group_by.end(),
                  [](const std::string& name) { return is_dotted_name(name); })) {
    return refuse(aggregate.path + ".group_by", Reason::OutputReductionCurrentColumns);
  }
  return std::optional<AggregateOutcome>();
}

// The driver's fields as the catalog lists them, by position.
std::optional<std::vector<CatalogName>> driver_columns(const TypingScope& catalog,
                                                       std::string_view driver) {
  const auto found = catalog.qualified_names.find(driver);
  // An unknown driver and a driver without columns are treated alike; the caller takes either as
  // an internal error.
  if (found == catalog.qualified_names.end() || found->second.columns.empty()) return std::nullopt;
  std::vector<std::pair<std::uint64_t, CatalogName>> ordered;
  for (const auto& [name, column] : found->second.columns) {
    ordered.push_back(
        {column.position, CatalogName{name, column.type ? static_cast<std::uint8_t>(*column.type)
                                                        : kUnknownBindingType}});
  }
  // The catalog's positions decide the order and are then dropped, so the place in the returned
  // list is what later steps use as the column's position.
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CatalogName> columns;
  for (auto& [position, column] : ordered) columns.push_back(std::move(column));
  return columns;
}

// An empty name fails like a repeated one, because neither could be resolved to a single position.
// An empty list passes.
bool unique_relation_names(std::span<const CatalogName> columns) {
  std::set<std::string_view> seen;
  for (const CatalogName& column : columns) {
    if (column.name.empty() || !seen.insert(column.name).second) return false;
  }
  return true;
}

// The keys the input of that name declares (its last declaration counts).
std::optional<std::vector<std::string>> declared_input_keys(
    std::span<const binder::InputDeclaration> declarations, std::string_view relation) {
  std::optional<std::vector<std::string>> keys;
  for (const binder::InputDeclaration& declaration : declarations) {
    // There is no early exit, so a later declaration of the same name overwrites the keys of an
    // earlier one.
    if (declaration.name == relation) keys = declaration.keys;
  }
  return keys;
}

// The match key entries: the aggregate's own, or those of the relation's
// input, each matched by the current row's column of the same name.
std::vector<AggregateKey> key_entries(const PreparedAggregate& aggregate,
                                      const AggregateBindingContext& context,
                                      std::string_view relation) {
  if (aggregate.key) return *aggregate.key;
  std::vector<AggregateKey> entries;
  // A key that is neither given nor absent yields no entries, and the input's keys are not used in
  // its place. bind_key_pairs then reports that no key applies.
  if (!aggregate.key_absent) return entries;
  if (std::optional<std::vector<std::string>> keys =
          declared_input_keys(context.input_keys, relation)) {
    for (const std::string& name : *keys) {
      // An input key usubjid becomes an entry that matches the relation's usubjid with the current
      // row's column of that name.
      entries.push_back(AggregateKey{name, KeyOperand{0, key_operand::SameName{name}}});
    }
  }
  return entries;
}

// The names the typing of the reducer reads: the relation's columns as the
// reducer writes them, then the derive variables.
AggregateScope reducer_typing_scope(const PreparedAggregate& aggregate,
                                    const std::optional<std::string>& relation,
                                    std::span<const CatalogName> columns) {
  // Positions run through the relation's columns first and then the derive variables. With three
  // columns the second derive variable gets position 3 + 1 = 4, and the type lists are filled in
  // the same order.
  AggregateScope scope;
  for (std::size_t position = 0; position < columns.size(); ++position) {
    // Columns are qualified only when there is a relation, because the reducer writes ae.term for
    // a relation's column but a bare name for an output column.
    std::string name = relation ? *relation + "." + columns[position].name : columns[position].name;
    scope.names.emplace_back(std::move(name), position);
    scope.source_column_types.push_back(binding_column_type(columns[position].type));
  }
  if (aggregate.derivations) {
    std::vector<std::optional<ColumnType>> derived;
    const std::vector<DeriveBinding>& bindings = aggregate.derivations->bindings;
    for (std::size_t binding_idx = 0; binding_idx < bindings.size(); ++binding_idx) {
      scope.names.emplace_back(bindings[binding_idx].name, columns.size() + binding_idx);
      derived.push_back(binding_column_type(static_cast<std::uint8_t>(bindings[binding_idx].type)));
    }
    // Stays unset without a derive step, which differs from a derive step whose list is empty.
    scope.derived_column_types = std::move(derived);
  }
  return scope;
}

// The filter's names resolved in the relation, or, failing that, as the
// current row's output columns; a name neither knows is reported.
std::vector<binder::BoundRead> filter_reads(const BoundExpression& filter,
                                            const AggregateRelationScope& scope,
                                            const AggregateBindingContext& context,
                                            std::string_view path,
                                            std::vector<FindingCause>& findings) {
  std::vector<binder::BoundRead> reads;
  for (const std::string& name : filter.identifiers) {
    // Takes the findings of the first attempt and is thrown away. A name the relation does not
    // know may still be an output column, so the failure must not reach the user yet.
    std::vector<FindingCause> unresolved;
    const ResolvedAggregateName resolved = resolve_aggregate_name(scope, name, path, unresolved);
    // The relation wins: a name it resolves is not looked up in the current row, even if an output
    // column has the same name.
    if (resolved.resolved()) {
      reads.push_back(
          binder::BoundRead{binder::ReadKind::DeclaredColumn, resolved.position, 0, name});
      continue;
    }
    // Dotted names are not tried as output columns, so ae.typo is reported at once as unknown.
    const std::optional<DottedNameHit> hit =
        is_dotted_name(name) ? std::nullopt : lookup_dotted_name(*context.catalog, name);
    if (!hit) {
      findings.push_back(finding_cause::UnknownReference{std::string(path), name});
      continue;
    }
    // Only a read of the current row becomes a dependency; reads of the relation's own columns do
    // not.
    context.dependencies->push_back(hit->column.position);
    reads.push_back(binder::BoundRead{binder::ReadKind::NamedValue, hit->column.position, 0, name});
  }
  // Reads end up in name order, not in the order in which the filter mentions them.
  std::sort(reads.begin(), reads.end(),
            [](const binder::BoundRead& a, const binder::BoundRead& b) { return a.name < b.name; });
  return reads;
}

// The current-row columns a bound key reads.
void append_key_dependencies(const KeyBinding& binding, std::vector<std::uint64_t>& dependencies) {
  // A reference with a field is skipped. Only one without a field has a current-row column
  // position in its word. Duplicates are not removed here.
  auto add = [&](const KeyReference& reference) {
    if (!reference.field) dependencies.push_back(reference.word);
  };
  // The variant holds one alternative, so at most one of these tests matches. The remaining
  // alternatives add no dependency.
  if (const auto* padded = std::get_if<key_binding::PaddedKey>(&binding)) add(padded->source);
  if (const auto* padded = std::get_if<key_binding::PaddedKeyWithFinding>(&binding)) {
    add(padded->source);
  }
  if (const auto* same = std::get_if<key_binding::SameNameColumn>(&binding)) add(same->reference);
  if (const auto* name = std::get_if<key_binding::NameColumn>(&binding)) add(name->reference);
  if (const auto* expression = std::get_if<key_binding::Expression>(&binding)) {
    if (expression->expression) {
      for (const KeyReference& reference : expression->expression->references) add(reference);
    }
  }
}

// The first member tells the form: 0 for the same name, 1 for a given name and 2 for any other
// operand, which has no text and is known by its node alone.
MatchValue match_value_of(const KeyOperand& operand) {
  if (const auto* same = std::get_if<key_operand::SameName>(&operand.form)) {
    return MatchValue{0, same->text, operand.node};
  }
  if (const auto* name = std::get_if<key_operand::Name>(&operand.form)) {
    return MatchValue{1, name->text, operand.node};
  }
  return MatchValue{2, {}, operand.node};
}

// Holds references and a view, so it must not outlive the call it is built for.
struct KeyPairInputs {
  const PreparedAggregate& aggregate;
  const AggregateBindingContext& context;
  const std::string& relation;
  // Empty when the relation is the driver, which makes bind_key_pairs look its key columns up in
  // the catalog instead of in the column list.
  std::optional<std::size_t> input_position;
  std::span<const CatalogName> columns;
  bool filter_reads_relation = false;
};

// The key pairs of a right-side reduction.
std::expected<std::vector<BoundAggregateKey>, PlanError> bind_key_pairs(
    const KeyPairInputs& in, std::vector<FindingCause>& findings) {
  const PreparedAggregate& aggregate = in.aggregate;
  const AggregateBindingContext& context = in.context;
  std::vector<BoundAggregateKey> pairs;
  const std::vector<AggregateKey> entries = key_entries(aggregate, context, in.relation);
  if (entries.empty()) {
    std::uint8_t hint = 0;
    // The hint is 1 only when the relation is among the keyed relations and the aggregate did not
    // declare an empty key. An explicitly empty key gets 0 in any case.
    if (!aggregate.key_declared_empty) {
      hint = std::find(context.keyed_relations.begin(), context.keyed_relations.end(),
                       in.relation) != context.keyed_relations.end()
                 ? 1
                 : 0;
    }
    if (!record_aggregate_error(
            aggregate_error::NoApplicableKeys{aggregate.path, in.relation, hint}, findings)) {
      return binding_internal();
    }
    // The empty list comes with a finding, so the caller stops and does not build an aggregate
    // that pairs every record.
    return pairs;
  }
  // The key context is needed only once there are entries, so its absence does not hide the
  // finding above.
  if (context.keys == nullptr) return binding_internal();
  const std::vector<CatalogDataset> relation = {
      CatalogDataset{in.relation, std::vector<CatalogName>(in.columns.begin(), in.columns.end())}};
  // Match operands are looked up in a catalog made of the current output and this one relation,
  // not in the full catalog. A name from some other relation is therefore reported as unknown.
  std::expected<TypingScope, CatalogErrorKind> key_catalog =
      index_key_names(context.current_output, relation);
  if (!key_catalog) return std::unexpected(PlanError(plan_error::Catalog{key_catalog.error()}));

  const bool derive_reads_qualified =
      aggregate.derivations && !aggregate.derivations->references.empty();
  // compiled_reducer has already made sure that the variant holds a compiled expression and that
  // the pointer is not null.
  const auto& reducer = *std::get<std::shared_ptr<const BoundExpression>>(aggregate.reducer);
  const bool reducer_reads_dotted =
      std::any_of(reducer.identifiers.begin(), reducer.identifiers.end(),
                  [](const std::string& name) { return is_dotted_name(name); });
  std::string fallback_path = aggregate.expr_path;
  // Keys taken from the input have no text of their own in the aggregate, so their findings point
  // at whatever brought the relation in. That is the expression, except when only the filter reads
  // the relation's columns, for example beside a reducer that uses just a record star.
  if (!reducer_reads_dotted && !derive_reads_qualified && aggregate.group_by.empty() &&
      in.filter_reads_relation) {
    fallback_path = aggregate.path + ".filter";
  }

  for (std::size_t key_idx = 0; key_idx < entries.size(); ++key_idx) {
    const AggregateKey& entry = entries[key_idx];
    const std::string path = aggregate.key ? aggregate.path + ".key." + entry.name : fallback_path;
    const std::size_t before = findings.size();
    std::optional<std::uint64_t> donor;
    // For an input the donor is the index in its column list; for the driver it is the position
    // the catalog gives.
    if (in.input_position) {
      for (std::size_t position = 0; position < in.columns.size(); ++position) {
        if (in.columns[position].name == entry.name) {
          donor = position;
          break;
        }
      }
    } else if (const std::optional<DottedNameHit> hit =
                   lookup_dotted_name(*context.catalog, in.relation + "." + entry.name)) {
      donor = hit->column.position;
    }
    if (!donor) {
      if (!record_aggregate_error(
              aggregate_error::DonorKeyReference{path, in.relation + "." + entry.name}, findings)) {
        return binding_internal();
      }
      // Without a donor column there is nothing to compare or bind, but the remaining entries are
      // still checked so that all bad keys appear together.
      continue;
    }
    // A donor position beyond the column list counts as having no type, and the type check below
    // is then skipped.
    const std::uint8_t donor_code =
        *donor < in.columns.size() ? in.columns[*donor].type : kUnknownBindingType;
    if (const std::optional<ColumnType> donor_type = binding_column_type(donor_code)) {
      const ValueKinds match = match_value_kinds(match_value_of(entry.operand), context.keys->tree,
                                                 *key_catalog, context.keys->operations);
      if (!value_kinds_compatible(match, value_kinds_of(*donor_type))) {
        // The operand is named by its index, so a mismatch in the second entry is reported as
        // key[1].
        if (!record_aggregate_error(
                aggregate_error::KeyType{path, "key[" + std::to_string(key_idx) + "]", match,
                                         *donor_type},
                findings)) {
          return binding_internal();
        }
      }
    }
    // Each missing name is reported, not just the first, so an operand that reads two unknown
    // columns gives two findings.
    for (std::string_view name : key_operand_names(entry.operand)) {
      if (lookup_dotted_name(*key_catalog, name)) continue;
      if (!record_aggregate_error(aggregate_error::MatchValueReference{path, std::string(name)},
                                  findings)) {
        return binding_internal();
      }
    }
    // Any finding for this entry, whether on type or names, keeps it from being bound and from
    // adding dependencies. The count taken at the top of the loop keeps other entries out of this
    // decision.
    if (findings.size() != before) continue;
    QUELT_ASSIGN_OR_RETURN(KeyBinding binding,
                           bind_intermediate_keys(entry.operand, path, std::nullopt, *key_catalog,
                                                  findings, false, *context.keys));
    // An entry reported during binding gives no pair, so the result may be shorter than the list
    // of entries.
    if (std::holds_alternative<key_binding::Reported>(binding)) continue;
    append_key_dependencies(binding, *context.dependencies);
    pairs.push_back(BoundAggregateKey{entry.name, *donor, path, std::move(binding)});
  }
  return pairs;
}

// The reducer, or none once its compile failure is reported.
std::expected<const BoundExpression*, PlanError> compiled_reducer(
    const PreparedAggregate& aggregate, std::vector<FindingCause>& findings) {
  // Three outcomes: a pointer borrowed from the aggregate, null after a finding for an invalid
  // expression, or a PlanError for any other policy violation.
  if (const auto* violation = std::get_if<ExpressionPolicyViolation>(&aggregate.reducer)) {
    if (const auto* invalid = std::get_if<violation::Invalid>(violation)) {
      findings.push_back(finding_cause::Aggregate{aggregate.expr_path, aggregate.expr_text,
                                                  invalid->failure, aggregate.reducer_place});
      return nullptr;
    }
    return std::unexpected(PlanError(plan_error::ExpressionPolicy{*violation}));
  }
  const auto& reducer = std::get<std::shared_ptr<const BoundExpression>>(aggregate.reducer);
  if (reducer == nullptr) return binding_internal();
  return reducer.get();
}

// One relation, and no bare name beside it; false once reported.
std::expected<bool, PlanError> reads_one_relation(const PreparedAggregate& aggregate,
                                                  const ReducerRelations& read,
                                                  std::vector<FindingCause>& findings) {
  // Passes with no relation, bare names or not, and with one relation and no bare name. A reducer
  // over ae.term and visit is reported with the relations ae and <output>. Derive variables count
  // as bare names, so a reducer cannot mix them with qualified names either.
  if (read.relations.size() < 2 && (read.relations.size() != 1 || !read.bare)) return true;
  std::vector<std::string> relations = read.relations;
  if (read.bare) relations.emplace_back(kOutputRelation);
  if (!record_aggregate_error(
          aggregate_error::MixedRelations{aggregate.expr_path, aggregate.expr_text,
                                          std::move(relations)},
          findings)) {
    return binding_internal();
  }
  return false;
}

// The relation the reducer reads with its columns: the driver's, a declared
// input's, or the current output's when it reads no relation.
struct ReducedRelation {
  // Empty means the rows being reduced are the current output.
  std::optional<std::string> name;
  // The relation's position among the declared inputs.
  std::optional<std::size_t> input_position;
  std::vector<CatalogName> columns;
};

// None once the relation is reported unknown.
std::expected<std::optional<ReducedRelation>, PlanError> reduced_relation_of(
    const PreparedAggregate& aggregate, const BoundExpression& reducer,
    std::optional<std::string> relation, const AggregateBindingContext& context,
    std::vector<FindingCause>& findings) {
  ReducedRelation result{std::move(relation), std::nullopt, {}};
  if (!result.name) {
    result.columns.assign(context.current_output.begin(), context.current_output.end());
    return result;
  }
  const std::string& name = *result.name;
  // The driver is tested before the inputs, so a name they share means the driver and leaves
  // input_position empty.
  if (name == context.driver_name) {
    std::optional<std::vector<CatalogName>> driver = driver_columns(*context.catalog, name);
    // The specification cannot cause this by a wrong name, since the name equals the driver's. It
    // is therefore an internal error and not a finding.
    if (!driver || !unique_relation_names(*driver)) return binding_internal();
    result.columns = std::move(*driver);
    return result;
  }
  for (std::size_t input_idx = 0; input_idx < context.inputs.size(); ++input_idx) {
    if (context.inputs[input_idx].name != name) continue;
    result.input_position = input_idx;
    result.columns = context.inputs[input_idx].fields;
    return result;
  }
  // The user is shown the first qualified name that reads the unknown relation. If the relation
  // comes only from a record star or a derive step, its name with .* is used.
  std::string reference = name + ".*";
  for (const std::string& identifier : reducer.identifiers) {
    if (is_dotted_name(identifier) && relation_qualifier(identifier) == name) {
      reference = identifier;
      break;
    }
  }
  findings.push_back(finding_cause::UnknownReference{aggregate.expr_path, std::move(reference)});
  return std::nullopt;
}

// What the steps of one aggregate's binding share once its relation is known.
struct AggregateBindingSteps {
  // The references point to arguments and locals of bind_aggregate, so this object is valid only
  // during that call.
  const PreparedAggregate& aggregate;
  const AggregateBindingContext& context;
  const BoundExpression& reducer;
  std::vector<FindingCause>& findings;
  // The findings before this aggregate's.
  std::size_t findings_before = 0;
  ReducedRelation relation;
  AggregateRelationScope scope;
  // A reduction over another relation than the rows it stands in, paired
  // with them by keys.
  bool right_side = false;
  // A reduction in a row template grouped by the enclosing row's keys.
  bool grouped_template = false;

  // Compares with the count taken at the start of this aggregate, so findings left by other
  // aggregates in the same list do not stop it.
  bool reported() const { return findings.size() != findings_before; }
  // check_context has refused a row template that has a group_by of its own, so choosing the
  // enclosing row's keys here ignores nothing the user wrote.
  const std::vector<std::string>& group_keys() const {
    return grouped_template ? *context.grouped_row : aggregate.group_by;
  }
};

// A right-side reduction groups only by the relation's output keys.
std::expected<void, PlanError> check_right_side_groups(const AggregateBindingSteps& binding) {
  const PreparedAggregate& aggregate = binding.aggregate;
  const std::string& relation = *binding.relation.name;
  std::vector<std::string> key_columns;
  // The aggregate's own key decides which names may be grouped by; the input's declared keys count
  // only without one. With neither, the list is empty and the first group name is refused.
  if (aggregate.key) {
    for (const AggregateKey& key : *aggregate.key) key_columns.push_back(key.name);
  } else if (std::optional<std::vector<std::string>> keys =
                 declared_input_keys(binding.context.input_keys, relation)) {
    key_columns = std::move(*keys);
  }
  for (const std::string& name : aggregate.group_by) {
    // Drops the qualifier and its dot: for relation ae the name ae.usubjid is cut at index 3 and
    // gives usubjid. check_context has already made sure that the prefix is there.
    const std::string_view column = std::string_view(name).substr(relation.size() + 1);
    if (std::find(key_columns.begin(), key_columns.end(), column) != key_columns.end()) continue;
    if (!record_aggregate_error(
            aggregate_error::Context{aggregate.path + ".group_by", aggregate.expr_text,
                                     AggregateContextReason::GroupNotOutputKey},
            binding.findings)) {
      return binding_internal();
    }
    // One finding is enough for the whole group_by, as it points at the list and not at a single
    // entry.
    break;
  }
  return {};
}

// The positions of the group keys; none once a row template's
// unknown group key is reported.
std::expected<std::optional<std::vector<std::uint64_t>>, PlanError> bind_group_positions(
    const AggregateBindingSteps& binding) {
  const PreparedAggregate& aggregate = binding.aggregate;
  const AggregateBindingContext& context = binding.context;
  std::vector<FindingCause>& findings = binding.findings;
  const std::vector<std::string>& group_keys = binding.group_keys();
  // A grouped row template's keys come from the enclosing row, so they are checked against the
  // catalog before use. The first bad key ends the binding, since the checks below would depend on
  // it.
  if (context.row_template) {
    for (std::size_t key_idx = 0; key_idx < group_keys.size(); ++key_idx) {
      const std::string& key = group_keys[key_idx];
      if (is_dotted_name(key) && lookup_dotted_name(*context.catalog, key)) continue;
      findings.push_back(finding_cause::UnknownReference{
          aggregate_member_path(aggregate.path, "group_by", key_idx), key});
      return std::nullopt;
    }
  }
  // A name read outside the reductions has one value per group only if it is a group key. The
  // comparison is on the text as written, so the qualifier has to match as well.
  for (const std::string& name : binding.reducer.row_identifiers) {
    if (std::find(group_keys.begin(), group_keys.end(), name) != group_keys.end()) continue;
    if (!record_aggregate_error(
            aggregate_error::IdentifierNotGrouped{aggregate.expr_path, aggregate.expr_text,
                                                  binding.relation.name, name},
            findings)) {
      return binding_internal();
    }
  }
  std::vector<std::uint64_t> group_positions;
  for (std::size_t key_idx = 0; key_idx < group_keys.size(); ++key_idx) {
    const ResolvedAggregateName resolved = resolve_aggregate_name(
        binding.scope, group_keys[key_idx],
        aggregate_member_path(aggregate.path, "group_by", key_idx), findings);
    if (!resolved.resolved()) continue;
    group_positions.push_back(resolved.position);
    // Without a relation the group keys are columns of the current output, so the aggregate
    // depends on them. With a relation they belong to the records being reduced.
    if (!binding.relation.name) context.dependencies->push_back(resolved.position);
  }
  // Skipped once something is reported, so an unresolved group name does not get a second finding
  // for not being a key.
  if (binding.right_side && !binding.reported()) {
    QUELT_RETURN_IF_ERROR(check_right_side_groups(binding));
  }
  return group_positions;
}

// Every name the reducer reads inside its reductions is a field of the
// relation (for an output-row reduction, a current-output column) or a
// derive variable; the names it reads outside them are the group keys,
// checked with them.
void check_reducer_names(const AggregateBindingSteps& binding) {
  const PreparedAggregate& aggregate = binding.aggregate;
  const BoundExpression& reducer = binding.reducer;
  for (const std::string& name : reducer.identifiers) {
    if (std::ranges::find(reducer.row_identifiers, name) != reducer.row_identifiers.end()) {
      continue;
    }
    // Derive variables exist only in the derive step and would not be found among the relation's
    // columns.
    if (aggregate.derivations &&
        std::ranges::find(aggregate.derivations->bindings, name, &DeriveBinding::name) !=
            aggregate.derivations->bindings.end()) {
      continue;
    }
    // Called for the findings it adds; the position is not needed here because the reducer is
    // typed later in bind_aggregate.
    resolve_aggregate_name(binding.scope, name, aggregate.expr_path, binding.findings);
  }
}

// The reducer's types over the relation. A numeric reducer over a
// column that holds no numbers has no typing diagnostic of its own; it is
// reported as the reduction's input type rather than ending the binding.
std::expected<void, PlanError> check_reducer_types(const AggregateBindingSteps& binding) {
  const PreparedAggregate& aggregate = binding.aggregate;
  const AggregateScope typing =
      reducer_typing_scope(aggregate, binding.relation.name, binding.relation.columns);
  // The row template flag goes along with the scope. All findings are turned into diagnostics, so
  // several type mistakes in one reducer are reported together.
  for (const TypeFinding& finding : collect_type_findings_for_aggregates(
           binding.reducer, typing, binding.context.row_template)) {
    if (const auto* input = std::get_if<type_finding::ReducerInputType>(&finding)) {
      Diagnostic diagnostic =
          new_diagnostic_at_path(DiagnosticKind::DatasetReductionInputType, aggregate.expr_path);
      add_context_text(diagnostic, "expression", aggregate.expr_text);
      add_context_text(diagnostic, "reducer", reducer_written_name(input->reducer));
      add_context_text(diagnostic, "source", input->text);
      add_context_text(diagnostic, "expected", "numeric");
      add_context_text(diagnostic, "actual", value_type_name(input->type));
      binding.findings.push_back(finding_cause::Scalar{std::move(diagnostic)});
      continue;
    }
    std::optional<Diagnostic> diagnostic =
        type_finding_diagnostic(finding, aggregate.expr_path, aggregate.expr_text);
    // A type finding that has no diagnostic cannot be shown to the user, so the binding ends with
    // a PlanError instead of losing it.
    if (!diagnostic) return std::unexpected(PlanError(plan_error::InvalidDiagnostic{}));
    binding.findings.push_back(finding_cause::Scalar{std::move(*diagnostic)});
  }
  return {};
}

struct AggregateFilterBinding {
  // None when there is no filter or it was reported.
  std::shared_ptr<const BoundExpression> expression;
  // Whether it names a column of the reduced relation.
  bool reads_relation = false;
};

// Works in stages: compile result, names, types, completion. Each returns early once something is
// reported, leaving the expression empty. As reported() covers the whole aggregate, a finding from
// the reducer also leaves a correct filter unbound, which does no harm because bind_aggregate then
// stops.
std::expected<AggregateFilterBinding, PlanError> bind_aggregate_filter(const AggregateBindingSteps& binding) {
  const PreparedAggregate& aggregate = binding.aggregate;
  AggregateFilterBinding filter;
  if (!aggregate.filter) return filter;
  const std::string filter_path = aggregate.path + ".filter";
  if (const auto* violation = std::get_if<ExpressionPolicyViolation>(&aggregate.filter->compiled)) {
    const auto* invalid = std::get_if<violation::Invalid>(violation);
    // Only an invalid expression is the user's to correct and becomes a finding; other policy
    // violations end the binding.
    if (invalid == nullptr) {
      return std::unexpected(PlanError(plan_error::ExpressionPolicy{*violation}));
    }
    binding.findings.push_back(finding_cause::Lookup{LookupFinding{expression_failure_context(
        invalid->failure, filter_path, aggregate.filter->text, invalid->position.character,
        aggregate.filter->place, invalid->message)}});
    return filter;
  }
  const auto& compiled =
      std::get<std::shared_ptr<const BoundExpression>>(aggregate.filter->compiled);
  if (compiled == nullptr) return binding_internal();
  const std::optional<std::string>& relation = binding.relation.name;
  // Done before the early returns below, so bind_key_pairs gets the right answer for its paths
  // even when a name in the filter is unknown.
  for (const std::string& name : compiled->identifiers) {
    if (relation && is_dotted_name(name) && relation_qualifier(name) == *relation) {
      filter.reads_relation = true;
    }
  }
  std::vector<binder::BoundRead> reads =
      filter_reads(*compiled, binding.scope, binding.context, filter_path, binding.findings);
  if (binding.reported()) return filter;
  // Typed over the relation's fields before any data is read, as the
  // evaluation per record would judge them.
  for (const TypeFinding& finding : filter_type_findings(*compiled, binding.scope)) {
    std::optional<Diagnostic> diagnostic = type_finding_diagnostic(finding, filter_path, aggregate.filter->text);
    if (!diagnostic) return std::unexpected(PlanError(plan_error::InvalidDiagnostic{}));
    binding.findings.push_back(finding_cause::Predicate{std::move(*diagnostic)});
  }
  if (binding.reported()) return filter;
  // Joins the typed expression with the reads collected above. A mismatch between them is returned
  // as a PlanError, because the user's names and types have already been accepted.
  auto completed = binder::finish_bound_expression(type_filter_expression(*compiled, binding.scope),
                                                   std::move(reads));
  if (!completed) {
    return std::unexpected(PlanError(plan_error::InvalidPredicateBinding{completed.error()}));
  }
  filter.expression = std::shared_ptr<const BoundExpression>(std::move(completed->expression));
  return filter;
}

// The keys of the enclosing grouped row template.
std::expected<std::optional<std::vector<EnclosingGroupKey>>, PlanError> enclosing_group_keys(
    const AggregateBindingSteps& binding) {
  // No list at all, as opposed to an empty one, says that the aggregate is not in a grouped row
  // template.
  if (!binding.grouped_template) return std::nullopt;
  // Grouped templates are handled for a row scope of exactly 1; any other value is an internal
  // error.
  if (binding.context.row_scope != 1) return binding_internal();
  std::vector<EnclosingGroupKey> keys;
  // The keys keep the order of the enclosing row's group list.
  for (const std::string& key : *binding.context.grouped_row) {
    QUELT_ASSIGN_OR_RETURN(EnclosingGroupKey resolved,
                           resolve_enclosing_group_key(binding.scope, key, binding.aggregate.path));
    keys.push_back(std::move(resolved));
  }
  return keys;
}

}  // namespace

std::expected<AggregateOutcome, PlanError> bind_aggregate(const PreparedAggregate& aggregate,
                                                          const AggregateBindingContext& context) {
  // These three pointers are used on nearly every path, so they are checked once at the start. The
  // key context, the intermediates and the current row may be null and are checked where they are
  // needed.
  if (context.findings == nullptr || context.dependencies == nullptr ||
      context.catalog == nullptr) {
    return binding_internal();
  }
  std::vector<FindingCause>& findings = *context.findings;
  // Taken before the first step, so that everything reported for this aggregate counts towards
  // reported().
  const std::size_t findings_before = findings.size();

  QUELT_ASSIGN_OR_RETURN(const BoundExpression* const reducer_ptr,
                         compiled_reducer(aggregate, findings));
  // The finding has already been recorded, and without a compiled reducer no later step has
  // anything to work on.
  if (reducer_ptr == nullptr) return AggregateReported{};
  const BoundExpression& reducer = *reducer_ptr;
  const ReducerRelations read = reducer_relations(reducer);
  // Has to come before a relation is chosen, because the code below takes the first one in the
  // list and would ignore the others.
  QUELT_ASSIGN_OR_RETURN(const bool one_relation, reads_one_relation(aggregate, read, findings));
  if (!one_relation) return AggregateReported{};

  // The derive step; it names the relation when there is one.
  std::optional<std::string> relation;
  // A derive step names the relation itself, because its reducer reads variables and not the
  // relation's columns. Without one the relation comes from the reducer, and if that reads only
  // bare names it stays empty, which means the output rows.
  if (aggregate.derivations) {
    if (!check_derive_step(aggregate, reducer, context, findings)) return AggregateReported{};
    if (!aggregate.derive_relations.empty()) relation = aggregate.derive_relations.front();
  } else if (!read.relations.empty()) {
    relation = read.relations.front();
  }

  // Where the aggregate stands.
  QUELT_ASSIGN_OR_RETURN(std::optional<AggregateOutcome> refused,
                         check_context(aggregate, relation, context, findings));
  // A filled result means the refusal is recorded, and it is passed on unchanged.
  if (refused) return std::move(*refused);

  QUELT_ASSIGN_OR_RETURN(
      std::optional<ReducedRelation> reduced,
      reduced_relation_of(aggregate, reducer, std::move(relation), context, findings));
  if (!reduced) return AggregateReported{};
  // Refers into reduced, whose content moves into binding a few lines below. It may be used only
  // up to there; later steps read binding.relation.columns.
  const std::vector<CatalogName>& columns = reduced->columns;
  AggregateRelationScope scope{reduced->name, reduced->input_position, *context.catalog,
                               context.inputs, aggregate_field_kinds(columns)};
  // A reduction over the driver outside a row template is a right side too, and needs match keys
  // like one over an input.
  const bool right_side = !context.row_template && reduced->name.has_value();
  const bool grouped_template = context.row_template && context.grouped_row.has_value();
  const AggregateBindingSteps binding{aggregate,        context,         reducer,
                                 findings,         findings_before, *std::move(reduced),
                                 std::move(scope), right_side,      grouped_template};
  const std::optional<std::string>& relation_name = binding.relation.name;

  // The group keys come first, since an unknown key in a row template ends the binding. The name,
  // type and filter steps that follow only add findings, so the user sees their problems in one
  // go.
  QUELT_ASSIGN_OR_RETURN(std::optional<std::vector<std::uint64_t>> group_positions,
                         bind_group_positions(binding));
  if (!group_positions) return AggregateReported{};
  check_reducer_names(binding);
  QUELT_RETURN_IF_ERROR(check_reducer_types(binding));
  QUELT_ASSIGN_OR_RETURN(AggregateFilterBinding filter, bind_aggregate_filter(binding));

  // Key pairs of a right-side reduction.
  std::vector<BoundAggregateKey> keys;
  // Runs even when earlier steps have reported something, so that key problems show up in the same
  // run. Aggregates over the output rows or in a row template keep an empty key list.
  if (right_side) {
    QUELT_ASSIGN_OR_RETURN(
        keys, bind_key_pairs(
                  KeyPairInputs{aggregate, context, *relation_name, binding.relation.input_position,
                                binding.relation.columns, filter.reads_relation},
                  findings));
  }

  // Any finding so far ends the binding before the later steps.
  if (binding.reported()) return AggregateReported{};

  // Reached only without findings, so a key that cannot be resolved here is returned as an error
  // and not reported.
  QUELT_ASSIGN_OR_RETURN(std::optional<std::vector<EnclosingGroupKey>> grouped_row_keys,
                         enclosing_group_keys(binding));

  // Range, derive bindings and order terms, then the bound aggregate.
  const std::vector<CatalogName>& relation_columns = binding.relation.columns;
  std::optional<BoundRange> range;
  // Only a range needs the current row, so its absence is an error only when between is written.
  if (aggregate.between) {
    if (context.current_row == nullptr) return binding_internal();
    QUELT_ASSIGN_OR_RETURN(range,
                           bind_aggregate_between(aggregate, relation_columns, *context.current_row,
                                                  context.driver_name, findings));
  }
  QUELT_ASSIGN_OR_RETURN(DeriveBindingResult derived,
                         bind_derive_bindings(aggregate, context, relation_name, relation_columns));
  std::vector<BoundAggregateOrderTerm> order_by = bind_aggregate_order_terms(
      aggregate, relation_columns.size(), binding.scope, *context.dependencies, findings);
  // A second check is needed because the range and order steps can add findings after the first
  // one.
  if (binding.reported()) return AggregateReported{};

  // The reducer reads a derive column by the variable's name, not by its
  // internal column name.
  std::vector<CatalogName> derive_columns;
  // The list follows the order of the derive bindings and gives each variable's type to the typing
  // of the reducer.
  for (const BoundDeriveBinding& derive : derived.bindings) {
    derive_columns.push_back(CatalogName{derive.name, static_cast<std::uint8_t>(derive.type)});
  }
  auto bound = std::make_unique<BoundAggregate>();
  bound->relation = relation_name;
  bound->path = aggregate.path;
  bound->expr_text = aggregate.expr_text;
  // Types a new expression instead of changing the prepared one, which the aggregate still holds
  // through a shared pointer to const.
  bound->reducer = std::make_shared<const BoundExpression>(
      type_reducer_expression(reducer, binding.scope, derive_columns));
  bound->keys = std::move(keys);
  bound->group_positions = *std::move(group_positions);
  bound->grouped_row_keys = std::move(grouped_row_keys);
  bound->column_scope = !context.row_template;
  bound->range = std::move(range);
  bound->derive_bindings = std::move(derived.bindings);
  bound->extended_columns = std::move(derived.extended_columns);
  bound->order_by = std::move(order_by);
  bound->filter = std::move(filter.expression);
  // Absent options become defaults: an empty separator here and 0.0 for the quantile. Readers of
  // the bound aggregate cannot tell these from the same values written out.
  bound->separator = aggregate.separator.value_or(std::string());
  bound->distinct = aggregate.distinct;
  bound->quantile = aggregate.quantile.value_or(0.0);
  return AggregateOutcome(std::move(bound));
}

}  // namespace quelt
