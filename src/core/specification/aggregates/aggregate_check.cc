/*
 * Checks one aggregate node and turns its derive step into a DeriveStep. check_aggregate_node sets
 * the order: the quantile range and the option rules are collected and reported together, then
 * come the derive bindings, the match key, the relation count and, last, the notes left by the key
 * check. A stage that fails ends the check, so the later stages may rely on the earlier ones. The
 * option rules sit in one table that is read in both directions, for options a used reducer lacks
 * and for declared options that no used reducer admits. check_derive_bindings can also be called
 * alone, with a null check context, and then skips the subtree checks.
 */
#include "core/specification/aggregates/aggregate_check.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/expression/reducer.h"
#include "core/specification/aggregates/aggregate_keys.h"
#include "core/specification/aggregates/derive_option.h"
#include "core/specification/lookup_diagnostic.h"

namespace quelt {

namespace {

// Serves both as the key looked up in declared_keys and as the last segment of the paths reported
// for the step.
constexpr std::string_view kDeriveStepKey = "derivations";

// A row of the option rules: the field, the reducers it belongs with,
// whether they require it, and whether it is admitted only beside a bare
// call of one of them.
struct OptionRule {
  std::string_view field;
  // The array has a fixed size, so a rule with one reducer repeats it in the second slot. Only the
  // first reducer_count entries count; read them through rule_reducers.
  std::array<Reducer, 2> reducers;
  std::size_t reducer_count = 1;
  bool required = false;
  bool bare_only = false;
};

// Row order decides the order in which refused fields are reported. The field strings must match
// the declared keys exactly, since both lookups compare text.
constexpr std::array<OptionRule, 4> kOptionRules = {{
    {"order_by", {Reducer::StrJoin, Reducer::StrJoin}, 1, true, false},
    {"separator", {Reducer::StrJoin, Reducer::StrJoin}, 1, true, false},
    {"distinct", {Reducer::StrJoin, Reducer::Count}, 2, false, true},
    {"quantile", {Reducer::Quantile, Reducer::Quantile}, 1, true, false},
}};

// The span points into the rule, so the rule must outlive it. The rows of kOptionRules do, being
// static.
std::span<const Reducer> rule_reducers(const OptionRule& rule) {
  return std::span<const Reducer>(rule.reducers.data(), rule.reducer_count);
}

// Borrows the compiled expression and does not own it. With a null expression both questions
// answer false.
struct ReducerUse {
  const BoundExpression* expression = nullptr;
  bool uses(Reducer reducer) const {
    return expression != nullptr &&
           std::ranges::any_of(expression->reductions, [&](const AdmittedReduction& reduction) {
             return reduction.reducer == reducer;
           });
  }
  // root_reduction is an index into reductions and is range-checked before use. A reducer that
  // appears only inside a larger expression is used but not bare.
  bool bare(Reducer reducer) const {
    return expression != nullptr && expression->root_reduction &&
           *expression->root_reduction < expression->reductions.size() &&
           expression->reductions[*expression->root_reduction].reducer == reducer;
  }
};

// Looks at the declared keys, not at the value, so a key whose value turned out empty still counts
// as declared.
bool option_declared(const ast::AggregateNode& aggregate, std::string_view field) {
  return std::ranges::find(aggregate.declared_keys, field) != aggregate.declared_keys.end();
}

// order_by and quantile are judged by their value, the other options by their key. An order_by
// that is declared with an empty list is therefore missing here while option_declared still finds
// it.
bool option_missing(const ast::AggregateNode& aggregate, std::string_view field) {
  if (field == "order_by") return aggregate.order.empty();
  if (field == "quantile") return !aggregate.quantile.present();
  return !option_declared(aggregate, field);
}

// Has three outcomes: a number, NaN for text that is not a number, and nothing for a literal of
// another kind. The caller treats nothing as not its concern and reports no range error for it.
std::optional<double> quantile_number(const LiteralSlot& quantile) {
  if (quantile.kind == LiteralKind::Float) return quantile.number;
  if (quantile.kind != LiteralKind::Integer && quantile.kind != LiteralKind::Text) {
    return std::nullopt;
  }
  double value = 0.0;
  const char* first = quantile.text.data();
  const char* last = first + quantile.text.size();
  // from_chars stops at the first character it cannot use, so the end is compared as well: "0.5x"
  // yields 0.5 but stops before the x and is rejected.
  const auto [end, error] = std::from_chars(first, last, value);
  // A text that does not read as a number is out of range rather than 0.
  if (error != std::errc() || end != last) return std::nan("");
  return value;
}

std::optional<Diagnostic> quantile_range_diagnostic(const AstTree& tree,
                                                    const ast::AggregateNode& aggregate) {
  if (!aggregate.quantile.present()) return std::nullopt;
  const std::optional<double> value = quantile_number(aggregate.quantile);
  // The test is written as "inside the range" because NaN fails both comparisons and so falls
  // through to the diagnostic, just as 1.5 does. Both 0 and 1 are accepted.
  if (!value || (*value >= 0.0 && *value <= 1.0)) return std::nullopt;
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::AggregateQuantileRange,
                             render_spec_path(tree.paths, aggregate.quantile.path));
  diagnostic.with("expected", JsonValue::string("a number from 0 through 1"));
  return diagnostic;
}

// The option rules as derive options: the options a reducer requires are of
// kind 1.
const std::vector<DeriveOption>& derive_options() {
  // Built once, on the first call, and shared afterwards; the returned reference stays valid for
  // the rest of the program.
  static const std::vector<DeriveOption> options = [] {
    std::vector<DeriveOption> built;
    for (const OptionRule& rule : kOptionRules) {
      const std::span<const Reducer> reducers = rule_reducers(rule);
      built.push_back(DeriveOption{std::string(rule.field), static_cast<std::uint8_t>(rule.required ? 1 : 0),
                                   std::vector<Reducer>(reducers.begin(), reducers.end())});
    }
    return built;
  }();
  return options;
}

// An option the step leaves out where its use of the reducer asks for it.
class MissingOption final : public DeriveOptionTest {
 public:
  // Keeps references to the aggregate and the use, so it must not outlive them.
  // collect_option_diagnostics makes it as a temporary for a single call.
  MissingOption(const ast::AggregateNode& aggregate, const ReducerUse& use, Reducer reducer)
      : aggregate_(aggregate), use_(use), reducer_(reducer) {}
  bool derive_option_applies(const DeriveOption& option) const override {
    // The option is matched back to its row by name, because a DeriveOption does not carry
    // bare_only. A bare-only option is not asked of a reducer that stands inside a larger
    // expression.
    const auto rule = std::ranges::find(kOptionRules, option.name, &OptionRule::field);
    if (rule != kOptionRules.end() && rule->bare_only && !use_.bare(reducer_)) return false;
    return option_missing(aggregate_, option.name);
  }

