/*
 * Predicates are bound in two passes that both produce BoundPredicate values. The first resolves
 * each name of a compiled expression to a position among the declared columns or intermediates,
 * and binds names read through an intermediate without a type. The second starts from the finished
 * records, binds the same expression again and fills in those types from the plan's sources. Both
 * passes keep two outcomes apart: a refusal is an ordinary result that carries a diagnostic, while
 * std::unexpected ends the whole call.
 */
#include "core/specification/checks/verification_predicates.h"

#include <algorithm>

#include "core/ast/ast_node.h"
#include "core/ast/spec_path.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/checks/verification_binder.h"

namespace quelt {
namespace {

// The first match wins when a name occurs twice. declared_column_type makes the same choice, so
// position and type describe one column as long as `columns` follows the order of the
// specification's columns.
std::optional<std::uint32_t> declared_column_position(std::span<const std::string> columns,
                                                      std::string_view name) {
  for (std::size_t position = 0; position < columns.size(); ++position) {
    if (columns[position] == name) return static_cast<std::uint32_t>(position);
  }
  return std::nullopt;
}

// Serves both a predicate node that is no expression and an assert whose require did not decode,
// so the two are reported with the same kind and reason.
Diagnostic predicate_not_text(std::string path) {
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::VerificationDeclarationRequired, path);
  diagnostic.with("reason", json_string_value("a predicate must be text"));
  return diagnostic;
}

// Both passes refuse through this function, and the identifier is the full name as the expression
// reads it, prefix included.
Diagnostic unknown_reference(std::string_view path, std::string_view name) {
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::VerificationUnknownReference, path);
  diagnostic.with("identifier", json_string_value(name));
  return diagnostic;
}

// An undeclared optional predicate is a normal result, kept apart from a refusal by its own
// alternative. Declared ones may read through lookups, hence the false.
std::expected<PredicateSlot, SpecError> bind_optional_predicate(
    const Specification& specification, const std::optional<AstNodeId>& node,
    std::span<const std::string> columns) {
  if (!node) return PredicateSlot{AbsentPredicate{}};
  return bind_verification_predicate(specification, *node, columns, false);
}

// The declared type of the first declared column of that name; none for a
// type that is no column type or a name no column declares.
std::optional<ColumnType> declared_column_type(const Specification& specification,
                                               std::string_view name) {
  for (const ColumnDeclaration& column : specification.columns) {
    if (column.name.text == name) return column_type_of(column.type);
  }
  return std::nullopt;
}

}  // namespace

// With the intermediates "dm" and "lk", the name "lk.code.x" has the prefix "lk" and gives 1. What
// follows the first dot is not looked at here; bind_predicate_source_references checks it against
// the source's columns.
std::optional<std::uint32_t> declared_lookup_of_name(const Specification& specification,
                                                     std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = name.substr(0, dot);
  for (std::size_t position = 0; position < specification.intermediates.size(); ++position) {
    if (specification.intermediates[position].id.text == prefix) {
      return static_cast<std::uint32_t>(position);
    }
  }
  return std::nullopt;
}

