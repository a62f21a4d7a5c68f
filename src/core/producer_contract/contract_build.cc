/*
 * Builds a producer contract from a specification by running its checks in a fixed order and then
 * moving their results into one object. Early checks share a findings list that is reported
 * together, while a hard error returns at once; constructs not yet supported are gathered as
 * labels and refused at later points. The order therefore decides which refusal a caller sees when
 * several apply. Later steps use earlier results: accepted schemas feed the type scope and the
 * input types, and bound project calls feed the subtree, order and row checks. The specification
 * is read in place until the end and moved only after the last check that needs it.
 */
#include "core/producer_contract/contract_build.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "core/ast/ast_access.h"
#include "core/ast/column_derivation_analysis.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/subtree_check.h"
#include "core/calls/labelled_entry.h"
#include "core/calls/site_checks.h"
#include "core/column_table/column_table_build.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/producer_contract/builtin_call_types.h"
#include "core/producer_contract/contract_finishing.h"
#include "core/producer_contract/contract_subtree_services.h"
#include "core/producer_contract/odm_read_checks.h"
#include "core/producer_contract/row_analysis_entry.h"
#include "core/producer_contract/row_driver.h"
#include "core/producer_contract/schema_links.h"
#include "core/specification/binder/project_call_checks.h"
#include "core/specification/checks/column_row_names.h"
#include "core/specification/checks/declaration_limits.h"
#include "core/specification/checks/mandatory.h"
#include "core/specification/checks/output_report.h"
#include "core/specification/checks/verification_checks.h"
#include "core/specification/intermediates/intermediate_order.h"

namespace quelt {
namespace {

using BuildError = std::unexpected<ProducerContractError>;

BuildError fail(SpecError error) { return BuildError(ProducerContractError(std::move(error))); }
// Used where a check has no more specific error to give.
BuildError fail_generic() { return fail(spec_refusal()); }
BuildError fail_findings(std::vector<PreflightFinding> findings) {
  return BuildError(contract_error::Findings{std::move(findings)});
}
BuildError fail_unsupported(std::vector<UnsupportedConstruct> labels) {
  return fail(spec_error::Unsupported{std::move(labels)});
}

// Only the two alternatives that carry a diagnostic can match; any other finding leaves the
// pointer null and answers false.
bool is_duplicate_column(const PreflightFinding& finding) {
  const Diagnostic* diagnostic = nullptr;
  if (const auto* reported = std::get_if<preflight_finding::Reported>(&finding)) {
    diagnostic = &reported->diagnostic;
  } else if (const auto* source = std::get_if<preflight_finding::SourceProblem>(&finding)) {
    diagnostic = &source->diagnostic;
  }
  return diagnostic != nullptr && diagnostic->code == DiagnosticKind::PreflightDuplicateColumn;
}

// The inputs as the built-in call checks see them before their types are
// read: declared types, or the accepted producer's columns.
struct ScopeInputs {
  // The two lists run in parallel: element i of both belongs to input i, as the scope builder
  // requires.
  std::vector<InputTypes> inputs;
  std::vector<std::optional<ProducerSchema>> schemas;
};

ScopeInputs scope_inputs(const Specification& specification,
                         std::span<const LinkedInputSchema> accepted) {
  ScopeInputs scope;
  for (const InputDeclaration& input : specification.inputs) {
    InputTypes types;
    types.name = input.name.text;
    types.format = input.format;
    for (const DeclaredFieldType& field : input.types) {
      // A declared type without a column type is left out, so the field counts as undeclared in
      // the scope.
      if (const std::optional<ColumnType> type = column_type_of(field.type)) {
        types.types.emplace_back(field.name.text, *type);
      }
    }
    std::optional<ProducerSchema> schema;
    for (const LinkedInputSchema& linked : accepted) {
      // Matched by input name without stopping, so the last link for an input decides. With no
      // link the entry stays empty, and it is still pushed below to keep the lists aligned.
      if (linked.input == input.name.text) schema = linked.schema;
    }
    scope.inputs.push_back(std::move(types));
    scope.schemas.push_back(std::move(schema));
  }
  return scope;
}

// The context keeps a bare pointer to `services`, which must live as long as the context is used.
// Without bound calls the admitted set is present but empty.
SubtreeCheckContext subtree_context(const Specification& specification,
                                    SubtreeCheckServices& services,
                                    const binder::CheckedProjectCalls* calls) {
  SubtreeCheckContext context;
  context.services = &services;
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    context.intermediates.push_back(
        KnownIntermediate{intermediate.id.text, intermediate.inner_join.has_value()});
  }
  std::set<AstNodeId> admitted;
  if (calls != nullptr) {
    for (const BoundProjectCall& call : calls->calls) admitted.insert(call.node);
  }
  context.admitted_functions = std::move(admitted);
  return context;
}

// The driver of a specification without rows: its `base`, else its only
// input.
std::optional<std::string> implicit_driver(const Specification& specification) {
  // A declared base wins even when there are several inputs. With no base, two inputs or none give
  // no driver.
  if (specification.base) return specification.base->text;
  if (specification.inputs.size() == 1) return specification.inputs.front().name.text;
  return std::nullopt;
}

void append_intermediate_warnings(const Specification& specification, bool self,
                                  std::vector<std::string>& warnings) {
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    // One call handles either the intermediates over SELF or the others, which lets the caller put
    // the two groups in sequence.
    if ((intermediate.dataset.text == "SELF") != self) continue;
    for (const IntermediateUniqueCheck& check : intermediate.verifications) {
      if (check.severity != VerificationSeverity::Warning) continue;
      warnings.push_back(render_location(specification, check.location));
    }
  }
}