 private:
  const ast::AggregateNode& aggregate_;
  const ReducerUse& use_;
  Reducer reducer_;
};

// Runs two passes that may both add diagnostics. The first goes by used reducer and names the
// options it lacks; the second goes by declared option and names the reducers it would need. An
// expression that uses only Quantile, lacks quantile and declares order_by and separator gets two
// diagnostics: one for the missing quantile, one naming both refused fields.
void collect_option_diagnostics(const ast::AggregateNode& aggregate, const ReducerUse& use,
                                std::string_view path, std::vector<Diagnostic>& diagnostics) {
  for (const Reducer reducer : {Reducer::StrJoin, Reducer::Count, Reducer::Quantile}) {
    if (!use.uses(reducer)) continue;
    const std::vector<std::string> missing = options_applicable_to_reducer(
        derive_options(), reducer, MissingOption(aggregate, use, reducer));
    if (missing.empty()) continue;
    const Reducer used[] = {reducer};
    diagnostics.push_back(
        declared_missing_diagnostic(path, ContextReference{}, reducer_call_forms(used), missing));
  }
  // Refused fields grouped by their reducer lists, in order of first refusal.
  std::vector<std::pair<const OptionRule*, std::vector<std::string>>> groups;
  for (const OptionRule& rule : kOptionRules) {
    if (!option_declared(aggregate, rule.field)) continue;
    const bool admitted = std::ranges::any_of(rule_reducers(rule), [&](Reducer reducer) {
      // A bare-only option needs more than the presence of its reducer: distinct beside a Count
      // that is part of a larger expression is refused.
      return rule.bare_only ? use.bare(reducer) : use.uses(reducer);
    });
    if (admitted) continue;
    // Groups are matched by the contents of the reducer lists, not by rule. order_by and separator
    // both list only StrJoin and so share one diagnostic.
    const auto group = std::ranges::find_if(groups, [&](const auto& entry) {
      return std::ranges::equal(rule_reducers(*entry.first), rule_reducers(rule));
    });
    if (group != groups.end()) {
      group->second.emplace_back(rule.field);
    } else {
      // The pointer stays valid because rule refers to a row of the static table, not to a copy.
      groups.push_back({&rule, {std::string(rule.field)}});
    }
  }
  for (const auto& [rule, fields] : groups) {
    diagnostics.push_back(declared_missing_diagnostic(path, ContextReference{}, fields,
                                                      reducer_call_forms(rule_reducers(*rule))));
  }
}

// Wraps a single diagnostic for a broken rule about the form of the step. The path is the caller's
// choice: the step, the entry or the offending node.
SpecError derive_step_error(std::string_view path, std::string_view reason) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::AggregateDeriveDeclaration, path);
  diagnostic.with("reason", JsonValue::string(std::string(reason)));
  return SpecError(spec_error::Diagnostics{{std::move(diagnostic)}});
}

