/*
 * Turns the function calls found in a specification's derivations into call sites, binds them in
 * one batch and reports whatever went wrong in call order. A call whose shape, literals or
 * implementation is refused gets its findings here and is held back; the rest go to
 * bind_project_function_calls, whose issues issue_finding translates into the same finding type.
 * Two numberings are in play: call_index counts the collected calls and orders the findings, while
 * the binder counts positions among the kept calls. One finding is enough to make the result a
 * list of findings, and the lookup tables of CheckedProjectCalls are built when there are none.
 */
#include "core/specification/binder/project_call_checks.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/specification.h"
#include "core/expression/expression_error.h"
#include "core/function_definition/function_definition.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {
namespace {

std::unexpected<PlanError> project_call_internal() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

// An optional sign and one or more decimal digits that fit in 64 signed bits.
struct ScalarRefusal {
  // The defaults describe a value that is neither a name, a literal nor a refused temporal
  // literal: a shape failure with no text to quote. The range and date failures carry the
  // literal's text.
  ScalarFailure kind = ScalarFailure::NormalizedShape;
  std::optional<std::string> literal;
};

std::variant<OwnedCell, ScalarRefusal> convert_call_literal(const LiteralSlot& literal) {
  // Decoding comes first, so the kinds below are looked at for refused literals alone: an Integer
  // that arrives there is reported as out of range, not as malformed.
  if (std::optional<OwnedCell> value = decode_literal_value(literal)) return std::move(*value);
  if (literal.kind == LiteralKind::Integer) {
    return ScalarRefusal{ScalarFailure::IntegerRange, literal.text};
  }
  if (literal.kind == LiteralKind::Date) {
    return ScalarRefusal{ScalarFailure::InvalidDate, literal.text};
  }
  if (literal.kind == LiteralKind::DateTime) {
    return ScalarRefusal{ScalarFailure::InvalidDateTime, literal.text};
  }
  // A refused literal of another kind has no failure of its own and is reported as a shape failure
  // without its text.
  return ScalarRefusal{};
}

// The expression front end refuses a DATE or DATETIME literal that names no
// calendar date or time before the call is checked; such an argument is
// reported as the literal it was meant to be, with the quoted text.
std::optional<ScalarRefusal> refused_temporal_literal(const ast::ExpressionNode& expression) {
  const ExpressionPolicyViolation* failure = expression.violation();
  // The expression must carry an Invalid violation whose failure is InvalidTemporal. For anything
  // else the result is none, and the caller keeps its default shape failure.
  const auto* invalid = failure != nullptr ? std::get_if<violation::Invalid>(failure) : nullptr;
  if (invalid == nullptr) return std::nullopt;
  const auto* temporal = std::get_if<expression_error::InvalidTemporal>(&invalid->failure);
  if (temporal == nullptr) return std::nullopt;
  std::string literal = expression.text;
  const std::size_t open = literal.find('\'');
  const std::size_t close = literal.rfind('\'');
  // Keeps what stands between the first and last quote: in DATE '2024-02-30' they are at 5 and 16,
  // so ten characters from 6 give 2024-02-30. With fewer than two quotes the whole expression text
  // is kept.
  if (open != std::string::npos && close > open) literal = literal.substr(open + 1, close - open - 1);
  return ScalarRefusal{temporal->kind == TemporalKind::DateTime ? ScalarFailure::InvalidDateTime
                                                                : ScalarFailure::InvalidDate,
                       std::move(literal)};
}

FunctionLanguage finding_language(HostLanguage language) {
  return language == HostLanguage::R ? FunctionLanguage::R : FunctionLanguage::Python;
}

bool has_implementation_in(const FunctionDefinition& definition, HostLanguage language) {
  return std::any_of(definition.implementations.begin(), definition.implementations.end(),
                     [&](const ImplementationEntry& entry) { return entry.language == language; });
}

// A finding with the call index of its call, for the final ordering.
struct IndexedFinding {
  // The position among all collected calls, not among the kept ones, so that findings made before
  // and after binding can be sorted together.
  std::uint64_t call_index = 0;
  FunctionFinding finding;
};

// Translates one binder issue into a finding. The meaning of issue.position depends on the kind:
// for a missing required argument it indexes the definition's parameters, for the other argument
// kinds the arguments as written. None means the issue does not fit its call, which the caller
// turns into an Internal error.
std::optional<FunctionFinding> issue_finding(const ProjectCallIssue& issue,
                                             const ProjectCallSite& call,
                                             std::span<const FunctionDefinition> definitions,
                                             const std::map<std::string_view, std::size_t>& index,
                                             bool no_project) {
  const auto argument = [&]() -> const ProjectCallArgument* {
    return issue.position < call.arguments.size() ? &call.arguments[issue.position] : nullptr;
  };
  FunctionFinding finding;
  finding.function = call.function;
  switch (issue.kind) {
    case ProjectCallIssueKind::DuplicateArgument:
    case ProjectCallIssueKind::UnknownArgument:
    case ProjectCallIssueKind::WrongArgumentType: {
      const ProjectCallArgument* named = argument();
      if (named == nullptr) return std::nullopt;
      // The path points at the argument as written: a call at path P with an argument n gives
      // P.args.n.
      finding.path = call.path + ".args." + named->name;
      finding.argument = named->name;
      if (issue.kind == ProjectCallIssueKind::DuplicateArgument) {
        finding.cause = function_finding_cause::DuplicateArgument{};
      } else if (issue.kind == ProjectCallIssueKind::UnknownArgument) {
        finding.cause = function_finding_cause::UnknownArgument{};
      } else {
        finding.cause = function_finding_cause::ArgumentType{issue.expected, issue.actual};
      }
      return finding;
    }
    case ProjectCallIssueKind::MissingRequiredArgument: {
      // The argument is absent from the call, so its name has to come from the definition, and the
      // path stops at .args because there is no written argument to point to.
      const auto found = index.find(call.function);
      if (found == index.end()) return std::nullopt;
      const FunctionDefinition& definition = definitions[found->second];
      if (issue.position >= definition.parameters.size()) return std::nullopt;
      finding.path = call.path + ".args";
      finding.argument = definition.parameters[issue.position].name.text;
      finding.cause = function_finding_cause::MissingRequiredArgument{};
      return finding;
    }
    case ProjectCallIssueKind::FunctionNotDefined:
      finding.path = call.path + ".name";
      if (no_project) {
        finding.cause = function_finding_cause::NoProject{};
      } else {
        finding.cause = function_finding_cause::UnknownFunction{};
      }
      return finding;
    case ProjectCallIssueKind::UnresolvedVariable: {
      const ProjectCallArgument* named = argument();
      if (named == nullptr) return std::nullopt;
      // Only an argument written as a bare name can be unresolved; one that holds a literal
      // contradicts the issue and yields none.
      const auto* variable = std::get_if<ProjectCallVariable>(&named->value);
      if (variable == nullptr) return std::nullopt;
      finding.path = call.path + ".args." + named->name;
      finding.argument = named->name;
      finding.cause = function_finding_cause::UnknownReference{variable->name};
      return finding;
    }
  }
  // Reached when the kind matches none of the cases above.
  return std::nullopt;
}

// Reads the call back from the tree, so arguments keep their written order. An argument that is
// not a bare name is recorded without a reference, and a node that is no function call yields a
// record with just its path.
BoundCallRecord bound_call_record(const AstTree& tree, AstNodeId node) {
  BoundCallRecord record;
  record.spec_path = render_node_spec_path(tree, node);
  if (const auto* function = ast_node(tree, node).get_if<ast::FunctionNode>()) {
    record.function = function->function;
    for (const FunctionArgument& argument : function->arguments) {
      std::optional<std::string> reference;
      if (const auto* name = ast_node(tree, argument.node).get_if<ast::NameNode>()) {
        reference = name->text;
      }
      record.arguments.push_back(BoundCallArgument{argument.name, std::move(reference)});
    }
  }
  return record;
}

}  // namespace