// The input that drives the rows, by name and by position among the
// inputs: the rows' declared driver, or the one input the columns imply.
// Without either, the constructs not yet supported are what is refused.
struct ContractRowDriver {
  std::string name;
  std::uint64_t position = 0;
};

// `labels` is moved from only when it becomes the returned error; on success the caller still owns
// the full list.
std::expected<ContractRowDriver, ProducerContractError> contract_row_driver(
    const Specification& specification, std::vector<UnsupportedConstruct>& labels) {
  std::string driver;
  if (!specification.rows.empty()) {
    auto resolved = resolve_row_driver(specification);
    if (!resolved) return fail(std::move(resolved).error());
    driver = std::move(*resolved);
  } else if (std::optional<std::string> implicit = implicit_driver(specification)) {
    driver = std::move(*implicit);
  } else if (!labels.empty()) {
    // With labels pending, a missing driver is reported as those labels, since they tell the user
    // more than the generic refusal.
    return fail_unsupported(std::move(labels));
  } else {
    return fail_generic();
  }
  const auto driver_input =
      std::ranges::find_if(specification.inputs, [&](const InputDeclaration& input) {
        return input.name.text == driver;
      });
  // A base is taken as text above and may name no declared input; this is where that is refused.
  if (driver_input == specification.inputs.end()) return fail_generic();
  // The position comes from the iterator, not from the name moved beside it. With inputs "a", "b",
  // "c" and driver "b" it is 1.
  return ContractRowDriver{std::move(driver),
                           static_cast<std::uint64_t>(driver_input - specification.inputs.begin())};

}

// The project function calls of the specification as bound, or none when
// some call does not fit its function: those findings join `findings`.
std::expected<std::optional<binder::CheckedProjectCalls>, ProducerContractError>
checked_project_calls(const Specification& specification,
                      const binder::ProjectFunctions& project_functions,
                      std::vector<PreflightFinding>& findings) {
  // There are three outcomes: the check itself fails and ends the build, the calls are bound and
  // returned, or some do not fit and become findings.
  auto checked = binder::check_project_function_calls(specification, project_functions);
  if (!checked) return fail_generic();
  if (auto* bound = std::get_if<binder::CheckedProjectCalls>(&*checked)) return std::move(*bound);
  for (FunctionFinding& finding : std::get<std::vector<FunctionFinding>>(*checked)) {
    findings.emplace_back(preflight_finding::FunctionCall{std::move(finding)});
  }
  // An empty value rather than an error lets the caller go on and collect the findings of later
  // checks before it refuses.
  return std::nullopt;
}

// A column's `unconvertible` substitute is stored as written, so it must
// be a literal a cell can hold; a row template's is checked with its rows.
std::expected<void, ProducerContractError> check_column_substitutes(
    const Specification& specification) {
  for (const ColumnDeclaration& column : specification.columns) {
    if (!column.derivation) continue;
    // Only the success of the decoding matters here; the decoded literal is dropped.
    if (auto substitute =
            optional_node_literal(specification.tree, column.derivation->unconvertible);
        !substitute) {
      return fail(std::move(substitute).error());
    }
  }
  return {};
}