// The first window operation in depth-first document order below `root`
// (the root included).
std::optional<AstNodeId> first_window_operation(const AstTree& tree, AstNodeId root) {
  // An explicit stack keeps the depth of an expression from using up the call stack.
  std::vector<AstNodeId> stack = {root};
  std::set<AstNodeId> visited;
  while (!stack.empty()) {
    const AstNodeId id = stack.back();
    stack.pop_back();
    // A node reachable by two ways is expanded only once, which also makes the walk end if
    // references form a loop.
    if (!visited.insert(id).second) continue;
    if (ast_node(tree, id).kind() == AstFormKind::RowFunction) return id;
    const std::vector<AstRef> children = collect_node_children(tree, id);
    // Children are pushed last to first so that the first child is popped next. For children A and
    // B the stack receives B, then A, and all of A's subtree is seen before B.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(child->id);
    }
  }
  return std::nullopt;
}

// Supplies the "expr" detail of a diagnostic. A derivation that is neither a name nor an
// expression has no text here and gives a JSON null.
JsonValue derivation_text(const AstTree& tree, AstNodeId node) {
  const AstNode& found = ast_node(tree, node);
  if (const auto* name = found.get_if<ast::NameNode>()) return JsonValue::string(name->text);
  if (const auto* expression = found.get_if<ast::ExpressionNode>()) {
    return JsonValue::string(expression->text);
  }
  return JsonValue::null();
}

// Cuts at the first dot: "orders.total" and "orders.a.b" both give "orders". A name without a dot
// comes back whole, since substr accepts npos as a length.
std::string relation_of(std::string_view reference) {
  return std::string(reference.substr(0, reference.find('.')));
}

}  // namespace

bool SpecificationIntermediateTests::is_named_intermediate(std::string_view name) const {
  return std::ranges::any_of(
      specification_.intermediates,
      [&](const IntermediateDeclaration& intermediate) { return intermediate.id.text == name; });
}

// Answers false for an unknown name too, so ask is_named_intermediate first where the difference
// matters.
bool SpecificationIntermediateTests::declares_selection(std::string_view name) const {
  return std::ranges::any_of(
      specification_.intermediates, [&](const IntermediateDeclaration& intermediate) {
        return intermediate.id.text == name &&
               (intermediate.keep != KeepPolicy::None || intermediate.nearest.has_value());
      });
}

