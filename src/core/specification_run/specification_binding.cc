/*
 * Builds the BoundSpecification a run starts from and stops at the first step that refuses.
 * bind_run_specification lists the inputs and finds the driving one, then calls
 * plan_specification_intermediates and run_verification_sets, and binds the project's calls last.
 * The steps share nothing but the specification and the optional project, and each refusal comes
 * back as a SpecificationBindingFailure whose reason names the step.
 */
#include "core/specification_run/specification_binding.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/calls/labelled_entry.h"
#include "core/producer_contract/contract_build.h"
#include "core/producer_contract/contract_subtree_services.h"
#include "core/specification/checks/mandatory.h"
#include "core/specification/checks/verification_checks.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "core/specification/binder/project_call_checks.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification_run/dataset_run.h"

namespace quelt {

SourceInterpretation declared_interpretation(const InputDeclaration& input) {
  SourceDeclaration declaration;
  declaration.name = input.name.text;
  declaration.path = input.path.text;
  for (const DeclaredFieldType& type : input.types) {
    // The cast keeps the number, so the type codes of a declaration and those of ColumnType have
    // to agree value for value.
    declaration.types.push_back(DeclaredColumn{type.name.text, static_cast<ColumnType>(type.type)});
  }
  // An encoding or ordinal that was not declared leaves the SourceDeclaration's own default in
  // place.
  if (input.encoding) declaration.encoding = input.encoding->text;
  if (input.ordinal) declaration.ordinal = input.ordinal->text;
  declaration.byte_order_mark = input.byte_order_mark;
  declaration.empty_string_present = input.empty_string == EmptyStringRule::Present;
  declaration.format = input.format;
  return SourceInterpretation{std::move(declaration), std::nullopt};
}

std::expected<IntermediatePlans, SpecError> plan_specification_intermediates(
    const Specification& specification) {
  std::vector<std::string> input_names;
  for (const InputDeclaration& input : specification.inputs) {
    input_names.push_back(input.name.text);
  }
  // The subtree context borrows `services` by pointer, so it has to live until
  // check_intermediate_order returns.
  ContractSubtreeServices services(specification);
  SubtreeCheckContext subtree;
  subtree.services = &services;
  // The context lists all intermediates before the check starts, so the check also knows the ones
  // declared after the one it is looking at.
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    subtree.intermediates.push_back(
        KnownIntermediate{intermediate.id.text, intermediate.inner_join.has_value()});
  }
  // The call needs somewhere to put its labelled entries; they are dropped here, and only the
  // plans or the error are returned.
  std::vector<LabelledEntry> details;
  return check_intermediate_order(specification, input_names,
                                  IntermediateOrderContext{subtree, nullptr}, details);
}

std::expected<std::vector<VerificationSet>, SpecificationBindingFailure> run_verification_sets(
    const Specification& specification, const ContractProject* project) {
  using Reason = SpecificationBindingFailure::Reason;
  const auto refused = [](SpecError error) {
    return std::unexpected(
        SpecificationBindingFailure{Reason::VerificationsRefused, {}, std::move(error), {}});
  };
  const std::vector<ColumnListEntry> columns = declared_column_list(specification);
  // The last flag tells a run with no project from a project that merely has no codelists or
  // dataset names, since both give the same null and empty values.
  const DesignationContext context{columns,
                                   project != nullptr ? project->codelists : nullptr,
                                   project != nullptr ? project->dataset_names
                                                      : std::span<const std::string>(),
                                   project == nullptr};
  // The pass reports in two ways: a step that fails comes back as the error, while findings are
  // collected beside a successful result. Both have to be tested.
  std::vector<PreflightFinding> findings;
  auto sets = check_mandatory_designations(specification, context, findings);
  if (!sets) return refused(std::move(sets).error());
  if (!findings.empty()) {
    return std::unexpected(SpecificationBindingFailure{
        Reason::DesignationFindings, {}, std::nullopt, collect_preflight_diagnostics(findings)});
  }
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const ColumnListEntry& column : columns) names.push_back(column.name);
  auto dataset = check_verifications(specification, names);
  if (!dataset) return refused(std::move(dataset).error());
  // The dataset's set goes last so that the sets before it keep the positions of their columns.
  sets->push_back(std::move(*dataset));
  return std::move(*sets);
}

std::expected<BoundSpecification, SpecificationBindingFailure> bind_run_specification(
    std::shared_ptr<const Specification> specification, const ContractProject* project) {
  using Reason = SpecificationBindingFailure::Reason;
  BoundSpecification bound;
  for (const InputDeclaration& input : specification->inputs) {
    // The three lists grow together: one index, `bound.driver` included, names the same input in
    // each of them.
    bound.inputs.push_back(RunInputDeclaration{input.name.text, input.path.text, input.format});
    bound.odm_long.push_back(0);
    bound.interpretations.emplace_back(declared_interpretation(input));
  }
  // A default failure carries the reason NoInput. This test has to come before `inputs.front()` is
  // read below.
  if (bound.inputs.empty()) return std::unexpected(SpecificationBindingFailure{});
  const std::string& driver =
      specification->base ? specification->base->text : specification->inputs.front().name.text;
  // Stops at the first input of that name. When none has it, the index ends at the number of
  // inputs, which the next test reports as an undeclared base.
  while (bound.driver < bound.inputs.size() && bound.inputs[bound.driver].name != driver) {
    ++bound.driver;
  }
  if (bound.driver == bound.inputs.size()) {
    return std::unexpected(SpecificationBindingFailure{Reason::UndeclaredBase, driver, {}, {}});
  }
  auto plans = plan_specification_intermediates(*specification);
  if (!plans) {
    return std::unexpected(
        SpecificationBindingFailure{Reason::IntermediatesRefused, {}, std::move(plans).error(), {}});
  }
  auto verifications = run_verification_sets(*specification, project);
  if (!verifications) return std::unexpected(std::move(verifications).error());
  bound.intermediate_plans = std::make_shared<const IntermediatePlans>(std::move(*plans));
  bound.verifications =
      std::make_shared<const std::vector<VerificationSet>>(std::move(*verifications));
  if (project != nullptr && !project->functions.empty()) {
    const binder::ProjectFunctions functions{project->functions, project->language, false};
    auto checked = binder::check_project_function_calls(*specification, functions);
    // A failed check and a result other than CheckedProjectCalls both give null here, and both are
    // refused with the same general refusal.
    auto* calls = checked ? std::get_if<binder::CheckedProjectCalls>(&*checked) : nullptr;
    if (calls == nullptr) {
      return std::unexpected(
          SpecificationBindingFailure{Reason::ProjectCallsRefused, {}, spec_refusal(), {}});
    }
    // The function list is copied because the project is only borrowed, while the call maps are
    // moved out of the local result.
    bound.project_calls = std::make_shared<const RunProjectCalls>(RunProjectCalls{
        std::vector<FunctionDefinition>(project->functions.begin(), project->functions.end()),
        std::move(calls->calls_by_node), std::move(calls->functions_by_node)});
  }
  // Moved last: the steps above still read through the pointer, and `driver` refers to a string
  // inside the specification.
  bound.specification = std::move(specification);
  return bound;
}

}  // namespace quelt
