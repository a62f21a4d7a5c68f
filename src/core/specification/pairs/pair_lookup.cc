/*
 * Binds one planned pair, two sides joined on keys with an optional filter and derivations, into a
 * bound intermediate. Both sides are resolved and laid out as one record; then keys, filter,
 * derivations, exposed fields and verifications are bound over it in that order. Problems in the
 * specification go into a shared findings list while later steps mostly go on, so one run can
 * report several; a PlanError ends it at once. If the list has grown since entry, the result is a
 * failed intermediate that still names its fields.
 */
#include "core/specification/pairs/pair_lookup.h"

#include <algorithm>
#include <utility>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scopes.h"
#include "core/internal_error.h"
#include "core/specification/binder/relation_predicates.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/finding_cause.h"
#include "core/specification/pairs/bound_pair.h"
#include "core/specification/rows/conversion_result_type.h"
#include "core/specification/value_kind_inference.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

// The code of a column without a known type, one past datetime's 4, so pair_catalog_type answers
// no type for it.
constexpr std::uint8_t kPairUnknownType = 5;

void push_pair_finding(std::vector<FindingCause>& findings, Diagnostic diagnostic) {
  findings.push_back(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
}

// The result when findings were reported: id, path and the exposed fields, so that a reader of the
// pair still finds its names. The fields come from the plan's declared types because inference may
// not have run by then.
std::expected<BoundIntermediate, PlanError> pair_fallback(const IntermediatePlan& plan) {
  std::expected<std::vector<IntermediateField>, PlanError> exposed = exposed_pair_fields(plan);
  if (!exposed) return std::unexpected(std::move(exposed.error()));
  return BoundIntermediate::failed(
      FailedIntermediate{plan.id, plan.spec_path, *std::move(exposed)});
}

// Takes only an Input or an Intermediate side: std::get throws on Unavailable, so bind_pair_lookup
// tests for that first. The answer refers into `side`, which must outlive its use.
const std::vector<PairColumn>& side_columns(const ResolvedPairSide& side) {
  if (const auto* input = std::get_if<pair_side::Input>(&side)) return input->columns;
  return std::get<pair_side::Intermediate>(side).columns;
}

// A record field cannot carry the unknown code, so 5 is stored as 0, str, and any other code
// passes unchanged. The layout's `stored_types` and datasets keep the 5.
std::uint8_t stored_pair_type(std::uint8_t type) { return type == kPairUnknownType ? 0 : type; }

ValueKinds pair_column_type_kinds(std::uint8_t type) {
  return value_kinds_of_column_type(type, UnresolvedKinds::Any);
}

// Gives the first declaration with this id. Callers treat a missing one as an internal error,
// because the pair being bound is expected in the list.
std::optional<std::uint64_t> declaration_position(std::span<const IntermediateDeclaration> list,
                                                  std::string_view id) {
  for (std::uint64_t index = 0; index < list.size(); ++index) {
    if (list[index].id.text == id) return index;
  }
  return std::nullopt;
}

ScopeResolution intermediate_origin(std::uint64_t position) {
  ScopeResolution origin;
  origin.word = position;
  return origin;
}

// With `end` 3 this gives 0, 1, 2, and with 0 an empty list. As the record is laid out in order,
// these are the columns that come before `end`.
std::vector<std::uint64_t> positions_below(std::uint64_t end) {
  std::vector<std::uint64_t> positions(end);
  for (std::uint64_t index = 0; index < end; ++index) positions[index] = index;
  return positions;
}

Diagnostic pair_key_type_diagnostic(std::string_view path, std::string_view intermediate,
                                    std::string_view source, ValueKinds expected,
                                    ValueKinds actual) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupPairKeyType, path);
  diagnostic.with("intermediate", JsonValue::string(std::string(intermediate)));
  diagnostic.with("source", JsonValue::string(std::string(source)));
  diagnostic.with("expected", JsonValue::string(describe_value_kinds(expected)));
  diagnostic.with("actual", JsonValue::string(describe_value_kinds(actual)));
  return diagnostic;
}

Diagnostic pair_field_type_diagnostic(std::string_view path, std::string_view intermediate,
                                      const std::vector<std::string>& names) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupPairFieldType, path);
  diagnostic.with("intermediate", JsonValue::string(std::string(intermediate)));
  std::vector<JsonValue> columns;
  // One diagnostic carries the whole list, in the order given, so several untyped columns make a
  // single finding.
  for (const std::string& name : names) columns.push_back(JsonValue::string(name));
  diagnostic.with("columns", JsonValue::array(std::move(columns)));
  return diagnostic;
}

