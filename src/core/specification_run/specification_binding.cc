#include "core/specification_run/specification_binding.h"

#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/calls/labelled_entry.h"
#include "core/producer_contract/contract_subtree_services.h"
#include "core/specification/intermediates/intermediate_order.h"

namespace quelt {

namespace {

SourceInterpretation declared_interpretation(const InputDeclaration& input) {
  SourceDeclaration declaration;
  declaration.name = input.name.text;
  declaration.path = input.path.text;
  for (const DeclaredFieldType& type : input.types) {
    declaration.types.push_back(DeclaredColumn{type.name.text, static_cast<ColumnType>(type.type)});
  }
  if (input.encoding) declaration.encoding = input.encoding->text;
  if (input.ordinal) declaration.ordinal = input.ordinal->text;
  declaration.byte_order_mark = input.byte_order_mark;
  declaration.empty_string_present = input.empty_string == EmptyStringRule::Present;
  declaration.format = input.format;
  return SourceInterpretation{std::move(declaration), std::nullopt};
}

}  // namespace

std::expected<IntermediatePlans, SpecError> plan_specification_intermediates(
    const Specification& specification) {
  std::vector<std::string> input_names;
  for (const InputDeclaration& input : specification.inputs) {
    input_names.push_back(input.name.text);
  }
  ContractSubtreeServices services(specification);
  SubtreeCheckContext subtree;
  subtree.services = &services;
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    subtree.intermediates.push_back(
        KnownIntermediate{intermediate.id.text, intermediate.inner_join.has_value()});
  }
  std::vector<LabelledEntry> details;
  return check_intermediate_order(specification, input_names,
                                  IntermediateOrderContext{subtree, nullptr}, details);
}

std::expected<BoundSpecification, SpecificationBindingFailure> bind_run_specification(
    std::shared_ptr<const Specification> specification) {
  using Reason = SpecificationBindingFailure::Reason;
  BoundSpecification bound;
  for (const InputDeclaration& input : specification->inputs) {
    bound.inputs.push_back(RunInputDeclaration{input.name.text, input.path.text, input.format});
    bound.odm_long.push_back(0);
    bound.interpretations.emplace_back(declared_interpretation(input));
  }
  if (bound.inputs.empty()) return std::unexpected(SpecificationBindingFailure{});
  const std::string& driver =
      specification->base ? specification->base->text : specification->inputs.front().name.text;
  while (bound.driver < bound.inputs.size() && bound.inputs[bound.driver].name != driver) {
    ++bound.driver;
  }
  if (bound.driver == bound.inputs.size()) {
    return std::unexpected(SpecificationBindingFailure{Reason::UndeclaredBase, driver, {}});
  }
  auto plans = plan_specification_intermediates(*specification);
  if (!plans) {
    return std::unexpected(
        SpecificationBindingFailure{Reason::IntermediatesRefused, {}, std::move(plans).error()});
  }
  bound.intermediate_plans = std::make_shared<const IntermediatePlans>(std::move(*plans));
  bound.specification = std::move(specification);
  return bound;
}

}  // namespace quelt
