/*
 * Gathers the expression nodes of a specification and runs the operand check of its built-in calls
 * in numbered passes, so findings come out grouped by operation family and, within a pass, in walk
 * order. A pass picks one of three node lists and keeps the calls whose family maps to its number.
 * Names inside a call are answered from an identifier scope, which must be built first and must
 * outlive the run, since the operand kinds hold it by reference. A name resolves to value kinds,
 * then to a single column type, then to an operand kind; a name the scope cannot place widens to
 * unknown instead of failing.
 */
#include "core/producer_contract/builtin_call_types.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/calls/builtin_call_check.h"
#include "core/calls/builtin_family.h"
#include "core/producer_contract/input_types.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"

namespace quelt {
namespace {

// Bounds the pass loop below: a family given a sweep number of 9 or more would match no pass.
constexpr std::size_t kSweepCount = 9;
constexpr int kNoSweep = -1;

// The sweep that examines a call operation, the one its family's row of the
// family list gives.
int sweep_of(CallOperation operation) {
// Picks the sweep field out of a family's row and drops the rest, so the table below holds one
// number per family in list order. Indexing it by family code relies on the codes following that
// same order.
#define QUELT_FAMILY_SWEEP(family, node, node_code, plan_node, plan_code, payload, payload_code, \
                           kernel, rule, sweep, ...)                                             \
  sweep,
  static constexpr int kSweeps[] = {QUELT_BUILTIN_FAMILIES(QUELT_FAMILY_SWEEP)};
#undef QUELT_FAMILY_SWEEP
  const auto code = static_cast<std::size_t>(builtin_family_of(operation));
  // A code past the end of the table yields -1, which equals no pass number, so such a call is
  // skipped rather than reported.
  return code < std::size(kSweeps) ? kSweeps[code] : kNoSweep;
}

// A node together with how names below it are to be read; the flag depends on the path to the
// node, not on the node itself.
struct CollectedNode {
  AstNodeId node = 0;
  bool qualified_only = false;
};

// Sweeps 5 to 8: every node below a root, descending only through case
// values and through an aggregate's key terms and derive bindings; a derive
// binding is always read qualified.
void walk_scoped(const AstTree& tree, AstNodeId root, bool qualified_only,
                 std::vector<CollectedNode>& out) {
  std::vector<CollectedNode> stack{{root, qualified_only}};
  while (!stack.empty()) {
    // Copied, not referenced, because the pop on the next line destroys the stack element.
    const CollectedNode at = stack.back();
    stack.pop_back();
    out.push_back(at);
    const AstNode& node = ast_node(tree, at.node);
    std::vector<CollectedNode> children;
    if (const auto* cases = node.get_if<ast::CaseNode>()) {
      for (const CaseEntry& entry : cases->entries)
        children.push_back({entry.value, at.qualified_only});
    } else if (const auto* aggregate = node.get_if<ast::AggregateNode>()) {
      // Under another key selector the terms are not visited, so calls inside them are not
      // examined.
      if (aggregate->key_selector == KeySelector::Terms) {
        for (const AstNodeId term : aggregate->key_terms)
          children.push_back({term, at.qualified_only});
      }
      // The flag turns on here whatever the aggregate itself had, and case values nested in the
      // binding inherit it from then on.
      for (const AggregateField& field : aggregate->fields)
        children.push_back({field.derivation, true});
    }
    // Pushed in reverse so that the first child is popped first. For a case with values A and B
    // the stack receives B, then A, and the output is the case, A with everything below it, then
    // B.
    for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back(*child);
  }
}

// Columns come first, then row entries, then intermediates, and this order decides the order of
// findings within a sweep. `rows` says whether the specification has row templates: column
// derivations, key terms and intermediate expressions are then read qualified, while row entries
// and derived intermediate fields are read so in either case.
std::vector<CollectedNode> collect_scoped_nodes(const Specification& specification, bool rows) {
  const AstTree& tree = specification.tree;
  std::vector<CollectedNode> nodes;
  for (const ColumnDeclaration& column : specification.columns) {
    if (column.derivation) walk_scoped(tree, column.derivation->node, rows, nodes);
  }
  for (const RowTemplateDeclaration& row : specification.rows) {
    for (const RowDerivation& entry : row.derivations) {
      walk_scoped(tree, entry.derivation.node, true, nodes);
    }
  }
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    if (intermediate.key.selector == KeySelector::Terms) {
      for (const MatchPair& pair : intermediate.key.pairs)
        walk_scoped(tree, pair.node, rows, nodes);
    }
    if (intermediate.expression) walk_scoped(tree, *intermediate.expression, rows, nodes);
    for (const IntermediateDerivation& entry : intermediate.derivations) {
      walk_scoped(tree, entry.node, true, nodes);
    }
  }
  return nodes;
}