// The pair record: the left columns, then the right columns, under internal
// names, with the scope and the positioned datasets that expressions over
// it are bound against.
struct PairRecordLayout {
  // References, not copies: the columns belong to the resolved sides held by bind_pair_lookup, so
  // the layout must not outlive those.
  const std::vector<PairColumn>& left_columns;
  const std::vector<PairColumn>& right_columns;
  std::uint64_t left_count = 0;
  std::uint64_t right_count = 0;
  std::vector<IntermediateField> fields;
  // One code per entry of `fields`, in the same order, but with 5 kept where `fields` has 0 for an
  // untyped column.
  std::vector<std::uint8_t> stored_types;
  PairScope scope;
  PositionedDataset left_dataset;
  PositionedDataset right_dataset;

  // Also the position of the first derivation: 2 left and 3 right columns put it at 5.
  std::uint64_t stored_count() const { return left_count + right_count; }
};

PairRecordLayout lay_out_pair_record(const PlannedPair& block,
                                     const std::vector<PairColumn>& left_columns,
                                     const std::vector<PairColumn>& right_columns) {
  const std::uint64_t left_count = left_columns.size();
  const std::uint64_t right_count = right_columns.size();
  std::vector<IntermediateField> fields;
  std::vector<std::uint8_t> stored_types;
  for (std::uint64_t index = 0; index < left_count; ++index) {
    // Internal names keep the sides apart when both have a column of the same name: an `id` on
    // each would otherwise be a repeated output in the catalog.
    fields.push_back(IntermediateField{pair_record_column_name(PairColumnWord::Left, index),
                                       stored_pair_type(left_columns[index].type)});
    stored_types.push_back(left_columns[index].type);
  }
  for (std::uint64_t index = 0; index < right_count; ++index) {
    fields.push_back(IntermediateField{pair_record_column_name(PairColumnWord::Right, index),
                                       stored_pair_type(right_columns[index].type)});
    stored_types.push_back(right_columns[index].type);
  }
  PositionedDataset left_dataset{block.dataset, {}};
  for (std::uint64_t index = 0; index < left_count; ++index) {
    left_dataset.fields.push_back(
        PositionedField{left_columns[index].name, index, left_columns[index].type});
  }
  PositionedDataset right_dataset{block.inner_join, {}};
  for (std::uint64_t index = 0; index < right_count; ++index) {
    // Right columns are named by their own index but placed after the left ones: with 2 left
    // columns, right column 1 is at record position 3.
    right_dataset.fields.push_back(
        PositionedField{right_columns[index].name, left_count + index, right_columns[index].type});
  }
  return PairRecordLayout{
      left_columns,
      right_columns,
      left_count,
      right_count,
      std::move(fields),
      std::move(stored_types),
      pair_record_scope(block.dataset, left_columns, block.inner_join, right_columns),
      std::move(left_dataset),
      std::move(right_dataset)};
}

// What the steps of one pair binding share.
struct PairBinding {
  const IntermediatePlan& plan;
  const PlannedPair& block;
  const PairLookupScope& scope;
  // A reference to the caller's list, so the steps can append to it although they take the binding
  // as const.
  std::vector<FindingCause>& findings;
  PairRecordLayout record;
};

// The key expressions, bound over the left side into a relation that extends
// it by one column per expression; no relation when any of them failed.
struct PairKeyExpressions {
  // One entry per key expression, in key order. It is filled even when binding fails, so
  // `relation` must be tested before these are used.
  std::vector<ValueKinds> kinds;
  std::shared_ptr<const DerivedRelation> relation;
};