// The names of the declared inputs in declaration order; with
// `require_match`, only of those that require a match.
std::vector<std::string> input_names_where(const Specification& specification,
                                           bool require_match) {
  std::vector<std::string> names;
  for (const InputDeclaration& input : specification.inputs) {
    if (!require_match || input.require_match) names.push_back(input.name.text);
  }
  return names;
}

}  // namespace

// `columns` must be in declaration order, because the key positions computed here are indexes into
// it. Malformed terms and unknown keys return an error straight away, while report problems are
// collected and returned together.
std::expected<VerificationAndOutput, ProducerContractError> check_verification_and_output(
    const Specification& specification, std::span<const std::string> columns,
    std::span<const VerificationSet> column_sets) {
  VerificationAndOutput plan;
  const OutputDeclaration& output = specification.output;
  for (const OrderTerm& term : output.order_by) {
    const auto* name = ast_node(specification.tree, term.node).get_if<ast::NameNode>();
    // Ordering is by plain column name only; a call or another expression is refused.
    if (name == nullptr) return fail_generic();
    // Without an explicit placement, missing values go first in ascending order and last in
    // descending order. An explicit placement is taken as written, whatever the direction.
    const bool missing_first = term.nulls == NullsPlacement::Unspecified
                                   ? !term.descending
                                   : term.nulls == NullsPlacement::First;
    plan.order_by.push_back(ContractOrderTerm{name->text, term.descending, missing_first});
  }
  plan.output_path = output.path.text;
  // The integer is kept as its source text. An absent literal leaves the setting unset, and one of
  // another kind is refused.
  if (output.decimals.kind == LiteralKind::Integer) {
    plan.decimals = output.decimals.text;
  } else if (output.decimals.present()) {
    return fail_generic();
  }
  for (const LocatedText& column : output.columns) plan.output_columns.push_back(column.text);

  // The map's keys are views into `columns`, which outlives it. `emplace` keeps the first position
  // if a name occurs twice. For columns "x", "y", "z" the keys "z", "x" give positions 2, 0.
  std::map<std::string_view, std::uint64_t> positions;
  for (std::uint64_t position = 0; position < columns.size(); ++position) {
    positions.emplace(columns[position], position);
  }
  for (const LocatedText& key : specification.keys) {
    const auto found = positions.find(key.text);
    if (found == positions.end()) return fail_generic();
    plan.key_positions.push_back(found->second);
  }

  auto root = check_verifications(specification, columns);
  if (!root) return fail(std::move(root).error());
  plan.root_verifications = std::move(*root);

  // The order of these appends is the order handed to the report: intermediates not over SELF,
  // those over SELF, column checks, then root checks.
  std::vector<std::string> warnings;
  append_intermediate_warnings(specification, false, warnings);
  append_intermediate_warnings(specification, true, warnings);
  for (const VerificationSet& set : column_sets) {
    warnings.insert(warnings.end(), set.warnings.begin(), set.warnings.end());
  }
  // Copied rather than moved, because the root verifications remain part of the plan with their
  // warnings.
  warnings.insert(warnings.end(), plan.root_verifications.warnings.begin(),
                  plan.root_verifications.warnings.end());

  PlannedReport report = plan_output_report(output, std::move(warnings));
  if (!report.problems.empty()) {
    std::vector<PreflightFinding> findings;
    for (OutputTargetProblem& problem : report.problems) {
      findings.emplace_back(preflight_finding::OutputTarget{std::move(problem)});
    }
    return fail_findings(std::move(findings));
  }
  plan.report = std::move(report.report);
  return plan;
}