// Sweeps 0 to 4: every root expanded through case values only; row entries
// only in sweeps 2 to 4.
std::vector<CollectedNode> collect_plain_nodes(const Specification& specification, bool rows,
                                               bool with_row_entries) {
  const AstTree& tree = specification.tree;
  std::vector<CollectedNode> nodes;
  const auto expand = [&](AstNodeId root, bool qualified_only) {
    for (const AstNodeId node : collect_subtree_nodes(tree, root)) {
      nodes.push_back({node, qualified_only});
    }
  };
  for (const ColumnDeclaration& column : specification.columns) {
    if (column.derivation) expand(column.derivation->node, rows);
  }
  if (with_row_entries) {
    for (const RowTemplateDeclaration& row : specification.rows) {
      for (const RowDerivation& entry : row.derivations) expand(entry.derivation.node, true);
    }
  }
  // Key terms follow the columns and row entries, so their findings come last within a sweep.
  for (const AstNodeId root : collect_key_term_nodes(specification)) expand(root, rows);
  return nodes;
}

// The first dataset of a name wins. Inputs are stored ahead of pair relations, so an input hides a
// relation that shares its name.
const ScopeDataset* dataset_named(const IdentifierScope& scope, std::string_view name) {
  for (const ScopeDataset& dataset : scope.datasets) {
    if (dataset.name == name) return &dataset;
  }
  return nullptr;
}

}  // namespace

IdentifierScope build_identifier_scope(const Specification& specification,
                                       std::span<const InputTypes> inputs,
                                       std::span<const std::optional<ProducerSchema>> schemas) {
  IdentifierScope scope;
  for (const ColumnDeclaration& column : specification.columns) {
    // A declared type with no matching column type is treated as str, so a bare column name always
    // resolves to a definite type.
    scope.columns.emplace_back(column.name.text,
                               column_type_of(column.type).value_or(ColumnType::Str));
  }
  for (std::size_t input_idx = 0; input_idx < inputs.size(); ++input_idx) {
    const InputTypes& input = inputs[input_idx];
    ScopeDataset dataset;
    dataset.name = input.name;
    // An accepted schema replaces the declared types entirely; the two are not merged. An input
    // beyond the end of `schemas` counts as not linked.
    const bool linked = input_idx < schemas.size() && schemas[input_idx].has_value();
    if (linked) {
      for (const ProducerColumn& column : schemas[input_idx]->columns) {
        dataset.fields.emplace_back(column.name, column.type);
      }
    } else {
      switch (input.format) {
        case FileFormat::Csv:
          // Only csv changes the reading of unlisted fields; it then falls through to take its
          // declared types like the formats below.
          dataset.undeclared = ScopeDataset::Undeclared::Str;
          [[fallthrough]];
        case FileFormat::Xpt:
        case FileFormat::Sas7bdat:
        case FileFormat::Json:
        case FileFormat::Ndjson:
          for (const auto& [field, type] : input.types) dataset.fields.emplace_back(field, type);
          break;
        case FileFormat::Parquet:
        case FileFormat::Xml:
        case FileFormat::Unknown:
          break;
      }
    }
    scope.datasets.push_back(std::move(dataset));
  }
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    // Intermediates without an inner join add no dataset, so a qualified name that refers to one
    // finds nothing here and may have every kind.
    if (!intermediate.inner_join) continue;
    ScopeDataset dataset;
    dataset.name = intermediate.id.text;
    for (const IntermediateDerivation& entry : intermediate.derivations) {
      dataset.fields.emplace_back(entry.name, column_type_of(entry.type));
    }
    scope.datasets.push_back(std::move(dataset));
  }
  return scope;
}