std::expected<PredicateSlot, SpecError> bind_verification_predicate(
    const Specification& specification, AstNodeId node, std::span<const std::string> columns,
    bool columns_only) {
  QUELT_CHECK_LT(node, specification.tree.nodes.size(), "predicate node within the tree");
  const AstNode& declared = specification.tree.nodes[node];
  std::string path = render_spec_path(specification.paths(), declared.place.path);
  const auto* expression = declared.get_if<ast::ExpressionNode>();
  if (expression == nullptr) return PredicateSlot{predicate_not_text(std::move(path))};
  // Violations are handled before the names and the compiled form are read, since the check
  // further down takes a missing compiled expression for an internal error. Only the Invalid
  // alternative becomes a refused slot; the others fail the call as limits.
  if (const ExpressionPolicyViolation* violation = expression->violation()) {
    if (const auto* invalid = std::get_if<violation::Invalid>(violation)) {
      return PredicateSlot{expression_failure_context(invalid->failure, path, expression->text,
                                                      invalid->position.character,
                                                      expression->failure_place, invalid->message)};
    }
    return std::unexpected(expression_limit_error(*violation, std::move(path)));
  }

  // Columns are tried first, so a declared column whose own name is "dm.age" is admitted as that
  // column even when an intermediate "dm" exists.
  const auto admitted_as = [&](std::string_view name) -> std::optional<AdmittedName> {
    if (const auto column = declared_column_position(columns, name)) {
      return AdmittedName{std::string(name), AdmittedNameKind::Column, *column};
    }
    if (columns_only) return std::nullopt;
    if (const auto lookup = declared_lookup_of_name(specification, name)) {
      return AdmittedName{std::string(name), AdmittedNameKind::Lookup, *lookup};
    }
    return std::nullopt;
  };
  const std::vector<std::string>& names = expression->names;
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (admitted_as(names[index])) continue;
    // The smallest unknown name from here on names the refusal.
    std::string_view smallest = names[index];
    // Every name before `index` was admitted, so the result is the smallest unknown name of the
    // whole expression and does not depend on where names stand in it. With v, z, k, m and only v
    // and k declared, the outer loop stops at z, k is skipped as admitted and m is reported.
    // Comparing first spares the lookup for names that could not win.
    for (std::size_t later = index + 1; later < names.size(); ++later) {
      if (names[later] < smallest && !admitted_as(names[later])) smallest = names[later];
    }
    return PredicateSlot{unknown_reference(path, smallest)};
  }

  std::vector<std::string> distinct(names.begin(), names.end());
  // std::unique drops only adjacent repeats, so the sort must come first: b, a, b becomes a, b. It
  // also gives the byte order that BoundPredicate promises for its names.
  std::ranges::sort(distinct);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<AdmittedName> admitted;
  admitted.reserve(distinct.size());
  for (const std::string& name : distinct) {
    std::optional<AdmittedName> found = admitted_as(name);
    // The loop above already returned for any name that is not admitted, so a miss here means the
    // two steps disagree and is not a user error.
    if (!found) internal_error("declared lookup");
    admitted.push_back(*std::move(found));
  }
  // Runs parallel to `admitted`: entry i is the type of name i. An entry stays empty for a lookup
  // name, and also for a column whose declared type is no column type.
  std::vector<std::optional<ColumnType>> types;
  types.reserve(admitted.size());
  for (const AdmittedName& name : admitted) {
    types.push_back(name.kind == AdmittedNameKind::Column
                        ? declared_column_type(specification, name.name)
                        : std::nullopt);
  }
  const auto* compiled = std::get_if<std::shared_ptr<const BoundExpression>>(&expression->compiled);
  QUELT_CHECK(compiled != nullptr && *compiled != nullptr, "a compiled predicate expression");
  auto bound = bind_predicate_names(**compiled, admitted, types);
  // By now every name is known, so a binding that refuses has no diagnostic to put in the slot and
  // fails the call instead.
  if (!bound) return std::unexpected(spec_refusal());
  return PredicateSlot{BoundPredicate{*std::move(bound), std::move(path), std::move(admitted)}};
}

// The meaning of the pair depends on the kind: `when` is the first slot for an assert but the
// second for a row_count. A caller must look at the kind before reading either slot.
std::expected<std::pair<PredicateSlot, PredicateSlot>, SpecError> bind_verification_predicates(
    const Specification& specification, const DatasetVerification& verification,
    std::string_view path, std::span<const std::string> columns) {
  namespace d = dataset_verification;
  // No node is left to take a path from, so it is built from the verification's own. Any other
  // unrecognised kind falls through to the two absent slots at the end.
  if (const auto* unknown = std::get_if<d::Unrecognised>(&verification.kind)) {
    if (unknown->kind == "assert") {
      return std::pair<PredicateSlot, PredicateSlot>{
          AbsentPredicate{}, predicate_not_text(std::string(path) + ".require")};
    }
  }
  if (const auto* assertion = std::get_if<d::Assert>(&verification.kind)) {
    // A refused `when` is still a value, so `require` is bound as well and both slots come back.
    // Only a failure of the call returns before `require` is looked at.
    QUELT_ASSIGN_OR_RETURN(
        PredicateSlot when,
        bind_optional_predicate(specification, assertion->when, columns));
    QUELT_ASSIGN_OR_RETURN(
        PredicateSlot require,
        bind_verification_predicate(specification, assertion->require, columns, false));
    return std::pair<PredicateSlot, PredicateSlot>{std::move(when), std::move(require)};
  }
  if (const auto* count = std::get_if<d::RowCount>(&verification.kind)) {
    QUELT_ASSIGN_OR_RETURN(PredicateSlot filter,
                           bind_optional_predicate(specification, count->filter, columns));
    QUELT_ASSIGN_OR_RETURN(PredicateSlot when,
                           bind_optional_predicate(specification, count->when, columns));
    return std::pair<PredicateSlot, PredicateSlot>{std::move(filter), std::move(when)};
  }
  return std::pair<PredicateSlot, PredicateSlot>{AbsentPredicate{}, AbsentPredicate{}};
}