std::expected<PairKeyExpressions, PlanError> bind_pair_key_expressions(const PairBinding& binding) {
  const PlannedPair& block = binding.block;
  const PairRecordLayout& record = binding.record;
  const PairLookupScope& scope = binding.scope;
  std::vector<std::pair<AstNodeId, std::string>> key_expressions;
  for (const PairKeyEntry& entry : block.keys) {
    // Expressions are counted apart from the other keys: for a column key followed by two
    // expressions, the expressions have indices 0 and 1. bind_pair_keys has to count them the same
    // way.
    if (const auto* expression = std::get_if<pair_key_value::Expression>(&entry.value)) {
      key_expressions.emplace_back(expression->node, entry.path);
    }
  }
  PairKeyExpressions result;
  // A null relation is no failure here, since bind_pair_keys looks at it only for expression
  // entries.
  if (key_expressions.empty()) return result;
  const std::optional<std::uint64_t> position =
      declaration_position(scope.declarations, binding.plan.id);
  if (!position) return std::unexpected(PlanError(plan_error::Internal{}));
  const std::uint64_t left_count = record.left_count;
  LeftColumnKinds left_kinds(block.dataset, record.left_columns);
  // Takes only the left part of the record, and the value columns are added behind it. Their
  // positions therefore count in the key relation, where `left_count` is the first value and not
  // the first right column.
  std::vector<IntermediateField> outputs(record.fields.begin(), record.fields.begin() + left_count);
  std::vector<std::uint8_t> types(record.stored_types.begin(),
                                  record.stored_types.begin() + left_count);
  for (std::size_t index = 0; index < key_expressions.size(); ++index) {
    result.kinds.push_back(infer_expression_kinds(scope.tree, key_expressions[index].first,
                                                  intermediate_origin(*position), left_kinds,
                                                  scope.operations));
    // The output column needs a single type, so the kinds are narrowed for it; the full set stays
    // in `kinds` for the comparison with the right column.
    const std::uint8_t type = column_type_of_kinds(result.kinds.back());
    outputs.push_back(
        IntermediateField{pair_record_column_name(PairColumnWord::Value, index), type});
    types.push_back(type);
  }
  // The right side is left out, so a key expression that reads it meets an unknown name and is
  // reported.
  const std::vector<PositionedDataset> datasets = {record.left_dataset};
  std::expected<PairCatalog, PlanError> catalog = build_pair_catalog(outputs, types, datasets);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  // The same list serves each key expression, so they see the left columns but not one another.
  const std::vector<std::uint64_t> visible = positions_below(left_count);
  const std::size_t mark = binding.findings.size();
  std::vector<BoundPairExpression> bound;
  for (std::size_t index = 0; index < key_expressions.size(); ++index) {
    const PairExpressionRequest request{key_expressions[index].first,
                                        left_count + index,
                                        visible,
                                        *catalog,
                                        outputs,
                                        block.dataset};
    auto expression = bind_pair_expression(scope.services, scope.tree, request, binding.plan.id,
                                           binding.findings);
    if (!expression) return std::unexpected(std::move(expression.error()));
    // Null means the binder reported the expression. The loop goes on so that the remaining
    // expressions are checked too.
    if (*expression != nullptr) {
      bound.push_back(BoundPairExpression{*std::move(expression), key_expressions[index].second,
                                          left_count + index});
    }
  }
  // One finding from any expression withholds the relation for the whole set, so a relation that
  // exists has been bound without findings.
  if (binding.findings.size() == mark) {
    result.relation = std::make_shared<const DerivedRelation>(build_derived_relation(
        left_count, outputs, catalog->column_types, std::move(bound), {}, {}));
  }
  return result;
}

