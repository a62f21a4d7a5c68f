#include "core/specification/pairs/pair_lookup.h"

#include <algorithm>
#include <utility>

#include "core/expression/typing_scopes.h"
#include "core/internal_error.h"
#include "core/specification/binder/relation_predicates.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/pairs/bound_pair.h"
#include "core/specification/rows/conversion_result_type.h"
#include "core/specification/value_kind_inference.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

constexpr std::uint8_t kPairUnknownType = 5;

void push_pair_finding(std::vector<FindingCause>& findings, Diagnostic diagnostic) {
  findings.push_back(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
}

std::expected<BoundIntermediate, PlanError> pair_fallback(const IntermediatePlan& plan) {
  std::expected<std::vector<IntermediateField>, PlanError> exposed = exposed_pair_fields(plan);
  if (!exposed) return std::unexpected(std::move(exposed.error()));
  return BoundIntermediate::failed(
      FailedIntermediate{plan.id, plan.spec_path, *std::move(exposed)});
}

const std::vector<PairColumn>& side_columns(const ResolvedPairSide& side) {
  if (const auto* input = std::get_if<pair_side::Input>(&side)) return input->columns;
  return std::get<pair_side::Intermediate>(side).columns;
}

std::uint8_t stored_pair_type(std::uint8_t type) { return type == kPairUnknownType ? 0 : type; }

ValueKinds pair_column_type_kinds(std::uint8_t type) {
  return value_kinds_of_column_type(type, UnresolvedKinds::Any);
}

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
  for (const std::string& name : names) columns.push_back(JsonValue::string(name));
  diagnostic.with("columns", JsonValue::array(std::move(columns)));
  return diagnostic;
}

}  // namespace

