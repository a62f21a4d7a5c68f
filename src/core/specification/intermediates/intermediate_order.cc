/*
 * Turns the declared intermediates into plans, arranged by their dependencies. The entry point
 * first applies the count limit, the SELF rules and the declaration checks. It then builds a graph
 * from dotted references and pair relation sources, has it ordered, and plans one intermediate at
 * a time in that order. Each planning step sees the plans and pair names gathered so far, so a
 * pair relation must come before its readers. Errors end the pass at once, whereas entries added
 * to `details` are notes that let planning continue.
 */
#include "core/specification/intermediates/intermediate_order.h"

#include <algorithm>
#include <set>

#include "core/ast/ast_access.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/dependency_analysis/dependency_order.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/result.h"
#include "core/specification/intermediates/lookup_declarations.h"
#include "core/specification/intermediates/plan_lookups.h"

namespace quelt {

namespace {

constexpr std::string_view kSelfLookupDataset = "SELF";

// A dependency together with the spec path that causes it, so that a cycle can be reported at the
// places that form it.
struct DependencyEdge {
  std::uint64_t target = 0;
  std::string path;
};

// Two views of the same edges, both indexed by declaration position: bare targets for the
// dependency analysis, and targets with paths for the cycle diagnostic. They must be extended
// together. A target may occur more than once, as when a derivation reads both `a.x` and `a.y`.
struct IntermediateGraph {
  std::vector<std::vector<std::uint64_t>> dependencies;
  std::vector<std::vector<DependencyEdge>> edges;
};

SpecError diagnostics_error(std::vector<Diagnostic> diagnostics) {
  return SpecError(spec_error::Diagnostics{std::move(diagnostics)});
}

SpecError limit_error(std::string resource, std::uint64_t limit, std::uint64_t actual,
                      std::optional<std::string> path) {
  return SpecError(new_limit_error(std::move(resource), limit, actual, std::move(path)));
}

// The ids of all intermediates; a repeated id keeps its later position.
std::map<std::string_view, std::uint64_t> intermediate_name_index(
    const Specification& specification) {
  // The keys are views of the id texts, so the index must not outlive the specification.
  std::map<std::string_view, std::uint64_t> index;
  for (std::uint64_t position = 0; position < specification.intermediates.size(); ++position) {
    index.insert_or_assign(specification.intermediates[position].id.text, position);
  }
  return index;
}

// Scans the declarations instead of the name index, which holds one position per id. If an id is
// repeated, any of its declarations with an `inner_join` is enough here.
bool names_a_pair_relation(const Specification& specification, std::string_view name) {
  return std::ranges::any_of(
      specification.intermediates, [&](const IntermediateDeclaration& intermediate) {
        return intermediate.id.text == name && intermediate.inner_join.has_value();
      });
}

// Edges come from two places: the dotted names in an intermediate's derivations, and the datasets
// it is built on. Names read by its filter, keys or `nearest` make no edges here.
std::expected<IntermediateGraph, SpecError> discover_dependencies(
    const Specification& specification, const std::map<std::string_view, std::uint64_t>& index,
    bool calls_bound) {
  const auto& intermediates = specification.intermediates;
  IntermediateGraph graph;
  graph.dependencies.resize(intermediates.size());
  graph.edges.resize(intermediates.size());
  // The single place where edges are added, which keeps both views of the graph in step.
  const auto add_edge = [&](std::uint64_t from, std::uint64_t to, std::string path) {
    graph.dependencies[from].push_back(to);
    graph.edges[from].push_back(DependencyEdge{to, std::move(path)});
  };
  for (std::uint64_t position = 0; position < intermediates.size(); ++position) {
    const IntermediateDeclaration& intermediate = intermediates[position];
    for (const IntermediateDerivation& derivation : intermediate.derivations) {
      const std::string path = render_node_spec_path(specification.tree, derivation.node);
      std::expected<std::vector<std::string>, SpecError> references = collect_expression_references(
          specification.tree, derivation.node, true, false, calls_bound);
      if (!references) return std::unexpected(std::move(references.error()));
      for (const std::string& reference : *references) {
        // Only a dotted name can make an edge. For `a.x` the prefix `a` is looked up among the
        // intermediates, and if it is not one of them, for instance because it names an input,
        // there is no edge.
        const std::size_t dot = reference.find('.');
        if (dot == std::string::npos) continue;
        const auto found = index.find(std::string_view(reference).substr(0, dot));
        // No test for `position` here: a derivation that reads its own intermediate gets an edge
        // to itself, unlike the dataset names below.
        if (found != index.end()) add_edge(position, found->second, path);
      }
    }
    std::vector<const LocatedText*> sources;
    // A pair relation depends on either side that is an intermediate. A plain lookup depends on
    // its dataset only when that names a pair relation, because other intermediates cannot serve
    // as its donor.
    if (intermediate.inner_join) {
      sources = {&intermediate.dataset, &*intermediate.inner_join};
    } else if (names_a_pair_relation(specification, intermediate.dataset.text)) {
      sources = {&intermediate.dataset};
    }
    for (const LocatedText* source : sources) {
      const auto found = index.find(source->text);
      // A name outside the index is left for planning to resolve. An intermediate that shares its
      // name with its own dataset is skipped, since an edge to itself would look like a cycle.
      if (found == index.end() || found->second == position) continue;
      add_edge(position, found->second, render_spec_path(specification.paths(), source->path));
    }
  }
  return graph;
}

Diagnostic intermediate_cycle_diagnostic(const Specification& specification,
                                         const IntermediateGraph& graph,
                                         const std::vector<std::uint64_t>& cycle) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::IntermediateDerivationCycle;
  std::set<std::string_view> seen;
  // Neighbouring positions are read as edges: for the cycle {0, 2, 0} the steps look for 0 to 2
  // and then 2 to 0. Writing the bound as `step + 1` keeps an empty cycle from wrapping around
  // below zero.
  for (std::size_t step = 0; step + 1 < cycle.size(); ++step) {
    for (const DependencyEdge& edge : graph.edges[cycle[step]]) {
      // A derivation that reads two fields of the same intermediate has two edges with one path,
      // which is listed once. The target is tested first, so that the path of an edge outside this
      // step is not marked as seen.
      if (edge.target != cycle[step + 1] || !seen.insert(edge.path).second) continue;
      diagnostic.spec_paths.push_back(edge.path);
    }
  }
  JsonArray ids;
  for (std::uint64_t position : cycle) {
    ids.push_back(JsonValue::string(specification.intermediates[position].id.text));
  }
  diagnostic.with("cycle", JsonValue::array(std::move(ids)));
  return diagnostic;
}

// Gives an empty optional when there is no `between`. Otherwise the value must be a name, and so
// must each bound that is written.
std::expected<std::optional<RangeDeclaration>, SpecError> plan_between(
    const Specification& specification, const IntermediateDeclaration& intermediate) {
  if (!intermediate.between) return std::nullopt;
  const BetweenRange& between = *intermediate.between;
  const std::string path = render_location(specification, between.location);
  const std::optional<std::string_view> value = node_source_name(specification.tree, between.value);
  if (!value) return std::unexpected(spec_refusal());
  // Keeps two cases apart: a bound that was not written gives an empty optional, while one that is
  // written but is not a name gives an error.
  const auto bound_name =
      [&](std::optional<AstNodeId> node) -> std::expected<std::optional<std::string>, SpecError> {
    if (!node) return std::nullopt;
    const std::optional<std::string_view> text = node_source_name(specification.tree, *node);
    if (!text) return std::unexpected(spec_refusal());
    return std::string(*text);
  };
  QUELT_ASSIGN_OR_RETURN(std::optional<std::string> lower, bound_name(between.lower));
  QUELT_ASSIGN_OR_RETURN(std::optional<std::string> upper, bound_name(between.upper));
  // One bound is enough, which leaves the range open on the other side. With neither there is
  // nothing to compare the value with, so the declaration is reported.
  if (!lower && !upper) {
    const ContextReference owner{ContextReferenceKind::Intermediate, intermediate.id.text};
    return std::unexpected(diagnostics_error({lookup_range_declaration_diagnostic(path, owner)}));
  }
  return RangeDeclaration{std::string(*value), path, std::move(lower), std::move(upper)};
}

// Sorts one key entry of a pair relation into three forms: a column of the left dataset, a plain
// name, or an expression that is carried as its node.
std::expected<PairKeyEntry, SpecError> pair_key_entry(const Specification& specification,
                                                      const IntermediateDeclaration& intermediate,
                                                      const MatchPair& pair,
                                                      const std::string& key_path,
                                                      const IntermediateOrderContext& context,
                                                      std::vector<LabelledEntry>& details) {
  const AstNode& value = ast_node(specification.tree, pair.node);
  const auto* text = value.get_if<ast::NameNode>();
  // The value counts as a plain name only if its node sits at the same path as the entry's own
  // name. A name node placed elsewhere takes the expression route below.
  if (text != nullptr && value.place.path == pair.name.path) {
    const std::size_t dot = text->text.find('.');
    // With the dataset `a`, the value `a.x` becomes the dataset column `x`, while `b.x` stays a
    // plain name with its full text. The split is at the first dot, so `a.x.y` gives `x.y`.
    if (dot != std::string::npos &&
        std::string_view(text->text).substr(0, dot) == intermediate.dataset.text) {
      return PairKeyEntry{pair.name.text, key_path,
                          pair_key_value::DatasetColumn{text->text.substr(dot + 1)}};
    }
    return PairKeyEntry{pair.name.text, key_path, pair_key_value::Plain{text->text}};
  }
  const std::string entry_path = render_spec_path(specification.paths(), pair.name.path);
  // Name entries return before this check. Expressions are reported at the entry's own path,
  // whereas the name forms above carry the path of the whole key.
  if (auto failure = intermediate_key_expression_path(specification.tree, context.subtree,
                                                      pair.node, entry_path, details)) {
    return std::unexpected(*std::move(failure));
  }
  return PairKeyEntry{pair.name.text, entry_path, pair_key_value::Expression{pair.node}};
}

// Counts the list that the selector puts in use. Any other selector counts as zero and so stays
// within the key limit.
std::uint64_t declared_key_count(const MatchKey& key) {
  if (key.selector == KeySelector::Names) return key.columns.size();
  if (key.selector == KeySelector::Terms) return key.pairs.size();
  return 0;
}

// An empty optional means that the key is declared neither by names nor by terms. That differs
// from an empty list, which stands for a key that was declared.
std::expected<std::optional<std::vector<PlannedKey>>, SpecError> plan_keys(
    const Specification& specification, const IntermediateDeclaration& intermediate,
    const IntermediateOrderContext& context, std::vector<LabelledEntry>& details) {
  const MatchKey& key = intermediate.key;
  if (key.selector == KeySelector::Names) {
    std::vector<PlannedKey> keys;
    for (const LocatedText& column : key.columns) {
      // A listed column plays both parts: it is the donor column, and its own name is what it is
      // matched with.
      keys.push_back(PlannedKey{column.text, KeyOperand{0, key_operand::SameName{column.text}}});
    }
    return keys;
  }
  if (key.selector != KeySelector::Terms) return std::nullopt;
  std::vector<PlannedKey> keys;
  // A key written with terms but holding none is noted in `details` and not returned as an error,
  // so the rest of the intermediate is still planned.
  if (key.pairs.empty()) {
    push_labelled_entry(details, "intermediate_key", render_location(specification, key.location));
    return keys;
  }
  for (const MatchPair& pair : key.pairs) {
    const std::string entry_path = render_spec_path(specification.paths(), pair.name.path);
    // The check comes before the operand is lowered, so a subtree failure is what gets reported if
    // both would fail. A key that reads an intermediate is merely noted, and its operand is still
    // lowered.
    if (auto failure = intermediate_key_expression_path(specification.tree, context.subtree,
                                                        pair.node, entry_path, details)) {
      return std::unexpected(*std::move(failure));
    }
    QUELT_ASSIGN_OR_RETURN(
        KeyOperand operand,
        lower_key_operand(specification.tree, pair.name.path, pair.node, context.calls != nullptr));
    keys.push_back(PlannedKey{pair.name.text, std::move(operand)});
  }
  return keys;
}

// Keeps the terms in the order written, since an earlier term takes precedence in a sort. The
// limit is tested before any term is read, and its error carries no path.
std::expected<std::vector<PlannedOrderTerm>, SpecError> plan_order(
    const Specification& specification, const IntermediateDeclaration& intermediate) {
  if (intermediate.order_by.size() > kIntermediateOrderLimit) {
    return std::unexpected(limit_error("intermediate_order", kIntermediateOrderLimit,
                                       intermediate.order_by.size(), std::nullopt));
  }
  std::vector<PlannedOrderTerm> terms;
  for (const OrderTerm& term : intermediate.order_by) {
    const std::optional<std::string_view> variable = node_name_text(specification.tree, term.node);
    if (!variable) return std::unexpected(spec_refusal());
    // Without `nulls`, missing values sort as the lowest value: first when
    // ascending, last when descending.
    const bool nulls_first = term.nulls == NullsPlacement::Unspecified
                                 ? !term.descending
                                 : term.nulls == NullsPlacement::First;
    terms.push_back(PlannedOrderTerm{std::string(*variable), term.descending, nulls_first});
  }
  return terms;
}

std::expected<std::vector<PlannedVerification>, SpecError> plan_verifications(
    const Specification& specification, const IntermediateDeclaration& intermediate) {
  std::vector<PlannedVerification> verifications;
  // Local to one call, so ids are compared within a single intermediate. This step does not notice
  // the same id in two intermediates.
  std::set<std::string_view> ids;
  for (const IntermediateUniqueCheck& check : intermediate.verifications) {
    // Checks without an id cannot clash. For a repeated id the second use is the one reported, and
    // planning stops there.
    if (check.id && !ids.insert(check.id->text).second) {
      Diagnostic diagnostic =
          new_diagnostic_at_path(DiagnosticKind::VerificationIdentifierRepeated,
                                 render_spec_path(specification.paths(), check.id->path));
      diagnostic.with("identifier", JsonValue::string(check.id->text));
      return std::unexpected(diagnostics_error({std::move(diagnostic)}));
    }
    PlannedVerification verification;
    if (check.id) verification.id = check.id->text;
    for (const LocatedText& column : check.columns) {
      verification.columns.push_back(
          PlannedColumn{column.text, render_spec_path(specification.paths(), column.path)});
    }
    verification.spec_path = render_location(specification, check.location);
    verification.severity = check.severity;
    verifications.push_back(std::move(verification));
  }
  return verifications;
}

// Lists the declared options in the order of the table, not as written: a declaration with `keep`
// before `key` gives `key`, `keep`.
std::vector<std::string> intermediate_lookup_options(const IntermediateDeclaration& intermediate) {
  static constexpr std::string_view kOptions[] = {"key",  "between", "order_by",
                                                  "keep", "nearest", "require_match"};
  std::vector<std::string> options;
  for (std::string_view option : kOptions) {
    if (std::ranges::find(intermediate.declared_keys, option) != intermediate.declared_keys.end()) {
      options.emplace_back(option);
    }
  }
  return options;
}

// The plan of one intermediate, or nothing when its `dataset` names nothing
// it can read (a detail is noted then).
std::expected<std::optional<IntermediatePlan>, SpecError> plan_intermediate(
    const Specification& specification, const IntermediateDeclaration& intermediate,
    std::span<const std::string> input_names, std::span<const IntermediatePlan> planned,
    std::vector<std::string>& pair_names, const IntermediateOrderContext& context,
    std::vector<LabelledEntry>& details) {
  IntermediatePlan plan;
  plan.spec_path = render_location(specification, intermediate.location);
  plan.path = intermediate.location.path;
  plan.id = intermediate.id.text;
  QUELT_ASSIGN_OR_RETURN(plan.between, plan_between(specification, intermediate));
  // An undeclared column list leaves the plan's list unset, whereas a declared but empty one is
  // stored as an empty list.
  if (intermediate.columns) {
    if (intermediate.columns->size() > kIntermediateColumnLimit) {
      return std::unexpected(limit_error("intermediate_columns", kIntermediateColumnLimit,
                                         intermediate.columns->size(), std::nullopt));
    }
    std::vector<std::string> columns;
    for (const LocatedText& column : *intermediate.columns) columns.push_back(column.text);
    plan.columns = std::move(columns);
  }
  const std::string key_path = plan.spec_path + ".key";
  const std::string dataset_path =
      render_spec_path(specification.paths(), intermediate.dataset.path);
  // The order of these cases settles what a name means. An `inner_join` always makes a pair
  // relation, SELF is tried before the inputs, and an input wins over a pair relation of the same
  // name.
  if (intermediate.inner_join) {
    PlannedPair pair{intermediate.dataset.text,
                     dataset_path,
                     intermediate.inner_join->text,
                     render_spec_path(specification.paths(), intermediate.inner_join->path),
                     key_path,
                     {}};
    if (intermediate.key.selector == KeySelector::Names) {
      for (const LocatedText& column : intermediate.key.columns) {
        // A listed column pairs with the left side's column of its name.
        pair.keys.push_back(
            PairKeyEntry{column.text, key_path, pair_key_value::DatasetColumn{column.text}});
      }
    } else if (intermediate.key.selector == KeySelector::Terms) {
      for (const MatchPair& entry : intermediate.key.pairs) {
        QUELT_ASSIGN_OR_RETURN(PairKeyEntry key, pair_key_entry(specification, intermediate, entry,
                                                                key_path, context, details));
        pair.keys.push_back(std::move(key));
      }
    }
    // The place in this list fixes the position by which later lookups address the pair, so pairs
    // are numbered in planning order, not in declaration order.
    pair_names.push_back(intermediate.id.text);
    plan.source = std::move(pair);
  } else if (intermediate.dataset.text == kSelfLookupDataset && !specification.rows.empty()) {
    plan.source = PlannedSelfRows{};
  } else if (const auto input = std::ranges::find(input_names, intermediate.dataset.text);
             input != input_names.end()) {
    plan.source = PlannedDataset{static_cast<std::uint64_t>(input - input_names.begin())};
  } else if (const auto pair = std::ranges::find(pair_names, intermediate.dataset.text);
             pair != pair_names.end()) {
    // Pair relations are numbered after the inputs: with three inputs at positions 0 to 2, the
    // second registered pair gets 3 + 1 = 4.
    plan.source =
        PlannedDataset{input_names.size() + static_cast<std::uint64_t>(pair - pair_names.begin())};
  } else {
    // An unresolved dataset drops the intermediate from the plans but does not stop the pass, so
    // further intermediates can still add their notes.
    push_labelled_entry(details, "intermediate_dataset", dataset_path);
    return std::nullopt;
  }
  // Applies to pairs and lookups alike. A lookup's keys are not lowered until this has passed,
  // while a pair's keys were already built with its source above.
  if (const std::uint64_t count = declared_key_count(intermediate.key);
      count > kIntermediateKeyLimit) {
    return std::unexpected(limit_error("intermediate_keys", kIntermediateKeyLimit, count,
                                       render_location(specification, intermediate.key.location)));
  }
  // A pair carries its keys inside its source, so the plan's own key list is filled for the other
  // kinds alone.
  if (!plan.is_pair()) {
    QUELT_ASSIGN_OR_RETURN(plan.keys, plan_keys(specification, intermediate, context, details));
  }
  // The path of the key is kept just for plans whose key is given neither by names nor by terms.
  if (intermediate.key.selector != KeySelector::Names &&
      intermediate.key.selector != KeySelector::Terms) {
    plan.key_path = key_path;
  }
  // Tested before the form of the node, so a limit error takes precedence over the refusal below.
  if (std::optional<LimitError> limit = node_limit_error(specification.tree, intermediate.filter)) {
    return std::unexpected(SpecError(*std::move(limit)));
  }
  if (intermediate.filter) {
    const auto* expression =
        ast_node(specification.tree, *intermediate.filter).get_if<ast::ExpressionNode>();
    if (expression == nullptr) return std::unexpected(spec_refusal());
    // Takes over the compiled expression with its text and failure place. Nothing is bound or
    // judged at this step.
    plan.filter = PlannedFilter{expression->compiled, expression->text, expression->failure_place};
  }
  QUELT_ASSIGN_OR_RETURN(plan.order, plan_order(specification, intermediate));
  plan.keep = intermediate.keep;
  if (intermediate.nearest) {
    const NearestSelection& nearest = *intermediate.nearest;
    const std::string to_path = render_node_spec_path(specification.tree, nearest.to);
    // The `to` value follows the same rules as a key's match value: its subtree is checked, and a
    // read of an intermediate is noted in `details`.
    if (auto failure = intermediate_key_expression_path(specification.tree, context.subtree,
                                                        nearest.to, to_path, details)) {
      return std::unexpected(*std::move(failure));
    }
    const SpecPathId to_path_id = ast_node(specification.tree, nearest.to).place.path;
    QUELT_ASSIGN_OR_RETURN(KeyOperand to, lower_key_operand(specification.tree, to_path_id,
                                                            nearest.to, context.calls != nullptr));
    plan.nearest = PlannedNearest{render_location(specification, nearest.location),
                                  nearest.source.text, to_path, std::move(to), nearest.unit};
  }
  QUELT_ASSIGN_OR_RETURN(plan.absent, decode_node_literal(specification.tree, intermediate.absent));
  QUELT_ASSIGN_OR_RETURN(plan.verifications, plan_verifications(specification, intermediate));
  plan.options = intermediate_lookup_options(intermediate);
  // Receives the plans made so far. The edges drawn from this intermediate's derivations are what
  // place the intermediates it reads among them.
  QUELT_ASSIGN_OR_RETURN(plan.derivations, collect_intermediate_derivations(
                                               specification, intermediate, planned, context));
  plan.require_match = intermediate.require_match;
  return plan;
}

}  // namespace