std::optional<std::size_t> CheckedProjectCalls::call_at(AstNodeId node) const {
  // The binary search relies on calls_by_node being sorted by node id, which
  // check_project_function_calls does as its last step. Code that adds entries must sort again
  // before looking calls up.
  const auto found = std::lower_bound(
      calls_by_node.begin(), calls_by_node.end(), node,
      [](const std::pair<AstNodeId, std::size_t>& entry, AstNodeId id) { return entry.first < id; });
  if (found == calls_by_node.end() || found->first != node) return std::nullopt;
  return found->second;
}

std::optional<OwnedCell> project_call_literal(const AstTree& tree, AstNodeId node) {
  const auto* literal = ast_node(tree, node).get_if<ast::LiteralNode>();
  if (literal == nullptr) return std::nullopt;
  // Uses the same conversion as the call check, so a literal has a value here exactly when the
  // check accepts it as an argument. The reason for a refusal is dropped.
  auto converted = convert_call_literal(literal->literal);
  if (auto* cell = std::get_if<OwnedCell>(&converted)) return std::move(*cell);
  return std::nullopt;
}

void push_scalar_finding(std::vector<FunctionFinding>& pending, std::string_view path,
                         std::string_view function, std::optional<std::string_view> argument,
                         ScalarFailure kind, std::optional<std::string> literal) {
  FunctionFinding finding;
  finding.path = std::string(path);
  finding.function = std::string(function);
  if (argument) finding.argument = std::string(*argument);
  finding.cause = function_finding_cause::Scalar{kind, std::move(literal)};
  pending.push_back(std::move(finding));
}