// Pairs each key entry's right column with its value (a left column or a key
// expression) and checks that their kinds agree.
std::vector<PairKey> bind_pair_keys(const PairBinding& binding,
                                    const PairKeyExpressions& key_expressions) {
  const PlannedPair& block = binding.block;
  const PairRecordLayout& record = binding.record;
  const std::string& id = binding.plan.id;
  std::vector<PairKey> keys;
  std::size_t expression_index = 0;
  for (const PairKeyEntry& entry : block.keys) {
    std::optional<std::uint64_t> right_position;
    const auto right_column =
        std::ranges::find(record.right_columns, entry.column, &PairColumn::name);
    // A missing right column does not end the entry: its value is still examined, so one key can
    // yield two findings.
    if (right_column == record.right_columns.end()) {
      push_pair_finding(
          binding.findings,
          pair_key_reference_diagnostic(entry.path, id, block.inner_join + "." + entry.column));
    } else {
      right_position = static_cast<std::uint64_t>(right_column - record.right_columns.begin());
    }
    std::optional<ValueKinds> value_kinds;
    std::uint8_t value_source = 0;
    std::uint64_t value_position = 0;
    if (const auto* same = std::get_if<pair_key_value::DatasetColumn>(&entry.value)) {
      const auto left_column =
          std::ranges::find(record.left_columns, same->column, &PairColumn::name);
      if (left_column == record.left_columns.end()) {
        push_pair_finding(
            binding.findings,
            pair_key_reference_diagnostic(entry.path, id, block.dataset + "." + same->column));
      } else {
        value_kinds = pair_column_type_kinds(left_column->type);
        value_position = static_cast<std::uint64_t>(left_column - record.left_columns.begin());
      }
    } else if (const auto* plain = std::get_if<pair_key_value::Plain>(&entry.value)) {
      // Bare text names neither a left column nor an expression, so it is reported as written and
      // `value_kinds` stays empty.
      push_pair_finding(binding.findings,
                        pair_key_reference_diagnostic(entry.path, id, plain->text));
    } else {
      // Advances for each expression entry, even one whose right column is missing or whose
      // relation is null; otherwise later entries would read the kinds of another expression.
      const std::size_t index = expression_index++;
      // Without a relation some key expression has already been reported, so the entry is dropped
      // without a further finding.
      if (key_expressions.relation != nullptr) {
        value_kinds = key_expressions.kinds[index];
        value_source = 1;
        value_position = record.left_count + index;
      }
    }
    // Whatever is missing here has been reported. The test also guards the next line, which
    // dereferences `right_column`: a set `right_position` means it is not the end iterator.
    if (!right_position || !value_kinds) continue;
    const ValueKinds right_kinds = pair_column_type_kinds(right_column->type);
    const std::string label = block.inner_join + "." + entry.column;
    if (value_kinds_compatible(*value_kinds, right_kinds)) {
      // The right position counts in the pair record: with 2 left columns, right column 1 becomes
      // 3. The value position belongs to the left side or, for source 1, to the key relation, so a
      // first expression has 2 there.
      keys.push_back(PairKey{value_source, value_position, entry.path, label,
                             record.left_count + *right_position});
    } else {
      push_pair_finding(binding.findings,
                        pair_key_type_diagnostic(entry.path, id, label, *value_kinds, right_kinds));
    }
  }
  return keys;
}

std::expected<std::shared_ptr<const binder::BoundPredicate>, PlanError> bind_pair_filter(
    const PairBinding& binding) {
  const IntermediatePlan& plan = binding.plan;
  if (!plan.filter) return nullptr;
  const std::string filter_path = plan.spec_path + ".filter";
  if (const auto* violation = std::get_if<ExpressionPolicyViolation>(&plan.filter->compiled)) {
    // An exceeded limit ends planning with an error, while an invalid expression is only a finding
    // and lets the derivations be checked as well.
    if (std::holds_alternative<violation::Limit>(*violation)) {
      return std::unexpected(PlanError(plan_error::ExpressionPolicy{*violation}));
    }
    // The null returned after this looks like a pair without a filter; it is the finding that
    // makes bind_pair_lookup fall back.
    push_pair_finding(binding.findings, binder::failed_expression_diagnostic(
                                            std::get<violation::Invalid>(*violation), filter_path,
                                            plan.filter->text, plan.filter->place));
    return nullptr;
  }
  const auto& predicate = std::get<std::shared_ptr<const BoundExpression>>(plan.filter->compiled);
  QUELT_CHECK(predicate != nullptr, "a compiled filter holds its expression");
  std::expected<binder::PredicateOutcome, PlanError> bound =
      binder::bind_pair_predicate(*predicate, plan.id, binding.record.scope, binding.findings);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (!*bound) return nullptr;
  return std::make_shared<const binder::BoundPredicate>(**std::move(bound));
}

// The derivations over the pair record, each seeing the stored columns and
// the derivations before it; no relation when any of them failed.
struct PairDerivations {
  // The three lists run in step: index i is the derivation at record position stored_count() + i.
  std::vector<std::string> names;
  // Kept beside `narrowed` because the conversion check needs the kinds before the declared type
  // replaced them.
  std::vector<ValueKinds> inferred;
  // The declared type's kinds where one is declared, else the inferred ones.
  std::vector<ValueKinds> narrowed;
  std::shared_ptr<const DerivedRelation> relation;
};