// Gathers a diagnostic for every lookup over SELF that cannot be resolved, instead of stopping at
// the first. Pair relations are left out, even if their dataset is SELF.
std::vector<Diagnostic> check_self_intermediates(const Specification& specification) {
  std::vector<Diagnostic> diagnostics;
  const bool input_named_self = std::ranges::any_of(
      specification.inputs,
      [](const InputDeclaration& input) { return input.name.text == kSelfLookupDataset; });
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    if (intermediate.dataset.text != kSelfLookupDataset || intermediate.inner_join) continue;
    const std::string dataset_path =
        render_location(specification, intermediate.location) + ".dataset";
    // An input of that name makes SELF ambiguous, and this is reported whether or not the
    // specification has rows. The lack of rows is considered only when no input has the name.
    if (input_named_self) {
      Diagnostic diagnostic;
      diagnostic.code = DiagnosticKind::IntermediateIdentifierCollision;
      diagnostic.spec_paths = {dataset_path, "input.SELF"};
      diagnostic.with("identifier", JsonValue::string(std::string(kSelfLookupDataset)));
      diagnostics.push_back(std::move(diagnostic));
    } else if (specification.rows.empty()) {
      Diagnostic diagnostic =
          new_diagnostic_at_path(DiagnosticKind::LookupSelectionReference, dataset_path);
      diagnostic.with("intermediate", JsonValue::string(intermediate.id.text))
          .with("identifier", JsonValue::string(std::string(kSelfLookupDataset)));
      diagnostics.push_back(std::move(diagnostic));
    }
  }
  return diagnostics;
}