std::expected<ProjectCallCheck, PlanError> check_project_function_calls(
    const Specification& specification, const ProjectFunctions& functions,
    std::optional<std::span<const std::uint64_t>> counts) {
  const std::span<const FunctionDefinition> definitions = functions.definitions;
  // The keys are views into the definitions' names, so the definitions must outlive the map. A
  // failed emplace means two functions share a name, and a call could then not be tied to one
  // definition.
  std::map<std::string_view, std::size_t> index;
  for (std::size_t position = 0; position < definitions.size(); ++position) {
    if (!index.emplace(definitions[position].name.text, position).second) {
      return project_call_internal();
    }
  }

  // Column derivations first, then the derivations of the intermediates, then
  // those of the row templates.
  const AstTree& tree = specification.tree;
  const std::vector<ExpressionSite> roots = collect_expression_roots(specification);
  FunctionCallCollection collected;
  // One pass over the roots per kind, all appending to the same collection, is what gives the call
  // indexes this order. Roots of other kinds are passed over, and their calls are not checked
  // here.
  for (const SiteKind kind : {SiteKind::ColumnDerivation, SiteKind::IntermediateField,
                              SiteKind::RowItem}) {
    for (const ExpressionSite& site : roots) {
      if (site.kind != kind) continue;
      collect_function_calls(tree, site.root, ScopeResolution{}, "", 0, collected);
    }
  }

  std::vector<IndexedFinding> findings;
  std::vector<ProjectCallSite> kept;
  for (std::size_t call_index = 0; call_index < collected.sites.size(); ++call_index) {
    const FunctionCallSite& site = collected.sites[call_index];
    const auto* node = ast_node(tree, site.node).get_if<ast::FunctionNode>();
    if (node == nullptr) return project_call_internal();
    ProjectCallSite call{site.path, site.node, call_index, node->function, {}};

    // Problems are gathered per call instead of stopping at the first, so a call with a bad shape
    // and two refused literals reports all three.
    std::vector<FunctionFinding> pending;
    if (!node->exact_form) {
      push_scalar_finding(pending, call.path, call.function, std::nullopt,
                          ScalarFailure::NormalizedShape, std::nullopt);
    }
    if (!node->args_mapping) {
      push_scalar_finding(pending, call.path + ".args", call.function, std::nullopt,
                          ScalarFailure::NormalizedShape, std::nullopt);
    }
    for (const FunctionArgument& argument : node->arguments) {
      std::string path = call.path + ".args." + argument.name;
      const AstNode& value = ast_node(tree, argument.node);
      // A bare name is no scalar to convert. It is handed on as a variable, and the binder may
      // answer with an UnresolvedVariable issue.
      if (const auto* name = value.get_if<ast::NameNode>()) {
        call.arguments.push_back({argument.name, std::move(path), ProjectCallVariable{name->text}});
        continue;
      }
      // Stays at the shape failure unless the value is a refused literal or an expression that was
      // meant as a date or time.
      ScalarRefusal refusal;
      if (const auto* literal = value.get_if<ast::LiteralNode>()) {
        auto converted = convert_call_literal(literal->literal);
        if (auto* cell = std::get_if<OwnedCell>(&converted)) {
          call.arguments.push_back({argument.name, std::move(path), std::move(*cell)});
          continue;
        }
        refusal = std::get<ScalarRefusal>(std::move(converted));
      } else if (const auto* expression = value.get_if<ast::ExpressionNode>()) {
        if (std::optional<ScalarRefusal> temporal = refused_temporal_literal(*expression)) {
          refusal = *std::move(temporal);
        }
      }
      push_scalar_finding(pending, path, call.function, argument.name, refusal.kind,
                          std::move(refusal.literal));
    }

    const auto defined = index.find(call.function);
    // A call with pending findings never reaches the binder, which would otherwise report an
    // undefined function. That finding is therefore made here, ahead of the call's other ones. An
    // empty function name is skipped, as there is no name to look up.
    if (!pending.empty()) {
      if (!call.function.empty() && defined == index.end()) {
        FunctionFinding unknown{call.path + ".name", call.function, std::nullopt,
                                function_finding_cause::UnknownFunction{}};
        if (functions.no_project) unknown.cause = function_finding_cause::NoProject{};
        findings.push_back({call_index, std::move(unknown)});
      }
      for (FunctionFinding& finding : pending) findings.push_back({call_index, std::move(finding)});
      continue;
    }
    // An undefined function passes this test and is left for the binder to report. Without a
    // project language there is nothing to compare with, so the call is kept.
    if (defined != index.end() && functions.language &&
        !has_implementation_in(definitions[defined->second], *functions.language)) {
      findings.push_back(
          {call_index,
           FunctionFinding{call.path + ".name", call.function, std::nullopt,
                           function_finding_cause::MissingImplementation{
                               finding_language(*functions.language)}}});
      continue;
    }
    // From here on the call has a second number, its position in kept. If call 1 of calls 0, 1 and
    // 2 was refused, call 2 sits at position 1 and still carries call_index 2.
    kept.push_back(std::move(call));
  }

  CheckedProjectCalls checked;
  if (!kept.empty()) {
    // A call counts when it is used at least once.
    std::vector<std::uint8_t> counted;
    if (counts) {
      // The counts run parallel to the kept calls, not to the collected ones, so another length
      // means they belong to a different set of calls. Counts of 3, 0, 1 become the flags 1, 0, 1.
      if (counts->size() != kept.size()) return project_call_internal();
      for (std::uint64_t count : *counts) counted.push_back(count > 0 ? 1 : 0);
    }
    ProjectCallOptions options;
    // The option is a view of counted, which is why that vector is declared outside the block that
    // fills it: it must live until the binder returns. Without counts the option is left
    // untouched.
    if (counts) options.counted = std::span<const std::uint8_t>(counted);
    options.language = functions.language;
    auto binding = bind_project_function_calls(definitions, kept, options);
    if (binding) {
      for (const ResolvedProjectCall& resolved : binding->calls) {
        checked.calls.push_back(
            BoundProjectCall{resolved.node, resolved_function_position(*binding, resolved)});
      }
    } else if (auto* failed =
                   std::get_if<project_calls_failure::CallFindings>(&binding.error())) {
      std::vector<ProjectCallIssue>& issues = failed->findings;
      // A failure without issues would leave findings empty and let the check return as if the
      // calls had bound, so it is an Internal error.
      if (issues.empty()) return project_call_internal();
      for (const ProjectCallIssue& issue : issues) {
        // The binder numbers calls by their position in kept. The index is checked, then exchanged
        // for the call_index that the ordering below uses.
        if (issue.call >= kept.size()) return project_call_internal();
        const ProjectCallSite& call = kept[issue.call];
        std::optional<FunctionFinding> finding =
            issue_finding(issue, call, definitions, index, functions.no_project);
        if (!finding) return project_call_internal();
        findings.push_back({call.call_index, *std::move(finding)});
      }
    } else {
      return project_call_internal();
    }
  }

  if (!findings.empty()) {
    // Findings from the loop come before the binder's at this point, so calls are out of order: a
    // shape finding of call 3 precedes a binder finding of call 1. The sort must be stable because
    // findings of one call compare equal and should keep the order in which they were made.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const IndexedFinding& a, const IndexedFinding& b) {
                       return a.call_index < b.call_index;
                     });
    std::vector<FunctionFinding> ordered;
    ordered.reserve(findings.size());
    for (IndexedFinding& finding : findings) ordered.push_back(std::move(finding.finding));
    return ordered;
  }
  // Records are appended in the order of calls, and each table entry stores the position in that
  // order. Sorting the tables afterwards therefore leaves the positions valid; calls and records
  // themselves must not be reordered.
  for (std::size_t position = 0; position < checked.calls.size(); ++position) {
    checked.records.push_back(bound_call_record(tree, checked.calls[position].node));
    checked.calls_by_node.emplace_back(checked.calls[position].node, position);
    checked.functions_by_node.emplace_back(checked.calls[position].node,
                                           checked.calls[position].function);
  }
  std::sort(checked.calls_by_node.begin(), checked.calls_by_node.end());
  std::sort(checked.functions_by_node.begin(), checked.functions_by_node.end());
  return checked;
}

}  // namespace quelt::binder