// With 5 stored columns, the second derivation is at position 6. An unknown name gives no
// position, and the caller reports it.
std::optional<std::uint64_t> pair_derivation_column(const PairBinding& binding,
                                                    const PairDerivations& derivations,
                                                    std::string_view name) {
  const auto found = std::ranges::find(derivations.names, name);
  if (found == derivations.names.end()) return std::nullopt;
  return binding.record.stored_count() +
         static_cast<std::uint64_t>(found - derivations.names.begin());
}

std::expected<PairDerivations, PlanError> infer_pair_derivations(const PairBinding& binding) {
  const std::optional<std::uint64_t> position =
      declaration_position(binding.scope.declarations, binding.plan.id);
  if (!position) return std::unexpected(PlanError(plan_error::Internal{}));
  PairDerivations derivations;
  for (const IntermediateDerivationEntry& derivation : binding.plan.derivations) {
    // Made anew each round from the derivations handled so far; since the current one is added
    // only after its inference, it can use earlier names but not its own or later ones.
    PairColumnKinds kinds(binding.record.scope, derivations.names, derivations.narrowed);
    derivations.inferred.push_back(infer_expression_kinds(binding.scope.tree, derivation.node,
                                                          intermediate_origin(*position), kinds,
                                                          binding.scope.operations));
    // The declared type decides what later derivations see: an expression inferred as int or float
    // but declared float counts as float alone.
    const std::optional<ColumnType> declared = column_type_of(derivation.type);
    derivations.narrowed.push_back(declared ? value_kinds_of(*declared)
                                            : derivations.inferred.back());
    derivations.names.push_back(derivation.name);
  }
  return derivations;
}

std::expected<PairDerivations, PlanError> bind_pair_derivations(const PairBinding& binding) {
  const IntermediatePlan& plan = binding.plan;
  const PairRecordLayout& record = binding.record;
  std::expected<PairDerivations, PlanError> derivations = infer_pair_derivations(binding);
  if (!derivations) return derivations;
  // Copies, because `record.fields` must keep the stored columns alone: bind_pair_lookup later
  // moves it into the pair as its record columns.
  std::vector<IntermediateField> extended = record.fields;
  std::vector<std::uint8_t> extended_types = record.stored_types;
  for (std::size_t index = 0; index < plan.derivations.size(); ++index) {
    const std::uint8_t type = column_type_of_kinds(derivations->narrowed[index]);
    extended.push_back(IntermediateField{derivations->names[index], type});
    extended_types.push_back(type);
  }
  {
    // Sorting brings equal names together, so one look at neighbours finds a repeat. The stored
    // columns have distinct internal names, so a hit comes from the derivations, and it is
    // answered as an internal error before the catalog could refuse it.
    std::vector<std::string_view> names;
    for (const IntermediateField& field : extended) names.push_back(field.name);
    std::ranges::sort(names);
    if (std::ranges::adjacent_find(names) != names.end() ||
        std::ranges::any_of(names, &std::string_view::empty)) {
      return std::unexpected(PlanError(plan_error::Internal{}));
    }
  }
  // Unlike key expressions, derivations may read both sides.
  const std::vector<PositionedDataset> datasets = {record.left_dataset, record.right_dataset};
  std::expected<PairCatalog, PlanError> catalog =
      build_pair_catalog(extended, extended_types, datasets);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  const std::uint64_t stored = record.stored_count();
  std::vector<std::uint64_t> visible = positions_below(stored);
  const std::size_t mark = binding.findings.size();
  std::vector<BoundPairExpression> bound;
  std::vector<UnconvertibleSubstitute> substitutes;
  std::vector<std::uint64_t> typed_positions;
  for (std::size_t index = 0; index < plan.derivations.size(); ++index) {
    const IntermediateDerivationEntry& derivation = plan.derivations[index];
    const std::uint64_t column = stored + index;
    // The request is built inside the loop because it holds a span over `visible`, which grows
    // each round and may move its storage.
    const PairExpressionRequest request{derivation.node, column,   visible,
                                        *catalog,        extended, binding.block.dataset};
    auto expression = bind_pair_expression(binding.scope.services, binding.scope.tree, request,
                                           plan.id, binding.findings);
    if (!expression) return std::unexpected(std::move(expression.error()));
    const std::optional<ColumnType> declared = column_type_of(derivation.type);
    if (*expression != nullptr) {
      // A declared substitute stands in for values that do not convert, so the check is left out
      // then. It compares the inferred kinds, because the narrowed ones are already those of the
      // declared type.
      if (declared && !derivation.unconvertible) {
        if (std::optional<Diagnostic> conversion = check_conversion_result_type(
                derivation.node_path, derivations->inferred[index], *declared)) {
          binding.findings.push_back(finding_cause::Scalar{*std::move(conversion)});
        }
      }
      bound.push_back(BoundPairExpression{*std::move(expression), derivation.node_path, column});
    }
    // Record positions, not derivation indices: with 5 stored columns, a typed first derivation is
    // entered as 5.
    if (declared) typed_positions.push_back(column);
    if (derivation.unconvertible) {
      substitutes.push_back(
          UnconvertibleSubstitute{derivation.path, *derivation.unconvertible, column});
    }
    // Added after binding, so a derivation cannot see itself, and added even when it failed, so
    // that later ones can still name it.
    visible.push_back(column);
  }
  // With a finding the names and kinds are still returned and only the relation is null, which is
  // what bind_pair_lookup tests.
  if (binding.findings.size() != mark) return derivations;
  derivations->relation = std::make_shared<const DerivedRelation>(
      build_derived_relation(stored, extended, catalog->column_types, std::move(bound),
                             std::move(substitutes), std::move(typed_positions)));
  return derivations;
}