// Takes the bindings in declaration order, because a derivation may use only the variables
// declared before it, and returns at the first fault. An error, an empty optional and a filled
// step are three distinct results.
std::expected<std::optional<DeriveStep>, SpecError> check_derive_bindings(
    const AstTree& tree, AstNodeId node, const DeriveIntermediateTests& tests,
    bool include_function, const SubtreeCheckContext* check, std::uint64_t depth) {
  const auto* aggregate = ast_node(tree, node).get_if<ast::AggregateNode>();
  if (aggregate == nullptr) return std::unexpected(spec_refusal());
  // Decided by the key rather than by fields, so that a declared but empty list is refused below
  // instead of passing as no step.
  if (!option_declared(*aggregate, kDeriveStepKey)) return std::nullopt;
  const std::string step_path =
      render_node_spec_path(tree, node) + "." + std::string(kDeriveStepKey);
  if (aggregate->fields.empty()) {
    return std::unexpected(
        derive_step_error(step_path, "a derive step is a non-empty binding list"));
  }
  DeriveStep step;
  for (const AggregateField& field : aggregate->fields) {
    const std::string entry_path = render_spec_path(tree.paths, field.location.path);
    // step.bindings holds only finished bindings, since the current one is appended at the end of
    // the loop. A derivation that reads its own name or a later one is therefore not found here
    // and is refused.
    const auto earlier = [&](std::string_view name) {
      return std::ranges::any_of(
          step.bindings, [&](const DeriveBinding& binding) { return binding.name == name; });
    };
    if (earlier(field.name)) {
      return std::unexpected(
          derive_step_error(entry_path, "derive binding names are unique identifiers"));
    }
    // Reported at the path of the window operation itself, which may lie deep inside the
    // derivation.
    if (const std::optional<AstNodeId> window = first_window_operation(tree, field.derivation)) {
      return std::unexpected(derive_step_error(render_node_spec_path(tree, *window),
                                               "a derive binding cannot use a window operation"));
    }
    std::expected<std::vector<std::string>, SpecError> references =
        collect_expression_references(tree, field.derivation, true, true, include_function);
    if (!references) return std::unexpected(std::move(references.error()));
    DeriveBinding binding;
    for (const std::string& reference : *references) {
      // The dot tells a qualified name from a variable. A prefix that names an intermediate
      // belongs to this binding alone; any other prefix is taken as a relation and recorded for
      // the whole step, repeats included, for the caller to reduce.
      const std::size_t dot = reference.find('.');
      if (dot != std::string::npos) {
        const std::string prefix = relation_of(reference);
        if (tests.is_named_intermediate(prefix)) {
          binding.intermediates.push_back(prefix);
        } else {
          step.relations.push_back(prefix);
          step.references.push_back(reference);
        }
        continue;
      }
      if (earlier(reference)) continue;
      Diagnostic diagnostic =
          new_diagnostic_at_path(DiagnosticKind::AggregateDeriveVariable, entry_path);
      diagnostic.with("variable", JsonValue::string(reference))
          .with("binding", JsonValue::string(field.name))
          .with("expr", derivation_text(tree, field.derivation));
      return std::unexpected(SpecError(spec_error::Diagnostics{{std::move(diagnostic)}}));
    }
    // Runs after all references are sorted, so an unknown variable in the derivation is reported
    // before an intermediate without a selection.
    for (const std::string& intermediate : binding.intermediates) {
      if (tests.declares_selection(intermediate)) continue;
      Diagnostic diagnostic =
          new_diagnostic_at_path(DiagnosticKind::AggregateDeriveIntermediate, step_path);
      diagnostic
          .with("reason", JsonValue::string("a derive step reads only named intermediates that "
                                            "declare a selection (keep or nearest)"))
          .with("intermediate", JsonValue::string(intermediate));
      return std::unexpected(SpecError(spec_error::Diagnostics{{std::move(diagnostic)}}));
    }
    if (check != nullptr) {
      if (SubtreeCheck checked =
              check_expression_subtree(*check, tree, field.derivation, depth + 1);
          !checked) {
        return std::unexpected(std::move(checked.error()));
      }
    }
    // A value that is present but does not decode to a literal is an error. Without one,
    // binding.unconvertible stays empty, which later allows the conversion check on the declared
    // type.
    if (field.unconvertible.present()) {
      binding.unconvertible = decode_literal_value(field.unconvertible);
      if (!binding.unconvertible) {
        return std::unexpected(literal_required_error(
            field.unconvertible, render_spec_path(tree.paths, field.unconvertible.path)));
      }
    }
    binding.name = field.name;
    binding.spec_path = entry_path;
    binding.node = field.derivation;
    binding.type = field.type;
    step.bindings.push_back(std::move(binding));
  }
  return step;
}