std::expected<ProducerContract, ProducerContractError> build_producer_contract(
    Specification specification, const Document& document,
    std::span<const FunctionDefinition> functions, const ContractProject* project,
    const contract::ProducerLinks& links, std::optional<std::span<const std::string>> datasets) {
  // The limits come first, so a specification over them is refused before any later check walks
  // it.
  if (auto limited = check_declaration_limits(specification); !limited) {
    return fail(std::move(limited).error());
  }
  // The accepted links are needed twice below, for the scope of the built-in call checks and for
  // the final input types.
  auto accepted = check_schema_links(document, links);
  if (!accepted) return BuildError(std::move(accepted).error());

  if (std::optional<LimitError> limited = check_intermediate_limits(specification)) {
    return fail(*std::move(limited));
  }
  std::vector<PreflightFinding> findings = check_column_and_row_names(specification);
  auto odm_findings = check_odm_reads(specification);
  if (!odm_findings) return fail(std::move(odm_findings).error());
  for (PreflightFinding& finding : *odm_findings) findings.push_back(std::move(finding));
  // A repeated column name ends the build here, together with the name and read findings made so
  // far. Other findings wait for the later checks, which look columns up by name and would find
  // only one of the two.
  if (std::ranges::any_of(findings, is_duplicate_column)) {
    return fail_findings(std::move(findings));
  }

  // The names are copied because they go into the contract after the specification has been moved
  // away. The views beside them point into the specification and serve only the uniqueness check.
  std::vector<std::string> columns;
  std::vector<std::string_view> names;
  for (const ColumnDeclaration& column : specification.columns) {
    columns.push_back(column.name.text);
    names.push_back(column.name.text);
  }
  if (std::optional<ColumnNameError> refused = check_unique_names(names)) {
    return BuildError(contract_error::ColumnName{*refused});
  }

  const bool no_project = project == nullptr;
  const binder::ProjectFunctions project_functions{
      functions, project != nullptr ? project->language : std::nullopt, no_project};
  // An empty result with findings does not return yet, so the designation and built-in call checks
  // still run and add to the same list.
  auto checked_calls = checked_project_calls(specification, project_functions, findings);
  if (!checked_calls) return std::unexpected(std::move(checked_calls).error());
  std::optional<binder::CheckedProjectCalls> calls = std::move(*checked_calls);

  const std::vector<ColumnListEntry> column_list = declared_column_list(specification);
  // An absent dataset list and an empty one look the same from here on; only the flag for a
  // missing project is passed along as well.
  const std::span<const std::string> dataset_names =
      datasets ? *datasets : std::span<const std::string>();
  const DesignationContext designations{column_list,
                                        project != nullptr ? project->codelists : nullptr,
                                        dataset_names,
                                        no_project};
  auto column_sets = check_mandatory_designations(specification, designations, findings);
  if (!column_sets) return fail(std::move(column_sets).error());

  {
    // This scope exists before the input types are read, so it rests on declared types and
    // accepted schemas alone. The block ends its life once the built-in calls are checked.
    const ScopeInputs scoped = scope_inputs(specification, *accepted);
    const IdentifierScope scope =
        build_identifier_scope(specification, scoped.inputs, scoped.schemas);
    if (auto checked = check_builtin_calls_by_family(specification, scope, findings); !checked) {
      return fail(std::move(checked).error());
    }
  }
  // The shared list is closed here: findings from names, reads, project calls, designations and
  // built-in calls are refused together. Checks further down report their own.
  if (!findings.empty()) return fail_findings(std::move(findings));

  // These labels are held back, so a filter, driver or input problem is reported ahead of them.
  // The exception is a specification with no driver, where the labels themselves are the refusal.
  std::vector<UnsupportedConstruct> labels;
  for (const std::string_view key : specification.inheritance_keys) {
    labels.push_back(UnsupportedConstruct{std::string(key), std::string(key)});
  }
  if (auto filtered = check_specification_filter(specification); !filtered) {
    return fail(std::move(filtered).error());
  }
  auto odm_inputs = collect_odm_input_set(specification);
  if (!odm_inputs) return fail(std::move(odm_inputs).error());

  auto resolved_driver = contract_row_driver(specification, labels);
  if (!resolved_driver) return std::unexpected(std::move(resolved_driver).error());
  const std::string driver = std::move(resolved_driver->name);
  const std::uint64_t row_driver = resolved_driver->position;

  auto input_findings = check_inputs(specification, *odm_inputs);
  if (!input_findings) return fail(std::move(input_findings).error());
  if (!input_findings->empty()) return fail_findings(std::move(*input_findings));
  // From here the list is empty again; what it gains later comes from the intermediate order and
  // column derivation checks.
  if (!labels.empty()) return fail_unsupported(std::move(labels));

  auto summary = read_input_types(specification.inputs, *odm_inputs, *accepted);
  if (!summary) return fail(std::move(summary).error());
  std::vector<std::string> require_match = input_names_where(specification, true);

  // Needs the column sets for their warnings, and must run before `columns` is moved into the
  // contract.
  auto output = check_verification_and_output(specification, columns, *column_sets);
  if (!output) return BuildError(std::move(output).error());

  const std::vector<std::string> input_names = input_names_where(specification, false);
  // Declared ahead of the context that points to it, so it is destroyed after that context.
  ContractSubtreeServices subtree_services(specification);
  const SubtreeCheckContext subtree =
      subtree_context(specification, subtree_services, calls ? &*calls : nullptr);
  std::vector<LabelledEntry> details;
  auto order = check_intermediate_order(
      specification, input_names, IntermediateOrderContext{subtree, calls ? &*calls : nullptr},
      details);
  // The details are turned into labels before the result is examined, but if the order check
  // failed its error is returned and the labels are dropped with it.
  for (LabelledEntry& entry : details) {
    labels.push_back(UnsupportedConstruct{std::move(entry.label), std::move(entry.path)});
  }
  if (!order) return fail(std::move(order).error());

  if (auto substitutes = check_column_substitutes(specification); !substitutes) {
    return std::unexpected(std::move(substitutes).error());
  }

  // Stays null for a specification without row templates, and the contract then carries no row
  // analysis.
  std::shared_ptr<const RowAnalysis> row_analysis;
  if (!specification.rows.empty()) {
    // With rows, pending labels end the build before the row analysis starts. Without rows the
    // column analysis runs first, because it can add labels of its own, and the refusal follows
    // it.
    if (!labels.empty()) return fail_unsupported(std::move(labels));
    auto analysed = check_intermediate_driver_reads(specification, columns, driver, *order,
                                                    calls ? &*calls : nullptr);
    if (!analysed) return fail(std::move(analysed).error());
    row_analysis = std::move(*analysed);
    // How often a call is used is known only after the row analysis, so the calls are bound a
    // second time with those counts. The new bindings replace the old ones, and the steps below
    // must read `calls` after this point.
    if (calls && row_analysis) {
      auto counts = count_call_uses(calls->calls,
                                    call_references(specification, *row_analysis, *calls));
      if (!counts) return fail(std::move(counts).error());
      auto rebound = rebind_project_calls(specification, *calls, project_functions, *counts);
      if (!rebound) return fail(std::move(rebound).error());
      calls = std::move(*rebound);
    }
  } else {
    if (auto analysed = analyze_column_derivations(specification, subtree, labels); !analysed) {
      return fail(std::move(analysed).error());
    }
    if (!labels.empty()) return fail_unsupported(std::move(labels));
  }

  // The specification is moved from here on, so a check that reads it has to be placed above this
  // line. `calls` is only lent, since its bindings are moved into the contract further down.
  SpecificationWithCalls joined =
      attach_call_maps(std::move(specification), calls ? &*calls : nullptr);
  ProducerContract contract;
  contract.inputs = std::move(summary->inputs);
  contract.odm_flags = std::move(summary->odm_flags);
  contract.producer_schemas = std::move(summary->schemas);
  contract.require_match_inputs = std::move(require_match);
  contract.columns = std::move(columns);
  contract.output_columns = std::move(output->output_columns);
  contract.output_path = std::move(output->output_path);
  contract.order_by = std::move(output->order_by);
  contract.key_positions = std::move(output->key_positions);
  contract.root_verifications = std::move(output->root_verifications);
  contract.column_verifications = std::move(*column_sets);
  // Taken from the joined result, as the parameter no longer holds the specification.
  contract.specification = std::move(joined.specification);
  contract.call_maps = std::move(joined.maps);
  // Must follow the joining of the call maps, which reads the bindings that are given up here.
  if (calls) contract.project_calls = keep_call_bindings(*std::move(calls));
  contract.intermediate_order = std::move(*order);
  contract.report = std::move(output->report);
  contract.decimals = std::move(output->decimals);
  contract.row_analysis = std::move(row_analysis);
  contract.row_driver = row_driver;
  // The last step still receives the function definitions, and it can refuse the assembled
  // contract, so filling in the fields above does not yet mean success.
  return finish_producer_contract(std::move(contract), functions);
}

std::expected<ProducerContract, ProducerContractError> build_project_producer_contract(
    Specification specification, const Document& document, const ContractProject* project,
    const contract::ProducerLinks& links) {
  // Without a project there are no functions, and the dataset list is absent rather than empty.
  // The null pointer is passed on, which makes the build set its flag for a missing project.
  if (project == nullptr) {
    return build_producer_contract(std::move(specification), document, {}, nullptr, links,
                                   std::nullopt);
  }
  return build_producer_contract(std::move(specification), document, project->functions, project,
                                 links, project->dataset_names);
}

}  // namespace quelt