// The derivations the relation exposes: those `columns` names, else all of
// them; each must settle on a single column type.
struct PairExposure {
  // Runs in step with `fields` only while each exposed derivation has a type; an untyped one has a
  // position but no field, and the finding it causes discards both lists.
  std::vector<std::uint64_t> positions;
  std::vector<IntermediateField> fields;
};

PairExposure expose_pair_derivations(const PairBinding& binding,
                                     const PairDerivations& derivations) {
  const IntermediatePlan& plan = binding.plan;
  const std::uint64_t stored = binding.record.stored_count();
  PairExposure exposure;
  if (plan.columns) {
    for (const std::string& name : *plan.columns) {
      const std::optional<std::uint64_t> at = pair_derivation_column(binding, derivations, name);
      if (!at) {
        push_pair_finding(binding.findings,
                          pair_reference_diagnostic(plan.spec_path + ".columns", plan.id, name));
        continue;
      }
      // A name listed twice in `columns` is exposed once, at its first place.
      if (std::ranges::find(exposure.positions, *at) == exposure.positions.end()) {
        exposure.positions.push_back(*at);
      }
    }
  } else {
    for (std::size_t index = 0; index < plan.derivations.size(); ++index) {
      exposure.positions.push_back(stored + index);
    }
  }
  std::vector<std::string> untyped;
  for (const std::uint64_t at : exposure.positions) {
    // Cannot fall below zero, as each position was made by adding an index to `stored`.
    const std::size_t index = at - stored;
    // Stricter than the catalog's typing: int with float would be widened to float there but has
    // no single type here. Declaring a type for the derivation settles it.
    if (const std::optional<std::uint8_t> type = single_column_type(derivations.narrowed[index])) {
      exposure.fields.push_back(IntermediateField{derivations.names[index], *type});
    } else {
      untyped.push_back(derivations.names[index]);
    }
  }
  if (!untyped.empty()) {
    push_pair_finding(binding.findings, pair_field_type_diagnostic(plan.spec_path + ".derivations",
                                                                   plan.id, untyped));
  }
  return exposure;
}

// Verifications over the derivations, exposed or not.
std::vector<BoundUniqueVerification> bind_pair_verifications(const PairBinding& binding,
                                                             const PairDerivations& derivations,
                                                             std::uint64_t word) {
  const std::string& id = binding.plan.id;
  std::vector<BoundUniqueVerification> verifications;
  for (const PlannedVerification& verification : binding.plan.verifications) {
    BoundUniqueVerification entry{
        verification.spec_path, {}, verification.id, verification.severity, word};
    for (const PlannedColumn& column : verification.columns) {
      if (const std::optional<std::uint64_t> at =
              pair_derivation_column(binding, derivations, column.name)) {
        // A position in the pair record, not in the exposed list, which is why a derivation that
        // is not exposed can be verified.
        entry.fields.push_back(*at);
        continue;
      }
      Diagnostic diagnostic =
          new_diagnostic_at_path(DiagnosticKind::IntermediateUniqueField, column.spec_path);
      diagnostic.with("identifier", JsonValue::string(id + "." + column.name));
      diagnostic.with("intermediate", JsonValue::string(id));
      push_pair_finding(binding.findings, std::move(diagnostic));
    }
    // Entered even if one of its columns was unknown; the finding pushed for that column makes the
    // pair fall back, so the shortened entry is not used.
    verifications.push_back(std::move(entry));
  }
  return verifications;
}

}  // namespace