// Returns an error for a failed subtree check and nothing else. A value that reads an intermediate
// is noted in `details` and also gives an empty result, so callers must not take an empty result
// to mean that nothing was found.
std::optional<SpecError> intermediate_key_expression_path(const AstTree& tree,
                                                          const SubtreeCheckContext& check,
                                                          AstNodeId value, std::string_view path,
                                                          std::vector<LabelledEntry>& details) {
  if (SubtreeCheck checked = check_expression_subtree(check, tree, value, 0); !checked) {
    return std::move(checked.error());
  }
  const std::optional<std::string_view> name = node_source_name(tree, value);
  // A value that is not itself a name ends here. For a name such as `a.x`, the prefix `a` is
  // compared with the known intermediates, and a bare name is accepted without a lookup.
  if (!name) return std::nullopt;
  const std::size_t dot = name->find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = name->substr(0, dot);
  const bool names_intermediate = std::ranges::any_of(
      check.intermediates,
      [&](const KnownIntermediate& intermediate) { return intermediate.name == prefix; });
  if (names_intermediate)
    push_labelled_entry(details, "intermediate_key_expression", std::string(path));
  return std::nullopt;
}

std::expected<IntermediatePlans, SpecError> check_intermediate_order(
    const Specification& specification, std::span<const std::string> input_names,
    const IntermediateOrderContext& context, std::vector<LabelledEntry>& details) {
  IntermediatePlans result;
  // Set before the early return, so the count is right for a specification without intermediates
  // as well.
  result.input_count = input_names.size();
  const auto& intermediates = specification.intermediates;
  if (intermediates.empty()) return result;
  if (intermediates.size() > kIntermediateLimit) {
    return std::unexpected(
        limit_error("intermediates", kIntermediateLimit, intermediates.size(), std::nullopt));
  }
  // Has to precede planning, which would resolve SELF to an input of that name, or note an unknown
  // dataset when there are no rows, and so lose these diagnostics.
  if (std::vector<Diagnostic> self = check_self_intermediates(specification); !self.empty()) {
    return std::unexpected(diagnostics_error(std::move(self)));
  }
  if (std::vector<Diagnostic> declarations = check_lookup_declarations(specification);
      !declarations.empty()) {
    return std::unexpected(diagnostics_error(std::move(declarations)));
  }
  const std::map<std::string_view, std::uint64_t> index = intermediate_name_index(specification);
  QUELT_ASSIGN_OR_RETURN(IntermediateGraph graph,
                         discover_dependencies(specification, index, context.calls != nullptr));
  std::expected<DependencyOrder, InvalidDependency> order =
      analyze_dependencies(graph.dependencies);
  // Edge targets come from the name index and so are positions in the list. A dependency the
  // analysis rejects is answered with a refusal, not a diagnostic.
  if (!order) return std::unexpected(spec_refusal());
  // A cycle leaves no order in which every intermediate follows what it reads, so it is reported
  // before any planning starts.
  if (order->cycle) {
    return std::unexpected(
        diagnostics_error({intermediate_cycle_diagnostic(specification, graph, *order->cycle)}));
  }
  // Shared by all planning steps and filled as pairs are planned. A lookup over a pair relation
  // finds it here only if the pair came earlier in the order.
  std::vector<std::string> pair_names;
  result.plans.reserve(intermediates.size());
  for (const std::uint64_t position : order->order) {
    QUELT_ASSIGN_OR_RETURN(std::optional<IntermediatePlan> plan,
                           plan_intermediate(specification, intermediates[position], input_names,
                                             result.plans, pair_names, context, details));
    // An intermediate that was dropped leaves no gap, so an index into the plans is neither a
    // declaration position nor a position in the dependency order.
    if (plan) result.plans.push_back(*std::move(plan));
  }
  return result;
}

}  // namespace quelt