std::expected<std::variant<BoundPredicate, Diagnostic>, SpecError> bind_predicate_source_references(
    const BoundPredicate& predicate, const VerificationSourceScope& scope) {
  QUELT_CHECK(predicate.expression != nullptr, "a bound verification predicate");
  std::vector<std::optional<ColumnType>> types;
  types.reserve(predicate.names.size());
  for (const AdmittedName& name : predicate.names) {
    if (name.kind == AdmittedNameKind::Column) {
      // The position was fixed in the first pass, so the scope's column types must stand in the
      // same order as the columns given there.
      QUELT_CHECK_LT(name.position, scope.column_types.size(), "a declared column's position");
      types.push_back(scope.column_types[name.position]);
      continue;
    }
    // The stored intermediate position is not used for a lookup name. The source is found again
    // from the name, as an index into the scope's sources and the column name to look for there.
    const auto prefix = resolve_plan_source_prefix(scope.sources, name.name);
    if (!prefix) return std::unexpected(spec_refusal());
    const PlanSourceView& source = scope.sources[prefix->first];
    // Stays null for an unavailable source and for an unknown column, so both share the refusal of
    // a hidden column below.
    const PlanSourceColumn* column = nullptr;
    if (source.form != PlanSourceForm::Unavailable) {
      const auto found = std::ranges::find(source.columns, prefix->second, &PlanSourceColumn::name);
      if (found != source.columns.end()) column = &*found;
    }
    if (column == nullptr || !column->visible) {
      return std::variant<BoundPredicate, Diagnostic>{unknown_reference(predicate.path, name.name)};
    }
    types.push_back(column->type);
  }
  // The types were pushed in the order of the predicate's names, as the binding needs. The given
  // predicate is left unchanged; its path and names are copied into the new one.
  auto bound = bind_predicate_names(*predicate.expression, predicate.names, types);
  if (!bound) return std::unexpected(spec_refusal());
  return std::variant<BoundPredicate, Diagnostic>{
      BoundPredicate{*std::move(bound), predicate.path, predicate.names}};
}

// The result has one entry per record, an empty one for a kind without predicates, so entry i
// belongs to record i.
std::expected<std::vector<VerificationLookupBinding>, SpecError> bind_verification_lookups(
    std::span<const VerificationRecord> records, const VerificationSourceScope& scope) {
  namespace k = verification_kind;
  std::vector<VerificationLookupBinding> bindings;
  bindings.reserve(records.size());
  for (const VerificationRecord& record : records) {
    // Absent optional slots leave no gap: a row_count with only `when` has it at index 0, not 1. A
    // reader of the result must skip the same slots. The pointers borrow from `records`.
    std::vector<const BoundPredicate*> slots;
    if (const auto* assertion = std::get_if<k::Assert>(&record.kind)) {
      if (assertion->when) slots.push_back(&*assertion->when);
      slots.push_back(&assertion->require);
    } else if (const auto* count = std::get_if<k::RowCount>(&record.kind)) {
      if (count->filter) slots.push_back(&*count->filter);
      if (count->when) slots.push_back(&*count->when);
    } else if (const auto* not_missing = std::get_if<k::NotMissing>(&record.kind)) {
      if (not_missing->when) slots.push_back(&*not_missing->when);
    }
    VerificationLookupBinding binding;
    for (const BoundPredicate* slot : slots) {
      QUELT_ASSIGN_OR_RETURN(auto outcome, bind_predicate_source_references(*slot, scope));
      if (auto* refused = std::get_if<Diagnostic>(&outcome)) {
        // Drops the slots already bound, so an entry holds either predicates or a refusal. An
        // assert whose `when` binds and whose `require` is refused ends with no predicates.
        binding.predicates.clear();
        binding.refused = std::move(*refused);
        break;
      }
      binding.predicates.push_back(std::get<BoundPredicate>(std::move(outcome)));
    }
    bindings.push_back(std::move(binding));
  }
  return bindings;
}

}  // namespace quelt