ValueKinds lookup_identifier_kinds(const IdentifierScope& scope, std::string_view name) {
  // Splits at the first dot only: "a.b.c" is field "b.c" of dataset "a".
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    for (const auto& [column, type] : scope.columns) {
      if (column == name) return value_kinds_of(type);
    }
    return ValueKinds::all();
  }
  const ScopeDataset* dataset = dataset_named(scope, name.substr(0, dot));
  if (dataset == nullptr) return ValueKinds::all();
  const std::string_view field = name.substr(dot + 1);
  for (const auto& [declared, type] : dataset->fields) {
    if (declared != field) continue;
    // A field listed without a type stops the search with every kind; it does not fall back to the
    // csv rule for unlisted fields.
    return type ? value_kinds_of(*type) : ValueKinds::all();
  }
  return dataset->undeclared == ScopeDataset::Undeclared::Str
             ? ValueKinds::from_bits(ValueKinds::kStr)
             : ValueKinds::all();
}

std::optional<ColumnType> identifier_column_type(const IdentifierScope& scope,
                                                 std::string_view name) {
  const ColumnTypeIndex index = single_column_type_index(lookup_identifier_kinds(scope, name));
  if (index == kUnresolvedColumnType) return std::nullopt;
  // The cast relies on the index being numbered like ColumnType.
  return static_cast<ColumnType>(index);
}

OperandKind ScopeOperandKinds::operand_kind(std::string_view name) const {
  const std::optional<ColumnType> type = identifier_column_type(scope_, name);
  return type ? operand_kind_of_column_type(*type) : OperandKind::Unknown;
}

std::expected<void, SpecError> check_builtin_calls_by_family(
    const Specification& specification, const IdentifierScope& scope,
    std::vector<PreflightFinding>& findings) {
  const bool rows = !specification.rows.empty();
  const ScopeOperandKinds kinds(scope);
  // The node lists are collected once per form of walk and filtered per
  // sweep; the order within a sweep is the walk's.
  const std::vector<CollectedNode> scoped = collect_scoped_nodes(specification, rows);
  const std::vector<CollectedNode> without_rows = collect_plain_nodes(specification, rows, false);
  const std::vector<CollectedNode> with_rows = collect_plain_nodes(specification, rows, true);
  for (int sweep = 0; sweep < static_cast<int>(kSweepCount); ++sweep) {
    // With row templates present, sweep 0 is left out altogether, for column derivations and key
    // terms as well as for row entries.
    if (sweep == 0 && rows) continue;
    // Sweep 1, and sweep 0 when it runs, read the list without row entries; 2 to 4 read the list
    // with them; 5 to 8 read the scoped walk.
    const std::vector<CollectedNode>& nodes =
        sweep >= 5 ? scoped : (sweep >= 2 ? with_rows : without_rows);
    for (const CollectedNode& collected : nodes) {
      const auto* call = ast_node(specification.tree, collected.node).get_if<ast::CallNode>();
      if (call == nullptr || sweep_of(call->operation) != sweep) continue;
      // The rounding and the greatest/least checks read names unqualified
      // as well.
      const bool qualified_only = sweep != 0 && sweep != 4 && collected.qualified_only;
      OperandCheck checked =
          check_builtin_call_operands(specification, collected.node, kinds, qualified_only);
      if (auto* failure = std::get_if<CallFailure>(&checked)) {
        return std::unexpected(expression_error_to_spec_error(std::move(*failure)));
      }
      // Diagnostics, unlike a call failure, do not stop the run: they are queued and the next node
      // is examined.
      if (auto* diagnostics = std::get_if<std::vector<Diagnostic>>(&checked)) {
        for (Diagnostic& diagnostic : *diagnostics) {
          findings.emplace_back(preflight_finding::Reported{std::move(diagnostic)});
        }
      }
    }
  }
  return {};
}

}  // namespace quelt