std::expected<BoundIntermediate, PlanError> bind_pair_lookup(const IntermediatePlan& plan,
                                                             std::uint64_t ordinal,
                                                             std::uint64_t word,
                                                             const PairLookupScope& scope,
                                                             std::vector<FindingCause>& findings) {
  const auto* block = std::get_if<PlannedPair>(&plan.source);
  if (block == nullptr) return std::unexpected(PlanError(plan_error::Internal{}));
  // Taken before the sides are resolved, so that their findings count against this pair too, while
  // those of earlier work do not.
  const std::size_t entry_findings = findings.size();

  // Both sides are resolved before either is tested, so that problems with the two are reported
  // together.
  std::expected<ResolvedPairSide, PlanError> left =
      resolve_pair_side(PairSideName{block->dataset, block->dataset_path}, scope.sides, findings);
  if (!left) return std::unexpected(std::move(left.error()));
  std::expected<ResolvedPairSide, PlanError> right = resolve_pair_side(
      PairSideName{block->inner_join, block->inner_join_path}, scope.sides, findings);
  if (!right) return std::unexpected(std::move(right.error()));
  // Without the columns of both sides there is no record to bind over, so keys, filter and
  // derivations are not examined.
  if (std::holds_alternative<pair_side::Unavailable>(*left) ||
      std::holds_alternative<pair_side::Unavailable>(*right)) {
    return pair_fallback(plan);
  }
  PairBinding binding{plan, *block, scope, findings,
                      lay_out_pair_record(*block, side_columns(*left), side_columns(*right))};

  std::expected<PairKeyExpressions, PlanError> key_expressions = bind_pair_key_expressions(binding);
  if (!key_expressions) return std::unexpected(std::move(key_expressions.error()));
  // Has to follow the key expressions, whose kinds and relation it reads.
  std::vector<PairKey> keys = bind_pair_keys(binding, *key_expressions);
  std::expected<std::shared_ptr<const binder::BoundPredicate>, PlanError> filter =
      bind_pair_filter(binding);
  if (!filter) return std::unexpected(std::move(filter.error()));
  std::expected<PairDerivations, PlanError> derivations = bind_pair_derivations(binding);
  if (!derivations) return std::unexpected(std::move(derivations.error()));
  // Null only after a finding: a pair without derivations still gets an empty relation. Returning
  // here skips the exposure and verification checks.
  if (derivations->relation == nullptr) return pair_fallback(plan);
  PairExposure exposure = expose_pair_derivations(binding, *derivations);
  std::vector<BoundUniqueVerification> verifications =
      bind_pair_verifications(binding, *derivations, word);
  // Catches what did not stop the work earlier, such as findings from keys, exposed fields or
  // verifications. Past this line nothing has been reported for the pair.
  if (findings.size() != entry_findings) return pair_fallback(plan);

  auto pair = std::make_shared<BoundPair>();
  pair->left = bound_pair_side(*left, block->dataset);
  pair->right = bound_pair_side(*right, block->inner_join);
  pair->keys = std::move(keys);
  pair->record_columns = std::move(binding.record.fields);
  // Copied, because the same list is moved into the relation below; moving it here would leave
  // that one empty.
  pair->exposed = exposure.fields;
  pair->key_relation = std::move(key_expressions->relation);
  pair->filter = *std::move(filter);
  // Pairs take the slots after the inputs: with 3 inputs, ordinal 1 gives slot 3. The ordinal has
  // to start at 1, since 0 would give slot 2, which is the last input's.
  pair->slot = scope.input_count + ordinal - 1;
  auto relation = std::make_shared<BoundPairRelation>();
  relation->id = plan.id;
  relation->spec_path = plan.spec_path;
  relation->exposed = std::move(exposure.fields);
  relation->exposed_positions = std::move(exposure.positions);
  relation->verifications = std::move(verifications);
  relation->pair = std::move(pair);
  // Kept apart from the pair's `key_relation`: this one extends the full record, the other only
  // the left side.
  relation->derivations = std::move(derivations->relation);
  return BoundIntermediate::pair(std::move(relation));
}

}  // namespace quelt