// An empty result means that the node passed. At most one error is returned, though it may hold
// several diagnostics.
std::optional<SpecError> check_aggregate_node(const AstTree& tree, AstNodeId node,
                                              const SubtreeCheckContext& check,
                                              const DeriveIntermediateTests& tests) {
  const auto* aggregate = ast_node(tree, node).get_if<ast::AggregateNode>();
  if (aggregate == nullptr) return spec_refusal();
  const auto* expression = ast_node(tree, aggregate->value).get_if<ast::ExpressionNode>();
  if (expression == nullptr) return spec_refusal();
  // An expression over a limit is reported alone, before its reducers or options are looked at.
  if (const violation::Limit* limit = expression->limit_violation()) {
    return expression_limit_error(*limit, render_node_spec_path(tree, aggregate->value));
  }
  const std::string path = render_node_spec_path(tree, node);
  std::vector<Diagnostic> diagnostics;
  if (std::optional<Diagnostic> quantile = quantile_range_diagnostic(tree, *aggregate)) {
    diagnostics.push_back(*std::move(quantile));
  }
  // std::get throws if the variant holds another alternative, so a failed expression must skip the
  // option rules. Its quantile range has been checked already.
  if (!expression->failed()) {
    const auto& compiled = std::get<std::shared_ptr<const BoundExpression>>(expression->compiled);
    collect_option_diagnostics(*aggregate, ReducerUse{compiled.get()}, path, diagnostics);
  }
  if (!diagnostics.empty()) return SpecError(spec_error::Diagnostics{std::move(diagnostics)});

  // Depth 0 stands for this aggregate, so its derivations are checked as subtrees at depth 1.
  std::expected<std::optional<DeriveStep>, SpecError> step =
      check_derive_bindings(tree, node, tests, true, &check, 0);
  if (!step) return std::move(step.error());
  // The notes are held back until the relation rule has passed, so a wrong relation count is
  // reported in preference to them.
  std::vector<LabelledEntry> notes;
  if (auto keys = aggregate_keys(tree, node, true, &check, &notes); !keys) {
    return std::move(keys.error());
  }
  // The expected was tested above; this tests the optional inside it. An aggregate without a
  // derive step has no relation count to keep.
  if (*step) {
    std::vector<std::string> relations = (*step)->relations;
    if (aggregate->filter) {
      std::expected<std::vector<std::string>, SpecError> filter_names =
          collect_expression_references(tree, *aggregate->filter, true, false, false);
      if (!filter_names) return std::move(filter_names.error());
      for (const std::string& name : *filter_names) {
        // Names in the filter without a dot carry no relation and do not affect the count.
        if (name.find('.') != std::string::npos) relations.push_back(relation_of(name));
      }
    }
    // unique removes only neighbouring repeats, hence the sort, which also gives the diagnostic a
    // fixed order. For b, a, b the list becomes a, b and is refused. An empty list is refused as
    // well, for example when the derivations read only literals and earlier variables and no
    // filter names a relation.
    std::ranges::sort(relations);
    relations.erase(std::unique(relations.begin(), relations.end()), relations.end());
    if (relations.size() != 1) {
      Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::AggregateDeriveRelation,
                                                     path + "." + std::string(kDeriveStepKey));
      diagnostic.with("reason", JsonValue::string("a derive step names exactly one relation"))
          .with("relations", JsonValue::array(json_string_array_from_texts(relations)));
      return SpecError(spec_error::Diagnostics{{std::move(diagnostic)}});
    }
  }
  if (!notes.empty()) {
    // The notes are details of the operation; the check reports them as an
    // unsupported use at their paths.
    std::vector<UnsupportedConstruct> constructs;
    for (LabelledEntry& note : notes) {
      constructs.push_back(UnsupportedConstruct{std::move(note.label), std::move(note.path)});
    }
    return SpecError(spec_error::Unsupported{std::move(constructs)});
  }
  return std::nullopt;
}

}  // namespace quelt