std::expected<BoundIntermediate, PlanError> bind_pair_lookup(const IntermediatePlan& plan,
                                                             std::uint64_t ordinal,
                                                             std::uint64_t word,
                                                             const PairLookupScope& scope,
                                                             std::vector<FindingCause>& findings) {
  const auto* block = std::get_if<PlannedPair>(&plan.source);
  if (block == nullptr) return std::unexpected(PlanError(plan_error::Internal{}));
  const std::size_t entry_findings = findings.size();
  const std::string& id = plan.id;
  const std::string& path = plan.spec_path;

  // Sides.
  std::expected<ResolvedPairSide, PlanError> left =
      resolve_pair_side(PairSideName{block->dataset, block->dataset_path}, scope.sides, findings);
  if (!left) return std::unexpected(std::move(left.error()));
  std::expected<ResolvedPairSide, PlanError> right = resolve_pair_side(
      PairSideName{block->inner_join, block->inner_join_path}, scope.sides, findings);
  if (!right) return std::unexpected(std::move(right.error()));
  if (std::holds_alternative<pair_side::Unavailable>(*left) ||
      std::holds_alternative<pair_side::Unavailable>(*right)) {
    return pair_fallback(plan);
  }
  const std::vector<PairColumn>& left_columns = side_columns(*left);
  const std::vector<PairColumn>& right_columns = side_columns(*right);
  const std::uint64_t left_count = left_columns.size();
  const std::uint64_t right_count = right_columns.size();

  // The pair record: left columns, then right columns, under internal names.
  std::vector<IntermediateField> record;
  std::vector<std::uint8_t> stored_types;
  for (std::uint64_t index = 0; index < left_count; ++index) {
    record.push_back(IntermediateField{pair_record_column_name(PairColumnWord::Left, index),
                                       stored_pair_type(left_columns[index].type)});
    stored_types.push_back(left_columns[index].type);
  }
  for (std::uint64_t index = 0; index < right_count; ++index) {
    record.push_back(IntermediateField{pair_record_column_name(PairColumnWord::Right, index),
                                       stored_pair_type(right_columns[index].type)});
    stored_types.push_back(right_columns[index].type);
  }
  const PairScope pair_scope =
      pair_record_scope(block->dataset, left_columns, block->inner_join, right_columns);

  PositionedDataset left_dataset{block->dataset, {}};
  for (std::uint64_t index = 0; index < left_count; ++index) {
    left_dataset.fields.push_back(
        PositionedField{left_columns[index].name, index, left_columns[index].type});
  }
  PositionedDataset right_dataset{block->inner_join, {}};
  for (std::uint64_t index = 0; index < right_count; ++index) {
    right_dataset.fields.push_back(
        PositionedField{right_columns[index].name, left_count + index, right_columns[index].type});
  }

  // Key expressions over the left side.
  std::vector<std::pair<AstNodeId, std::string>> key_expressions;
  for (const PairKeyEntry& entry : block->keys) {
    if (const auto* expression = std::get_if<pair_key_value::Expression>(&entry.value)) {
      key_expressions.emplace_back(expression->node, entry.path);
    }
  }
  std::vector<ValueKinds> key_kinds;
  std::shared_ptr<const DerivedRelation> key_relation;
  if (!key_expressions.empty()) {
    const std::optional<std::uint64_t> position = declaration_position(scope.declarations, id);
    if (!position) return std::unexpected(PlanError(plan_error::Internal{}));
    LeftColumnKinds left_kinds(block->dataset, left_columns);
    std::vector<IntermediateField> outputs(record.begin(), record.begin() + left_count);
    std::vector<std::uint8_t> types(stored_types.begin(), stored_types.begin() + left_count);
    for (std::size_t index = 0; index < key_expressions.size(); ++index) {
      key_kinds.push_back(infer_expression_kinds(scope.tree, key_expressions[index].first,
                                                 intermediate_origin(*position), left_kinds,
                                                 scope.operations));
      const std::uint8_t type = column_type_of_kinds(key_kinds.back());
      outputs.push_back(
          IntermediateField{pair_record_column_name(PairColumnWord::Value, index), type});
      types.push_back(type);
    }
    const std::vector<PositionedDataset> datasets = {left_dataset};
    std::expected<PairCatalog, PlanError> catalog = build_pair_catalog(outputs, types, datasets);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    const std::vector<std::uint64_t> visible = positions_below(left_count);
    const std::size_t mark = findings.size();
    std::vector<BoundPairExpression> bound;
    for (std::size_t index = 0; index < key_expressions.size(); ++index) {
      const PairExpressionRequest request{key_expressions[index].first,
                                          left_count + index,
                                          visible,
                                          *catalog,
                                          outputs,
                                          block->dataset};
      auto expression = bind_pair_expression(scope.services, scope.tree, request, id, findings);
      if (!expression) return std::unexpected(std::move(expression.error()));
      if (*expression != nullptr) {
        bound.push_back(BoundPairExpression{*std::move(expression), key_expressions[index].second,
                                            left_count + index});
      }
    }
    if (findings.size() == mark) {
      key_relation = std::make_shared<const DerivedRelation>(build_derived_relation(
          left_count, outputs, catalog->column_types, std::move(bound), {}, {}));
    }
  }

  // Key pairs.
  std::vector<PairKey> keys;
  std::size_t expression_index = 0;
  for (const PairKeyEntry& entry : block->keys) {
    std::optional<std::uint64_t> right_position;
    const auto right_column = std::ranges::find(right_columns, entry.column, &PairColumn::name);
    if (right_column == right_columns.end()) {
      push_pair_finding(findings, pair_key_reference_diagnostic(
                                      entry.path, id, block->inner_join + "." + entry.column));
    } else {
      right_position = static_cast<std::uint64_t>(right_column - right_columns.begin());
    }
    std::optional<ValueKinds> value_kinds;
    std::uint8_t value_source = 0;
    std::uint64_t value_position = 0;
    if (const auto* same = std::get_if<pair_key_value::DatasetColumn>(&entry.value)) {
      const auto left_column = std::ranges::find(left_columns, same->column, &PairColumn::name);
      if (left_column == left_columns.end()) {
        push_pair_finding(findings, pair_key_reference_diagnostic(
                                        entry.path, id, block->dataset + "." + same->column));
      } else {
        value_kinds = pair_column_type_kinds(left_column->type);
        value_position = static_cast<std::uint64_t>(left_column - left_columns.begin());
      }
    } else if (const auto* plain = std::get_if<pair_key_value::Plain>(&entry.value)) {
      push_pair_finding(findings, pair_key_reference_diagnostic(entry.path, id, plain->text));
    } else {
      const std::size_t index = expression_index++;
      if (key_relation != nullptr) {
        value_kinds = key_kinds[index];
        value_source = 1;
        value_position = left_count + index;
      }
    }
    if (!right_position || !value_kinds) continue;
    const ValueKinds right_kinds = pair_column_type_kinds(right_column->type);
    const std::string label = block->inner_join + "." + entry.column;
    if (value_kinds_compatible(*value_kinds, right_kinds)) {
      keys.push_back(
          PairKey{value_source, value_position, entry.path, label, left_count + *right_position});
    } else {
      push_pair_finding(findings,
                        pair_key_type_diagnostic(entry.path, id, label, *value_kinds, right_kinds));
    }
  }

  // Filter.
  std::shared_ptr<const binder::BoundPredicate> filter;
  if (plan.filter) {
    const std::string filter_path = path + ".filter";
    if (const auto* violation = std::get_if<ExpressionPolicyViolation>(&plan.filter->compiled)) {
      if (std::holds_alternative<violation::Limit>(*violation)) {
        return std::unexpected(PlanError(plan_error::ExpressionPolicy{*violation}));
      }
      push_pair_finding(findings,
                        binder::failed_expression_diagnostic(std::get<violation::Invalid>(*violation),
                                                             filter_path, plan.filter->text,
                                                             plan.filter->place));
    } else {
      const auto& predicate =
          std::get<std::shared_ptr<const BoundExpression>>(plan.filter->compiled);
      QUELT_CHECK(predicate != nullptr, "a compiled filter holds its expression");
      std::expected<binder::PredicateOutcome, PlanError> bound =
          binder::bind_pair_predicate(*predicate, id, pair_scope, findings);
      if (!bound) return std::unexpected(std::move(bound.error()));
      if (*bound) filter = std::make_shared<const binder::BoundPredicate>(**std::move(bound));
    }
  }

  // Derivations over the pair record.
  const std::optional<std::uint64_t> position = declaration_position(scope.declarations, id);
  if (!position) return std::unexpected(PlanError(plan_error::Internal{}));
  std::vector<std::string> derivation_names;
  std::vector<ValueKinds> inferred;
  std::vector<ValueKinds> narrowed;
  for (const IntermediateDerivationEntry& derivation : plan.derivations) {
    PairColumnKinds kinds(pair_scope, derivation_names, narrowed);
    inferred.push_back(infer_expression_kinds(
        scope.tree, derivation.node, intermediate_origin(*position), kinds, scope.operations));
    const std::optional<ColumnType> declared = column_type_of(derivation.type);
    narrowed.push_back(declared ? value_kinds_of(*declared) : inferred.back());
    derivation_names.push_back(derivation.name);
  }
  std::vector<IntermediateField> extended = record;
  std::vector<std::uint8_t> extended_types = stored_types;
  for (std::size_t index = 0; index < plan.derivations.size(); ++index) {
    const std::uint8_t type = column_type_of_kinds(narrowed[index]);
    extended.push_back(IntermediateField{derivation_names[index], type});
    extended_types.push_back(type);
  }
  {
    std::vector<std::string_view> names;
    for (const IntermediateField& field : extended) names.push_back(field.name);
    std::ranges::sort(names);
    if (std::ranges::adjacent_find(names) != names.end() ||
        std::ranges::any_of(names, &std::string_view::empty)) {
      return std::unexpected(PlanError(plan_error::Internal{}));
    }
  }
  const std::vector<PositionedDataset> datasets = {left_dataset, right_dataset};
  std::expected<PairCatalog, PlanError> catalog =
      build_pair_catalog(extended, extended_types, datasets);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  const std::uint64_t stored = left_count + right_count;
  std::vector<std::uint64_t> visible = positions_below(stored);
  const std::size_t derivation_mark = findings.size();
  std::vector<BoundPairExpression> bound_derivations;
  std::vector<UnconvertibleSubstitute> substitutes;
  std::vector<std::uint64_t> typed_positions;
  for (std::size_t index = 0; index < plan.derivations.size(); ++index) {
    const IntermediateDerivationEntry& derivation = plan.derivations[index];
    const std::uint64_t column = stored + index;
    const PairExpressionRequest request{derivation.node, column,   visible,
                                        *catalog,        extended, block->dataset};
    auto expression = bind_pair_expression(scope.services, scope.tree, request, id, findings);
    if (!expression) return std::unexpected(std::move(expression.error()));
    const std::optional<ColumnType> declared = column_type_of(derivation.type);
    if (*expression != nullptr) {
      if (declared && !derivation.unconvertible) {
        if (std::optional<Diagnostic> conversion =
                check_conversion_result_type(derivation.node_path, inferred[index], *declared)) {
          findings.push_back(finding_cause::Scalar{*std::move(conversion)});
        }
      }
      bound_derivations.push_back(
          BoundPairExpression{*std::move(expression), derivation.node_path, column});
    }
    if (declared) typed_positions.push_back(column);
    if (derivation.unconvertible) {
      substitutes.push_back(
          UnconvertibleSubstitute{derivation.path, *derivation.unconvertible, column});
    }
    visible.push_back(column);
  }
  if (findings.size() != derivation_mark) return pair_fallback(plan);
  auto derivations = std::make_shared<const DerivedRelation>(
      build_derived_relation(stored, extended, catalog->column_types, std::move(bound_derivations),
                             std::move(substitutes), std::move(typed_positions)));

  // Exposed positions and fields.
  std::vector<std::uint64_t> exposed_positions;
  if (plan.columns) {
    for (const std::string& name : *plan.columns) {
      const auto found = std::ranges::find(derivation_names, name);
      if (found == derivation_names.end()) {
        push_pair_finding(findings, pair_reference_diagnostic(path + ".columns", id, name));
        continue;
      }
      const std::uint64_t at =
          stored + static_cast<std::uint64_t>(found - derivation_names.begin());
      if (std::ranges::find(exposed_positions, at) == exposed_positions.end()) {
        exposed_positions.push_back(at);
      }
    }
  } else {
    for (std::size_t index = 0; index < plan.derivations.size(); ++index) {
      exposed_positions.push_back(stored + index);
    }
  }
  std::vector<IntermediateField> exposed;
  std::vector<std::string> untyped;
  for (const std::uint64_t at : exposed_positions) {
    const std::size_t index = at - stored;
    if (const std::optional<std::uint8_t> type = single_column_type(narrowed[index])) {
      exposed.push_back(IntermediateField{derivation_names[index], *type});
    } else {
      untyped.push_back(derivation_names[index]);
    }
  }
  if (!untyped.empty()) {
    push_pair_finding(findings, pair_field_type_diagnostic(path + ".derivations", id, untyped));
  }

  // Verifications over the derivations, exposed or not.
  std::vector<BoundUniqueVerification> verifications;
  for (const PlannedVerification& verification : plan.verifications) {
    BoundUniqueVerification entry{
        verification.spec_path, {}, verification.id, verification.severity, word};
    for (const PlannedColumn& column : verification.columns) {
      const auto found = std::ranges::find(derivation_names, column.name);
      if (found != derivation_names.end()) {
        entry.fields.push_back(stored +
                               static_cast<std::uint64_t>(found - derivation_names.begin()));
        continue;
      }
      Diagnostic diagnostic =
          new_diagnostic_at_path(DiagnosticKind::IntermediateUniqueField, column.spec_path);
      diagnostic.with("identifier", JsonValue::string(id + "." + column.name));
      diagnostic.with("intermediate", JsonValue::string(id));
      push_pair_finding(findings, std::move(diagnostic));
    }
    verifications.push_back(std::move(entry));
  }

  if (findings.size() != entry_findings) return pair_fallback(plan);
  auto pair = std::make_shared<BoundPair>();
  pair->left = bound_pair_side(*left, block->dataset);
  pair->right = bound_pair_side(*right, block->inner_join);
  pair->keys = std::move(keys);
  pair->record_columns = std::move(record);
  pair->exposed = exposed;
  pair->key_relation = std::move(key_relation);
  pair->filter = std::move(filter);
  pair->slot = scope.input_count + ordinal - 1;
  auto relation = std::make_shared<BoundPairRelation>();
  relation->id = id;
  relation->spec_path = path;
  relation->exposed = std::move(exposed);
  relation->exposed_positions = std::move(exposed_positions);
  relation->verifications = std::move(verifications);
  relation->pair = std::move(pair);
  relation->derivations = std::move(derivations);
  return BoundIntermediate::pair(std::move(relation));
}

}  // namespace quelt
